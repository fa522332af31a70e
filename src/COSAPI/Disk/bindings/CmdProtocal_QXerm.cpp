/*
 * Turns command objects into the bytes a QXerm line carries and turns replies back into command
 * objects. The name of the command set picks the framing, and a dynamic_cast then confirms the
 * type wherever type-specific members are needed. Wrapping ends in DevAPI_CopyOut, which gets the
 * caller's buffer and length; unwrapping stores what it finds in the reply object. No state is
 * kept between calls, and the crypt and parameter arguments are ignored.
 */
#include "CmdProtocal_QXerm.h"

#include <vector>

#include "CommSecret.h"

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DevAPI_PassThrough.h"

CmdProtocal_QXerm::~CmdProtocal_QXerm() = default;
CmdProtocal_QXermCryptStore::~CmdProtocal_QXermCryptStore() = default;

COSRet CmdProtocal_QXerm::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                  uint64_t* outLen) {
    if (cmd == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    if (cmd->getName() == CMDSET_NAME_BINSTREAM) {
        // The name is only a label, so the cast must also succeed before the byte accessors are
        // used; a mismatch is an argument error.
        const auto* bytes = dynamic_cast<const CmdSet_Bytes*>(cmd);
        if (bytes == nullptr) return COSRET_ARGUMENTBAD;
        // An empty stream may have a null pointer; a null pointer with a length may not.
        if (bytes->getDataLen() != 0 && bytes->getData() == nullptr) return COSRET_ARGUMENTBAD;
        return DevAPI_CopyOut(bytes->getData(), bytes->getDataLen(), out, outLen);
    }
    if (cmd->getName() == CMDSET_NAME_UKEYEX) {
        const auto* apdu = dynamic_cast<const CmdSet_APDU*>(cmd);
        if (apdu == nullptr) return COSRET_ARGUMENTBAD;
        uint64_t need = 0;
        // First of two passes: without a buffer, serialize only reports the length, which sizes
        // the scratch copy filled by the second pass.
        COSRet rc = apdu->serialize(nullptr, &need);
        if (rc != COSRET_OK) return rc;
        // The APDU may carry a PIN or a key: its copy is wiped when it goes.
        commutil::SecretBytes scratch(need);
        rc = apdu->serialize(scratch.data(), &need);
        if (rc != COSRET_OK) return rc;
        return DevAPI_CopyOut(scratch.data(), need, out, outLen);
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_QXerm::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                                    CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    if (reply->getName() == CMDSET_NAME_BINSTREAM) {
        if (in == nullptr) return COSRET_ARGUMENTBAD;
        return reply->fillInData(in, inLen);
    }
    if (reply->getName() == CMDSET_NAME_UKEYEX) {
        auto* apdu = dynamic_cast<CmdSet_APDU*>(reply);
        if (apdu == nullptr || in == nullptr) return COSRET_ARGUMENTBAD;
        // Without this check inLen - 2 would wrap around to a huge unsigned length.
        if (inLen < 2) return COSRET_RECEIVE_DATA_INVALID;
        // The status word is big-endian: a reply ending in 90 00 gives 0x9000.
        apdu->setSW(static_cast<uint16_t>(in[inLen - 2] << 8 | in[inLen - 1]));
        // A reply of exactly two bytes is valid and passes on a data length of zero.
        return apdu->fillInData(in, inLen - 2);
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_QXermCryptStore::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t*,
                                            uint64_t*) {
    return cmd == nullptr ? COSRET_ARGUMENTBAD : COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_QXermCryptStore::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t*, uint64_t,
                                              CmdSet* reply) {
    return reply == nullptr ? COSRET_ARGUMENTBAD : COSRET_CMDSET_NOT_SUPPORT;
}
