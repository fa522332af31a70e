/*
 * Talks to the disk's loader: it identifies it, reads the serial number, erases flash, writes
 * firmware images and switches to the user firmware. Each exchange goes through loaderWrite or
 * loaderRead, which compose one command, reject a null binding and send it. A session starts with
 * initdevice, which prepares the mutex and then does the handshake; a full update then erases,
 * writes both images and switches last. The test firmware class uses the caller's binding for the
 * mutex only and reboots through a loader binding of its own.
 */
#include "DevAPI_FPDiskLoader.h"

#include <cstring>
#include <new>

#include "tv_diskloader.h"

// sizeof counts the terminating zero, hence the + 1. The handshake compares exactly
// FPDISK_LOADER_MODEL_LEN bytes and leaves that zero out.
static_assert(sizeof(TV_FPDISK_LOADER_MODEL) == FPDISK_LOADER_MODEL_LEN + 1,
              "the loader's model text is four characters");

namespace {

constexpr uint8_t kHandshakeHeader[6] = {0x04, 0x00, 'W', 'O', 'Q', 0x00};
constexpr uint8_t kSwitchHeader[4] = {0x00, 0x00, 0x00, 0x00};
// Sent with the same command byte as kSwitchHeader; byte 2 alone tells the two requests apart.
constexpr uint8_t kRebootHeader[4] = {0x00, 0x00, 0x01, 0x00};
// Same size as the header eraseFlashData builds, with a zero address in bytes 2..5. Byte 6 is 02
// here, where eraseFlashData leaves 0.
constexpr uint8_t kClearHeader[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
constexpr uint8_t kSerialHeader[6] = {0x20, 0x00, 0x00, 0x90, 0x07, 0x00};

void putLE16(uint8_t* p, uint64_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Only the low 32 bits are kept: 0x00012000 is stored as 00 20 01 00.
void putLE32(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One loader command written; nothing comes back.
COSRet loaderWrite(BaseAPIEx_SimpleDisk* binding, void* dev, void* ctx, uint8_t command, const uint8_t* header,
                   uint64_t headerLen, const uint8_t* body = nullptr, uint64_t bodyLen = 0) {
    // Erase, switch and reboot callers do not test their binding themselves and rely on this
    // check.
    if (binding == nullptr) return COSRET_BASEAPI_INVALID;
    CmdSet_WOQ request;
    COSRet rc = request.compose(command, header, headerLen, body, bodyLen);
    if (rc != COSRET_OK) return rc;
    ProtocalParam_SimpleDisk param;
    return binding->sendOutput(dev, ctx, nullptr, nullptr, &param, &request);
}

// One loader command whose answer is `length` bytes, read once into `reply`.
COSRet loaderRead(BaseAPIEx_SimpleDisk* binding, void* dev, void* ctx, uint8_t command, const uint8_t* header,
                  uint64_t headerLen, uint64_t length, CmdSet_WOQ* reply) {
    if (binding == nullptr) return COSRET_BASEAPI_INVALID;
    // One object serves both directions: the command is composed into it, its input side is reset,
    // and sendInput then fills in the answer.
    COSRet rc = reply->compose(command, header, headerLen, nullptr, 0);
    if (rc == COSRET_OK) rc = reply->resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_SimpleDisk param;
    // This is the length asked for. Callers still compare getInDataLen() with what they need
    // before reading the answer.
    param.transferLength = length;
    return binding->sendInput(dev, ctx, nullptr, nullptr, &param, reply);
}

void report(COSAPI_ProgressCallback progress, void* context, uint64_t percent) {
    if (progress != nullptr) progress(context, percent);
}

}  // namespace

// ---------------------------------------------------------------- loader

DevAPI_FPDiskLoader::DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* binding) : m_binding(binding) {}

// The binding came from the caller and is not deleted here.
DevAPI_FPDiskLoader::~DevAPI_FPDiskLoader() = default;

COSRet DevAPI_FPDiskLoader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = COSAPI_DEVINFO_SERIALNUMBER;
    return COSRET_OK;
}

COSRet DevAPI_FPDiskLoader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    // One unsupported bit refuses the whole request before anything is sent, even if the serial
    // number was asked for as well. An empty mask succeeds and leaves info untouched.
    if (mask & ~static_cast<uint32_t>(COSAPI_DEVINFO_SERIALNUMBER)) return COSRET_NOT_SUPPORTED;
    if (mask == 0) return COSRET_OK;
    CmdSet_WOQ reply;
    COSRet rc = loaderRead(m_binding, dev, ctx, FPDISK_LOADER_CMD_READ, kSerialHeader, sizeof kSerialHeader,
                           FPDISK_LOADER_SERIAL_READ, &reply);
    if (rc != COSRET_OK) return rc;
    if (reply.getInDataLen() < 1) return COSRET_RECEIVE_DATA_INVALID;
    // The first byte of the answer counts the serial bytes after it, so a count of 16 needs an
    // answer of at least 17 bytes.
    const uint64_t n = reply.getInData()[0];
    // Cleared ahead of the length tests, so an answer rejected below leaves an empty serial and
    // not an old one.
    std::memset(info->pbSerialNumber, 0, sizeof info->pbSerialNumber);
    // Room for the serial and the zero after it.
    if (n >= sizeof info->pbSerialNumber) return COSRET_BUFFER_TOO_SMALL;
    if (reply.getInDataLen() < 1 + n) return COSRET_RECEIVE_DATA_INVALID;
    if (n) std::memcpy(info->pbSerialNumber, reply.getInData() + 1, n);
    return COSRET_OK;
}

