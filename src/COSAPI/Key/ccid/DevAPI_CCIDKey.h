// Device management of the keys and loaders behind a USB smart-card reader: the
// generic reader key (COS type 27), the production-control key (28, 49) and the chip
// loader (60). They answer no information item and pass raw commands through; the
// production-control key and the loader power the card on when they are opened, and
// the loader takes its firmware as hexadecimal text, one command APDU per line.
#pragma once
#include <cstdint>

#include "BaseAPIEx_CCIDKey.h"
#include "DevAPI.h"
#include "RecvParser.h"

class DevAPI_CCIDCommon : public DevAPI {
public:
    explicit DevAPI_CCIDCommon(BaseAPIEx_CCIDKey* base) : m_base(base) {}
    ~DevAPI_CCIDCommon() override;

    // Writes 0.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // NOT_SUPPORTED, whatever the mask.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // Raw pass-through: the bytes go out as they are and the whole reply comes back
    // (the T=0 follow-ups apply). A null out asks for the length; a short buffer gives
    // BUFFER_TOO_SMALL with *outLen unchanged.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

protected:
    BaseAPIEx_CCIDKey* m_base;
};

// The production-control key's device management: as the generic one, and opening the
// device powers the card on.
class DevAPI_CCIDLisenceKey : public DevAPI_CCIDCommon {
public:
    explicit DevAPI_CCIDLisenceKey(BaseAPIEx_CCIDKey* base) : DevAPI_CCIDCommon(base) {}
    ~DevAPI_CCIDLisenceKey() override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
};

// Longest line of the loader's text, in hexadecimal digits, and its bytes.
constexpr uint64_t CCIDLOADER_LINE_DIGITS = 2048;
constexpr uint64_t CCIDLOADER_LINE_BYTES = CCIDLOADER_LINE_DIGITS / 2;

class DevAPI_CCIDFPLoader : public DevAPI_CCIDCommon {
public:
    explicit DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* base);
    ~DevAPI_CCIDFPLoader() override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // A null text gives ARGUMENTBAD; otherwise downloadCOSFile.
    COSRet downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                       void* progressContext) override;

    // Sends the text's lines, one command APDU each (CLA INS P1 P2 Lc data, as
    // hexadecimal digits), in order; every status word other than 90 00 ends the
    // download with its mapped code. The text is read within len bytes: it ends at a
    // NUL, at an empty line, or at the last line feed (what follows it is not sent).
    // progress (may be null) gets the offset of each line's start in percent of len,
    // and 100 at a successful end. A len of 0, a line with an odd number of digits, a
    // character that is no hexadecimal digit, more than 2048 digits, fewer than five
    // bytes, or fewer data bytes than its Lc announces give ARGUMENTBAD before anything
    // of that line is sent; the lines before it stay with the loader.
    COSRet downloadCOSFile(void* dev, void* ctx, const uint8_t* text, uint64_t len, COSAPI_ProgressCallback progress,
                           void* progressContext);

private:
    RecvParser_SKF* m_parser;
};
