/*
 * Translates between command objects and the logical frames that the HID binding cuts into
 * reports. Wrapping and unwrapping both pick a branch by the command set's kind name, confirm the
 * class with a cast, and pass on to a helper for that kind. Module frames are built and opened by
 * shared helpers, while reader commands are laid out here byte by byte. The framing class keeps no
 * state between calls; the report settings live in a separate parameter record that owns its two
 * prefix buffers.
 */
#include "CmdProtocal_HIDKey.h"

#include <cstring>
#include <vector>

#include "FPModuleFraming.h"

namespace {

// Four characters without a terminating zero, so its length has to come from sizeof and not from a
// string function.
const uint8_t kTvdr[4] = {'T', 'V', 'D', 'R'};

bool is(const CmdSet* cmd, const char* kind) {
    return cmd->getName() == kind;
}

}  // namespace

// Each direction gets its own heap copy of the prefix, because the destructor frees the two
// separately. Code that replaces one must supply memory from new[] and update the matching length.
ProtocalParam_HIDKey::ProtocalParam_HIDKey()
    : m_outPrefix(new uint8_t[sizeof kTvdr]),
      m_outPrefixLen(sizeof kTvdr),
      m_inPrefix(new uint8_t[sizeof kTvdr]),
      m_inPrefixLen(sizeof kTvdr),
      m_reportIdPos(4),
      m_reportIdFlag(1),
      m_reportId(0xC0),
      m_reportTimeout(0),
      m_reportSize(64),
      m_trailingReport(1) {
    std::memcpy(m_outPrefix, kTvdr, sizeof kTvdr);
    std::memcpy(m_inPrefix, kTvdr, sizeof kTvdr);
}

ProtocalParam_HIDKey::~ProtocalParam_HIDKey() {
    delete[] m_outPrefix;
    delete[] m_inPrefix;
}

// The time-out and the trailing-report flag are not part of the layout, so whoever exchanges the
// reports has to take them from the record itself.
HIDReportLayout ProtocalParam_HIDKey::layout() const {
    return HIDReportLayout{m_outPrefix,    m_outPrefixLen, m_inPrefix, m_inPrefixLen,
                           m_reportIdPos, m_reportIdFlag, m_reportId, m_reportSize};
}

CmdProtocal_HIDKey::~CmdProtocal_HIDKey() = default;

uint16_t CmdProtocal_HIDKey::crc16_calc(const uint8_t* data, uint64_t len) {
    return ModuleFrame_Crc16(data, len);
}

