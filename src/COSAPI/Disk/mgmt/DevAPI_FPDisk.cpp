/*
 * Runs the management operations of the fingerprint disks, mostly by handing one disk command to
 * the inherited diskCommand once check() has passed. The constructors set what differs between the
 * models: the information mask, the pause after connecting, whether initdevice prepares the
 * communication mutex, and the pair of authentication keys. initdevice opens the link and sets
 * m_link, and uninitdevice closes it again. The module firmware update works differently: it
 * validates the whole image, then streams it frame by frame straight through the binding and
 * checks the answer to each frame.
 */
#include "DevAPI_FPDisk.h"

#include <cstring>
#include <new>

#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CommTime.h"

// ---------------------------------------------------------------- shared

FPDiskDevCommon::FPDiskDevCommon(BaseAPIEx_RulvTV* binding, bool secureChannel, uint32_t mask, uint32_t linkPauseMs,
                                 bool setUpMutex, const char* authKey0, const char* authKey1)
    : DiskDevCommon(binding, secureChannel, mask, authKey0, authKey1),
      m_loaderBinding(new (std::nothrow) BaseAPIEx_SimpleDisk()),
      m_linkPauseMs(linkPauseMs),
      m_setUpMutex(setUpMutex) {}

// The loader binding is created by the constructor and owned here. Its non-throwing allocation may
// have left null, which delete accepts.
FPDiskDevCommon::~FPDiskDevCommon() { delete m_loaderBinding; }

COSRet FPDiskDevCommon::formatDevice(void* dev, void* ctx, uint8_t, const uint8_t*, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return diskCommand(dev, ctx, FPDISK_CMD_FORMAT, nullptr, 0, nullptr);
}

COSRet FPDiskDevCommon::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    // When the mutex is to be set up, only the binding pointer is tested, because it is
    // dereferenced next; otherwise check() decides.
    COSRet rc = m_setUpMutex ? (m_binding ? COSRET_OK : COSRET_BASEAPI_INVALID) : check();
    if (rc != COSRET_OK) return rc;
    if (m_setUpMutex) {
        rc = m_binding->initCommunicateMutex(devPath, pathLen);
        if (rc != COSRET_OK) return rc;
    }
    rc = connectThirdParty(dev, ctx);
    if (rc != COSRET_OK) return rc;
    // Set only after the connection succeeded, so a failed attempt leaves the flag as it was. The
    // pause that follows is 1100 ms for the DevAPI_FPDiskBase family and 512 ms for KQVE.
    m_link = 1;
    CommUtil_Sleep(m_linkPauseMs);
    return COSRET_OK;
}

COSRet FPDiskDevCommon::uninitdevice(void* dev, void* ctx) { return closeLinkAndTransport(dev, ctx); }

// ---------------------------------------------------------------- fingerprint disks

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel)
    : DevAPI_FPDiskBase(binding, secureChannel, FPDISK_DEVINFO_MASK) {}

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel, uint32_t mask)
    : FPDiskDevCommon(binding, secureChannel, mask, FPDISK_BASE_LINK_PAUSE_MS, true, COSKEY_FPDISK_AUTH_KEY_0,
                      COSKEY_FPDISK_AUTH_KEY_1) {}

DevAPI_FPDiskBase::~DevAPI_FPDiskBase() = default;

COSRet DevAPI_FPDiskBase::shuffle(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return diskCommand(dev, ctx, FPDISK_CMD_FORMAT, nullptr, 0, nullptr);
}

DevAPI_FPDiskType1::~DevAPI_FPDiskType1() = default;
DevAPI_FPDiskType2::~DevAPI_FPDiskType2() = default;

DevAPI_FPDiskType3::DevAPI_FPDiskType3(BaseAPIEx_RulvTV* binding, bool secureChannel)
    : DevAPI_FPDiskBase(binding, secureChannel, FPDISK_TYPE3_DEVINFO_MASK) {}
DevAPI_FPDiskType3::~DevAPI_FPDiskType3() = default;

// ---------------------------------------------------------------- KQVE

DevAPI_FPDiskKQVE::DevAPI_FPDiskKQVE(BaseAPIEx_RulvTV* binding)
    : FPDiskDevCommon(binding, true, FPDISK_DEVINFO_MASK, FPDISK_KQVE_LINK_PAUSE_MS, false,
                      COSKEY_FPDISK_KQVE_AUTH_KEY_0, COSKEY_FPDISK_KQVE_AUTH_KEY_1) {}

