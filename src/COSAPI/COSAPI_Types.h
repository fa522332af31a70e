// Plain records that cross every layer: fingerprint references, enroll and verify
// messages, verify results and the device information record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "COSRet.h"

enum _COSAPI_FPDataType : uint32_t {
    COSAPI_FPDATA_EMPTY = 0,
    COSAPI_FPDATA_INDEX = 1,  // a template slot on the device
    COSAPI_FPDATA_DATA = 2,   // a template block held by the host, owned by the record
};

// Reference to one stored fingerprint.
struct _COSAPI_FPRecord {
    uint32_t dataType;  // _COSAPI_FPDataType
    union {
        uint64_t fingerIndex;       // type 1
        unsigned char* fingerData;  // type 2: owned block
        uint64_t raw;
    } data;
    uint64_t dataLen;  // type 2: the block's length
};
static_assert(sizeof(_COSAPI_FPRecord) == 24, "record layout");

struct _COSAPI_EnrollFPMessage {
    _COSAPI_FPRecord record;  // type 1 target index
    uint64_t pressCount;
    uint8_t flag1;  // the three option flags go to the module as bits 2, 1, 0
    uint8_t flag2;
    uint8_t flag3;
};

enum : int32_t {
    COSAPI_VERIFY_EMPTY = 0,
    COSAPI_VERIFY_RANGE = 1,  // embedded record: first index; rangeCount indexes from it
    COSAPI_VERIFY_LIST = 2,   // caller-owned array of records
};

struct _COSAPI_VerifyFPMessage {
    int32_t type;
    union {
        _COSAPI_FPRecord record;
        struct {
            _COSAPI_FPRecord* records;
            uint64_t count;
        } list;
    } data;
    uint64_t rangeCount;
};

struct _COSAPI_VerifyFPResult {
    _COSAPI_FPRecord record;
    int32_t result;  // the match score where the family has one
};

// Optional parameter of the enroll and verify polls; no family reads it.
struct _COSAPI_GetFPStatusParam {
    uint64_t reserved;
};

// Device information items (bit mask of COSAPI_GetDeviceInfo).
enum : uint32_t {
    COSAPI_DEVINFO_COSTYPE = 0x2,
    COSAPI_DEVINFO_SERIALNUMBER = 0x8,
    COSAPI_DEVINFO_DEVWORD = 0x10,
    COSAPI_DEVINFO_CAPACITY = 0x800,
    COSAPI_DEVINFO_STARTID = 0x1000,
    COSAPI_DEVINFO_VERSION = 0x8000,
    COSAPI_DEVINFO_DISKINFO = 0x10000,
    COSAPI_DEVINFO_PRESSCOUNT = 0x20000,
    COSAPI_DEVINFO_PID = 0x40000,
    COSAPI_DEVINFO_DISKNAME = 0x80000,
    COSAPI_DEVINFO_PRESSCOUNT2 = 0x100000,
    COSAPI_DEVINFO_DEVICEID = 0x200000,
};

typedef uint32_t _COSAPI_PID;

// The device information record, 352 bytes; a field not asked for stays zero.
struct _COSAPI_DevInfo {
    uint8_t ucCOSType;
    // A text; the Rulv disks fill all 32 bytes as their serial comes, with no
    // terminating zero when it uses them all.
    uint8_t pbSerialNumber[32];
    uint32_t ulDevWord;
    uint32_t ulCapacity;
    uint32_t ulStartID;
    uint32_t ulPressCount;
    uint32_t ulPressCount2;
    char szVersion[128];
    uint8_t pbDiskInfo[64];
    _COSAPI_PID ulPID;
    uint8_t szDiskName[32];
    uint8_t pbDeviceID[32];
    uint8_t reserved[36];
};
static_assert(sizeof(_COSAPI_DevInfo) == 352, "device information record is 352 bytes");

// Number of a device firmware type (COS type), 0 to 204.
typedef int32_t _COSAPI_COSTYPE;

// Command kind of a raw pass-through command (DevAPI::sendCommandEx).
enum _COSAPI_CMDSET_TYPE : uint32_t {
    COSAPI_CMDSET_SMODULEBIN = 1,
    COSAPI_CMDSET_BINSTREAM = 2,
    COSAPI_CMDSET_UKEYBIN = 3,
};

// Sensor parameters of a fingerprint module; only the low byte of each reaches the module.
struct _COSAPI_FPSensorParam {
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
};

// One partition (logical unit) of a security disk; arrays travel with a 64-bit count.
struct _COSAPI_LunInfo {
    uint32_t validMask;  // 0x1F all five fields below, 0x1E all but attribute1
    uint32_t attribute1;
    uint32_t attribute2;
    uint64_t extent1;
    uint64_t extent2;
    uint64_t sectorSize;
};

// Firmware progress: the callback's own context, then the progress in per cent (0..100).
typedef void (*COSAPI_ProgressCallback)(void* context, uint64_t percent);
