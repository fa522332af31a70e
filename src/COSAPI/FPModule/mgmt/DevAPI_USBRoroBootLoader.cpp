/*
 * Loads a memory image into a sensor through its boot loader. downloadFPModuleCOS sends start,
 * prepare, a run of data packets and finish, in that order, each through packet, which makes one
 * exchange and can check the reply's first two bytes. A failure before the finish packet stops the
 * download, and a new call begins again from the start packet. Raw commands bypass this and go
 * through FPLoader_PassThrough.
 */
#include "DevAPI_USBRoroBootLoader.h"

#include <cstring>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "LoaderPassThrough.h"
#include "MgmtCommon.h"

namespace {
// Writes the low byte first whatever the host's byte order: 0x80001000 becomes 00 10 00 80.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

DevAPI_USBRoroBootLoader::DevAPI_USBRoroBootLoader(BaseAPIEx_WBFKey* binding) : m_binding(binding) {}

DevAPI_USBRoroBootLoader::~DevAPI_USBRoroBootLoader() = default;

COSRet DevAPI_USBRoroBootLoader::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_USBRoroBootLoader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!info) return COSRET_ARGUMENTBAD;
    // There are no items to report, so only an empty mask succeeds, and info is left unchanged.
    return mask ? COSRET_NOT_SUPPORTED : COSRET_OK;
}

COSRet DevAPI_USBRoroBootLoader::downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                             COSAPI_ProgressCallback progress, void* progressContext) {
    return downloadFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_USBRoroBootLoader::packet(void* dev, void* ctx, const uint8_t* data, uint64_t len, bool checked) {
    ProtocalParam_WBFKey param;
    CmdSet_PureBinStream request, reply;
    COSRet ret = request.compose(data, len);
    if (ret == COSRET_OK) ret = reply.resetInData();
    if (ret == COSRET_OK) ret = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK || !checked) return ret;
    const uint8_t* in = reply.getInData();
    // The length is tested first, so a reply shorter than two bytes fails without being read.
    if (reply.getInDataLen() < 2 || in[0] != 0x00 || in[1] != 0x00) return COSRET_DEV_RUN_COMMAND_FAIL;
    return COSRET_OK;
}

COSRet DevAPI_USBRoroBootLoader::downloadFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                                     COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!image && len) return COSRET_ARGUMENTBAD;
    FPMgmt_Progress(progress, progressContext, 0, len);
    if (len > REGION_SIZE) return COSRET_DATA_LEN_ERROR;

    COSRet ret = packet(dev, ctx, START_PACKET, sizeof START_PACKET, true);
    // The packet holds LOAD_ADDRESS in bytes 1 to 4 and REGION_SIZE in bytes 5 to 8, low byte
    // first. A change to either constant must be made in the packet as well.
    if (ret == COSRET_OK) ret = packet(dev, ctx, PREPARE_PACKET, sizeof PREPARE_PACKET, true);
    if (ret != COSRET_OK) return ret;

    // One buffer serves all data packets. Only the address in bytes 1 to 4, the length in bytes 6
    // and 7 and the data change from packet to packet; the rest of the head stays as set here.
    std::vector<uint8_t> data(DATA_HEAD + PACKET_DATA, 0);
    data[0] = DATA_PACKET;
    data[5] = 0x01;
    uint32_t address = LOAD_ADDRESS;
    uint64_t pos = 0;
    // Full packets, then the last one with what remains: no data at all when the
    // image fills its packets exactly.
    for (;;) {
        // An image of 10000 bytes goes out as 4096, 4096 and 1808 bytes, at 0x80000000, 0x80001000
        // and 0x80002000. The last length, 0x0710, is stored as 10 07.
        const uint64_t n = len - pos < PACKET_DATA ? len - pos : PACKET_DATA;
        putLe32(&data[1], address);
        data[6] = static_cast<uint8_t>(n & 0xFF);
        data[7] = static_cast<uint8_t>(n >> 8);
        if (n) std::memcpy(&data[DATA_HEAD], image + pos, n);
        ret = packet(dev, ctx, data.data(), DATA_HEAD + n, true);
        if (ret != COSRET_OK) return ret;
        // A packet that is not full marks the end, so pos advances by full packets only and never
        // passes len.
        if (n < PACKET_DATA) break;
        address += static_cast<uint32_t>(PACKET_DATA);
        pos += PACKET_DATA;
        FPMgmt_Progress(progress, progressContext, pos, len);
    }

    (void)packet(dev, ctx, FINISH_PACKET, sizeof FINISH_PACKET, false);
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}

COSRet DevAPI_USBRoroBootLoader::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                             uint64_t* outLen) {
    return FPLoader_PassThrough(m_binding, dev, ctx, COSAPI_CMDSET_SMODULEBIN, cmd, len, out, outLen);
}

COSRet DevAPI_USBRoroBootLoader::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                               uint64_t len, uint8_t* out, uint64_t* outLen) {
    return FPLoader_PassThrough(m_binding, dev, ctx, kind, cmd, len, out, outLen);
}
