/*
 * Turns command objects into the bytes to send and received bytes back into reply objects. wrapCmd
 * and unwrapCmd choose a path by the kind name of the object they are given, and a method for that
 * kind then calls the shared framing functions. Module and APDU commands carry the crypt parameter
 * down to the framing, while the two binary module kinds go without it. A raw stream passes
 * through with no frame in either direction. Nothing is kept between calls; the sync check methods
 * compare with one constant pattern.
 */
#include "CmdProtocal_SerialFPModule.h"

#include <cstring>
#include <vector>

#include "FPModuleFraming.h"

// The length reported by getSyncByteLen and the bounds in both check methods come from the size of
// this array, so they follow a change made here and in the header's declaration.
const uint8_t CmdProtocal_SerialFPModule::m_sync[4] = {0xEF, 0x01, 0xFF, 0xFF};

namespace {

bool is(const CmdSet* cmd, const char* kind) {
    return cmd->getName() == kind;
}

// Shared last step of both APDU kinds. The cipher storage is a local of this function, so it
// exists until ModuleFrame_Wrap has returned; the result of FPModule_Cipher must not be kept
// longer than that.
COSRet wrapApduFrame(const CmdCryptParam* crypt, const std::vector<uint8_t>& apdu, uint8_t* out, uint64_t* outLen) {
    ModuleFrameCipher storage;
    return ModuleFrame_Wrap(FPModule_Cipher(crypt, &storage), apdu.data(), apdu.size(), nullptr, 0, out, outLen);
}

}  // namespace

CmdProtocal_SerialFPModule::~CmdProtocal_SerialFPModule() = default;

uint16_t CmdProtocal_SerialFPModule::crc16_calc(const uint8_t* data, uint64_t len) {
    return ModuleFrame_Crc16(data, len);
}

uint16_t CmdProtocal_SerialFPModule::crc16_ibm(const uint8_t* data, uint64_t len) {
    return ModuleFrame_Crc16Arc(data, len);
}

COSRet CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t* len) {
    if (!len)
        return COSRET_ARGUMENTBAD;
    *len = sizeof m_sync;
    return COSRET_OK;
}

// Looks at the first four bytes only, so a longer buffer is accepted: EF 01 FF FF 00 with len 5
// passes. A null pointer is a bad argument, whereas too few bytes count as bad received data.
COSRet CmdProtocal_SerialFPModule::checkSyncBytes(const uint8_t* bytes, uint64_t len) {
    if (!bytes)
        return COSRET_ARGUMENTBAD;
    // The length is tested first, so the comparison never reads past a short buffer.
    if (len < sizeof m_sync || std::memcmp(bytes, m_sync, sizeof m_sync) != 0)
        return COSRET_RECEIVE_DATA_INVALID;
    return COSRET_OK;
}

COSRet CmdProtocal_SerialFPModule::checkSyncByte(uint8_t byte, uint64_t position) {
    // The range test must come before the array access, since position 4 would index past the
    // pattern. The position matters as well as the value: FF passes at 2 and 3 but fails at 0.
    if (position >= sizeof m_sync || byte != m_sync[position])
        return COSRET_RECEIVE_DATA_INVALID;
    return COSRET_OK;
}

