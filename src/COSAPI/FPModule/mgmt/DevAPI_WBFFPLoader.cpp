/*
 * Updates module firmware from a text image in which each line is one command frame written in
 * hex. updateFPModuleCOS cuts the image at line feeds, and sendLine converts a line, sends the
 * frame and judges the reply by its status byte. The first failing line ends the update; lines
 * already sent are not undone, and a new call starts at the first line again. Raw commands go
 * through FPLoader_PassThrough instead.
 */
#include "DevAPI_WBFFPLoader.h"

#include <cstring>
#include <new>
#include <string>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "CmdSet_Kinds.h"
#include "CommString.h"
#include "LoaderPassThrough.h"
#include "MgmtCommon.h"

namespace {
constexpr uint64_t kStatusOffset = 8;  // the status byte of a plain module frame
}

// A failed allocation leaves m_parser null, which getDeviceInfo and updateFPModuleCOS report as
// RECVPARSER_INVALID. The status mapping itself is a static call and does not use the object.
DevAPI_WBFFPLoader::DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* binding)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_SModule) {}

DevAPI_WBFFPLoader::~DevAPI_WBFFPLoader() { delete m_parser; }

COSRet DevAPI_WBFFPLoader::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_WBFFPLoader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!info) return COSRET_ARGUMENTBAD;
    return mask ? COSRET_NOT_SUPPORTED : COSRET_OK;
}

COSRet DevAPI_WBFFPLoader::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                     COSAPI_ProgressCallback progress, void* progressContext, uint32_t kind) {
    if (kind != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_WBFFPLoader::sendLine(void* dev, void* ctx, const uint8_t* line, uint64_t len) {
    // Accepts lines ending in carriage return and line feed. A line holding nothing but the
    // carriage return becomes empty and is refused below.
    if (len && line[len - 1] == '\r') --len;
    // The converter reads a C string: a NUL inside the line would cut it short and
    // send another frame than the line holds, so it is refused like any non-hex byte.
    if (len == 0 || std::memchr(line, '\0', len)) return COSRET_ARGUMENTBAD;
    // The line points into the image and has no terminator, so it is copied to get the NUL the
    // converter stops at.
    std::string text(reinterpret_cast<const char*>(line), len);
    uint8_t frame[MAX_FRAME];
    // Goes in as the room in frame and comes back as the number of bytes converted, which is the
    // length sent.
    uint64_t frameLen = sizeof(frame);
    CommUtilRet cret = CommUtil_String2Hex(text.c_str(), frame, &frameLen);
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);

    ProtocalParam_WBFKey param;
    CmdSet_BinStream request, reply;
    COSRet ret = request.compose(frame, frameLen);
    if (ret == COSRET_OK) ret = reply.resetInData();
    if (ret == COSRET_OK) ret = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK) return ret;
    // A reply too short to hold a status byte is no answer to a module frame.
    if (reply.getInDataLen() <= kStatusOffset) return COSRET_RECEIVE_DATA_INVALID;
    // Index 8 is the ninth byte, which is why the check above demands more than 8 bytes.
    return RecvParser_SModule::receiveData2COSRet(reply.getInData()[kStatusOffset]);
}

COSRet DevAPI_WBFFPLoader::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                             COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!image && len) return COSRET_ARGUMENTBAD;
    uint64_t pos = 0;
    for (;;) {
        FPMgmt_Progress(progress, progressContext, pos, len);
        const uint8_t* start = image ? image + pos : nullptr;
        // The bounds test keeps memchr off a null image and off the end once the last line is
        // consumed.
        const void* feed = start && pos < len ? std::memchr(start, '\n', len - pos) : nullptr;
        // An empty line, or a rest without a line feed, ends the loop; what follows is not sent
        // and the update finishes normally.
        if (!feed || feed == start) break;
        uint64_t lineLen = static_cast<uint64_t>(static_cast<const uint8_t*>(feed) - start);
        COSRet ret = sendLine(dev, ctx, start, lineLen);
        if (ret != COSRET_OK) return ret;
        // Counts the carriage return that sendLine drops. For "A1B2", carriage return, line feed,
        // lineLen is 5, the frame is A1 B2, and the next line starts at offset 6.
        pos += lineLen + 1;
    }
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}

COSRet DevAPI_WBFFPLoader::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                       uint64_t* outLen) {
    // Plain commands are fixed to the module frame kind; sendCommandEx lets the caller choose it.
    return FPLoader_PassThrough(m_binding, dev, ctx, COSAPI_CMDSET_SMODULEBIN, cmd, len, out, outLen);
}

COSRet DevAPI_WBFFPLoader::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                         uint64_t len, uint8_t* out, uint64_t* outLen) {
    return FPLoader_PassThrough(m_binding, dev, ctx, kind, cmd, len, out, outLen);
}
