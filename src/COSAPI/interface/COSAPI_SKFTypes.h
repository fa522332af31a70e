// Records of the smart-key interface (GM/T 0016), shared unchanged by every SKFAPI
// implementation. Fields hold the host's byte order unless a comment says the
// record is filled from the key's bytes as they arrive.
#pragma once
#include <cstddef>
#include <cstdint>

// Device information: the first 234 bytes of the key's answer, copied as they
// arrive (multi-byte fields keep the key's byte order).
struct _COSAPI_SKF_DevInfo {
    uint16_t version;          // major, minor
    uint16_t spare1;
    uint8_t manufacturer[64];
    uint8_t issuer[64];
    uint8_t label[32];
    uint8_t serialNumber[32];
    uint16_t hwVersion;        // major, minor
    uint16_t firmwareVersion;  // major, minor
    uint32_t algSymCap;
    uint32_t algAsymCap;
    uint32_t algHashCap;
    uint32_t devAuthAlgId;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint16_t spare2;
    uint16_t spare3;
    uint16_t spare4;
    uint8_t spare5;
    uint8_t spare6;
    uint16_t spare7;
};
constexpr size_t COSAPI_SKF_DEVINFO_WIRE_SIZE = 234;
static_assert(offsetof(_COSAPI_SKF_DevInfo, spare7) + sizeof(uint16_t) == COSAPI_SKF_DEVINFO_WIRE_SIZE,
              "device information fields cover the key's 234 bytes");
static_assert(offsetof(_COSAPI_SKF_DevInfo, algSymCap) == 200, "device information layout");

// State of one PIN, the key's three answer bytes.
struct _COSAPI_SKF_PinInfo {
    uint8_t maxRetryCount;
    uint8_t remainRetryCount;
    uint8_t defaultPin;  // nonzero while the PIN is still the default one
};
static_assert(sizeof(_COSAPI_SKF_PinInfo) == 3, "PIN information is 3 bytes");

// Parameters of a new application, sent as 80 bytes in this order (the numbers
// big-endian on the wire).
struct Struct_cosAPPLICATIONINFO {
    uint8_t appName[32];
    uint8_t adminPin[16];
    uint32_t adminPinRetryCount;
    uint8_t userPin[16];
    uint32_t userPinRetryCount;
    uint32_t createFileRights;
    uint8_t appSpare1;
    uint8_t appSpare2;
    uint16_t appSpare3;
};
static_assert(sizeof(Struct_cosAPPLICATIONINFO) == 80, "application record is 80 bytes");

// Answer to opening an application, decoded from 10 reply bytes; the key defines
// the meaning of each field.
struct _COSAPI_SKF_AppOpenInfo {
    uint32_t info1;  // reply bytes 0..3, big-endian
    uint8_t info2;   // byte 4
    uint8_t info3;   // byte 5
    uint16_t info4;  // bytes 6..7, big-endian
    uint16_t info5;  // bytes 8..9, big-endian
};

// Attributes of a new file, sent as 44 bytes (numbers big-endian on the wire).
struct _COSAPI_SKF_FileAttr {
    uint8_t fileName[32];
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
};
static_assert(sizeof(_COSAPI_SKF_FileAttr) == 44, "file attributes are 44 bytes");

// Attributes of an existing file, decoded big-endian from 12 reply bytes.
struct _COSAPI_SKF_FileInfo {
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
};

// State of a container, packed like the 11 reply bytes it is decoded from; the key
// defines the meaning of each field.
#pragma pack(push, 1)
struct _COSAPI_SKF_ContainerInfo {
    uint8_t info1;   // byte 0
    uint32_t info2;  // bytes 1..4, big-endian
    uint32_t info3;  // bytes 5..8, big-endian
    uint8_t info4;   // byte 9
    uint8_t info5;   // byte 10
};
#pragma pack(pop)
static_assert(sizeof(_COSAPI_SKF_ContainerInfo) == 11, "container information is 11 bytes");

// RSA private key blob (keys of at most 2048 bits): each number occupies the first
// bytes of its field.
struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
    uint32_t algID;   // 0x10000 for RSA
    uint32_t bitLen;
    uint8_t modulus[256];
    uint8_t publicExponent[4];
    uint8_t privateExponent[256];
    uint8_t prime1[128];
    uint8_t prime2[128];
    uint8_t prime1Exponent[128];
    uint8_t prime2Exponent[128];
    uint8_t coefficient[128];
};
static_assert(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 1164, "RSA private key blob layout");
