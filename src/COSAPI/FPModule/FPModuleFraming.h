// What the module framings share on top of the module frame: the binding's channel
// record as the frame's cipher stage, the module frame of a module command or an
// APDU, and filling a reply command from an opened payload.
#pragma once
#include <cstdint>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdSets.h"
#include "COSRet.h"
#include "ModuleFrame.h"

// The cipher stage for a channel record: SM4-CBC under its key and IV (16 bytes of
// each are read); nullptr for a plain exchange.
const ModuleFrameCipher* FPModule_Cipher(const CmdCryptParam* crypt, ModuleFrameCipher* storage);

// The composed APDU of an APDU kind, asking serialize for its size first; its
// errors come back unchanged.
template <class ApduCmd>
COSRet FPModule_SerializeAPDU(const ApduCmd* cmd, std::vector<uint8_t>* apdu) {
    uint64_t len = 0;
    COSRet rc = cmd->serialize(nullptr, &len);
    if (rc != COSRET_OK)
        return rc;
    apdu->assign(len, 0);
    rc = cmd->serialize(apdu->data(), &len);
    if (rc != COSRET_OK)
        return rc;
    apdu->resize(len);
    return COSRET_OK;
}

// The module frame of a module command: command code, then its data. A data length
// without data: ARGUMENTBAD. Output convention of ModuleFrame_Wrap.
COSRet FPModule_WrapSModule(const CmdCryptParam* crypt, const CmdSet_SModule* cmd, uint8_t* out, uint64_t* outLen);

// Checks a received module frame and opens its payload (deciphered into *store when
// it is marked enciphered).
COSRet FPModule_OpenFrame(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt,
                          std::vector<uint8_t>* store, const uint8_t** plain, uint64_t* plainLen);

// Status byte, then the data: the status is stored first, so it is there even when
// the data do not fit the reply's buffer. A payload without its status byte:
// RECEIVE_DATA_INVALID.
COSRet FPModule_FillSModule(const uint8_t* plain, uint64_t plainLen, CmdSet_SModule* reply);

// Data, then SW1 SW2: the status word is stored first. Fewer than 2 bytes:
// RECEIVE_DATA_INVALID.
template <class SwCmd>
COSRet FPModule_FillStatusWord(const uint8_t* plain, uint64_t plainLen, SwCmd* reply) {
    if (plainLen < 2)
        return COSRET_RECEIVE_DATA_INVALID;
    reply->setSW(static_cast<uint16_t>((plain[plainLen - 2] << 8) | plain[plainLen - 1]));
    return reply->fillInData(plain, plainLen - 2);
}
