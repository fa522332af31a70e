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

// Bytes handed out under the output convention of every wrap: a null `out` asks
// for the size; a buffer shorter than the bytes gives BUFFER_TOO_SMALL.
COSRet FPModule_CopyOut(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);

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
// it is marked enciphered). *enciphered, when asked for, tells how the frame came.
COSRet FPModule_OpenFrame(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt,
                          std::vector<uint8_t>* store, const uint8_t** plain, uint64_t* plainLen,
                          bool* enciphered = nullptr);

// Once the channel key is set, a module answers in plain only when it could not take
// the frame at all (a CRC it could not check, a frame it could not decipher, a module
// frame reaching its loader): a bare status byte, never data. Anyone on the line can
// write a plain frame, so only such a failure is let through.
bool FPModule_PlainStatusIsFailure(const uint8_t* plain, uint64_t plainLen);
// The same for the APDU kinds: SW1 SW2 alone, and not "done" (90 00).
bool FPModule_PlainStatusWordIsFailure(const uint8_t* plain, uint64_t plainLen);

// Status byte, then the data: the status is stored first, so it is there even when
// the data do not fit the reply's buffer. A payload without its status byte:
// RECEIVE_DATA_INVALID.
COSRet FPModule_FillSModule(const uint8_t* plain, uint64_t plainLen, CmdSet_SModule* reply);

// The first checks of an unwrap, in this order: no input is ARGUMENTBAD, input of
// `shortLen` bytes or fewer is RECEIVE_DATA_INVALID, no reply is ARGUMENTBAD.
COSRet FPModule_CheckUnwrap(const uint8_t* in, uint64_t inLen, uint64_t shortLen, const CmdSet* reply);

// A received module frame opened (FPModule_OpenFrame) and its payload handed to
// fill(plain, plainLen). Under a channel (crypt given) a plain frame is refused,
// RECEIVE_DATA_INVALID, unless plainFailure(plain, plainLen) says it only names a failure.
template <class Fill, class PlainFailure>
COSRet FPModule_OpenFrameInto(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail,
                              ModuleFrameCrcAt crcAt, Fill fill, PlainFailure plainFailure) {
    std::vector<uint8_t> store;
    const uint8_t* plain = nullptr;
    uint64_t plainLen = 0;
    bool enciphered = false;
    COSRet rc = FPModule_OpenFrame(crypt, frame, avail, crcAt, &store, &plain, &plainLen, &enciphered);
    if (rc != COSRET_OK)
        return rc;
    if (crypt && !enciphered && !plainFailure(plain, plainLen))
        return COSRET_RECEIVE_DATA_INVALID;
    return fill(plain, plainLen);
}

template <class Fill>
COSRet FPModule_OpenFrameInto(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail,
                              ModuleFrameCrcAt crcAt, Fill fill) {
    return FPModule_OpenFrameInto(crypt, frame, avail, crcAt, fill, FPModule_PlainStatusWordIsFailure);
}

// A module command's reply from a received module frame (FPModule_FillSModule).
COSRet FPModule_OpenSModule(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt,
                            CmdSet_SModule* reply);

// A module frame handed back as it came, never deciphered: checked, then everything
// but its last two bytes.
COSRet FPModule_FillFrame(const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt, CmdSet* reply);

// Data, then SW1 SW2: the status word is stored first. Fewer than 2 bytes:
// RECEIVE_DATA_INVALID.
template <class SwCmd>
COSRet FPModule_FillStatusWord(const uint8_t* plain, uint64_t plainLen, SwCmd* reply) {
    if (plainLen < 2)
        return COSRET_RECEIVE_DATA_INVALID;
    reply->setSW(static_cast<uint16_t>((plain[plainLen - 2] << 8) | plain[plainLen - 1]));
    return reply->fillInData(plain, plainLen - 2);
}

// An APDU kind's reply from a received module frame (FPModule_FillStatusWord).
template <class SwCmd>
COSRet FPModule_OpenStatusWord(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t avail,
                               ModuleFrameCrcAt crcAt, SwCmd* reply) {
    return FPModule_OpenFrameInto(crypt, frame, avail, crcAt, [reply](const uint8_t* plain, uint64_t plainLen) {
        return FPModule_FillStatusWord(plain, plainLen, reply);
    });
}
