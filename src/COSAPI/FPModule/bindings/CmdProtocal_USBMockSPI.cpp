/*
 * Turns a simple command into a command byte with an optional 16-bit field and data, and splits a
 * reply into its status byte and the rest. Both directions first check the kind name and then the
 * class, and a mismatch in either is reported as not supported. Encryption settings and per-call
 * parameters play no part.
 */
#include "CmdProtocal_USBMockSPI.h"

#include <vector>

#include "FPModuleFraming.h"

CmdProtocal_USBMockSPI::~CmdProtocal_USBMockSPI() = default;

COSRet CmdProtocal_USBMockSPI::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                       uint8_t* out, uint64_t* outLen) {
    (void)crypt;
    (void)param;
    if (!cmd) return COSRET_ARGUMENTBAD;
    if (cmd->getName() != CMDSET_NAME_SIMPLEST) return COSRET_CMDSET_NOT_SUPPORT;
    auto* c = dynamic_cast<const CmdSet_Simplest*>(cmd);
    return c ? wrapCmd_Simplest(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_USBMockSPI::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                         uint64_t inLen, CmdSet* reply) {
    (void)crypt;
    (void)param;
    if (!reply) return COSRET_ARGUMENTBAD;
    if (reply->getName() != CMDSET_NAME_SIMPLEST) return COSRET_CMDSET_NOT_SUPPORT;
    auto* r = dynamic_cast<CmdSet_Simplest*>(reply);
    return r ? unwrapCmd_Simplest(in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_USBMockSPI::wrapCmd_Simplest(const CmdSet_Simplest* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || !outLen) return COSRET_ARGUMENTBAD;
    // The braces make a one-element vector holding the command byte; parentheses would take the
    // value as a count.
    std::vector<uint8_t> bytes{cmd->getCommand()};
    const CmdSet_Simplest::Form form = cmd->getForm();
    if (form == CmdSet_Simplest::FORM_DATA || form == CmdSet_Simplest::FORM_VALUE) {
        // In the data form this value is the data length, so getData() must point to at least that
        // many bytes. A length of 258 goes out as 01 02 and makes 1 + 2 + 258 = 261 bytes in all.
        const uint64_t field = cmd->getValue();
        if (field > 0xFFFF) return COSRET_ARGUMENTBAD;
        bytes.push_back(static_cast<uint8_t>(field >> 8));
        bytes.push_back(static_cast<uint8_t>(field));
        // A data form of length 0 still sends its field as 00 00 and needs no data pointer.
        if (form == CmdSet_Simplest::FORM_DATA && field) {
            if (!cmd->getData()) return COSRET_ARGUMENTBAD;
            bytes.insert(bytes.end(), cmd->getData(), cmd->getData() + field);
        }
    }
    return FPModule_CopyOut(bytes.data(), bytes.size(), out, outLen);
}

COSRet CmdProtocal_USBMockSPI::unwrapCmd_Simplest(const uint8_t* in, uint64_t inLen, CmdSet_Simplest* reply) {
    if (!in) return COSRET_ARGUMENTBAD;
    // This test must come before in[0] is read. A reply of one byte is valid and gives a status
    // with no data.
    if (inLen == 0) return COSRET_RECEIVE_DATA_INVALID;
    if (!reply) return COSRET_ARGUMENTBAD;
    reply->setStatus(in[0]);
    return reply->fillInData(in + 1, inLen - 1);
}
