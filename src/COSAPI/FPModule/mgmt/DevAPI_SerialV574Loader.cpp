/*
 * Drives a serial boot loader that understands two framings on one line. Text lines and the speed
 * switch go through textLine and the caller's text binding; device queries and update records go
 * through FPLoader_SerialModuleCommand and the object's own module binding. updateCOS can resume,
 * because it first asks how many records are held, whereas downloadCOS starts at the first line on
 * every call. Raw commands are handed to the text binding, which refuses them.
 */
#include "DevAPI_SerialV574Loader.h"

#include <cstring>
#include <new>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialVUZ.h"
#include "CmdSet_Kinds.h"
#include "LoaderPassThrough.h"
#include "MgmtCommon.h"

namespace {
constexpr uint64_t kDeviceWordReply = 4;
constexpr uint64_t kHeldReply = 4;
}  // namespace

// The helpers are allocated with nothrow, so a failed allocation leaves a null pointer instead of
// an exception. A null m_textParser is later reported as RECVPARSER_INVALID.
DevAPI_SerialV574Loader::DevAPI_SerialV574Loader(BaseAPIEx_SerialVUZ* binding)
    : m_text(binding),
      m_textParser(new (std::nothrow) RecvParser_SKF),
      m_module(new (std::nothrow) BaseAPIEx_SerialFPModule),
      m_moduleParser(new (std::nothrow) RecvParser_SModule) {}

// Has to be defined here, where the module binding's header is included: the class header only
// forward-declares that type, and deleting it needs the full definition. m_text belongs to the
// device and is left alone.
DevAPI_SerialV574Loader::~DevAPI_SerialV574Loader() {
    delete m_module;
    delete m_textParser;
    delete m_moduleParser;
}

COSRet DevAPI_SerialV574Loader::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = COSAPI_DEVINFO_DEVWORD;
    return COSRET_OK;
}

// The length is taken from QUERY_DEVICE_WORD for both queries, so data must point to 7 bytes. A
// new query of another size would need its own length passed in.
COSRet DevAPI_SerialV574Loader::query(void* dev, void* ctx, const uint8_t* data, std::vector<uint8_t>* reply) {
    return FPLoader_SerialModuleCommand(m_module, m_moduleParser, dev, ctx, LOADER_COMMAND, data,
                                        sizeof QUERY_DEVICE_WORD, reply);
}

COSRet DevAPI_SerialV574Loader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (!m_textParser) return COSRET_RECVPARSER_INVALID;
    // Refuses a mask with any bit besides the device word. A mask of 0 passes, and the device word
    // is then queried and stored all the same.
    if (mask & ~static_cast<uint32_t>(COSAPI_DEVINFO_DEVWORD)) return COSRET_NOT_SUPPORTED;
    if (!info) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    COSRet ret = query(dev, ctx, QUERY_DEVICE_WORD, &reply);
    if (ret != COSRET_OK) return ret;
    if (reply.size() < kDeviceWordReply) return COSRET_RECEIVE_DATA_INVALID;
    // Copies the first four reply bytes in the order received, so the number read from them
    // follows the host's byte order. The size check above keeps the copy inside the reply; further
    // bytes are ignored.
    std::memcpy(&info->ulDevWord, reply.data(), kDeviceWordReply);
    return COSRET_OK;
}

COSRet DevAPI_SerialV574Loader::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    if (!m_text) return COSRET_BASEAPI_INVALID;
    return m_text->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_SerialV574Loader::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                          COSAPI_ProgressCallback progress, void* progressContext, uint32_t marker) {
    // Only images marked as module firmware are accepted; any other marker is refused before the
    // device is contacted.
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_SerialV574Loader::downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                            COSAPI_ProgressCallback progress, void* progressContext) {
    return downloadCOSFile(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_SerialV574Loader::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                                  COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_textParser) return COSRET_RECVPARSER_INVALID;
    if (!image && len) return COSRET_ARGUMENTBAD;
    // Where each record starts; a record the image does not hold whole, or one
    // without even its command byte, refuses the image before anything goes out.
    std::vector<uint64_t> starts;
    // First pass over the image: nothing is sent until all records have been measured. The index
    // in starts is also the record number that is later compared with the held count.
    for (uint64_t pos = 0; pos < len;) {
        if (len - pos < RECORD_HEAD) return COSRET_ARGUMENTBAD;
        const uint64_t l = static_cast<uint64_t>(image[pos + 6]) << 8 | image[pos + 7];
        // The first check guarantees at least 8 bytes left, so this subtraction cannot wrap. With
        // length bytes 00 05, L is 5 and the record takes 8 + 5 + 2 = 15 bytes: at least 7 must
        // follow the header, and the next record starts 15 bytes on.
        if (l == 0 || len - pos - RECORD_HEAD < l + RECORD_TAIL) return COSRET_ARGUMENTBAD;
        starts.push_back(pos);
        pos += RECORD_HEAD + l + RECORD_TAIL;
    }

    std::vector<uint8_t> reply;
    COSRet ret = query(dev, ctx, QUERY_RECORDS_HELD, &reply);
    if (ret != COSRET_OK) return ret;
    if (reply.size() < kHeldReply) return COSRET_RECEIVE_DATA_INVALID;
    // Four bytes are required, but the count is the first two, high byte first. A reply starting
    // 00 03 means records 0, 1 and 2 are held, and sending starts at record 3.
    const uint64_t held = static_cast<uint64_t>(reply[0]) << 8 | reply[1];

    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t pos = starts[i];
        // Reported for held records too, so a resumed update moves through the same positions as a
        // full one.
        FPMgmt_Progress(progress, progressContext, pos, len);
        if (i < held) continue;  // the module holds it from an earlier run
        const uint64_t l = static_cast<uint64_t>(image[pos + 6]) << 8 | image[pos + 7];
        // Only the command byte and its data are passed on; the record's header and trailer bytes
        // are not. For L = 5 that is the command at offset 8 and 4 data bytes from offset 9. L is
        // at least 1 after the first pass, so L - 1 cannot wrap.
        ret = FPLoader_SerialModuleCommand(m_module, m_moduleParser, dev, ctx, image[pos + RECORD_HEAD],
                                           image + pos + RECORD_HEAD + 1, l - 1, nullptr);
        if (ret != COSRET_OK) return ret;
    }
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}