COSRet CmdProtocal_HIDKey::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                   uint64_t* outLen) {
    // Must come before the kind tests, which dereference the command.
    if (!cmd)
        return COSRET_ARGUMENTBAD;
    // The three APDU kinds share one path: the whole command set goes to the serialiser, which can
    // still see its kind.
    if (is(cmd, CMDSET_NAME_UKEY) || is(cmd, CMDSET_NAME_UKEYEX) || is(cmd, CMDSET_NAME_UKEYEX_LITTLEENDIAN)) {
        // The name alone does not prove the class. An object that carries the name but is of
        // another type makes the cast null and is reported as unsupported.
        auto* c = dynamic_cast<const CmdSet_APDU*>(cmd);
        return c ? wrapCmd_UKey(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    // The one branch that passes the channel record on; the other kinds are framed without it.
    if (is(cmd, CMDSET_NAME_SMODULE)) {
        auto* c = dynamic_cast<const CmdSet_SModule*>(cmd);
        return c ? wrapCmd_SModule(crypt, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_READER)) {
        auto* c = dynamic_cast<const CmdSet_Reader*>(cmd);
        return c ? wrapCmd_Reader(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_BINSTREAM)) {
        auto* c = dynamic_cast<const CmdSet_BinStream*>(cmd);
        return c ? wrapCmd_BinStream(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_SMODULEBIN)) {
        auto* c = dynamic_cast<const CmdSet_SModuleBin*>(cmd);
        return c ? wrapCmd_SModuleBin(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_HIDKey::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                     uint64_t inLen, CmdSet* reply) {
    if (!reply)
        return COSRET_ARGUMENTBAD;
    if (is(reply, CMDSET_NAME_UKEY) || is(reply, CMDSET_NAME_UKEYEX) || is(reply, CMDSET_NAME_UKEYEX_LITTLEENDIAN)) {
        auto* r = dynamic_cast<CmdSet_APDU*>(reply);
        return r ? unwrapCmd_UKey(in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(reply, CMDSET_NAME_SMODULE)) {
        auto* r = dynamic_cast<CmdSet_SModule*>(reply);
        return r ? unwrapCmd_SModule(crypt, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(reply, CMDSET_NAME_READER)) {
        auto* r = dynamic_cast<CmdSet_Reader*>(reply);
        return r ? unwrapCmd_Reader(in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    // No cast here or in the next branch: both helpers fill the reply through the base class, so
    // the name is enough.
    if (is(reply, CMDSET_NAME_BINSTREAM))
        return unwrapCmd_BinStream(in, inLen, reply);
    if (is(reply, CMDSET_NAME_SMODULEBIN))
        return unwrapCmd_SModuleBin(in, inLen, reply);
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_HIDKey::wrapCmd_UKey(const CmdSet_APDU* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || !outLen)
        return COSRET_ARGUMENTBAD;
    // The APDU is serialised into a temporary first, since its length is not known until then; the
    // copy to the caller's buffer follows only if that succeeded.
    std::vector<uint8_t> apdu;
    COSRet rc = FPModule_SerializeAPDU(cmd, &apdu);
    return rc != COSRET_OK ? rc : FPModule_CopyOut(apdu.data(), apdu.size(), out, outLen);
}

COSRet CmdProtocal_HIDKey::wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet_SModule* cmd, uint8_t* out,
                                           uint64_t* outLen) {
    return FPModule_WrapSModule(crypt, cmd, out, outLen);
}

// Layout: 0x80, INS, P1, P2, one length byte, then the data. Three data bytes give 80 INS P1 P2 03
// and the data, 8 bytes in all. No expected-length byte is added.
COSRet CmdProtocal_HIDKey::wrapCmd_Reader(const CmdSet_Reader* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || (cmd->getDataLen() && !cmd->getData()) || !outLen)
        return COSRET_ARGUMENTBAD;
    // Lc is one byte: a longer command cannot be expressed, and cutting its length
    // would send another command than the one composed.
    if (cmd->getDataLen() > 0xFF)
        return COSRET_DATA_LEN_ERROR;
    const uint64_t size = 5 + cmd->getDataLen();
    // A null output buffer is a size query: the needed length is reported and nothing is written.
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    // On this failure *outLen keeps the caller's capacity; the needed size is obtained with the
    // null-buffer query.
    if (*outLen < size)
        return COSRET_BUFFER_TOO_SMALL;
    out[0] = 0x80;
    out[1] = cmd->getINS();
    out[2] = cmd->getP1();
    out[3] = cmd->getP2();
    out[4] = static_cast<uint8_t>(cmd->getDataLen());
    // An empty command may have a null data pointer, so the copy is skipped for it.
    if (cmd->getDataLen())
        std::memmove(out + 5, cmd->getData(), cmd->getDataLen());
    *outLen = size;
    return COSRET_OK;
}

// The bytes go out as they are, with no header or checksum; a null data pointer is accepted only
// with length zero.
COSRet CmdProtocal_HIDKey::wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || !outLen || (cmd->getDataLen() && !cmd->getData()))
        return COSRET_ARGUMENTBAD;
    return FPModule_CopyOut(cmd->getData(), cmd->getDataLen(), out, outLen);
}

// Takes no channel record: the data is put into a module packet as given, without being enciphered
// here.
COSRet CmdProtocal_HIDKey::wrapCmd_SModuleBin(const CmdSet_SModuleBin* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd)
        return COSRET_ARGUMENTBAD;
    return ModuleFrame_WrapPacket(cmd->getData(), cmd->getDataLen(), out, outLen);
}

// The status word is taken only after the length check has passed; a failed check is returned
// unchanged.
COSRet CmdProtocal_HIDKey::unwrapCmd_UKey(const uint8_t* in, uint64_t inLen, CmdSet_APDU* reply) {
    COSRet rc = FPModule_CheckUnwrap(in, inLen, 1, reply);
    return rc != COSRET_OK ? rc : FPModule_FillStatusWord(in, inLen, reply);
}

COSRet CmdProtocal_HIDKey::unwrapCmd_Reader(const uint8_t* in, uint64_t inLen, CmdSet_Reader* reply) {
    COSRet rc = FPModule_CheckUnwrap(in, inLen, 1, reply);
    return rc != COSRET_OK ? rc : FPModule_FillStatusWord(in, inLen, reply);
}

// The reply must pass the frame-size check before it is opened, and the channel record goes along
// for an enciphered answer.
COSRet CmdProtocal_HIDKey::unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen,
                                             CmdSet_SModule* reply) {
    COSRet rc = FPModule_CheckUnwrap(in, inLen, MODULEFRAME_OVERHEAD, reply);
    return rc != COSRET_OK ? rc : FPModule_OpenSModule(crypt, in, inLen, MODULEFRAME_CRC_AT_END, reply);
}

// An empty answer is passed on to the reply object, provided the input pointer is not null.
COSRet CmdProtocal_HIDKey::unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    if (!reply || !in)
        return COSRET_ARGUMENTBAD;
    return reply->fillInData(in, inLen);
}

// A frame of exactly MODULEFRAME_OVERHEAD bytes counts as short too: at least one byte more is
// required. No channel record is taken, so an enciphered body is not deciphered here.
COSRet CmdProtocal_HIDKey::unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    // A short reply is refused as a bad argument here.
    if (inLen <= MODULEFRAME_OVERHEAD || !reply || !in)
        return COSRET_ARGUMENTBAD;
    return FPModule_FillFrame(in, inLen, MODULEFRAME_CRC_AT_END, reply);
}
