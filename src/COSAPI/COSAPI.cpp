#include "COSAPI.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CommTime.h"
#include "DeviceIo.h"

namespace {

// The library-configure byte; nothing reads it.
uint8_t g_libraryConfigure = 0;

// The common prologue of a forwarded call: ARGUMENTBAD without a context,
// NOT_SUPPORTED without an instance or without the family's object; otherwise the
// call, with the transport connection in place of the context.
template <class Family, class Call>
COSRet forward(_COSAPIContext* context, Family* COSInstance::*slot, Call call) {
    if (context == nullptr) return COSRET_ARGUMENTBAD;
    if (context->instance == nullptr) return COSRET_NOT_SUPPORTED;
    Family* object = context->instance->*slot;
    if (object == nullptr) return COSRET_NOT_SUPPORTED;
    return call(object, context->devHandle);
}

// Closing transport connections. A transport that refuses to close keeps the
// connection and its handle; the context that held the handle is released all the
// same, since callers forget a context once they have disconnected it. So a refused
// handle is asked again a few times at once (a busy transport is often free a
// moment later) and, if it still refuses, kept here and asked again at every later
// connect and disconnect until it closes.
constexpr int kCloseTries = 3;
constexpr uint32_t kCloseRetryPauseMs = 20;

std::mutex g_refusedMutex;
std::vector<_DEV_HANDLE*> g_refusedCloses;

void keepRefused(_DEV_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(g_refusedMutex);
    try {
        g_refusedCloses.push_back(handle);
    } catch (const std::bad_alloc&) {
        // Out of memory: the handle cannot be remembered and stays open.
    }
}

// Asks every kept handle once more; those still refused stay kept.
void retryRefusedCloses() {
    std::vector<_DEV_HANDLE*> pending;
    {
        std::lock_guard<std::mutex> lock(g_refusedMutex);
        if (g_refusedCloses.empty()) return;
        pending.swap(g_refusedCloses);
    }
    for (_DEV_HANDLE* handle : pending)
        if (DeviceIo_DisConnect_Ex(handle, nullptr) != DEVIORET_OK) keepRefused(handle);
}

// After a first refused close (`first`): asks again, then keeps the handle. The
// result of the last try.
COSRet closeAfterRefusal(_DEV_HANDLE* handle, _deviceContext* options, COSRet first) {
    COSRet ret = first;
    for (int tried = 1; tried < kCloseTries && ret != COSRET_OK; ++tried) {
        CommUtil_Sleep(kCloseRetryPauseMs);
        ret = COSCommon_DeviceIoRetConvert(DeviceIo_DisConnect_Ex(handle, options));
    }
    if (ret != COSRET_OK) keepRefused(handle);
    return ret;
}

COSRet closeTransport(_DEV_HANDLE* handle, _deviceContext* options) {
    COSRet ret = COSCommon_DeviceIoRetConvert(DeviceIo_DisConnect_Ex(handle, options));
    return ret == COSRET_OK ? ret : closeAfterRefusal(handle, options, ret);
}

// Appends one element per COS type of one transport element. A device type without
// COS types contributes nothing.
COSRet expandElement(const _DEV_ENUM_ELEMENT& device, _COSAPI_ENUM_ELEMENT* elements, uint64_t* filled) {
    _COSAPI_COSTYPE cosTypes[32];
    uint64_t n = 0;
    COSRet ret = COSFactory::cosTypesFromDevType(device.devType, cosTypes, &n);
    if (ret == COSRET_DEV_TYPE_UNSUPPORT) return COSRET_OK;
    if (ret != COSRET_OK) return ret;
    for (uint64_t i = 0; i < n; ++i) {
        _COSAPI_ENUM_ELEMENT& element = elements[*filled + i];
        element.cosType = cosTypes[i];
        static_assert(sizeof element.devName == sizeof device.devPath, "one path size on both sides");
        memcpy(element.devName, device.devPath, sizeof element.devName);
    }
    *filled += n;
    return COSRET_OK;
}

}  // namespace

// ---- enumeration, connection, catalogue ----

