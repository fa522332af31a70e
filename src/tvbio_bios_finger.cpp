/*
 * Serves fingerprints from the BIOS finger configuration instead of the feature database. A read
 * turns the uid into an account name, looks that name up among the configured users and checks
 * that the configured finger index is on the module, then hands out a new record. The list
 * builders turn such records, or the records inside verify results, into framework features
 * through one shared template. No state is kept here: the configuration is asked again on every
 * call.
 */
#include "tvbio_bios_finger.h"

#include <pwd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI_Biometric.h"
#include "CommLog.h"
#include "ConfigManager.h"
#include "DeviceLog.h"
#include "FingerDeviceLib.h"
#include "tvbio_database.h"
#include "tvbio_device.h"

namespace {

// Null means either that no current configuration could be had or that its BIOS section is not
// present, so callers need one test. The pointer leads into the configuration object: it is not to
// be freed, nor kept beyond that object's life.
const DevConfigBIOSFinger* biosFingers() {
    DevConfigAll* config = nullptr;
    if (FingerDeviceEnv::config()->getCurConfig(&config) != COSRET_OK || !config) return nullptr;
    const DevConfigBIOSFinger& fingers = config->getBiosFingers();
    return fingers.getPresent() ? &fingers : nullptr;
}

// getpwuid_r returns 0 with a null result for an unknown uid, hence both tests. The entry's
// strings live in the local buffer, so the name is copied out before returning.
bool accountName(int uid, std::string& name) {
    struct passwd entry;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    name = result->pw_name;
    return true;
}

// Builds features for `count` records given by `recordAt`, each put in front.
template <typename RecordAt>
COSRet recordsToInfolist(bio_dev* dev, int uid, uint64_t count, RecordAt recordAt, feature_info** list) {
    feature_info* head = nullptr;
    // Putting each feature in front reverses the order: for uid 1000 and count 3 the list reads
    // finger_1000_2, finger_1000_1, finger_1000_0.
    for (uint64_t j = 0; j < count; ++j) {
        char name[33];
        std::snprintf(name, sizeof(name), "finger_%d_%zd", uid, static_cast<ssize_t>(j));
        feature_info* feature = nullptr;
        COSRet ret = tvbio_record_2_feature_info(dev, uid, static_cast<int>(j), name, recordAt(j), &feature);
        if (ret != COSRET_OK) {
            // The features built so far go too, so a caller gets the full list or none.
            if (head) bio_sto_free_feature_info_list(head);
            *list = nullptr;
            return ret;
        }
        feature->next = head;
        head = feature;
    }
    *list = head;
    return COSRET_OK;
}

}  // namespace

bool tvbio_bios_mode() { return biosFingers() != nullptr; }

