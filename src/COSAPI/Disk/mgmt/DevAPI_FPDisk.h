// Device management of the fingerprint disks, over a BaseAPIEx_RulvTV.
//
// Two ways of talking to the disk:
//   vendor commands  a 16-byte WRITE BUFFER / READ BUFFER CDB of their own with raw
//                    512-byte data parts (link, BOOTROM, challenge, authentication,
//                    ISO area, serial block, identity);
//   disk commands    a command byte and data in the framed disk block, busy replies
//                    read again (0x55 format/shuffle, 0x7A module to loader, 0x7E
//                    extra information, 0x7F version text).
// "Channel" exchanges hand the binding its own cipher record when the object uses the
// channel; "plain" ones never do.
//
// Vendor CDBs (bytes not shown are zero):
//   3B 03 05 .. 01 4F 00   link open (AA 55) / close (55 AA)        channel
//   3B 01                  "BOOTROM": switch to the boot loader     channel
//   3B 07 01 k             host authentication data, key index k    channel
//   3B 05 00 S0..S3 K0..K3 ISO write, sector S, K sectors           plain
//   3B 04                  serial block (KQVE)                      plain
//   3C 03                  serial number                            plain
//   3C 05 01               device word and name                     plain
//   3C 06 01               challenge (32 bytes at offset 32)        plain
//   3C 02 00 S0..S3 K0..K3 ISO read                                 plain
//
// Host authentication: R (32 bytes from the secure random source), then
// AES-256-ECB(challenge XOR R) under authentication key 0 or 1. The keys and the
// module switch block belong to the installation and come from the key file; a
// missing one fails closed before anything is sent.
//
// DevAPI_FPDiskBase (Type1..3 and the plain COS 177 disk) and DevAPI_FPDiskKQVE share
// every operation (FPDiskDevCommon); they differ in the channel choice, the pause after
// the link opens, shuffle, and the KQVE disk's module loader switch, module firmware
// update and serial write.
#pragma once
#include <cstdint>

#include "BaseAPIEx_Disk.h"
#include "DevAPI.h"
#include "RecvParser.h"

constexpr uint32_t FPDISK_DEVINFO_MASK = 0x98018;
constexpr uint32_t FPDISK_TYPE3_DEVINFO_MASK = 0x18018;
constexpr uint64_t FPDISK_AUTH_LEN = 64;
constexpr uint64_t FPDISK_CHALLENGE_LEN = 32;
constexpr uint64_t FPDISK_SWITCH_BLOCK_LEN = 128;
constexpr uint32_t FPDISK_BASE_LINK_PAUSE_MS = 1100;
constexpr uint32_t FPDISK_KQVE_LINK_PAUSE_MS = 512;
constexpr uint32_t FPDISK_MODULE_LOADER_PAUSE_MS = 256;
constexpr uint64_t FPDISK_SERIAL_MAX = 255;  // what the serial block's length byte can say

enum : uint8_t {
    FPDISK_CMD_FORMAT = 0x55,
    FPDISK_CMD_MODULE_TO_LOADER = 0x7A,
    FPDISK_CMD_EXTRA_INFO = 0x7E,
    FPDISK_CMD_VERSION = 0x7F,
};

// What both classes do; not built on its own.
class FPDiskDevCommon : public DevAPI {
public:
    ~FPDiskDevCommon() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Items in the order serial, device word and name (one read), version, extra
    // field; the first failing item ends the call, earlier ones stay filled.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // Disk command 0x55; mode and data are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    // Opens the link and pauses on the time seam; the link flag is set on success.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // Closes the link when it is open (its result not used), then the transport.
    COSRet uninitdevice(void* dev, void* ctx) override;
    COSRet clearCOS(void* dev, void* ctx) override;
    // *len bytes of the challenge (reply offset 32) into out; *len unchanged.
    COSRet getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    COSRet externalAuth(void* dev, void* ctx, uint8_t keyIndex) override;
    // Offset a multiple of 512; the data zero-filled to whole sectors in one write.
    COSRet writeISO(void* dev, void* ctx, uint64_t offset, const uint8_t* data, uint64_t len) override;
    // The *len bytes at `offset` (any offset): the sectors covering them are read and
    // the bytes copied from offset % 512. Null `out`: read, nothing copied.
    COSRet readISO(void* dev, void* ctx, uint64_t offset, uint8_t* out, uint64_t* len) override;