COSRet DevAPI_FPDiskLoader::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    COSRet rc = m_binding->initCommunicateMutex(devPath, pathLen);
    if (rc != COSRET_OK) return rc;
    return handshake(dev, ctx);
}

COSRet DevAPI_FPDiskLoader::handshake(void* dev, void* ctx) {
    CmdSet_WOQ reply;
    COSRet rc = loaderRead(m_binding, dev, ctx, FPDISK_LOADER_CMD_HANDSHAKE, kHandshakeHeader,
                           sizeof kHandshakeHeader, FPDISK_LOADER_MODEL_LEN, &reply);
    if (rc != COSRET_OK) return rc;
    // The length is compared first, which keeps memcmp within the bytes received. A different
    // length or text counts as an authentication failure.
    if (reply.getInDataLen() != FPDISK_LOADER_MODEL_LEN ||
        std::memcmp(reply.getInData(), TV_FPDISK_LOADER_MODEL, FPDISK_LOADER_MODEL_LEN) != 0)
        return COSRET_DEV_AUTH_FAIL;
    return COSRET_OK;
}

COSRet DevAPI_FPDiskLoader::clearCOS(void* dev, void* ctx) { return clearUserCOS(dev, ctx); }

COSRet DevAPI_FPDiskLoader::clearUserCOS(void* dev, void* ctx) {
    return loaderWrite(m_binding, dev, ctx, FPDISK_LOADER_CMD_ERASE, kClearHeader, sizeof kClearHeader);
}

COSRet DevAPI_FPDiskLoader::eraseFlashData(void* dev, void* ctx, uint64_t address) {
    // Bytes 0, 1, 6 and 7 stay zero and the address fills 2..5: address 0x2000 gives 00 00 00 20
    // 00 00 00 00.
    uint8_t header[8] = {};
    putLE32(header + 2, address);
    return loaderWrite(m_binding, dev, ctx, FPDISK_LOADER_CMD_ERASE, header, sizeof header);
}

COSRet DevAPI_FPDiskLoader::switchToUserCOS(void* dev, void* ctx) {
    return loaderWrite(m_binding, dev, ctx, FPDISK_LOADER_CMD_SWITCH, kSwitchHeader, sizeof kSwitchHeader);
}

