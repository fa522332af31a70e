/*
 * Opens reader devices, passes raw commands through and loads firmware text into the chip loader.
 * Opening sets up the communication mutex for the device path before any power-on goes through the
 * binding. The download turns one line at a time into bytes in a reused buffer, sends them as one
 * APDU and moves on only when the status word maps to success. The binding is borrowed and not
 * deleted here.
 */
#include "DevAPI_CCIDKey.h"
#include "DevAPI_PassThrough.h"

#include <cstring>
#include <new>

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"

namespace {

// Accepts both letter cases; -1 marks any other character, which lineBytes uses to refuse the
// line.
int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line's digits into bytes; ARGUMENTBAD for anything but pairs of hexadecimal
// digits, at most CCIDLOADER_LINE_DIGITS of them.
COSRet lineBytes(const uint8_t* line, uint64_t digits, uint8_t* out, uint64_t* outLen) {
    // The upper limit also protects out: 2048 digits fill exactly the 1024 bytes of the caller's
    // buffer.
    if (digits == 0 || digits % 2 != 0 || digits > CCIDLOADER_LINE_DIGITS) return COSRET_ARGUMENTBAD;
    for (uint64_t i = 0; i < digits; i += 2) {
        const int high = hexDigit(line[i]);
        const int low = hexDigit(line[i + 1]);
        if (high < 0 || low < 0) return COSRET_ARGUMENTBAD;
        // The first digit is the high half: '8' and '0' give 8 << 4 | 0 = 0x80.
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    *outLen = digits / 2;
    return COSRET_OK;
}

void report(COSAPI_ProgressCallback progress, void* context, uint64_t percent) {
    if (progress != nullptr) progress(context, percent);
}

}  // namespace

// ---------------------------------------------------------------- generic

DevAPI_CCIDCommon::~DevAPI_CCIDCommon() = default;

COSRet DevAPI_CCIDCommon::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_CCIDCommon::getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI_CCIDCommon::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_CCIDCommon::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                      uint64_t* outLen) {
    ProtocalParam_CCIDKey param;
    return DevAPI_PassThrough(m_base, dev, ctx, nullptr, &param, cmd, len, out, outLen);
}

// ---------------------------------------------------------------- production-control key

DevAPI_CCIDLisenceKey::~DevAPI_CCIDLisenceKey() = default;

COSRet DevAPI_CCIDLisenceKey::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    const COSRet rc = m_base->initCommunicateMutex(devPath, pathLen);
    if (rc != COSRET_OK) return rc;
    // Null buffer and length 0: the answer-to-reset is not wanted, only whether the card could be
    // powered on.
    uint64_t atrLen = 0;
    return m_base->resetReader(dev, ctx, nullptr, &atrLen);
}

// ---------------------------------------------------------------- loader

DevAPI_CCIDFPLoader::DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* base)
    : DevAPI_CCIDCommon(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

DevAPI_CCIDFPLoader::~DevAPI_CCIDFPLoader() {
    delete m_parser;
}

COSRet DevAPI_CCIDFPLoader::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    const COSRet rc = m_base->initCommunicateMutex(devPath, pathLen);
    if (rc != COSRET_OK) return rc;
    // As for the production-control key, the result of the reset becomes the result of opening.
    uint64_t atrLen = 0;
    return m_base->resetReader(dev, ctx, nullptr, &atrLen);
}

COSRet DevAPI_CCIDFPLoader::downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                        COSAPI_ProgressCallback progress, void* progressContext) {
    // Checked before the binding, so a null image gives ARGUMENTBAD even when there is no binding.
    if (image == nullptr) return COSRET_ARGUMENTBAD;
    return downloadCOSFile(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_CCIDFPLoader::downloadCOSFile(void* dev, void* ctx, const uint8_t* text, uint64_t len,
                                            COSAPI_ProgressCallback progress, void* progressContext) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    // The parser only has to exist; status words are mapped through a static function of its
    // class.
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (text == nullptr || len == 0) return COSRET_ARGUMENTBAD;
    // The text is what comes before a NUL within len.
    const void* nul = std::memchr(text, 0, len);
    const uint64_t end = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - text) : len;

    uint8_t bytes[CCIDLOADER_LINE_BYTES];
    uint64_t at = 0;
    for (;;) {
        // Measured against len, not against the end found at a NUL, so a text cut short jumps from
        // a lower figure to the final 100. With len 1200, a line starting at 300 reports 25. The
        // check above keeps len from being 0.
        double percent = static_cast<double>(at) / static_cast<double>(len) * 100.0;
        report(progress, progressContext, percent >= 100.0 ? 100 : static_cast<uint64_t>(percent));
        const void* feed = at < end ? std::memchr(text + at, '\n', end - at) : nullptr;
        const uint64_t lineEnd = feed ? static_cast<uint64_t>(static_cast<const uint8_t*>(feed) - text) : end;
        // Without a line feed there is no complete line left, and a feed right at the start of a
        // line is an empty one.
        if (feed == nullptr || lineEnd == at) break;
        uint64_t digits = lineEnd - at;
        // Drops the carriage return of a CR LF ending from the digits. Reading lineEnd - 1 stays
        // within the line, which has at least one character here.
        if (text[lineEnd - 1] == '\r') --digits;
        uint64_t count = 0;
        COSRet rc = lineBytes(text + at, digits, bytes, &count);
        if (rc != COSRET_OK) return rc;
        // CLA INS P1 P2 Lc and the Lc data bytes; a line that announces more is refused.
        if (count < 5 || count - 5 < bytes[4]) return COSRET_ARGUMENTBAD;
        CmdSet_UKey request;
        rc = request.compose(bytes[0], bytes[1], bytes[2], bytes[3], bytes + 5, bytes[4]);
        if (rc != COSRET_OK) return rc;
        CmdSet_UKey reply;
        ProtocalParam_CCIDKey param;
        // Only the status word of the reply is looked at, so the reply gets no receive buffer.
        rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
        if (rc == COSRET_OK) rc = RecvParser_SKF::receiveData2COSRet(reply.getSW());
        if (rc != COSRET_OK) return rc;
        // Steps over the line feed to the start of the next line.
        at = lineEnd + 1;
    }
    report(progress, progressContext, 100);
    return COSRET_OK;
}
