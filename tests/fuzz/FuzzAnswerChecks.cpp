// Checks that decide what a key's or module's answer is: a finger index list, and
// whether an answer closes a line's step proof (the module's signature of the nonce,
// the smart key's digest of it).
#include <cstring>

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "CommUtilRet.h"
#include "FPModuleFraming.h"
#include "FuzzReplies.h"
#include "FuzzTargets.h"
#include "KeyFingerLists.h"
#include "ModuleStepProof.h"
#include "SKFStepProof.h"
#include "alg_hash.h"

int TvFuzz_FingerIndexList(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    bool seen[256] = {};
    bool valid = true;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF || seen[data[i]]) valid = false;
        seen[data[i]] = true;
    }
    // A list is taken exactly when every byte is an index 0 to 254, none twice.
    TvFuzz_Check((KeyFinger_CheckIndexList(data, size) == COSRET_OK) == valid);
    TvFuzz_Check(!valid || size <= 255);
    return 0;
}

// The status byte, then the data, as the module framings hand them to the reply.
int TvFuzz_ModuleProofAnswer(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    TvFuzz_KeyFolder();
    static ModuleSignatureCheck check;
    TvFuzz_Check(check.ready());
    CmdSet_SModule& reply = TvFuzz_ReplyOf<CmdSet_SModule>();
    TvFuzz_Check(reply.resetInData() == COSRET_OK);
    if (FPModule_FillSModule(data, size, &reply) != COSRET_OK) return 0;
    if (check.signs(reply, kTvFuzzNonce)) TvFuzz_Check(size == 65 && data[0] == 0 && reply.getInDataLen() == 64);
    // Another reply kind never closes the proof.
    CmdSet_UKeyEx& apdu = TvFuzz_ReplyOf<CmdSet_UKeyEx>();
    TvFuzz_Check(apdu.resetInData() == COSRET_OK);
    if (FPModule_FillStatusWord(data, size, &apdu) == COSRET_OK) TvFuzz_Check(!check.signs(apdu, kTvFuzzNonce));
    return 0;
}

// The data, then the status word, as the key framings hand them to the reply.
int TvFuzz_KeyProofAnswer(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    static uint8_t expected[SKFStepProof::DIGEST_LEN];
    static const bool hashed = [] {
        uint64_t n = sizeof expected;
        return CommUtil_sm3(kTvFuzzNonce, sizeof kTvFuzzNonce, expected, &n) == COMMUTIL_OK && n == sizeof expected;
    }();
    TvFuzz_Check(hashed);
    CmdSet_UKeyEx& reply = TvFuzz_ReplyOf<CmdSet_UKeyEx>();
    TvFuzz_Check(reply.resetInData() == COSRET_OK);
    if (FPModule_FillStatusWord(data, size, &reply) == COSRET_OK && SKFStepProof::isDigest(reply, expected)) {
        TvFuzz_Check(size == sizeof expected + 2 && std::memcmp(data, expected, sizeof expected) == 0 &&
                     data[size - 2] == 0x90 && data[size - 1] == 0x00);
    }
    // A module reply holding the same bytes is no APDU reply.
    CmdSet_SModule& module = TvFuzz_ReplyOf<CmdSet_SModule>();
    TvFuzz_Check(module.resetInData() == COSRET_OK);
    if (FPModule_FillSModule(data, size, &module) == COSRET_OK) TvFuzz_Check(!SKFStepProof::isDigest(module, expected));
    return 0;
}