COSRet DevAPI_FPDiskLoader::writeImage(void* dev, void* ctx, const FPDiskLoaderImage& image, uint64_t* done,
                                       uint64_t total, COSAPI_ProgressCallback progress, void* progressContext) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    // An empty image may have a null pointer; the loop then sends nothing and the call succeeds.
    if (image.length != 0 && image.image == nullptr) return COSRET_ARGUMENTBAD;
    for (uint64_t offset = 0; offset < image.length; offset += FPDISK_LOADER_BLOCK) {
        // The last block takes what is left: an image of two and a half blocks goes out as two
        // full writes and one half.
        const uint64_t n = image.length - offset < FPDISK_LOADER_BLOCK ? image.length - offset : FPDISK_LOADER_BLOCK;
        uint8_t header[6];
        putLE16(header, n);  // 0x8000 is 00 80
        // Each block carries its own target address, the image's base plus the offset within the
        // image.
        putLE32(header + 2, image.address + offset);
        COSRet rc = loaderWrite(m_binding, dev, ctx, FPDISK_LOADER_CMD_WRITE, header, sizeof header,
                                image.image + offset, n);
        if (rc != COSRET_OK) return rc;
        // done runs on across the images of one update and total is their sum, so the percentage
        // covers the whole job. With images of 300 and 100 bytes, finishing the first gives 300 *
        // 100 / 400 = 75. A null done turns reporting off.
        if (done != nullptr) {
            *done += n;
            // 100 is kept for the end of the whole update.
            const uint64_t share = total ? *done * 100 / total : 0;
            report(progress, progressContext, share < 99 ? share : 99);
        }
    }
    return COSRET_OK;
}

COSRet DevAPI_FPDiskLoader::downloadCOSFile(void* dev, void* ctx, const uint8_t* image, uint64_t length,
                                            uint64_t address) {
    return writeImage(dev, ctx, FPDiskLoaderImage{image, length, address}, nullptr, 0, nullptr, nullptr);
}

COSRet DevAPI_FPDiskLoader::updateCOSFile(void* dev, void* ctx, const uint8_t* image, uint64_t length,
                                          uint64_t address, COSAPI_ProgressCallback, void*) {
    return downloadCOSFile(dev, ctx, image, length, address);
}

COSRet DevAPI_FPDiskLoader::downloadCOS(void* dev, void* ctx, const uint8_t*, uint64_t, COSAPI_ProgressCallback,
                                        void*) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    // This form has no load address to pass on, so it sends nothing. The overload that takes
    // FPDiskLoaderImage records does the work.
    return COSRET_ARGUMENTBAD;
}

COSRet DevAPI_FPDiskLoader::updateCOS(void* dev, void* ctx, const uint8_t*, uint64_t, COSAPI_ProgressCallback,
                                      void*, uint32_t) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    return COSRET_ARGUMENTBAD;
}

COSRet DevAPI_FPDiskLoader::downloadCOS(void* dev, void* ctx, const FPDiskLoaderImage& first,
                                        const FPDiskLoaderImage& second, const FPDiskLoaderImage& third) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    // All three pointers are tested before the first write, so a missing third image cannot leave
    // the first two written.
    if (first.image == nullptr || second.image == nullptr || third.image == nullptr) return COSRET_ARGUMENTBAD;
    for (const FPDiskLoaderImage* image : {&first, &second, &third}) {
        COSRet rc = downloadCOSFile(dev, ctx, image->image, image->length, image->address);
        if (rc != COSRET_OK) return rc;
    }
    // Reached only after all three images were written. Unlike the two-image updateCOS, this path
    // sends no erase commands of its own.
    return switchToUserCOS(dev, ctx);
}

