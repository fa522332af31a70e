// The serial boot loader of the V574 modules. It speaks two things on one line: text
// lines ("U", text, line feed) through the text-loader binding, for the text image of
// downloadCOS and the speed switch; and module frames through a module binding of its
// own, for the device word and the resumable update of updateCOS, which asks the
// module how many records it already holds and sends only the rest.
#pragma once
#include <cstdint>
#include <vector>

#include "DevAPI.h"
#include "RecvParser.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_SerialVUZ;

class DevAPI_SerialV574Loader : public DevAPI {
public:
    // The data of the loader's query command (0xEE) for the device word and for the
    // number of records held.
    static constexpr uint8_t LOADER_COMMAND = 0xEE;
    static constexpr uint8_t QUERY_DEVICE_WORD[7] = {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    static constexpr uint8_t QUERY_RECORDS_HELD[7] = {0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The only speed the loader switches to, and its command: 0x00 0x60 then the
    // speed's BCD digits.
    static constexpr uint32_t LOADER_SPEED = 115200;
    static constexpr uint8_t SPEED_COMMAND[5] = {0x00, 0x60, 0x11, 0x52, 0x00};
    // A module-frame record: 6 header bytes, L (big-endian), command byte and L - 1
    // data bytes, 2 trailer bytes.
    static constexpr uint64_t RECORD_HEAD = 8;
    static constexpr uint64_t RECORD_TAIL = 2;

    // The text binding is the device's and is not owned; the module binding is made
    // here and owned.
    explicit DevAPI_SerialV574Loader(BaseAPIEx_SerialVUZ* binding);
    ~DevAPI_SerialV574Loader() override;

    // Only the device word (0x10).
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t marker) override;
    COSRet downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                       void* progressContext) override;
    // 115200 only; the other settings are not used. The host's side keeps the speed
    // of the options record each later call brings.
    COSRet switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow, uint8_t dataBits,
                                 uint8_t parity, uint8_t stopBits) override;
    // The text framing carries no raw bytes: after the argument checks these answer
    // the binding's CMDSET_NOT_SUPPORT.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    // The resumable update. The whole image is checked first: a record with L = 0 or
    // running past the image is ARGUMENTBAD and nothing is sent.
    COSRet updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext);
    // The text download: every line up to the first that does not begin with "U". A
    // "U" without a line feed after it is ARGUMENTBAD, the lines before it sent.
    COSRet downloadCOSFile(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                           COSAPI_ProgressCallback progress, void* progressContext);

private:
    COSRet textLine(void* dev, void* ctx, bool text, const uint8_t* data, uint64_t len);
    COSRet query(void* dev, void* ctx, const uint8_t* data, std::vector<uint8_t>* reply);

    BaseAPIEx_SerialVUZ* m_text;
    RecvParser_SKF* m_textParser;        // alive marker; the status map itself is static
    BaseAPIEx_SerialFPModule* m_module;  // owned
    RecvParser_SModule* m_moduleParser;
};
