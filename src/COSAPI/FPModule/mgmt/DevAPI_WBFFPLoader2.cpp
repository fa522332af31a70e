/*
 * Talks to a module's boot loader: reads its serial number and device word, and writes a new image
 * into it. Queries and the start, end and restart commands go through simple(), blocks through
 * sendBlock(); both end in apdu(), which exchanges one command and turns the reply's status word
 * into a COSRet. An update is strictly start, blocks in image order, end, restart, and the first
 * failure ends it with no further command. sendCommandEx() goes to the binding directly and leaves
 * the reply uninterpreted.
 */
#include "DevAPI_WBFFPLoader2.h"
#include "DevAPI_PassThrough.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "MgmtCommon.h"

namespace {

constexpr uint8_t CLA = 0x00;
constexpr uint8_t INS_SERIAL = 0x30;
constexpr uint8_t INS_DEVWORD = 0x31;
constexpr uint8_t INS_WRITE = 0x32;
constexpr uint8_t INS_RESTART = 0x33;
constexpr uint8_t P1_START = 0x00;
constexpr uint8_t P1_BLOCK = 0x01;
constexpr uint8_t P1_END = 0x02;

constexpr uint32_t kSupportedInfo = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_DEVWORD;
constexpr uint64_t kSerialLen = 9;
constexpr uint64_t kDevWordLen = 4;

}  // namespace

// The parser is allocated without throwing: if memory runs out, m_parser stays null, and
// getDeviceInfo() and updateFPModuleCOS() answer COSRET_RECVPARSER_INVALID. The binding is
// borrowed; the destructor frees the parser alone.
DevAPI_WBFFPLoader2::DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* binding)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_WBFFPLoader2::~DevAPI_WBFFPLoader2() { delete m_parser; }

COSRet DevAPI_WBFFPLoader2::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = kSupportedInfo;
    return COSRET_OK;
}

COSRet DevAPI_WBFFPLoader2::apdu(void* dev, void* ctx, CmdSet_UKeyEx2& request, CmdSet_UKeyEx2& reply) {
    ProtocalParam_WBFKey param;
    // The reset lets one reply object serve several commands in a row, as updateFPModuleCOS() does
    // with start, end and restart.
    COSRet ret = reply.resetInData();
    if (ret != COSRET_OK) return ret;
    ret = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK) return ret;
    return RecvParser_SKF::receiveData2COSRet(reply.getSW());
}

COSRet DevAPI_WBFFPLoader2::simple(void* dev, void* ctx, uint8_t ins, uint8_t p1, CmdSet_UKeyEx2& reply) {
    CmdSet_UKeyEx2 request;
    COSRet ret = request.compose(CLA, ins, p1, 0x00, 0);  // Le 0: 00 00
    if (ret != COSRET_OK) return ret;
    return apdu(dev, ctx, request, reply);
}

COSRet DevAPI_WBFFPLoader2::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!info) return COSRET_ARGUMENTBAD;
    if (mask & ~kSupportedInfo) return COSRET_NOT_SUPPORTED;
    if (mask & COSAPI_DEVINFO_SERIALNUMBER) {
        CmdSet_UKeyEx2 reply;
        COSRet ret = simple(dev, ctx, INS_SERIAL, 0x00, reply);
        if (ret != COSRET_OK) return ret;
        if (reply.getInDataLen() < kSerialLen) return COSRET_RECEIVE_DATA_INVALID;
        // Only the first 9 reply bytes are used; the rest of the field reads as zero.
        std::memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
        std::memcpy(info->pbSerialNumber, reply.getInData(), kSerialLen);
    }
    if (mask & COSAPI_DEVINFO_DEVWORD) {
        CmdSet_UKeyEx2 reply;
        COSRet ret = simple(dev, ctx, INS_DEVWORD, 0x00, reply);
        if (ret != COSRET_OK) return ret;
        if (reply.getInDataLen() < kDevWordLen) return COSRET_RECEIVE_DATA_INVALID;
        // Copied byte for byte, so the number depends on the host's byte order: 01 02 03 04 reads
        // as 0x04030201 on a little-endian host.
        std::memcpy(&info->ulDevWord, reply.getInData(), kDevWordLen);
    }
    return COSRET_OK;
}

