// What the reply targets share: one reply object of each kind for the whole run (each
// receive buffer is 100 KiB), the promise every framing's unwrap keeps, and the module
// channel cipher the enciphered targets unwrap under.
#pragma once
#include <cstddef>
#include <cstdint>

#include "CmdCryptParam.h"
#include "CmdProtocal.h"
#include "CmdSets.h"
#include "FuzzTargets.h"

template <class Reply>
Reply& TvFuzz_ReplyOf() {
    static Reply r;
    return r;
}

// Unwraps `data` into the reply of kind Reply: whatever came, a reply never holds more
// than the bytes received.
template <class Reply>
void TvFuzz_UnwrapInto(CmdProtocal& framing, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* data,
                       size_t size) {
    Reply& reply = TvFuzz_ReplyOf<Reply>();
    TvFuzz_Check(reply.resetInData() == COSRET_OK);
    if (framing.unwrapCmd(crypt, param, data, size, &reply) == COSRET_OK) TvFuzz_Check(reply.getInDataLen() <= size);
}

// SM4-CBC under the fuzz key and IV, as a module's channel after a key was set.
inline const CmdCryptParam* TvFuzz_ModuleChannel() {
    static CmdCryptParam crypt;
    static const bool keyed =
        crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTvFuzzKey, 16, kTvFuzzIv, 16) == COSRET_OK;
    TvFuzz_Check(keyed);
    return &crypt;
}