    COSRet diskToLoader(void* dev, void* ctx);
    COSRet connectThirdParty(void* dev, void* ctx);
    COSRet disconnectThirdParty(void* dev, void* ctx);
    // R ‖ AES-256-ECB(challenge XOR R) under key `keyIndex` (0 or 1); *outLength in:
    // room (at least 64), out: 64.
    COSRet generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                            uint64_t* outLength);
    COSRet innerExternalAuth(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data, uint64_t length);

    bool linkOpen() const { return m_link != 0; }

protected:
    FPDiskDevCommon(BaseAPIEx_RulvTV* binding, bool secureChannel, uint32_t mask, uint32_t linkPauseMs,
                    bool setUpMutex, const char* authKey0, const char* authKey1);

    COSRet check() const;
    const CmdCryptParam* channel() const;
    COSRet vendorWrite(void* dev, void* ctx, const uint8_t cdb[16], const uint8_t* data, uint64_t len,
                       const CmdCryptParam* crypt);
    // Reads `length` bytes (plain) into reply's receive buffer.
    COSRet vendorRead(void* dev, void* ctx, const uint8_t cdb[16], uint64_t length, CmdSet_Kelvaq* reply);
    // A disk command, status mapped; reply data kept when `reply` is given.
    COSRet diskCommand(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len, CmdSet_Kelvaq* reply);

    BaseAPIEx_RulvTV* m_binding;
    RecvParser_Kelvaq* m_parser;
    BaseAPIEx_SimpleDisk* m_loaderBinding;  // kept for the loader; nothing here sends through it
    uint8_t m_link = 0;
    bool m_secureChannel;

private:
    uint32_t m_mask;
    uint32_t m_linkPauseMs;
    bool m_setUpMutex;
    const char* m_authKey[2];
};

class DevAPI_FPDiskBase : public FPDiskDevCommon {
public:
    DevAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel);
    ~DevAPI_FPDiskBase() override;
    // Disk command 0x55, as formatDevice.
    COSRet shuffle(void* dev, void* ctx) override;

protected:
    DevAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel, uint32_t mask);
};

class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
public:
    DevAPI_FPDiskType1(BaseAPIEx_RulvTV* binding, bool secureChannel) : DevAPI_FPDiskBase(binding, secureChannel) {}
    ~DevAPI_FPDiskType1() override;
};

class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
public:
    DevAPI_FPDiskType2(BaseAPIEx_RulvTV* binding, bool secureChannel) : DevAPI_FPDiskBase(binding, secureChannel) {}
    ~DevAPI_FPDiskType2() override;
};

// Without the name item (0x80000).
class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
public:
    DevAPI_FPDiskType3(BaseAPIEx_RulvTV* binding, bool secureChannel);
    ~DevAPI_FPDiskType3() override;
};

// Always on the channel. Its own pair of authentication keys.
class DevAPI_FPDiskKQVE : public FPDiskDevCommon {
public:
    explicit DevAPI_FPDiskKQVE(BaseAPIEx_RulvTV* binding);
    ~DevAPI_FPDiskKQVE() override;

    // Marker 1 (the fingerprint module): fpModuleToLoader; any other: ARGUMENTBAD.
    COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) override;
    // Marker 1: updateFPModuleCOS; any other: ARGUMENTBAD.
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t marker) override;
    // The serial block (length byte, serial, zeros, F6 28 55 AA at 508) in 3B 04.
    // More than 255 bytes: DATA_LEN_ERROR.
    COSRet writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) override;

    // Disk command 0x7A with the installation's switch block; 256 ms pause on success.
    COSRet fpModuleToLoader(void* dev, void* ctx);
    // The image is a chain of frames (8-byte header, L big-endian at 6..7, L bytes),
    // each sent whole as a byte stream. The chain is walked before anything is sent:
    // a frame running past the end: ARGUMENTBAD; one larger than a stream block
    // holds: DATA_LEN_ERROR. Progress 0..100 before each frame, 100 at the end.
    COSRet updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext);
};
