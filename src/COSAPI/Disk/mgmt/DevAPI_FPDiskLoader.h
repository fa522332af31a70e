// The fingerprint disks' boot loader (reached after diskToLoader) and the disk running
// its test firmware. Both speak the loader's command family: one vendor CDB per
// command, FC, the command byte and a header of at most 14 bytes, zero-filled to 16,
// with the command's data (if any) as the data-out part. No block, no CRC, no cipher,
// no busy answer: a write is sent and nothing is read back (the loader does not
// acknowledge), a read takes exactly the bytes asked for, once.
//
//   C0 04 00 'W' 'O' 'Q' 00           handshake: read 4 bytes, the loader's model text
//   C1 00 00 00 00                    switch to the user firmware (write)
//   C1 00 00 01 00                    reboot, test firmware (write)
//   C3 00 00 A0 A1 A2 A3 00 00        erase the 4 KiB flash sector at A (write)
//   C3 00 00 00 00 00 00 02 00        clear the user firmware (write)
//   C4 20 00 00 90 07 00              read 32 bytes at 0x79000: length byte, serial
//   C5 L0 L1 A0 A1 A2 A3 + L bytes    program L bytes (at most 0x8000) at A (write)
//
// Numbers in headers are little-endian. The model text is a build setting
// (TV_FPDISK_LOADER_MODEL): every loader of the line answers the same four bytes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "BaseAPIEx_Disk.h"
#include "DevAPI.h"

constexpr uint64_t FPDISK_LOADER_BLOCK = 0x8000;
constexpr uint64_t FPDISK_LOADER_MODEL_LEN = 4;
constexpr uint64_t FPDISK_LOADER_SERIAL_READ = 32;
constexpr uint32_t FPDISK_LOADER_SERIAL_ADDRESS = 0x79000;
constexpr uint64_t FPDISK_LOADER_FLAG_SECTOR = 0x7F000;  // erased first by an update
constexpr uint64_t FPDISK_LOADER_SECTOR = 0x1000;
constexpr uint64_t FPDISK_LOADER_UPDATE_ERASE_END = 0x20000;  // last sector erased by an update
constexpr int FPDISK_LOADER_IMAGE_KIND_DISK = 2;              // the only image kind an update takes

enum : uint8_t {
    FPDISK_LOADER_CMD_HANDSHAKE = 0xC0,
    FPDISK_LOADER_CMD_SWITCH = 0xC1,
    FPDISK_LOADER_CMD_ERASE = 0xC3,
    FPDISK_LOADER_CMD_READ = 0xC4,
    FPDISK_LOADER_CMD_WRITE = 0xC5,
};

// One firmware image and the flash address it goes to.
struct FPDiskLoaderImage {
    const uint8_t* image;
    uint64_t length;
    uint64_t address;
};

class DevAPI_FPDiskLoader : public DevAPI {
public:
    explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* binding);
    ~DevAPI_FPDiskLoader() override;

    // 0x8 (the serial number) only.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Item 0x8: the 32-byte read at 0x79000; byte 0 is the serial's length n (32 or
    // more: BUFFER_TOO_SMALL), bytes 1..n the serial, stored zero-terminated. Any other
    // item: NOT_SUPPORTED before anything is sent. No items: nothing sent.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // The binding's lock for the path, then the handshake.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // clearUserCOS.
    COSRet clearCOS(void* dev, void* ctx) override;
    // The loader takes three images (download) or two of kind 2 (update), which one
    // image cannot stand for: ARGUMENTBAD, nothing sent. The typed members below do it.
    COSRet downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                       void* progressContext) override;
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t marker) override;

    // Each image written at its address in the order given (no erase), then the switch.
    // A null image: ARGUMENTBAD before anything is sent. The first failure ends it.
    COSRet downloadCOS(void* dev, void* ctx, const FPDiskLoaderImage& first, const FPDiskLoaderImage& second,
                       const FPDiskLoaderImage& third);
    // Kind 2 only (else ARGUMENTBAD, as for a null image, before anything is sent): the
    // sector at 0x7F000 and the 33 sectors 0..0x20000 erased, both images written, the
    // switch. progress (may be null) hears 0 first, the share of both images written
    // after each block (at most 99), and 100 once the switch has gone. The first failure
    // ends the update; no switch is sent then.
    COSRet updateCOS(void* dev, void* ctx, const FPDiskLoaderImage& first, const FPDiskLoaderImage& second,
                     COSAPI_ProgressCallback progress, void* progressContext, int kind);

    // Reads 4 bytes; anything but exactly the model text: DEV_AUTH_FAIL.
    COSRet handshake(void* dev, void* ctx);
    COSRet clearUserCOS(void* dev, void* ctx);
    // The sector at the low 32 bits of `address`.
    COSRet eraseFlashData(void* dev, void* ctx, uint64_t address);
    COSRet switchToUserCOS(void* dev, void* ctx);
    // The image in blocks of 0x8000 bytes at address, address + 0x8000, ..., the rest
    // in one last shorter block. Length 0 sends nothing. A null image with a length:
    // ARGUMENTBAD.
    COSRet downloadCOSFile(void* dev, void* ctx, const uint8_t* image, uint64_t length, uint64_t address);
    // downloadCOSFile; progress is reported by updateCOS, not here.
    COSRet updateCOSFile(void* dev, void* ctx, const uint8_t* image, uint64_t length, uint64_t address,
                         COSAPI_ProgressCallback progress, void* progressContext);

    // A whole open file: a null buffer asks for the size (written to *length); a
    // *length below it gives BUFFER_TOO_SMALL with the size; a file that yields fewer
    // bytes than its size gives IN_DATA_INVALID. The file is rewound first.
    static COSRet readFileData(FILE* file, uint8_t* buffer, uint64_t* length);

private:
    // Block writes with progress: `done` and `total` count the bytes of the whole
    // update; null progress reports nothing.
    COSRet writeImage(void* dev, void* ctx, const FPDiskLoaderImage& image, uint64_t* done, uint64_t total,
                      COSAPI_ProgressCallback progress, void* progressContext);

    BaseAPIEx_SimpleDisk* m_binding;
};

// The disk running its test firmware: only the reboot, through a loader binding of its
// own on the same connection.
class DevAPI_FPDiskTestCOS : public DevAPI {
public:
    explicit DevAPI_FPDiskTestCOS(BaseAPIEx_RulvTV* binding);
    ~DevAPI_FPDiskTestCOS() override;

    // 0: no items.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // NOT_SUPPORTED, an empty request too.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // The binding's lock for the path; nothing sent.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // reboot.
    COSRet clearCOS(void* dev, void* ctx) override;

    COSRet reboot(void* dev, void* ctx);

private:
    BaseAPIEx_RulvTV* m_binding;
    BaseAPIEx_SimpleDisk* m_loaderBinding;
};
