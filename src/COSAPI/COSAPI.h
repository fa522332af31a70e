// The function interface of the device library: the one way in for the front end.
//
// Enumeration lists every openable device once per COS type its transport device type
// may run; COSAPI_Connect opens one such element into a context, which holds the
// transport connection and the device instance built for the COS type; every other
// call forwards to the interface object of the instance that carries the operation,
// with the transport connection in place of the context, and returns its result
// unchanged. COSAPI_DisConnect closes the connection and releases the context.
//
// Every forwarded call first answers ARGUMENTBAD for a null context and
// NOT_SUPPORTED when the opened device lacks the interface family; it looks at no
// other argument (the interface objects check their own). The options record is the
// second argument of every call but enumeration; it is passed on as given (null
// included), except that COSAPI_Connect and COSAPI_DisConnect work on a copy. The
// caller's record is never written.
//
// No lock is taken here (but around the connections kept after a refused close):
// calls on one context must not overlap unless the device family serialises its
// exchanges itself. Distinct contexts are independent.
#pragma once
#include <cstdint>

#include "COSAPI_Biometric.h"
#include "COSAPI_DeviceContext.h"
#include "COSAPI_Types.h"
#include "COSRet.h"
#include "DeviceIo.h"

struct COSInstance;


enum : uint32_t {
    COSAPI_DEVNAME_SIZE = 512,
    COSAPI_ENUM_SCRATCH_COUNT = 256,  // transport elements one enumeration takes in
    COSAPI_IMAGE_KIND_FPMODULE = 1,   // appended to the firmware update and loader switch
};

// One openable device: a COS type and the transport's path of the device
// (zero-terminated, as the transport reported it).
struct _COSAPI_ENUM_ELEMENT {
    _COSAPI_COSTYPE cosType;
    char devName[COSAPI_DEVNAME_SIZE];
};

// One opened device, owned by the caller from COSAPI_Connect to COSAPI_DisConnect.
struct _COSAPIContext {
    void* devHandle;        // the transport connection
    COSInstance* instance;  // the device's transport binding and interface objects
    _COSAPI_COSTYPE cosType;
};

// ---- enumeration, connection, catalogue ----

// With a null array only the number of elements is written to *count; with an array
// whose room (*count) is too small, the number needed is written and the result is
// BUFFER_TOO_SMALL. Devices of a transport type that runs no COS type are left out.
COSRet COSAPI_EnumDevice(_cosDeviceContext* ctx, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count);
// Opens the element's device. Nothing stays open after a failure (a connection the
// transport refuses to close is kept for later tries, as for COSAPI_DisConnect),
// and *context is written only on success.
COSRet COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* ctx, _COSAPIContext** context);
// Closes the connection through the device's DevAPI and releases the context, whatever
// the device answers; the context is invalid afterwards. ARGUMENTBAD for null.
// A connection the transport refuses to close is not lost with the context: it is
// asked again a few times at once, then at every later connect and disconnect,
// until it closes. The result is that of the last try made now (0 once closed).
// A context without device management answers NOT_SUPPORTED; its connection is
// closed through the transport all the same.
COSRet COSAPI_DisConnect(_COSAPIContext* context, _cosDeviceContext* ctx);
// Zeroes *info, fills the COS-type byte itself when the mask asks for item 0x2, and
// asks the device for the other items. A mask with an item the device does not
// answer (DevAPI::getSupportedDevInfo) is refused whole with NOT_SUPPORTED.
COSRet COSAPI_GetDeviceInfo(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info);
// The device type is written only on success.
COSRet COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType);
// A null list asks for the count; a list whose room (*count) is too small gets
// BUFFER_TOO_SMALL with the number needed in *count.
COSRet COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint64_t* count);
// Keeps the low byte; nothing reads it. Always 0.
COSRet COSAPI_SetLibraryConfigure(uint32_t value);

// ---- device management (DevAPI) ----

COSRet COSAPI_FormatDevice(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* data,
                           uint64_t len);
COSRet COSAPI_SignWithSM2(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len,
                          uint8_t* signature, uint64_t* signatureLen);
COSRet COSAPI_SwitchSerialParameter(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t baudRate,
                                    uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
// The communication key of the device's secure channel.
COSRet COSAPI_SetCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key, uint64_t len);
COSRet COSAPI_ImportCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key, uint64_t len);
COSRet COSAPI_SendCommand(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* command, uint64_t len,
                          uint8_t* reply, uint64_t* replyLen);
