/*
 * Connects command objects with module frames in both directions. A send puts the command code and
 * data through ModuleFrame_Wrap, while a receive parses the frame, opens its payload and then
 * fills the reply. The channel record decides whether a cipher takes part, and the header's
 * FPModule_OpenFrameInto applies the rule for plain answers between opening and filling. No state
 * is kept here; buffers and cipher storage belong to the callers.
 */
#include "FPModuleFraming.h"

#include <cstring>

#include "alg_enc.h"

// `outLen` is written or read on every path, so it must not be null. The memmove lets `data` and
// `out` overlap.
COSRet FPModule_CopyOut(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!out) {
        *outLen = len;
        return COSRET_OK;
    }
    if (*outLen < len)
        return COSRET_BUFFER_TOO_SMALL;
    if (len)
        std::memmove(out, data, len);
    *outLen = len;
    return COSRET_OK;
}

// The result points into `storage`, which must therefore live as long as the cipher is used;
// callers keep it on their stack around one call.
const ModuleFrameCipher* FPModule_Cipher(const CmdCryptParam* crypt, ModuleFrameCipher* storage) {
    if (!crypt)
        return nullptr;
    // The algorithm and mode fields are not consulted: the module frame is always
    // SM4-CBC. A record without its buffers reaches the cipher with null pointers,
    // which it refuses (ARGUMENTBAD).
    *storage = ModuleFrameCipher{crypt->getKey(), crypt->getIV(), &CommUtil_sm4_cbc};
    return storage;
}

COSRet FPModule_WrapSModule(const CmdCryptParam* crypt, const CmdSet_SModule* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || (cmd->getDataLen() && !cmd->getData()) || !outLen)
        return COSRET_ARGUMENTBAD;
    const uint8_t code = cmd->getCommand();
    ModuleFrameCipher storage;
    return ModuleFrame_Wrap(FPModule_Cipher(crypt, &storage), &code, 1, cmd->getData(), cmd->getDataLen(), out,
                            outLen);
}

COSRet FPModule_OpenFrame(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt,
                          std::vector<uint8_t>* store, const uint8_t** plain, uint64_t* plainLen, bool* enciphered) {
    ModuleFrameView view{};
    COSRet rc = ModuleFrame_Parse(frame, avail, crcAt, &view);
    if (rc != COSRET_OK)
        return rc;
    // Reported as soon as the frame parses, so the flag is set even when opening the payload
    // fails; after a parse failure it is left untouched.
    if (enciphered)
        *enciphered = (view.flag & MODULEFRAME_FLAG_ENCIPHERED) != 0;
    ModuleFrameCipher storage;
    return ModuleFrame_Open(FPModule_Cipher(crypt, &storage), view, store, plain, plainLen);
}

COSRet FPModule_FillSModule(const uint8_t* plain, uint64_t plainLen, CmdSet_SModule* reply) {
    if (plainLen == 0)
        return COSRET_RECEIVE_DATA_INVALID;
    // A payload of 00 11 22 gives status 00 and data 11 22; a lone status byte gives empty data.
    reply->setStatus(plain[0]);
    return reply->fillInData(plain + 1, plainLen - 1);
}

COSRet FPModule_CheckUnwrap(const uint8_t* in, uint64_t inLen, uint64_t shortLen, const CmdSet* reply) {
    if (!in)
        return COSRET_ARGUMENTBAD;
    if (inLen <= shortLen)
        return COSRET_RECEIVE_DATA_INVALID;
    if (!reply)
        return COSRET_ARGUMENTBAD;
    return COSRET_OK;
}

// Exactly one byte qualifies, so a plain frame with data never passes. A plain 00 lands in the
// default case and is refused under a channel.
bool FPModule_PlainStatusIsFailure(const uint8_t* plain, uint64_t plainLen) {
    if (plainLen != 1)
        return false;
    switch (plain[0]) {
    case 0xFF:  // CRC error
    case 0xFC:  // command invalid: not decipherable under the module's key
    case 0xFB:
    case 0xFA:  // wrong state: the loader, which keeps no channel
        return true;
    default:
        return false;
    }
}

// 6A 82 alone counts as a failure; 90 00, or any payload of another length, does not.
bool FPModule_PlainStatusWordIsFailure(const uint8_t* plain, uint64_t plainLen) {
    return plainLen == 2 && !(plain[0] == 0x90 && plain[1] == 0x00);
}

COSRet FPModule_OpenSModule(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt,
                            CmdSet_SModule* reply) {
    // The one-byte test has to be passed explicitly: the shorter overload would apply the status
    // word test, refusing a bare FF and letting a plain status with one data byte through.
    return FPModule_OpenFrameInto(
        crypt, frame, avail, crcAt,
        [reply](const uint8_t* plain, uint64_t plainLen) { return FPModule_FillSModule(plain, plainLen, reply); },
        FPModule_PlainStatusIsFailure);
}

COSRet FPModule_FillFrame(const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt, CmdSet* reply) {
    ModuleFrameView view{};
    // Parsing serves purely as a check here, since the view is not used afterwards. It has to come
    // first, so that a bad frame leaves the reply unfilled.
    COSRet rc = ModuleFrame_Parse(frame, avail, crcAt, &view);
    return rc != COSRET_OK ? rc : reply->fillInData(frame, avail - 2);
}