// Dispatches on the kind name, then confirms the class with a dynamic_cast. An object whose name
// and class disagree gets CMDSET_NOT_SUPPORT, as an unknown name does, so a new kind needs both a
// branch here and a matching one in unwrapCmd. param is not used.
COSRet CmdProtocal_SerialFPModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                           uint8_t* out, uint64_t* outLen) {
    if (!cmd)
        return COSRET_ARGUMENTBAD;
    if (is(cmd, CMDSET_NAME_SMODULE)) {
        auto* c = dynamic_cast<const CmdSet_SModule*>(cmd);
        return c ? wrapCmd_SModule(crypt, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_BINSTREAM)) {
        auto* c = dynamic_cast<const CmdSet_BinStream*>(cmd);
        return c ? wrapCmd_BinStream(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_SMODULEBIN)) {
        auto* c = dynamic_cast<const CmdSet_SModuleBin*>(cmd);
        return c ? wrapCmd_SModuleBin(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_UKEYEX)) {
        auto* c = dynamic_cast<const CmdSet_APDU*>(cmd);
        return c ? wrapCmd_UKeyEx(crypt, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_UKEYBIN)) {
        auto* c = dynamic_cast<const CmdSet_UKeyBin*>(cmd);
        return c ? wrapCmd_UKeyBin(crypt, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

// Mirrors wrapCmd, but only the SModule and UKeyEx replies are cast to their own class. The other
// three methods take the base class, so for them the name alone decides.
COSRet CmdProtocal_SerialFPModule::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                             uint64_t inLen, CmdSet* reply) {
    if (!reply)
        return COSRET_ARGUMENTBAD;
    if (is(reply, CMDSET_NAME_SMODULE)) {
        auto* r = dynamic_cast<CmdSet_SModule*>(reply);
        return r ? unwrapCmd_SModule(crypt, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    // No crypt is passed for this kind or for SModuleBin below, matching what wrapCmd does for
    // them.
    if (is(reply, CMDSET_NAME_BINSTREAM))
        return unwrapCmd_BinStream(in, inLen, reply);
    if (is(reply, CMDSET_NAME_SMODULEBIN))
        return unwrapCmd_SModuleBin(in, inLen, reply);
    if (is(reply, CMDSET_NAME_UKEYEX)) {
        auto* r = dynamic_cast<CmdSet_APDU*>(reply);
        return r ? unwrapCmd_UKeyEx(crypt, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(reply, CMDSET_NAME_UKEYBIN))
        return unwrapCmd_UKeyBin(crypt, in, inLen, reply);
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_SerialFPModule::wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet_SModule* cmd,
                                                   uint8_t* out, uint64_t* outLen) {
    return FPModule_WrapSModule(crypt, cmd, out, outLen);
}

COSRet CmdProtocal_SerialFPModule::wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen) {
    // A null data pointer is refused only when the length is not zero; an empty command goes on to
    // the copy with a count of 0.
    if (!cmd || !outLen || (cmd->getDataLen() && !cmd->getData()))
        return COSRET_ARGUMENTBAD;
    return FPModule_CopyOut(cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_SerialFPModule::wrapCmd_SModuleBin(const CmdSet_SModuleBin* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd)
        return COSRET_ARGUMENTBAD;
    // The command's bytes go to the framing as they stand, with no serializing step and no cipher.
    return ModuleFrame_WrapPacket(cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_SerialFPModule::wrapCmd_UKeyEx(const CmdCryptParam* crypt, const CmdSet_APDU* cmd, uint8_t* out,
                                                  uint64_t* outLen) {
    if (!cmd || !outLen)
        return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> apdu;
    // The APDU is laid out in a temporary buffer first, because the frame is built around its
    // finished bytes and their count. If serializing fails, its code is returned before out is
    // handed to anything.
    COSRet rc = FPModule_SerializeAPDU(cmd, &apdu);
    return rc != COSRET_OK ? rc : wrapApduFrame(crypt, apdu, out, outLen);
}

COSRet CmdProtocal_SerialFPModule::wrapCmd_UKeyBin(const CmdCryptParam* crypt, const CmdSet_UKeyBin* cmd,
                                                   uint8_t* out, uint64_t* outLen) {
    if (!cmd || !outLen)
        return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> apdu;
    // Same two steps as wrapCmd_UKeyEx; the two kinds differ in the command class that is
    // serialized here, and in how their replies are opened.
    COSRet rc = FPModule_SerializeAPDU(cmd, &apdu);
    return rc != COSRET_OK ? rc : wrapApduFrame(crypt, apdu, out, outLen);
}

COSRet CmdProtocal_SerialFPModule::unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen,
                                                     CmdSet_SModule* reply) {
    // The check has to pass before the frame is opened, and its error code is returned unchanged.
    COSRet rc = FPModule_CheckUnwrap(in, inLen, MODULEFRAME_OVERHEAD, reply);
    // The CRC position follows the count, the CRC range the declared payload.
    return rc != COSRET_OK ? rc : FPModule_OpenSModule(crypt, in, inLen, MODULEFRAME_CRC_AT_END, reply);
}

COSRet CmdProtocal_SerialFPModule::unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    if (!reply || !in)
        return COSRET_ARGUMENTBAD;
    // All inLen bytes go into the reply as received, sync bytes included. Neither sync nor CRC is
    // looked at for this kind.
    return reply->fillInData(in, inLen);
}

COSRet CmdProtocal_SerialFPModule::unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    // A short reply is refused as a bad argument here.
    if (inLen <= MODULEFRAME_OVERHEAD || !reply || !in)
        return COSRET_ARGUMENTBAD;
    // At least one byte more than the frame overhead is present at this point. The CRC is located
    // as in unwrapCmd_SModule, not as in the APDU kinds.
    return FPModule_FillFrame(in, inLen, MODULEFRAME_CRC_AT_END, reply);
}

COSRet CmdProtocal_SerialFPModule::unwrapCmd_UKeyEx(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen,
                                                    CmdSet_APDU* reply) {
    // The APDU kinds' frame has its CRC right behind the declared payload.
    COSRet rc = FPModule_CheckUnwrap(in, inLen, MODULEFRAME_OVERHEAD + 1, reply);
    // Opens the frame through the status word variant, unlike unwrapCmd_UKeyBin, which leaves SW1
    // SW2 in the data.
    return rc != COSRET_OK ? rc : FPModule_OpenStatusWord(crypt, in, inLen, MODULEFRAME_CRC_AFTER_PAYLOAD, reply);
}

COSRet CmdProtocal_SerialFPModule::unwrapCmd_UKeyBin(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen,
                                                     CmdSet* reply) {
    // The callback below uses reply without a test of its own, so this check has to come first.
    COSRet rc = FPModule_CheckUnwrap(in, inLen, MODULEFRAME_OVERHEAD + 1, reply);
    if (rc != COSRET_OK)
        return rc;
    // The callback receives the opened payload and decides what the reply gets. It captures the
    // reply pointer by value, so the reply object must live until this call returns.
    return FPModule_OpenFrameInto(crypt, in, inLen, MODULEFRAME_CRC_AFTER_PAYLOAD,
                                  [reply](const uint8_t* plain, uint64_t plainLen) -> COSRet {
                                      // The whole payload, SW1 SW2 included (so at least two
                                      // bytes); no status word is set.
                                      if (plainLen < 2)
                                          return COSRET_RECEIVE_DATA_INVALID;
                                      // The count is not reduced by two: a payload of just 90 00
                                      // fills the reply with those two bytes.
                                      return reply->fillInData(plain, plainLen);
                                  });
}