COSRet COSAPI_EnumDevice(_cosDeviceContext* ctx, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count) {
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    std::unique_ptr<_DEV_ENUM_ELEMENT[]> devices(new (std::nothrow) _DEV_ENUM_ELEMENT[COSAPI_ENUM_SCRATCH_COUNT]);
    if (!devices) return COSRET_HOST_MEMORY;

    _deviceContext options;
    BaseAPIEx::init_devctx(ctx, &options);
    uint64_t found = COSAPI_ENUM_SCRATCH_COUNT;
    DeviceIoRet ioRet = DeviceIo_EnumDevice_Ex(&options, devices.get(), &found);
    if (ioRet != DEVIORET_OK) return COSCommon_DeviceIoRetConvert(ioRet);
    if (found == 0) {
        *count = 0;
        return COSRET_OK;
    }

    uint64_t needed = 0;
    for (uint64_t i = 0; i < found; ++i) {
        uint64_t n = 0;
        COSRet ret = COSFactory::cosTypesFromDevType(devices[i].devType, nullptr, &n);
        // A device type without COS types (the transports report some) is skipped
        // rather than hiding every other device of the enumeration.
        if (ret == COSRET_DEV_TYPE_UNSUPPORT) continue;
        if (ret != COSRET_OK) return ret;
        needed += n;
    }
    if (elements == nullptr) {
        *count = needed;
        return COSRET_OK;
    }
    if (needed > *count) {
        *count = needed;
        return COSRET_BUFFER_TOO_SMALL;
    }

    uint64_t filled = 0;
    for (uint64_t i = 0; i < found; ++i) {
        COSRet ret = expandElement(devices[i], elements, &filled);
        if (ret != COSRET_OK) return ret;
    }
    *count = filled;
    return COSRET_OK;
}

COSRet COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* ctx, _COSAPIContext** context) {
    if (element == nullptr || context == nullptr) return COSRET_ARGUMENTBAD;
    // The name goes to the transport as a C string: one without its zero within the
    // 512 bytes is no device name.
    if (memchr(element->devName, '\0', sizeof element->devName) == nullptr) return COSRET_ARGUMENTBAD;

    _DEV_DEVTYPE devType = 0;
    COSRet ret = COSFactory::devTypeFromCOSType(element->cosType, &devType);
    if (ret != COSRET_OK) return ret;
    // A COS type without a builder gets the catalogue's answer before a transport
    // is opened that nothing could use.
    if (!COSFactory::hasBuilder(element->cosType)) return COSRET_NOT_SUPPORTED;

    retryRefusedCloses();
    _DEV_ENUM_ELEMENT device;
    device.devType = devType;
    memcpy(device.devPath, element->devName, sizeof device.devPath);
    _cosDeviceContext options;
    BaseAPIEx::init_cosctx(ctx, &options);
    _deviceContext transportOptions;
    BaseAPIEx::init_devctx(&options, &transportOptions);

    _DEV_HANDLE* handle = nullptr;
    DeviceIoRet ioRet = DeviceIo_Connect_Ex(&device, &transportOptions, &handle);
    if (ioRet != DEVIORET_OK) return COSCommon_DeviceIoRetConvert(ioRet);

    _COSAPIContext* opened = nullptr;
    ret = COSAPI_Inner_InitContext(&opened, handle, element->cosType);
    if (ret == COSRET_OK) {
        opened->instance->m_baseAPI->setLinePath(element->devName);
        DevAPI* devAPI = opened->instance->m_devAPI;
        if (devAPI == nullptr) {
            ret = COSRET_NOT_SUPPORTED;
        } else {
            ret = devAPI->initdevice(handle, &options, reinterpret_cast<const uint8_t*>(element->devName),
                                     sizeof element->devName);
        }
    }
    if (ret != COSRET_OK) {
        (void)closeTransport(handle, &transportOptions);
        COSAPI_Inner_FreeContext(opened);
        return ret;
    }
    *context = opened;
    return COSRET_OK;
}