// Sends one line, as text or as binary, and turns the reply's status word into a return code. The
// caller must have checked m_text. The two branches differ only in the command set type, which
// tells the binding how to frame the line.
COSRet DevAPI_SerialV574Loader::textLine(void* dev, void* ctx, bool text, const uint8_t* data, uint64_t len) {
    ProtocalParam_SerialVUZ param;
    COSRet ret;
    uint16_t sw = 0;
    if (text) {
        CmdSet_VUZTextCmd request, reply;
        ret = request.compose(data, len);
        if (ret == COSRET_OK) ret = reply.resetInData();
        if (ret == COSRET_OK) ret = m_text->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
        sw = reply.getSW();
    } else {
        CmdSet_VUZBinCmd request, reply;
        ret = request.compose(data, len);
        if (ret == COSRET_OK) ret = reply.resetInData();
        if (ret == COSRET_OK) ret = m_text->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
        sw = reply.getSW();
    }
    // A transport error wins: sw means something only when the exchange succeeded.
    if (ret != COSRET_OK) return ret;
    return RecvParser_SKF::receiveData2COSRet(sw);
}

COSRet DevAPI_SerialV574Loader::downloadCOSFile(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                                COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_text) return COSRET_BASEAPI_INVALID;
    if (!image && len) return COSRET_ARGUMENTBAD;
    uint64_t pos = 0;
    while (pos < len) {
        FPMgmt_Progress(progress, progressContext, pos, len);
        // The first line not starting with 'U' ends the download as a success, so an image whose
        // first byte is something else sends nothing and still returns OK.
        if (image[pos] != 'U') break;
        const uint8_t* text = image + pos + 1;
        const uint64_t rest = len - pos - 1;
        // The search is skipped when 'U' is the last byte of the image, and that case is refused
        // like any line without its line feed.
        const void* feed = rest ? std::memchr(text, '\n', rest) : nullptr;
        if (!feed) return COSRET_ARGUMENTBAD;
        const uint64_t textLen = static_cast<uint64_t>(static_cast<const uint8_t*>(feed) - text);
        COSRet ret = textLine(dev, ctx, true, text, textLen);
        if (ret != COSRET_OK) return ret;
        // Steps over the 'U', the text and the line feed. For "Uabc" and a line feed, textLen is 3
        // and pos moves on by 5.
        pos += 1 + textLen + 1;
    }
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}

COSRet DevAPI_SerialV574Loader::switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow,
                                                      uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    (void)flow;
    (void)dataBits;
    (void)parity;
    (void)stopBits;
    if (!m_text) return COSRET_BASEAPI_INVALID;
    // Any other speed is refused before the line is used, since SPEED_COMMAND has this one speed's
    // digits built in.
    if (baud != LOADER_SPEED) return COSRET_ARGUMENTBAD;
    return textLine(dev, ctx, false, SPEED_COMMAND, sizeof SPEED_COMMAND);
}

COSRet DevAPI_SerialV574Loader::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                            uint64_t* outLen) {
    return sendCommandEx(dev, ctx, COSAPI_CMDSET_BINSTREAM, cmd, len, out, outLen);
}

COSRet DevAPI_SerialV574Loader::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                              uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!m_text || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    if (kind != COSAPI_CMDSET_SMODULEBIN && kind != COSAPI_CMDSET_BINSTREAM) return COSRET_NOT_SUPPORTED;
    // The text framing knows only its two line kinds: the binding refuses raw bytes
    // before anything reaches the line.
    ProtocalParam_SerialVUZ param;
    CmdSet_BinStream request, reply;
    COSRet ret = request.compose(cmd, len);
    if (ret == COSRET_OK) ret = reply.resetInData();
    if (ret == COSRET_OK) ret = m_text->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}
