/*
 * Builds and opens the packages of a lock module on a serial line, with each kind leaving a
 * different share of the work to the caller. For a LockModule command the whole package is made
 * here, and a received one is checked for sync, length and sum before its parts reach the reply. A
 * LockModuleBin command brings its own header and gets only the sum appended. A BinStream goes out
 * untouched and comes back cut to its declared length. The package helpers read fixed offsets, so
 * callers must test the byte count before using them.
 */
#include "CmdProtocal_SerialLockFPModule.h"

#include <cstring>
#include <vector>

#include "FPModuleFraming.h"

const uint8_t CmdProtocal_SerialLockFPModule::m_sync[2] = {0xEF, 0x01};

namespace {

constexpr uint8_t kIdCommand = 0x01;
constexpr uint8_t kIdData = 0x02;
constexpr uint8_t kIdAck = 0x07;
constexpr uint8_t kIdEndOfData = 0x08;

bool is(const CmdSet* cmd, const char* kind) { return cmd->getName() == kind; }

// Reads offsets 7 and 8, so at least nine bytes must be there. The bytes 01 02 give 258.
uint64_t declaredLen(const uint8_t* in) { return static_cast<uint64_t>(in[7]) << 8 | in[8]; }

// The sum over identifier, LEN and content (offsets 6 to 6 + LEN) against the two
// bytes after them. The caller has made sure that 9 + LEN bytes are there.
bool sumMatches(const uint8_t* in, uint64_t len) {
    // The range is the identifier, two LEN bytes and LEN - 2 content bytes, which makes LEN + 1.
    // With LEN 3 it covers offsets 6 to 9, and the sum is expected at 10 and 11.
    const uint16_t sum = CmdProtocal_SerialLockFPModule::sum16(in + 6, len + 1);
    return in[7 + len] == static_cast<uint8_t>(sum >> 8) && in[8 + len] == static_cast<uint8_t>(sum);
}

// A received package whose LEN fits the bytes received and whose sum holds.
COSRet checkPackage(const uint8_t* in, uint64_t inLen) {
    // The caller must have made sure of the nine header bytes, because LEN is read before any
    // length test here.
    const uint64_t len = declaredLen(in);
    // This has to come before the sum, which reads up to the end that LEN declares. LEN 5 needs 14
    // bytes, so 13 are refused; bytes beyond the declared end are tolerated.
    if (CmdProtocal_SerialLockFPModule::HEADER_LEN + len > inLen) return COSRET_RECEIVE_DATA_INVALID;
    if (!sumMatches(in, len)) return COSRET_RECEIVE_DATA_INVALID;
    return COSRET_OK;
}

}  // namespace

CmdProtocal_SerialLockFPModule::~CmdProtocal_SerialLockFPModule() = default;

