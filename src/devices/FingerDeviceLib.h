// What the one fingerprint device reaches outside itself: the device library's
// function interface, the driver configuration and the module firmware image the
// driver carries.
//
// FingerDevice and DeviceManager make every device-library call through
// FingerDeviceLib, whose standard implementation forwards each call unchanged to the
// COSAPI_* function of the same name. Keeping the calls behind one small interface
// lets the enroll and verify state machines be driven by a scripted device in tests;
// the driver itself always runs on the standard implementation.
#pragma once
#include <cstdint>

#include "COSAPI.h"
#include "COSRet.h"

class ConfigManager;

class FingerDeviceLib {
public:
    virtual ~FingerDeviceLib();

    virtual COSRet enumDevice(_cosDeviceContext* ctx, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count) = 0;
    virtual COSRet connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* ctx,
                           _COSAPIContext** context) = 0;
    virtual COSRet disConnect(_COSAPIContext* context, _cosDeviceContext* ctx) = 0;
    virtual COSRet getDeviceInfo(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t mask,
                                 _COSAPI_DevInfo* info) = 0;
    virtual COSRet setCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key,
                                   uint64_t len) = 0;
    virtual COSRet signWithSM2(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len,
                               uint8_t* signature, uint64_t* signatureLen) = 0;
    virtual COSRet setUSBSelectiveSuspend(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t idleMs) = 0;
    virtual COSRet toLoader(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t arg1, uint64_t arg2) = 0;
    virtual COSRet updateCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext) = 0;

    virtual COSRet enrollFP(_COSAPIContext* context, _cosDeviceContext* ctx,
                            const _COSAPI_EnrollFPMessage* message) = 0;
    virtual COSRet getEnrollFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* record) = 0;
    virtual COSRet verifyFP(_COSAPIContext* context, _cosDeviceContext* ctx,
                            const _COSAPI_VerifyFPMessage* message) = 0;
    virtual COSRet getVerifyFPState(_COSAPIContext* context, _cosDeviceContext* ctx,
                                    _COSAPI_VerifyFPResult* results, uint64_t* count) = 0;
    virtual COSRet abortFP(_COSAPIContext* context, _cosDeviceContext* ctx) = 0;
    virtual COSRet calibrateFP(_COSAPIContext* context, _cosDeviceContext* ctx) = 0;
    virtual COSRet getFPList(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* records,
                             uint64_t* count) = 0;
    virtual COSRet deleteFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* records,
                            uint64_t count) = 0;
};

// The module firmware the driver writes through the module's loader, and its version
// text ("V1.0.3_01|" form). A size of 0 means the build carries no image. A generated
// placeholder (it begins with the placeholder mark) is written only where the build
// allows it (tests and the demo).
struct FingerFirmwareImage {
    const uint8_t* data;
    uint64_t size;
    const char* version;
    bool placeholderAllowed;
};

// Where the device code and the entry points find their three neighbours. Each is the
// driver's own unless a test put another in its place.
class FingerDeviceEnv {
public:
    static FingerDeviceLib* lib();
    static ConfigManager* config();
    static FingerFirmwareImage firmware();
    // The time-out of the default device context: `standard` unless a test set another.
    static uint32_t contextTimeoutMs(uint32_t standard);

    // Test seams (not reachable from the framework): a null argument puts the driver's
    // own back. Set them before a device is made and keep them alive while one exists.
    static void setLibForTest(FingerDeviceLib* lib);
    static void setConfigForTest(ConfigManager* config);
    static void setFirmwareForTest(const FingerFirmwareImage* image);
    // 0 puts the driver's own time-out back.
    static void setContextTimeoutForTest(uint32_t ms);

    // The driver's own, for the standard wiring.
    static FingerDeviceLib* standardLib();
    static FingerFirmwareImage standardFirmware();
};
