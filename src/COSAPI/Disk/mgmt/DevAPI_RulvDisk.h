// Device management of the Rulv disks (COS types 13, 14 and 15), over a
// BaseAPIEx_Rulv, always on the channel where it enciphers.
//
// Opening: a 32-byte random from the disk (3C 06 01 .. 01 .. 4F 00, bytes 2..33 of
// the reply, plain), reversed, is the AES-256 key the installation's authentication
// block goes out under (3B 07 01 .. 01 .. 4F 00, 512 bytes: the 65-byte block, then
// zeros); nothing is read back. Then the link opens. The key travels as the disk's
// random in the clear: that is the disk's scheme, not a secret of the host.
//
// Device information: item 0x10, the device word, from the version text of disk
// command 0x7F ("-v" followed by d.dd: bytes d, 0, d, d less '0'); item 0x8, the
// serial, from disk command 0x7E.
#pragma once
#include <cstdint>

#include "DiskDevCommon.h"

constexpr uint32_t RULV_DEVINFO_MASK = 0x18;
constexpr uint64_t RULV_RANDOM_LEN = 32;
constexpr uint64_t RULV_AUTH_BLOCK_LEN = 65;

// The disk's information block (3C 05 01 .. 01 .. 4F 00, deciphered).
struct _Rulv_DiskInfo {
    uint16_t word0;     // bytes 0..1, low byte first
    uint16_t word1;     // bytes 2..3, low byte first
    char text8[9];      // bytes 4..11, then a zero byte
    char text16[17];    // bytes 12..27, then a zero byte
    char text20[21];    // bytes 28..47, then a zero byte
};

class DevAPI_RulvDisk : public DiskDevLink<BaseAPIEx_Rulv, ProtocalParam_Rulv> {
public:
    explicit DevAPI_RulvDisk(BaseAPIEx_Rulv* binding);
    ~DevAPI_RulvDisk() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Item 0x10 before item 0x8; the first failure ends the call. The serial field
    // takes the 0x7E data as sent: 32 bytes fill it with no terminating zero.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // Disk command 0x55; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    // Mutex set-up, random, reversed, devAuth (any failure DEV_AUTH_FAIL), link open.
    // A missing authentication block fails before anything is sent.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // Closes the link when it is open (its result not used), then the transport.
    COSRet uninitdevice(void* dev, void* ctx) override;

    // Null `random`: the read is made and only 32 is written to *length.
    COSRet genRandom(void* dev, void* ctx, uint8_t* random, uint64_t* length);
    // The authentication block enciphered under `key`; the key must be 32 bytes
    // (ARGUMENTBAD otherwise, nothing sent).
    COSRet devAuth(void* dev, void* ctx, const uint8_t* key, uint64_t keyLength);
    COSRet getDiskInfo(void* dev, void* ctx, _Rulv_DiskInfo* info);
};