COSRet COSAPI_DisConnect(_COSAPIContext* context, _cosDeviceContext* ctx) {
    if (context == nullptr) return COSRET_ARGUMENTBAD;
    retryRefusedCloses();
    _cosDeviceContext options;
    BaseAPIEx::init_cosctx(ctx, &options);
    _deviceContext transportOptions;
    BaseAPIEx::init_devctx(&options, &transportOptions);
    auto* handle = static_cast<_DEV_HANDLE*>(context->devHandle);
    COSRet ret = COSRET_NOT_SUPPORTED;
    if (context->instance != nullptr && context->instance->m_devAPI != nullptr) {
        ret = context->instance->m_devAPI->uninitdevice(handle, &options);
        // A failed close leaves the handle open: ask the transport again.
        if (ret != COSRET_OK && handle != nullptr) ret = closeAfterRefusal(handle, &transportOptions, ret);
    } else if (handle != nullptr) {
        (void)closeTransport(handle, &transportOptions);
    }
    COSAPI_Inner_FreeContext(context);
    return ret;
}

COSRet COSAPI_GetDeviceInfo(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (context == nullptr || info == nullptr) return COSRET_ARGUMENTBAD;
    memset(info, 0, sizeof *info);
    if (mask & COSAPI_DEVINFO_COSTYPE) info->ucCOSType = static_cast<uint8_t>(context->cosType);
    const uint32_t deviceMask = mask & ~static_cast<uint32_t>(COSAPI_DEVINFO_COSTYPE);
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        uint32_t supported = 0;
        COSRet ret = api->getSupportedDevInfo(&supported);
        if (ret != COSRET_OK) return ret;
        // A request with an item the device does not answer is refused whole,
        // before the device is asked anything.
        if (deviceMask & ~supported) return static_cast<COSRet>(COSRET_NOT_SUPPORTED);
        return api->getDeviceInfo(dev, ctx, deviceMask, info);
    });
}

COSRet COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType) {
    return COSFactory::devTypeFromCOSType(cosType, devType);
}

COSRet COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint64_t* count) {
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    uint64_t needed = 0;
    COSRet ret = COSFactory::cosTypesFromDevType(devType, nullptr, &needed);
    if (ret != COSRET_OK) return ret;
    if (list != nullptr && needed > *count) {
        *count = needed;
        return COSRET_BUFFER_TOO_SMALL;
    }
    return COSFactory::cosTypesFromDevType(devType, list, count);
}

COSRet COSAPI_SetLibraryConfigure(uint32_t value) {
    g_libraryConfigure = static_cast<uint8_t>(value);
    return COSRET_OK;
}

// ---- device management ----

COSRet COSAPI_FormatDevice(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* data,
                           uint64_t len) {
    return forward(context, &COSInstance::m_devAPI,
                   [&](DevAPI* api, void* dev) { return api->formatDevice(dev, ctx, mode, data, len); });
}

COSRet COSAPI_SignWithSM2(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len,
                          uint8_t* signature, uint64_t* signatureLen) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        return api->signWithSM2(dev, ctx, data, len, signature, signatureLen);
    });
}

COSRet COSAPI_SwitchSerialParameter(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t baudRate,
                                    uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        return api->switchSerialParameter(dev, ctx, baudRate, flowControl, dataBits, parity, stopBits);
    });
}

COSRet COSAPI_SetCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key, uint64_t len) {
    return forward(context, &COSInstance::m_devAPI,
                   [&](DevAPI* api, void* dev) { return api->setCommCryptKey(dev, ctx, key, len); });
}

COSRet COSAPI_ImportCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key, uint64_t len) {
    return forward(context, &COSInstance::m_devAPI,
                   [&](DevAPI* api, void* dev) { return api->importCommCryptKey(dev, ctx, key, len); });
}

COSRet COSAPI_SendCommand(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* command, uint64_t len,
                          uint8_t* reply, uint64_t* replyLen) {
    return forward(context, &COSInstance::m_devAPI,
                   [&](DevAPI* api, void* dev) { return api->sendCommand(dev, ctx, command, len, reply, replyLen); });
}

COSRet COSAPI_SendCommandEx(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                            const uint8_t* command, uint64_t len, uint8_t* reply, uint64_t* replyLen) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        return api->sendCommandEx(dev, ctx, kind, command, len, reply, replyLen);
    });
}

