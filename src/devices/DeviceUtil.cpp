// The front end's helpers around the one device: result names for the log, and the
// operation-log entries that make calibration and firmware update happen only once.
#include <cstring>

#include "CommString.h"
#include "ConfigManager.h"
#include "DeviceLog.h"
#include "FingerDevice.h"
#include "FingerDeviceLib.h"
#include "tvbio_util.h"

namespace {
// These names are the keys of the stored log entries. Changing one would make earlier entries
// unfindable, and the operation would run again.
constexpr const char* kCalibrate = "calibrate";
constexpr const char* kUpdateFirmware = "update_firmware";
constexpr const char* kNoDeviceSN = "0000000000000000";
}  // namespace

const char* TVBio_Util_GetCOSAPIRetString(COSRet code) {
    if (code == COSRET_OK) return "OK";
    // The codes are not contiguous: one range and three single codes have a name. A new code needs
    // both a place in this test and an entry in g_COSRetNames.
    const bool named = (code >= COSRET_UNKOWN && code <= COSRET_DEV_LE_INVALID) ||
                       code == COSRET_DEV_FP_WAIT_FINGEROFF || code == COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT ||
                       code == COSRET_DEV_FP_SIMILAR;
    // The table is indexed by the distance from 0x80000001, so 0x80000003 reads entry 2. The test
    // above keeps other codes from indexing outside it.
    return named ? g_COSRetNames[code - 0x80000001u] : "unknown error type";
}

COSRet TVBio_Util_SmartCalibrate(FingerDevice* device) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!device) return COSRET_ARGUMENTBAD;
        const _COSAPI_DevInfo& info = device->getDevInfo();
        // Two hex digits per serial byte plus the terminator: 8 bytes would need 17 chars.
        char serial[2 * sizeof(info.pbSerialNumber) + 1];
        uint64_t serialLen = sizeof(serial);
        if (CommUtil_Hex2String(info.pbSerialNumber, sizeof(info.pbSerialNumber), serial, &serialLen, 1) != 0)
            return COSRET_UNKOWN;

        ConfigManager* manager = FingerDeviceEnv::config();
        DevConfigAll* config = nullptr;
        COSRet ret = manager->getCurConfig(&config);
        if (ret != COSRET_OK) return ret;
        // The entry is looked up by operation and serial, so each device is calibrated on its own
        // account.
        if (config->hasOpLog(kCalibrate, serial)) return COSRET_OK;

        TVBIO_LOG("calibrating...");
        COSRet calibrated = device->calibrate();
        TVBIO_LOG("calibrate return %s", TVBio_Util_GetCOSAPIRetString(calibrated));
        // Written whatever calibrate returned, so a failed calibration is logged but not repeated
        // on the next call. Note the argument order: appendOpLog takes the serial first, hasOpLog
        // the operation.
        COSRet logged = config->appendOpLog(serial, kCalibrate);
        if (logged == COSRET_OK) logged = manager->storeConfig();
        if (logged != COSRET_OK)
            TVBIO_LOG("recording the calibration failed: %s", TVBio_Util_GetCOSAPIRetString(logged));
        return COSRET_OK;
    });
}

bool TVBio_Util_GetUpdateFWFlag() {
    DevConfigAll* config = nullptr;
    // A configuration that cannot be read counts as no update recorded.
    if (FingerDeviceEnv::config()->getCurConfig(&config) != COSRET_OK) return false;
    return config->hasOpLog(kUpdateFirmware, nullptr);
}

COSRet TVBio_Util_SetUpdateFWFlag() {
    return TVBIO_LOGGED([&]() -> COSRet {
        ConfigManager* manager = FingerDeviceEnv::config();
        DevConfigAll* config = nullptr;
        COSRet ret = manager->getCurConfig(&config);
        if (ret != COSRET_OK) return ret;
        // Already recorded: no second entry and no store. The null serial matches the lookup in
        // TVBio_Util_GetUpdateFWFlag.
        if (config->hasOpLog(kUpdateFirmware, nullptr)) return COSRET_OK;
        ret = config->appendOpLog(kNoDeviceSN, kUpdateFirmware);
        // Unlike in the calibration, a failed append or store is returned to the caller.
        if (ret == COSRET_OK) ret = manager->storeConfig();
        return ret;
    });
}