COSRet COSAPI_SendCommandEx(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                            const uint8_t* command, uint64_t len, uint8_t* reply, uint64_t* replyLen);
COSRet COSAPI_Shuffle(_COSAPIContext* context, _cosDeviceContext* ctx);
COSRet COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t idlePeriodMs);
// Firmware of a fingerprint module; progress(progressContext, percent) may be null.
COSRet COSAPI_FPModule_UpdateCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image,
                                 uint64_t len, COSAPI_ProgressCallback progress, void* progressContext);
COSRet COSAPI_FPModule_ToLoader(_COSAPIContext* context, _cosDeviceContext* ctx, uint64_t arg1, uint64_t arg2);
COSRet COSAPI_FPModule_DownloadCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image,
                                   uint64_t len, COSAPI_ProgressCallback progress, void* progressContext);
COSRet COSAPI_FPModule_ClearCOS(_COSAPIContext* context, _cosDeviceContext* ctx);
COSRet COSAPI_FPModule_WriteSN(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* sn, uint64_t len);

// ---- PIN services (AuthAPI) ----

COSRet COSAPI_InitPIN(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                      uint64_t len);
COSRet COSAPI_VerifyPIN(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                        uint64_t len);
COSRet COSAPI_ChangePIN(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* oldPin,
                        uint64_t oldLen, const uint8_t* newPin, uint64_t newLen);
COSRet COSAPI_GetRetryCount(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, uint64_t* count);
COSRet COSAPI_GetPINInitState(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state);
COSRet COSAPI_ClearPINState(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType);
COSRet COSAPI_GetPINVerifyState(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state);

// ---- fingerprint operations (FPAPI) ----

COSRet COSAPI_EnrollFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message);
COSRet COSAPI_GetEnrollFPStateEx(_COSAPIContext* context, _cosDeviceContext* ctx,
                                 const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record);
COSRet COSAPI_GetEnrollFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* record);
COSRet COSAPI_VerifyFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message);
COSRet COSAPI_GetVerifyFPStateEx(_COSAPIContext* context, _cosDeviceContext* ctx,
                                 const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                 uint64_t* count);
COSRet COSAPI_GetVerifyFPState(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_VerifyFPResult* results,
                               uint64_t* count);
COSRet COSAPI_AbortFP(_COSAPIContext* context, _cosDeviceContext* ctx);
COSRet COSAPI_CalibrateFP(_COSAPIContext* context, _cosDeviceContext* ctx);
COSRet COSAPI_GetFPList(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* records, uint64_t* count);
COSRet COSAPI_GetFPList_BIOS(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPRecord* records,
                             uint64_t* count);
COSRet COSAPI_DeleteFP(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* records,
                       uint64_t count);
COSRet COSAPI_GetEnrollFPData(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t* out, uint64_t* len);
COSRet COSAPI_GetEnrollFPModule(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t* out, uint64_t* len);
COSRet COSAPI_ImportFPData(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len);
COSRet COSAPI_ImportFPModule(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len);
COSRet COSAPI_EnrollImage(_COSAPIContext* context, _cosDeviceContext* ctx);
COSRet COSAPI_GetSensorImage(_COSAPIContext* context, _cosDeviceContext* ctx, uint8_t kind, uint8_t* image,
                             uint64_t* len);
COSRet COSAPI_WriteFPName(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                          const char* name);
COSRet COSAPI_ReadFPName(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                         char* name, uint64_t* len);
COSRet COSAPI_IsFPRecordsEqual(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* a,
                               const _COSAPI_FPRecord* b);
COSRet COSAPI_GetFPVerifyState(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                               uint8_t* state);
COSRet COSAPI_SetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* ctx, const _COSAPI_FPSensorParam* param);
COSRet COSAPI_GetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* ctx, _COSAPI_FPSensorParam* param);

// ---- disk names ----

// True exactly for the mass-storage device types.
bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType);
// Splits a disk name "...&first&...&second&<count>...#third" into its three names
// and the count. DEVNAME_PARSE_FAIL for a missing '&' or '#'; BUFFER_TOO_SMALL for a
// name that does not fit its buffer with its zero; ARGUMENTBAD without a count.
COSRet COSAPI_Inner_GetDiskSeperateNames(const char* diskName, char* first, uint64_t firstSize, char* second,
                                         uint64_t secondSize, char* third, uint64_t thirdSize, int64_t* count);
// Same disk when all three names agree; newer when the new count is the greater.
COSRet TV_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldName, const char* newName, uint8_t* sameDisk,
                                            uint8_t* newer);

// ---- context life (used by connect and disconnect) ----

// A new context with the instance built for the COS type; *context is null on failure.
COSRet COSAPI_Inner_InitContext(_COSAPIContext** context, void* devHandle, _COSAPI_COSTYPE cosType);
// Releases the instance and the context; null is accepted. Always 0.
COSRet COSAPI_Inner_FreeContext(_COSAPIContext* context);