COSRet DevAPI_WBFFPLoader2::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                      COSAPI_ProgressCallback progress, void* progressContext, uint32_t kind) {
    if (kind != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_WBFFPLoader2::calc_add_sum(const uint8_t* data, uint64_t len, uint16_t& sum) {
    if (!data) return COSRET_ARGUMENTBAD;
    uint16_t s = 0;
    // The cast drops the carry out of 16 bits: a block of 4096 bytes 0xFF adds up to 0xFF000 and
    // leaves 0xF000, which sendBlock() appends as F0 00.
    for (uint64_t i = 0; i < len; ++i) s = static_cast<uint16_t>(s + data[i]);
    sum = s;
    return COSRET_OK;
}

// Reads a full BLOCK_SIZE bytes from `block`, so the caller has to pad a shorter tail first.
COSRet DevAPI_WBFFPLoader2::sendBlock(void* dev, void* ctx, const uint8_t* block) {
    // The block, then its checksum high byte first.
    uint8_t data[BLOCK_SIZE + 2];
    std::memcpy(data, block, BLOCK_SIZE);
    uint16_t sum = 0;
    COSRet ret = calc_add_sum(data, BLOCK_SIZE, sum);
    if (ret != COSRET_OK) return ret;
    data[BLOCK_SIZE] = static_cast<uint8_t>(sum >> 8);
    data[BLOCK_SIZE + 1] = static_cast<uint8_t>(sum & 0xFF);
    CmdSet_UKeyEx2 request, reply;
    ret = request.compose(CLA, INS_WRITE, P1_BLOCK, 0x00, data, sizeof(data));
    if (ret != COSRET_OK) return ret;
    return apdu(dev, ctx, request, reply);
}

COSRet DevAPI_WBFFPLoader2::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                              COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!image && len) return COSRET_ARGUMENTBAD;

    CmdSet_UKeyEx2 reply;
    COSRet ret = simple(dev, ctx, INS_WRITE, P1_START, reply);
    if (ret != COSRET_OK) return ret;

    uint64_t pos = 0;
    // pos never passes len, so the unsigned difference cannot wrap. An image of 10000 bytes gives
    // blocks at 0 and 4096 here and leaves 1808 bytes for the step below.
    while (len - pos >= BLOCK_SIZE) {
        FPMgmt_Progress(progress, progressContext, pos, len);
        ret = sendBlock(dev, ctx, image + pos);
        if (ret != COSRET_OK) return ret;
        pos += BLOCK_SIZE;
    }
    // The tail is filled up with 0xFF, and the checksum covers the filling too: 1808 bytes get
    // 2288 more. An image that is an exact multiple of 4096 has no tail block.
    if (pos < len) {
        FPMgmt_Progress(progress, progressContext, pos, len);
        uint8_t last[BLOCK_SIZE];
        std::memset(last, 0xFF, sizeof(last));
        std::memcpy(last, image + pos, len - pos);
        ret = sendBlock(dev, ctx, last);
        if (ret != COSRET_OK) return ret;
    }

    // The restart is sent only once the module has accepted the end command, and completion is
    // reported only after the restart has succeeded.
    ret = simple(dev, ctx, INS_WRITE, P1_END, reply);
    if (ret != COSRET_OK) return ret;
    ret = simple(dev, ctx, INS_RESTART, 0x00, reply);
    if (ret != COSRET_OK) return ret;
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}

COSRet DevAPI_WBFFPLoader2::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                        uint64_t* outLen) {
    ProtocalParam_WBFKey param;
    return DevAPI_PassThrough<CmdSet_SModuleBin>(m_binding, dev, ctx, nullptr, &param, cmd, len, out, outLen);
}

COSRet DevAPI_WBFFPLoader2::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                          uint64_t len, uint8_t* out, uint64_t* outLen) {
    (void)kind;
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    ProtocalParam_WBFKey param;
    CmdSet_BinStream request, reply;
    COSRet ret = request.compose(cmd, len);
    if (ret == COSRET_OK) ret = reply.resetInData();
    if (ret == COSRET_OK) ret = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}
