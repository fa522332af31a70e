/*
 * Feeds a firmware script to a module's serial loader record by record, and can read the lowest
 * byte of the device word. An update passes from updateCOS, which checks the marker, to
 * updateFPModuleCOS, which walks the image twice: first to prove that the records fit, then to
 * send them. Raw commands go through the pass-through helper and need no parser. The binding is
 * borrowed, while the parser belongs to the object.
 */
#include "DevAPI_SerialFPLoader.h"

#include <new>
#include <vector>

#include "BaseAPIEx.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "LoaderPassThrough.h"
#include "MgmtCommon.h"

// A failed parser allocation leaves m_parser null instead of throwing, and the methods that need
// it then return COSRET_RECVPARSER_INVALID.
DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* binding)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_SModule) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() { delete m_parser; }

COSRet DevAPI_SerialFPLoader::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = COSAPI_DEVINFO_DEVWORD;
    return COSRET_OK;
}

COSRet DevAPI_SerialFPLoader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!info) return COSRET_ARGUMENTBAD;
    // One bit beyond the device word refuses the whole request, even if the device word is asked
    // for too; an empty mask succeeds and leaves info untouched.
    if (mask & ~static_cast<uint32_t>(COSAPI_DEVINFO_DEVWORD)) return COSRET_NOT_SUPPORTED;
    if (!(mask & COSAPI_DEVINFO_DEVWORD)) return COSRET_OK;
    std::vector<uint8_t> reply;
    COSRet ret = FPLoader_SerialModuleCommand(m_binding, m_parser, dev, ctx, LOADER_COMMAND, QUERY_DEVICE_WORD,
                                              sizeof QUERY_DEVICE_WORD, &reply);
    if (ret != COSRET_OK) return ret;
    if (reply.empty()) return COSRET_RECEIVE_DATA_INVALID;
    // Only the lowest byte is replaced, by the reply byte plus one, and the cast wraps 0xFF to
    // 0x00. With ulDevWord 0x12345678 and a reply of 0x0A the result is 0x1234560B, so the upper
    // bytes are whatever the caller had there.
    info->ulDevWord = (info->ulDevWord & ~0xFFu) | static_cast<uint8_t>(reply[0] + 1);
    return COSRET_OK;
}

COSRet DevAPI_SerialFPLoader::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    return m_binding->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_SerialFPLoader::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                        COSAPI_ProgressCallback progress, void* progressContext, uint32_t marker) {
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_SerialFPLoader::downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                          COSAPI_ProgressCallback progress, void* progressContext) {
    (void)dev;
    (void)ctx;
    (void)image;
    (void)len;
    (void)progress;
    (void)progressContext;
    return m_binding ? COSRET_OK : COSRET_BASEAPI_INVALID;
}

COSRet DevAPI_SerialFPLoader::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                                COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    // A null image is accepted with length 0; both loops are then skipped.
    if (!image && len) return COSRET_ARGUMENTBAD;
    for (uint64_t pos = 0; pos < len;) {
        if (len - pos < RECORD_HEAD) return COSRET_ARGUMENTBAD;
        // Length bytes 0x34 0x12 give 0x1234, or 4660, so that record takes 4667 bytes with its
        // head.
        const uint64_t l = image[pos + 5] | static_cast<uint64_t>(image[pos + 6]) << 8;
        // Subtracting from len avoids an overflowing sum, and the check above ensures that the
        // subtraction cannot wrap.
        if (len - pos - RECORD_HEAD < l) return COSRET_ARGUMENTBAD;
        pos += RECORD_HEAD + l;
    }

    _cosDeviceContext options;
    // The time-out is set in a local options record, so the caller's own stays unchanged.
    COSRet ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &options);
    if (ret != COSRET_OK) return ret;
    options.timeoutGiven = 1;
    options.timeoutMs = RECORD_TIMEOUT_MS;

    for (uint64_t pos = 0; pos < len;) {
        FPMgmt_Progress(progress, progressContext, pos, len);
        // The bytes can be read without another bounds check because the first pass stepped over
        // the same lengths.
        const uint64_t size = RECORD_HEAD + (image[pos + 5] | static_cast<uint64_t>(image[pos + 6]) << 8);
        ret = FPLoader_SerialModuleCommand(m_binding, m_parser, dev, &options, LOADER_COMMAND, image + pos, size,
                                           nullptr);
        // The first failure ends the update without the final progress report; records already
        // sent are not taken back.
        if (ret != COSRET_OK) return ret;
        pos += size;
    }
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}

COSRet DevAPI_SerialFPLoader::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                          uint64_t* outLen) {
    return FPLoader_PassThrough(m_binding, dev, ctx, COSAPI_CMDSET_SMODULEBIN, cmd, len, out, outLen);
}

COSRet DevAPI_SerialFPLoader::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                            uint64_t len, uint8_t* out, uint64_t* outLen) {
    return FPLoader_PassThrough(m_binding, dev, ctx, kind, cmd, len, out, outLen);
}
