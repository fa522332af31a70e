/*
 * Passes raw bytes between command or reply objects and a serial line, adding and checking
 * nothing, and refuses every kind but the binary stream.
 */
#include "CmdProtocal_SerialSimple.h"

#include "FPModuleFraming.h"

CmdProtocal_SerialSimple::~CmdProtocal_SerialSimple() = default;

COSRet CmdProtocal_SerialSimple::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                         uint8_t* out, uint64_t* outLen) {
    (void)crypt;
    (void)param;
    if (!cmd) return COSRET_ARGUMENTBAD;
    if (cmd->getName() != CMDSET_NAME_BINSTREAM) return COSRET_CMDSET_NOT_SUPPORT;
    // The name has matched, but the class is still confirmed; an object of another class under
    // this name is refused as unsupported.
    auto* c = dynamic_cast<const CmdSet_BinStream*>(cmd);
    return c ? wrapCmd_BinStream(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_SerialSimple::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                           uint64_t inLen, CmdSet* reply) {
    (void)crypt;
    (void)param;
    if (!reply) return COSRET_ARGUMENTBAD;
    if (reply->getName() != CMDSET_NAME_BINSTREAM) return COSRET_CMDSET_NOT_SUPPORT;
    // No cast is needed here, since the reply is filled through the base class.
    return unwrapCmd_BinStream(in, inLen, reply);
}

COSRet CmdProtocal_SerialSimple::wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen) {
    // A null data pointer is an error only with a length other than zero.
    if (!cmd || !outLen || (cmd->getDataLen() && !cmd->getData())) return COSRET_ARGUMENTBAD;
    return FPModule_CopyOut(cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_SerialSimple::unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    if (!reply || !in) return COSRET_ARGUMENTBAD;
    return reply->fillInData(in, inLen);
}