// COSRET_NOT_SUPPORTED covers an unknown account, absent BIOS fingers, an unlisted name and a
// module whose records are not indexes; COSRET_DEV_DATA_NOT_FOUND means the configured index is
// not on the module. The count is written on success alone, and the caller then releases the list
// with COSAPI_DeleteFPRecord.
COSRet tvbio_bios_finger_read(bio_dev* dev, int uid, _COSAPI_FPRecord** list, uint64_t* count) {
    FingerDevice* device = tvbio_device(dev);
    if (!device || !list || !count) return COSRET_ARGUMENTBAD;
    *list = nullptr;
    std::string name;
    if (!accountName(uid, name)) return COSRET_NOT_SUPPORTED;
    TVBIO_LOG("user name: %s", name.c_str());
    const DevConfigBIOSFinger* fingers = biosFingers();
    if (!fingers) return COSRET_NOT_SUPPORTED;
    const DevConfigBIOSFinger::userDetail* detail = nullptr;
    size_t biosIndex = 0;
    // The loop stops once detail is set, so the first entry wins if a name is configured twice.
    for (size_t i = 0; i < fingers->getUserDetailCount() && !detail; ++i) {
        const auto* d = fingers->getUserDetail(i);
        if (d && d->userName == name) {
            detail = d;
            biosIndex = i;
        }
    }
    if (!detail) return COSRET_NOT_SUPPORTED;
    TVBIO_LOG("biosIndex = %zd, fingerIndex = %d", static_cast<ssize_t>(biosIndex), static_cast<int>(detail->fingerId));

    _COSAPI_FPRecord* records = nullptr;
    uint64_t recordCount = 0;
    COSRet ret = device->getFPList(&records, &recordCount);
    if (ret != COSRET_OK) return ret;
    // This answer stands when the module has no records or none with the configured index. The
    // first record's type speaks for the whole list.
    ret = COSRET_DEV_DATA_NOT_FOUND;
    if (recordCount > 0 && records[0].dataType != COSAPI_FPDATA_INDEX) ret = COSRET_NOT_SUPPORTED;
    for (uint64_t i = 0; recordCount > 0 && records[0].dataType == COSAPI_FPDATA_INDEX && i < recordCount; ++i) {
        if (records[i].data.fingerIndex != static_cast<uint64_t>(detail->fingerId)) continue;
        const uint8_t* sn = device->getDevInfo().pbSerialNumber;
        // The comparison chooses between the log texts; the record is built below in both cases.
        if (detail->serial.size() <= 32 && std::memcmp(detail->serial.data(), sn, detail->serial.size()) == 0) {
            TVBIO_LOG("matched fpList[%zd].data.fingerIndex = %d", static_cast<ssize_t>(i),
                      static_cast<int>(detail->fingerId));
        } else {
            TVBIO_LOG("matched fpList[%zd].data.fingerIndex = %d, but sn not matched", static_cast<ssize_t>(i),
                      static_cast<int>(detail->fingerId));
            CommUtil_RecData("tvbio", 4, __FILE__, __func__, __LINE__, "bios sn", detail->serial.data(),
                             detail->serial.size());
            CommUtil_RecData("tvbio", 4, __FILE__, __func__, __LINE__, "device sn", sn, 32);
        }
        // The output is a fresh record made from the index, so it stays valid after the module's
        // list is freed below.
        _COSAPI_FPRecord* out = nullptr;
        ret = COSAPI_NewFPRecord(1, &out);
        if (ret == COSRET_OK) {
            COSAPI_InitFPRecord_Index(&out[0], static_cast<uint64_t>(detail->fingerId));
            *list = out;
            *count = 1;
        }
        break;
    }
    FingerDevice::freeFPList(records, recordCount);
    return ret;
}

COSRet tvbio_bios_records_2_infolist(bio_dev* dev, int uid, const _COSAPI_FPRecord* records, uint64_t count,
                                     feature_info** list) {
    // Cleared before the argument check, so a refused call still leaves the caller a null list.
    if (list) *list = nullptr;
    if (!records || !list) return COSRET_ARGUMENTBAD;
    return recordsToInfolist(dev, uid, count, [&](uint64_t j) { return &records[j]; }, list);
}

COSRet tvbio_bios_verify_results_2_infolist(bio_dev* dev, int uid, const _COSAPI_VerifyFPResult* results,
                                            uint64_t count, feature_info** list) {
    if (list) *list = nullptr;
    if (!results || !list) return COSRET_ARGUMENTBAD;
    return recordsToInfolist(dev, uid, count, [&](uint64_t j) { return &results[j].record; }, list);
}

COSRet tvbio_bios_read_infolist(bio_dev* dev, int uid, feature_info** list) {
    if (!list) return COSRET_ARGUMENTBAD;
    *list = nullptr;
    _COSAPI_FPRecord* records = nullptr;
    uint64_t count = 0;
    COSRet ret = tvbio_bios_finger_read(dev, uid, &records, &count);
    if (ret != COSRET_OK) return ret;
    ret = tvbio_bios_records_2_infolist(dev, uid, records, count, list);
    // The features carry the records as encoded text of their own, so the records can go whether
    // or not the conversion worked.
    COSAPI_DeleteFPRecord(records, count);
    return ret;
}