COSRet COSAPI_Shuffle(_COSAPIContext* context, _cosDeviceContext* ctx) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) { return api->shuffle(dev, ctx); });
}

COSRet COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t idlePeriodMs) {
    return forward(context, &COSInstance::m_devAPI,
                   [&](DevAPI* api, void* dev) { return api->setUSBSelectiveSuspend(dev, ctx, idlePeriodMs); });
}

COSRet COSAPI_FPModule_UpdateCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image,
                                 uint64_t len, COSAPI_ProgressCallback progress, void* progressContext) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        return api->updateCOS(dev, ctx, image, len, progress, progressContext, COSAPI_IMAGE_KIND_FPMODULE);
    });
}

COSRet COSAPI_FPModule_ToLoader(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t arg1, uint64_t arg2) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        return api->toLoader(dev, ctx, arg1, arg2, COSAPI_IMAGE_KIND_FPMODULE);
    });
}

COSRet COSAPI_FPModule_DownloadCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image,
                                   uint64_t len, COSAPI_ProgressCallback progress, void* progressContext) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) {
        return api->downloadCOS(dev, ctx, image, len, progress, progressContext);
    });
}

COSRet COSAPI_FPModule_ClearCOS(_COSAPIContext* context, _cosDeviceContext* ctx) {
    return forward(context, &COSInstance::m_devAPI, [&](DevAPI* api, void* dev) { return api->clearCOS(dev, ctx); });
}

COSRet COSAPI_FPModule_WriteSN(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* sn, uint64_t len) {
    return forward(context, &COSInstance::m_devAPI,
                   [&](DevAPI* api, void* dev) { return api->writeSN(dev, ctx, sn, len); });
}

// ---- PIN services ----

COSRet COSAPI_InitPIN(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                      uint64_t len) {
    return forward(context, &COSInstance::m_authAPI,
                   [&](AuthAPI* api, void* dev) { return api->initPIN(dev, ctx, pinType, pin, len); });
}

COSRet COSAPI_VerifyPIN(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                        uint64_t len) {
    return forward(context, &COSInstance::m_authAPI,
                   [&](AuthAPI* api, void* dev) { return api->verifyPIN(dev, ctx, pinType, pin, len); });
}

COSRet COSAPI_ChangePIN(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* oldPin,
                        uint64_t oldLen, const uint8_t* newPin, uint64_t newLen) {
    return forward(context, &COSInstance::m_authAPI, [&](AuthAPI* api, void* dev) {
        return api->changePIN(dev, ctx, pinType, oldPin, oldLen, newPin, newLen);
    });
}

COSRet COSAPI_GetRetryCount(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, uint64_t* count) {
    return forward(context, &COSInstance::m_authAPI,
                   [&](AuthAPI* api, void* dev) { return api->getRetryCount(dev, ctx, pinType, count); });
}

COSRet COSAPI_GetPINInitState(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state) {
    return forward(context, &COSInstance::m_authAPI,
                   [&](AuthAPI* api, void* dev) { return api->getPINInitState(dev, ctx, pinType, state); });
}

COSRet COSAPI_ClearPINState(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType) {
    return forward(context, &COSInstance::m_authAPI,
                   [&](AuthAPI* api, void* dev) { return api->clearPINState(dev, ctx, pinType); });
}

COSRet COSAPI_GetPINVerifyState(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state) {
    return forward(context, &COSInstance::m_authAPI,
                   [&](AuthAPI* api, void* dev) { return api->getPINVerifyState(dev, ctx, pinType, state); });
}

// ---- fingerprint operations ----

COSRet COSAPI_EnrollFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->enrollFP(dev, ctx, message); });
}

COSRet COSAPI_GetEnrollFPStateEx(_COSAPIContext* context, _cosDeviceContext* ctx,
                                 const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getEnrollFPState(dev, ctx, param, record); });
}

COSRet COSAPI_GetEnrollFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* record) {
    return COSAPI_GetEnrollFPStateEx(context, ctx, nullptr, record);
}