DevAPI_FPDiskKQVE::~DevAPI_FPDiskKQVE() = default;

COSRet DevAPI_FPDiskKQVE::toLoader(void* dev, void* ctx, uint64_t, uint64_t, uint32_t marker) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // The marker is looked at after check(), so an object that fails check() reports that error
    // even when the marker is wrong too. updateCOS tests its marker first.
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return fpModuleToLoader(dev, ctx);
}

COSRet DevAPI_FPDiskKQVE::fpModuleToLoader(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    uint8_t block[FPDISK_SWITCH_BLOCK_LEN];
    // Declared before the block is loaded, so the guard is in place on each return below,
    // including the one for a failed load.
    DiskWipe wipe{block, sizeof block};
    rc = COSCommon_GetKey(COSKEY_FPDISK_MODULE_SWITCH_BLOCK, block, sizeof block);
    if (rc != COSRET_OK) return rc;
    rc = diskCommand(dev, ctx, FPDISK_CMD_MODULE_TO_LOADER, block, sizeof block, nullptr);
    if (rc != COSRET_OK) return rc;
    CommUtil_Sleep(FPDISK_MODULE_LOADER_PAUSE_MS);
    return COSRET_OK;
}

COSRet DevAPI_FPDiskKQVE::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                    COSAPI_ProgressCallback progress, void* progressContext, uint32_t marker) {
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_FPDiskKQVE::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                            COSAPI_ProgressCallback progress, void* progressContext) {
    // A missing image or a zero length gives the same code as a missing binding, so a caller
    // cannot tell these cases apart by the result.
    if (m_binding == nullptr || image == nullptr || len == 0) return COSRET_BASEAPI_INVALID;
    constexpr uint64_t kHeader = 8;
    // Reads bytes 6 and 7 of the frame, so at least 8 bytes must remain at that position. With 01
    // 00 there, the frame is 8 + 256 = 264 bytes long.
    auto frameLength = [image](uint64_t at) {
        return kHeader + (static_cast<uint64_t>(image[at + 6]) << 8 | image[at + 7]);
    };
    // The whole chain first: a malformed image sends nothing.
    for (uint64_t at = 0; at < len;) {
        // The order matters: the header test stops the expression before frameLength could read
        // past the end of the image.
        if (len - at < kHeader || len - at < frameLength(at)) return COSRET_ARGUMENTBAD;
        if (frameLength(at) > DISKBLOCK_STREAM_MAX_DATA) return COSRET_DATA_LEN_ERROR;
        // A frame counts at least its 8 header bytes, so the walk moves forward even when L is 0
        // and must end.
        at += frameLength(at);
    }
    for (uint64_t at = 0; at < len;) {
        if (progress != nullptr) {
            // Counts the bytes accepted before this frame: the first call reports 0, and 264 of
            // 1056 bytes give 25.
            uint64_t percent = static_cast<uint64_t>(static_cast<double>(at) / static_cast<double>(len) * 100.0);
            progress(progressContext, percent > 100 ? 100 : percent);
        }
        const uint64_t n = frameLength(at);
        CmdSet_BinStream request;
        COSRet rc = request.compose(image + at, n);
        if (rc != COSRET_OK) return rc;
        CmdSet_BinStream reply;
        rc = reply.resetInData();
        if (rc != COSRET_OK) return rc;
        ProtocalParam_Rulv param;
        CmdControlParam control;
        control.waitUntilReady = 1;
        rc = m_binding->sendCommand(dev, ctx, channel(), &control, &param, &request, &reply);
        if (rc != COSRET_OK) return rc;
        // Bytes 3 and 5, the command and status of the reply, are read next, so six bytes are the
        // least that will do.
        if (reply.getInDataLen() < 6) return COSRET_RECEIVE_DATA_INVALID;
        rc = RecvParser_Kelvaq::receiveData2COSRet(reply.getInData()[3], reply.getInData()[5]);
        if (rc != COSRET_OK) return rc;
        // Reached only when the device accepted the frame. An error returns midway with the
        // earlier frames already sent, and a new call starts again from the first one.
        at += n;
    }
    if (progress != nullptr) progress(progressContext, 100);
    return COSRET_OK;
}

COSRet DevAPI_FPDiskKQVE::writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    return writeSerialBlock(dev, ctx, sn, len);
}