COSRet DevAPI_FPDiskLoader::updateCOS(void* dev, void* ctx, const FPDiskLoaderImage& first,
                                      const FPDiskLoaderImage& second, COSAPI_ProgressCallback progress,
                                      void* progressContext, int kind) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (kind != FPDISK_LOADER_IMAGE_KIND_DISK || first.image == nullptr || second.image == nullptr)
        return COSRET_ARGUMENTBAD;
    report(progress, progressContext, 0);
    // The flag sector goes first, then the sectors from 0 up to and including
    // FPDISK_LOADER_UPDATE_ERASE_END. The loop condition carries rc, so the first failed erase
    // ends the loop and is returned before any image data is written.
    COSRet rc = eraseFlashData(dev, ctx, FPDISK_LOADER_FLAG_SECTOR);
    for (uint64_t a = 0; rc == COSRET_OK && a <= FPDISK_LOADER_UPDATE_ERASE_END; a += FPDISK_LOADER_SECTOR)
        rc = eraseFlashData(dev, ctx, a);
    if (rc != COSRET_OK) return rc;
    const uint64_t total = first.length + second.length;
    uint64_t done = 0;
    for (const FPDiskLoaderImage* image : {&first, &second}) {
        rc = writeImage(dev, ctx, *image, &done, total, progress, progressContext);
        if (rc != COSRET_OK) return rc;
    }
    // The switch comes last, so an error in erasing or writing returns without asking the loader
    // to start the new firmware. 100 is reported only if the switch itself succeeds.
    rc = switchToUserCOS(dev, ctx);
    if (rc == COSRET_OK) report(progress, progressContext, 100);
    return rc;
}

// Meant for two calls: a null buffer only yields the file size in *length, and a second call with
// a buffer of that size reads the content. The file must be seekable, since the size is found by
// seeking to its end.
COSRet DevAPI_FPDiskLoader::readFileData(FILE* file, uint8_t* buffer, uint64_t* length) {
    if (file == nullptr || length == nullptr) return COSRET_ARGUMENTBAD;
    if (std::fseek(file, 0, SEEK_END) != 0) return COSRET_IN_DATA_INVALID;
    const long end = std::ftell(file);
    // Goes back to the start before the result of ftell is judged, so reading begins at the first
    // byte wherever the caller had left the file.
    std::rewind(file);
    if (end < 0) return COSRET_IN_DATA_INVALID;
    const uint64_t size = static_cast<uint64_t>(end);
    if (buffer == nullptr) {
        *length = size;
        return COSRET_OK;
    }
    // For a 100-byte file and *length = 64, *length becomes 100 and nothing is read, so the caller
    // can retry with enough room.
    if (*length < size) {
        *length = size;
        return COSRET_BUFFER_TOO_SMALL;
    }
    uint64_t got = 0;
    // fread may deliver less than asked for, so each round continues behind the bytes already
    // read.
    while (got < size) {
        const size_t n = std::fread(buffer + got, 1, static_cast<size_t>(size - got), file);
        // A file that ends early (or fails) never yields the rest.
        if (n == 0) return COSRET_IN_DATA_INVALID;
        got += n;
    }
    *length = size;
    return COSRET_OK;
}

// ---------------------------------------------------------------- test firmware

DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_RulvTV* binding)
    : m_binding(binding), m_loaderBinding(new (std::nothrow) BaseAPIEx_SimpleDisk()) {}

// Only the loader binding was created by this object; m_binding stays with the caller.
DevAPI_FPDiskTestCOS::~DevAPI_FPDiskTestCOS() { delete m_loaderBinding; }

COSRet DevAPI_FPDiskTestCOS::getSupportedDevInfo(uint32_t* mask) {
    // An empty mask agrees with getDeviceInfo, which refuses every request.
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_FPDiskTestCOS::getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI_FPDiskTestCOS::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    // Only the mutex is prepared; there is no handshake as in the loader's initdevice.
    return m_binding->initCommunicateMutex(devPath, pathLen);
}

// A clear request sends nothing but the reboot command.
COSRet DevAPI_FPDiskTestCOS::clearCOS(void* dev, void* ctx) { return reboot(dev, ctx); }

COSRet DevAPI_FPDiskTestCOS::reboot(void* dev, void* ctx) {
    // Goes through the object's own loader binding, not m_binding. If its allocation failed,
    // loaderWrite returns BASEAPI_INVALID.
    return loaderWrite(m_loaderBinding, dev, ctx, FPDISK_LOADER_CMD_SWITCH, kRebootHeader, sizeof kRebootHeader);
}