uint16_t CmdProtocal_SerialLockFPModule::sum16(const uint8_t* data, uint64_t len) {
    uint32_t sum = 0;
    // The 32-bit total may wrap on very long input without harm, since only the low 16 bits are
    // kept. For example, 258 bytes of FF add up to 65790, which is returned as 254. A length of 0
    // gives 0 and reads nothing.
    for (uint64_t i = 0; i < len; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

COSRet CmdProtocal_SerialLockFPModule::getSyncByteLen(uint64_t* len) {
    if (!len) return COSRET_ARGUMENTBAD;
    *len = sizeof m_sync;
    return COSRET_OK;
}

COSRet CmdProtocal_SerialLockFPModule::checkSyncBytes(const uint8_t* bytes, uint64_t len) {
    // The tests run left to right, so a null pointer or a short buffer never reaches the
    // comparison. Bytes after the first two are ignored.
    if (!bytes || len < sizeof m_sync || std::memcmp(bytes, m_sync, sizeof m_sync) != 0) return COSRET_ARGUMENTBAD;
    return COSRET_OK;
}

// Picks the method by kind name and then confirms the class, so an object whose name and class
// disagree is refused like an unknown kind. The cipher parameter is ignored for every kind.
COSRet CmdProtocal_SerialLockFPModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                               uint8_t* out, uint64_t* outLen) {
    (void)crypt;
    (void)param;
    if (!cmd) return COSRET_ARGUMENTBAD;
    if (is(cmd, CMDSET_NAME_LOCKMODULE)) {
        auto* c = dynamic_cast<const CmdSet_LockModule*>(cmd);
        return c ? wrapCmd_LockModule(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_BINSTREAM)) {
        auto* c = dynamic_cast<const CmdSet_BinStream*>(cmd);
        return c ? wrapCmd_BinStream(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_LOCKMODULEBIN)) {
        auto* c = dynamic_cast<const CmdSet_LockModuleBin*>(cmd);
        return c ? wrapCmd_LockModuleBin(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_SerialLockFPModule::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                                 uint64_t inLen, CmdSet* reply) {
    (void)crypt;
    (void)param;
    if (!reply) return COSRET_ARGUMENTBAD;
    // Only this kind needs its own class, because compose_package is called on it; the other two
    // methods fill the reply through the base class.
    if (is(reply, CMDSET_NAME_LOCKMODULE)) {
        auto* r = dynamic_cast<CmdSet_LockModule*>(reply);
        return r ? unwrapCmd_LockModule(in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(reply, CMDSET_NAME_BINSTREAM)) return unwrapCmd_BinStream(in, inLen, reply);
    if (is(reply, CMDSET_NAME_LOCKMODULEBIN)) return unwrapCmd_LockModuleBin(in, inLen, reply);
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_SerialLockFPModule::wrapCmd_LockModule(const CmdSet_LockModule* cmd, uint8_t* out,
                                                          uint64_t* outLen) {
    if (!outLen || !cmd) return COSRET_ARGUMENTBAD;
    uint8_t id = 0;
    // Turns the command's package type into the identifier byte on the wire. Any other type is
    // refused before the content is laid out.
    switch (cmd->getPackageType()) {
    case CmdSet_LockModule::PACKAGE_COMMAND: id = kIdCommand; break;
    case CmdSet_LockModule::PACKAGE_DATA: id = kIdData; break;
    case CmdSet_LockModule::PACKAGE_END_OF_DATA: id = kIdEndOfData; break;
    case CmdSet_LockModule::PACKAGE_ACK: id = kIdAck; break;
    default: return COSRET_NOT_SUPPORTED;
    }
    uint64_t contentLen = 0;
    // layout is called twice: here without a buffer to learn the content length, and later to
    // write into the frame.
    COSRet rc = cmd->layout(nullptr, &contentLen);
    if (rc != COSRET_OK) return rc;
    // LEN is two bytes: content and sum must fit 65535.
    if (contentLen > 0xFFFF - 2) return COSRET_DATA_LEN_ERROR;
    // Header, content and two bytes of sum: content of 3 bytes gives a frame of 14 and a LEN of 5,
    // sent as 00 05.
    std::vector<uint8_t> frame(static_cast<size_t>(HEADER_LEN + contentLen + 2));
    std::memcpy(frame.data(), m_sync, sizeof m_sync);
    // Fills offsets 2 to 5, so getAddress must point to at least four bytes.
    std::memcpy(frame.data() + 2, cmd->getAddress(), 4);
    const uint64_t len = contentLen + 2;
    frame[6] = id;
    frame[7] = static_cast<uint8_t>(len >> 8);
    frame[8] = static_cast<uint8_t>(len);
    // Passes in the room reserved for the content. The sum is placed by contentLen and not by this
    // variable, so both layout calls must arrive at the same length.
    uint64_t laid = contentLen;
    rc = cmd->layout(frame.data() + HEADER_LEN, &laid);
    if (rc != COSRET_OK) return rc;
    // Must follow the second layout call, because the sum covers the content. The count equals LEN
    // + 1, the range sumMatches tests. A command with the single content byte 13 has LEN 3 and the
    // sum 01 + 00 + 03 + 13 = 17 (hex), sent as 00 17.
    const uint16_t sum = sum16(frame.data() + 6, 3 + contentLen);
    frame[HEADER_LEN + contentLen] = static_cast<uint8_t>(sum >> 8);
    frame[HEADER_LEN + contentLen + 1] = static_cast<uint8_t>(sum);
    // The package is copied out only once it is complete, so the error returns above leave out
    // unwritten.
    return FPModule_CopyOut(frame.data(), frame.size(), out, outLen);
}

COSRet CmdProtocal_SerialLockFPModule::wrapCmd_LockModuleBin(const CmdSet_LockModuleBin* cmd, uint8_t* out,
                                                             uint64_t* outLen) {
    // Nine bytes are the least accepted, a full header, which also keeps the subtraction of 6
    // below from wrapping.
    if (!cmd || cmd->getDataLen() <= 8 || !cmd->getData() || !outLen) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> frame(cmd->getData(), cmd->getData() + cmd->getDataLen());
    // The header is summed as given and LEN is not adjusted, so the caller's LEN must already
    // count the two bytes appended here. A 10-byte command with one content byte needs LEN 3.
    const uint16_t sum = sum16(frame.data() + 6, frame.size() - 6);
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum));
    return FPModule_CopyOut(frame.data(), frame.size(), out, outLen);
}

COSRet CmdProtocal_SerialLockFPModule::wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out,
                                                         uint64_t* outLen) {
    if (!cmd || !outLen || (cmd->getDataLen() && !cmd->getData())) return COSRET_ARGUMENTBAD;
    return FPModule_CopyOut(cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_SerialLockFPModule::unwrapCmd_LockModule(const uint8_t* in, uint64_t inLen,
                                                            CmdSet_LockModule* reply) {
    if (!in) return COSRET_ARGUMENTBAD;
    // Nine header bytes and two of sum make 11, the shortest package there is. This also covers
    // the header reads made by checkPackage.
    if (inLen <= 10) return COSRET_RECEIVE_DATA_INVALID;
    if (!reply) return COSRET_ARGUMENTBAD;
    if (std::memcmp(in, m_sync, sizeof m_sync) != 0) return COSRET_RECEIVE_DATA_INVALID;
    COSRet rc = checkPackage(in, inLen);
    if (rc != COSRET_OK) return rc;
    const uint64_t len = declaredLen(in);
    const uint8_t* address = in + 2;
    switch (in[6]) {
    case kIdCommand:
    case kIdAck:
        // The content starts with the code byte.
        if (len < 3) return COSRET_RECEIVE_DATA_INVALID;
        // After the code byte at offset 9, LEN - 3 bytes remain once code and sum are taken off.
        // With LEN 5 these are offsets 10 and 11. The test above stops a LEN of 2 from wrapping
        // this count to a huge value.
        return reply->compose_package(in[6] == kIdCommand ? CmdSet_LockModule::PACKAGE_COMMAND
                                                          : CmdSet_LockModule::PACKAGE_ACK,
                                      address, in[9], in + 10, len - 3);
    case kIdData:
    case kIdEndOfData:
        if (len < 2) return COSRET_RECEIVE_DATA_INVALID;
        // Data packages have no code byte, so 0 is passed for it and the data starts at offset 9.
        // LEN 2 is a valid empty package and gives a count of 0.
        return reply->compose_package(in[6] == kIdData ? CmdSet_LockModule::PACKAGE_DATA
                                                       : CmdSet_LockModule::PACKAGE_END_OF_DATA,
                                      address, 0, in + 9, len - 2);
    default: return COSRET_RECEIVE_DATA_INVALID;
    }
}

COSRet CmdProtocal_SerialLockFPModule::unwrapCmd_LockModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    // The same minimum of 11 bytes as in unwrapCmd_LockModule, but reported as a bad argument.
    if (inLen < 11 || !reply || !in) return COSRET_ARGUMENTBAD;
    COSRet rc = checkPackage(in, inLen);
    if (rc != COSRET_OK) return rc;
    return reply->fillInData(in, inLen - 2);
}

COSRet CmdProtocal_SerialLockFPModule::unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    if (!reply || !in) return COSRET_ARGUMENTBAD;
    // The whole package as it came; a count too short for its header or its LEN is
    // not a package.
    if (inLen < HEADER_LEN) return COSRET_RECEIVE_DATA_INVALID;
    // Bytes received after the declared end are dropped: with LEN 3 the package is 12 bytes, so 15
    // received bytes still fill 12. The sum stays in the reply and is not compared.
    const uint64_t whole = HEADER_LEN + declaredLen(in);
    if (whole > inLen) return COSRET_RECEIVE_DATA_INVALID;
    return reply->fillInData(in, whole);
}
