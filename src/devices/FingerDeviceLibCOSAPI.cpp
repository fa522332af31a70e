// The driver's own wiring: every call goes unchanged to the device library's function
// interface, and the firmware is the image built into the driver.
#include "FingerDeviceLib.h"

// The embedded module firmware, defined by the generated source of the firmware build
// step (image file, placeholder and version text are build settings).
#include "FirmwareImage.h"

namespace {

// Holds no data of its own, so one object can serve all callers, and every argument, buffer and
// count passes straight through to the library. Nothing here checks a pointer, repeats a failed
// call or translates a COSRet, so callers such as DeviceRecords::read must deal with failures
// themselves. A new library call needs a pure virtual in FingerDeviceLib and its override here;
// without the override this class becomes abstract and standardLib no longer compiles.
class COSAPIFingerDeviceLib final : public FingerDeviceLib {
public:
    COSRet enumDevice(_cosDeviceContext* ctx, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count) override {
        return COSAPI_EnumDevice(ctx, elements, count);
    }
    COSRet connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* ctx, _COSAPIContext** context) override {
        return COSAPI_Connect(element, ctx, context);
    }
    COSRet disConnect(_COSAPIContext* context, _cosDeviceContext* ctx) override {
        return COSAPI_DisConnect(context, ctx);
    }
    COSRet getDeviceInfo(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t mask,
                         _COSAPI_DevInfo* info) override {
        return COSAPI_GetDeviceInfo(context, ctx, mask, info);
    }
    COSRet setCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key,
                           uint64_t len) override {
        return COSAPI_SetCommCryptKey(context, ctx, key, len);
    }
    COSRet signWithSM2(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len,
                       uint8_t* signature, uint64_t* signatureLen) override {
        return COSAPI_SignWithSM2(context, ctx, data, len, signature, signatureLen);
    }
    COSRet setUSBSelectiveSuspend(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t idleMs) override {
        return COSAPI_SetUSBSelectiveSuspend(context, ctx, idleMs);
    }
    // This call and updateCOS go to library names with an extra FPModule_ part; the others differ
    // from their COSAPI_ function only in the prefix and the first capital letter.
    COSRet toLoader(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t arg1, uint64_t arg2) override {
        return COSAPI_FPModule_ToLoader(context, ctx, arg1, arg2);
    }
    COSRet updateCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image, uint64_t len,
                     COSAPI_ProgressCallback progress, void* progressContext) override {
        return COSAPI_FPModule_UpdateCOS(context, ctx, image, len, progress, progressContext);
    }
    COSRet enrollFP(_COSAPIContext* context, _cosDeviceContext* ctx,
                    const _COSAPI_EnrollFPMessage* message) override {
        return COSAPI_EnrollFP(context, ctx, message);
    }
    COSRet getEnrollFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* record) override {
        return COSAPI_GetEnrollFPState(context, ctx, record);
    }
    COSRet verifyFP(_COSAPIContext* context, _cosDeviceContext* ctx,
                    const _COSAPI_VerifyFPMessage* message) override {
        return COSAPI_VerifyFP(context, ctx, message);
    }
    COSRet getVerifyFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_VerifyFPResult* results,
                            uint64_t* count) override {
        return COSAPI_GetVerifyFPState(context, ctx, results, count);
    }
    COSRet abortFP(_COSAPIContext* context, _cosDeviceContext* ctx) override { return COSAPI_AbortFP(context, ctx); }
    COSRet calibrateFP(_COSAPIContext* context, _cosDeviceContext* ctx) override {
        return COSAPI_CalibrateFP(context, ctx);
    }
    COSRet getFPList(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* records,
                     uint64_t* count) override {
        return COSAPI_GetFPList(context, ctx, records, count);
    }
    COSRet deleteFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* records,
                    uint64_t count) override {
        return COSAPI_DeleteFP(context, ctx, records, count);
    }
};

}  // namespace

FingerDeviceLib* FingerDeviceEnv::standardLib() {
    // Made on the first call and kept until the program ends; C++ guards this initialisation when
    // several threads arrive at once. Each call gives the same address, which the caller does not
    // own and must not delete.
    static COSAPIFingerDeviceLib lib;
    return &lib;
}

FingerFirmwareImage FingerDeviceEnv::standardFirmware() {
    // The fields are filled by position, so this order must follow FingerFirmwareImage: data,
    // size, version, placeholderAllowed. The image bytes are not copied; the result points at the
    // build's global data. A non-zero flag becomes true, and the comparison yields a bool, which
    // brace initialisation accepts without narrowing.
    return FingerFirmwareImage{g_firmware_data, g_firmware_size, g_firmware_version,
                               g_firmware_placeholder_allowed != 0};
}