COSRet COSAPI_VerifyFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->verifyFP(dev, ctx, message); });
}

COSRet COSAPI_GetVerifyFPStateEx(_COSAPIContext* context, _cosDeviceContext* ctx,
                                 const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                 uint64_t* count) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getVerifyFPState(dev, ctx, param, results, count); });
}

COSRet COSAPI_GetVerifyFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_VerifyFPResult* results,
                               uint64_t* count) {
    return COSAPI_GetVerifyFPStateEx(context, ctx, nullptr, results, count);
}

COSRet COSAPI_AbortFP(_COSAPIContext* context, _cosDeviceContext* ctx) {
    return forward(context, &COSInstance::m_fpAPI, [&](FPAPI* api, void* dev) { return api->abortFP(dev, ctx); });
}

COSRet COSAPI_CalibrateFP(_COSAPIContext* context, _cosDeviceContext* ctx) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->calibrateFP(dev, ctx); });
}

COSRet COSAPI_GetFPList(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* records,
                        uint64_t* count) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getFPList(dev, ctx, records, count); });
}

COSRet COSAPI_GetFPList_BIOS(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* records,
                             uint64_t* count) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getFPListBios(dev, ctx, records, count); });
}

COSRet COSAPI_DeleteFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* records,
                       uint64_t count) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->deleteFP(dev, ctx, records, count); });
}

COSRet COSAPI_GetEnrollFPData(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t* out, uint64_t* len) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getEnrollFPData(dev, ctx, out, len); });
}

COSRet COSAPI_GetEnrollFPModule(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t* out, uint64_t* len) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getEnrollFPModule(dev, ctx, out, len); });
}

COSRet COSAPI_ImportFPData(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->importFPData(dev, ctx, data, len); });
}

COSRet COSAPI_ImportFPModule(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->importFPModule(dev, ctx, data, len); });
}

COSRet COSAPI_EnrollImage(_COSAPIContext* context, _cosDeviceContext* ctx) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->enrollImage(dev, ctx); });
}

COSRet COSAPI_GetSensorImage(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t kind, uint8_t* image,
                             uint64_t* len) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getSensorImage(dev, ctx, kind, image, len); });
}

COSRet COSAPI_WriteFPName(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                          const char* name) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->writeFPName(dev, ctx, record, name); });
}

COSRet COSAPI_ReadFPName(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                         char* name, uint64_t* len) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->readFPName(dev, ctx, record, name, len); });
}

COSRet COSAPI_IsFPRecordsEqual(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* a,
                               const _COSAPI_FPRecord* b) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->isFPRecordsEqual(dev, ctx, a, b); });
}

COSRet COSAPI_GetFPVerifyState(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                               uint8_t* state) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getFPVerifyState(dev, ctx, record, state); });
}

COSRet COSAPI_SetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPSensorParam* param) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->setFPSensorParam(dev, ctx, param); });
}

COSRet COSAPI_GetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPSensorParam* param) {
    return forward(context, &COSInstance::m_fpAPI,
                   [&](FPAPI* api, void* dev) { return api->getFPSensorParam(dev, ctx, param); });
}

// ---- context life ----

COSRet COSAPI_Inner_InitContext(_COSAPIContext** context, void* devHandle, _COSAPI_COSTYPE cosType) {
    if (context == nullptr) return COSRET_ARGUMENTBAD;
    *context = nullptr;
    _COSAPIContext* made = new (std::nothrow) _COSAPIContext();
    if (made == nullptr) return COSRET_HOST_MEMORY;
    COSInstance* instance = nullptr;
    COSRet ret = COSFactory::getCOSInstance(devHandle, cosType, &instance);
    if (ret != COSRET_OK) {
        delete made;
        return ret;
    }
    made->devHandle = devHandle;
    made->instance = instance;
    made->cosType = cosType;
    *context = made;
    return COSRET_OK;
}

COSRet COSAPI_Inner_FreeContext(_COSAPIContext* context) {
    if (context == nullptr) return COSRET_OK;
    COSFactory::releaseCOSInstance(context->instance);
    delete context;
    return COSRET_OK;
}
