// Device management of the fingerprint disks, over a BaseAPIEx_RulvTV.
//
// The vendor commands and disk commands they share with the RoruRudu line are in
// DiskDevCommon.h; besides those the fingerprint disks use
//   3C 05 01               device word and name                     plain
// and the disk commands 0x55 format/shuffle, 0x7A module to loader, 0x7E extra
// information, 0x7F version text. "Channel" exchanges hand the binding its own cipher
// record when the object uses the channel; "plain" ones never do.
//
// DevAPI_FPDiskBase (Type1..3 and the plain COS 177 disk) and DevAPI_FPDiskKQVE share
// every operation (FPDiskDevCommon); they differ in the channel choice, the pause after
// the link opens, shuffle, and the KQVE disk's module loader switch, module firmware
// update and serial write.
#pragma once
#include <cstdint>

#include "DiskDevCommon.h"

constexpr uint32_t FPDISK_DEVINFO_MASK = 0x98018;
constexpr uint32_t FPDISK_TYPE3_DEVINFO_MASK = 0x18018;
constexpr uint64_t FPDISK_SWITCH_BLOCK_LEN = 128;
constexpr uint32_t FPDISK_BASE_LINK_PAUSE_MS = 1100;
constexpr uint32_t FPDISK_KQVE_LINK_PAUSE_MS = 512;
constexpr uint32_t FPDISK_MODULE_LOADER_PAUSE_MS = 256;

// What both classes do; not built on its own.
class FPDiskDevCommon : public DiskDevCommon<BaseAPIEx_RulvTV, ProtocalParam_Rulv> {
public:
    ~FPDiskDevCommon() override;

    // Disk command 0x55; mode and data are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    // Opens the link and pauses on the time seam; the link flag is set on success.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // Closes the link when it is open (its result not used), then the transport.
    COSRet uninitdevice(void* dev, void* ctx) override;

protected:
    FPDiskDevCommon(BaseAPIEx_RulvTV* binding, bool secureChannel, uint32_t mask, uint32_t linkPauseMs,
                    bool setUpMutex, const char* authKey0, const char* authKey1);

    BaseAPIEx_SimpleDisk* m_loaderBinding;  // kept for the loader; nothing here sends through it

private:
    uint32_t m_linkPauseMs;
    bool m_setUpMutex;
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
