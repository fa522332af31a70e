/*
 * Keeps the framework's feature database and the module's own record list in step. A record is
 * packed with the device's serial into a fixed-size block and stored as the base64 text of a
 * feature's sample; reading goes the other way, rebuilding a record from the text and comparing it
 * with the module's records. On that comparison rest the range reads, the marking of invalid
 * features and the two synchronisations, which clean the database and the module respectively.
 * Synchronisation covers the users given by a replaceable uid source, the one piece of shared
 * state besides a lock for the password walk. Database connections are opened where needed and
 * closed with their scope.
 */
#include "tvbio_database.h"

#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI_Biometric.h"
#include "COSCommon.h"
#include "DeviceLog.h"
#include "tv_paths.h"
#include "tvbio_device.h"

namespace {

// Appended to a feature's name in the list handed out; the stored feature keeps its name.
const char kInvalidSuffix[] = "_无效指纹";

// Guards the pointer below, not the call made through it.
std::mutex g_uidSourceMutex;
// Null selects the system's user database.
TVBio_UidSource g_uidSource = nullptr;

// One connection to the framework's database for the life of the object.
class Database {
public:
    // A failed connect leaves the handle null, and the destructor then has nothing to close.
    Database() : m_db(bio_sto_connect_db()) {}
    ~Database() {
        if (m_db) bio_sto_disconnect_db(m_db);
    }
    // A copy would disconnect the same handle a second time.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db;
};

// The device's record list, released with the object.
struct DeviceList {
    _COSAPI_FPRecord* records = nullptr;
    uint64_t count = 0;
    // Runs on every way out of a function holding a list. A holder that merely borrows records
    // must null both fields first, as tvbio_mark_invalid_features does.
    ~DeviceList() { FingerDevice::freeFPList(records, count); }
};

// The connection closes on return, while the list stays valid and belongs to the caller, who frees
// it with bio_sto_free_feature_info_list. The synchronisations pass 0 and -1 to get all features
// of a user.
feature_info* readFeatures(bio_dev* dev, int uid, int first, int last) {
    Database db;
    feature_info* list = bio_sto_get_feature_info(db.get(), uid, dev->bioinfo.biotype, dev->device_name, first, last);
    if (list) print_feature_info(list);
    return list;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The record a stored sample names, when the sample belongs to this device;
// null otherwise (another device's serial with serial binding on, a text that is not a
// packed record).
// The storage of `text` when it decodes to a packed record (else null): the form that
// tells why a sample names no record, or that rebuilding failed for want of memory.
COSRet rebuildFromStorage(FingerDevice* device, const _tvbio_finger_storage& storage, _COSAPI_FPRecord** record) {
    *record = nullptr;
    // With serial binding off the stored serial is ignored. A mismatch is not an error: it returns
    // COSRET_OK with a null record, and callers must look at both.
    if (device->getDevFeature().m_sn_binding &&
        std::memcmp(storage.serial, device->getDevInfo().pbSerialNumber, sizeof(storage.serial)) != 0)
        return COSRET_OK;
    // The length comes from the decoded text, so it is checked against the room in the block
    // before any data is read by it.
    if (storage.dataLen > TVBIO_STORAGE_DATA_MAX) return COSRET_OK;
    COSRet ret = FingerDevice::newFPRecord(storage.dataType, storage.data, storage.dataLen, record);
    // Only a lack of memory is a failure; anything else is a sample that names no record.
    return ret == COSRET_HOST_MEMORY ? ret : COSRET_OK;
}

// Folds every reason for having no record into null, a lack of memory included. A caller that must
// tell them apart uses rebuildFromStorage. The record is the caller's to free.
_COSAPI_FPRecord* rebuildRecord(FingerDevice* device, const char* text) {
    _tvbio_finger_storage storage;
    if (!tvbio_decode_sample(text, &storage)) return nullptr;
    _COSAPI_FPRecord* record = nullptr;
    rebuildFromStorage(device, storage, &record);
    return record;
}

// Whether the rebuilt record is one of the device's records.
bool onDevice(const _COSAPI_FPRecord* record, const DeviceList& list, const char* what) {
    // An empty list matches nothing, so with a module that holds no records every sample counts as
    // unmatched.
    for (uint64_t i = 0; i < list.count; ++i) {
        bool same = FingerDevice::isFingerIdentical(&list.records[i], record) == COSRET_OK;
        TVBIO_LOG("%s %zd and tempRecord isFingerIdentical return %s", what, static_cast<ssize_t>(i),
                  same ? "true" : "false");
        if (same) return true;
    }
    return false;
}

bool sampleMatches(FingerDevice* device, const feature_sample* sample, const DeviceList& list) {
    _COSAPI_FPRecord* record = rebuildRecord(device, sample->data);
    if (!record) return false;
    bool matched = onDevice(record, list, "fpList");
    FingerDevice::freeFPRecord(record);
    return matched;
}

// One matching sample is enough here, while tvbio_mark_invalid_features wants all of them to
// match. A feature without samples has no match here but is not marked there.
bool featureHasMatch(FingerDevice* device, const feature_info* feature, const DeviceList& list) {
    for (const feature_sample* s = feature->sample; s; s = s->next)
        if (sampleMatches(device, s, list)) return true;
    return false;
}

// Asks twice: first with a null array for the number, then for the uids themselves.
COSRet candidateUids(std::vector<int>& uids) {
    uint64_t count = 0;
    COSRet ret = tvbio_get_possible_uids(nullptr, &count);
    if (ret != COSRET_OK) return ret;
    uids.assign(count, 0);
    if (count == 0) return COSRET_OK;
    ret = tvbio_get_possible_uids(uids.data(), &count);
    // The number can change between the two calls. If 5 were announced and 4 arrive, the fifth
    // element would still be 0 and pass for the root user; the resize cuts it off.
    uids.resize(count);
    return ret;
}

// What both synchronisations start from: the device's records and the candidate users.
COSRet syncInputs(FingerDevice* device, DeviceList& deviceList, std::vector<int>& uids) {
    // Both inputs must be complete before a synchronisation removes anything: with records or
    // users missing, good entries would look unmatched.
    COSRet ret = device->getFPList(&deviceList.records, &deviceList.count);
    return ret != COSRET_OK ? ret : candidateUids(uids);
}

// Takes 0 and 1000 up to INT32_MAX except 65534: 999 is out, 1000 is in. The upper bound keeps the
// later casts to int exact.
bool isCandidate(long uid) { return uid == 0 || (uid >= 1000 && uid != 65534 && uid <= INT32_MAX); }

// The system's user database, directory users included.
COSRet uidsFromSystem(int* uids, uint64_t* count) {
    static std::mutex pwentMutex;  // the getpwent walk has one cursor per process
    std::lock_guard<std::mutex> lock(pwentMutex);
    std::vector<int> found;
    // Rewinds the cursor, so the walk starts at the first entry wherever an earlier one stopped.
    setpwent();
    struct passwd entry;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    while (getpwent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        if (isCandidate(static_cast<long>(result->pw_uid))) found.push_back(static_cast<int>(result->pw_uid));
    }
    endpwent();
    // count carries the array's room in and the number found out, so the room is saved before it
    // is overwritten. With room for 2 and 3 found, the call returns COSRET_BUFFER_TOO_SMALL, count
    // becomes 3 and the array is untouched.
    uint64_t room = *count;
    *count = found.size();
    if (!uids) return COSRET_OK;
    if (room < found.size()) return COSRET_BUFFER_TOO_SMALL;
    std::copy(found.begin(), found.end(), uids);
    return COSRET_OK;
}

}  // namespace

// Accepts plain base64 without line breaks whose length is a multiple of four. The storage is
// written after the last check, so a false return leaves it as it was.
bool tvbio_decode_sample(const char* text, _tvbio_finger_storage* storage) {
    if (!text || !storage) return false;
    // Looking one character past the maximum tells a text that is too long from one that just
    // fits, without scanning all of it.
    size_t len = strnlen(text, TVBIO_SAMPLE_TEXT_MAX + 1);
    if (len == 0 || len > TVBIO_SAMPLE_TEXT_MAX || (len % 4) != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may stand in the last two places alone. Since len is at least 4 here, the
            // subtraction cannot wrap.
            if (i < len - 2) return false;
            ++padding;
        } else if (padding || !isBase64Char(c)) {
            return false;
        }
    }
    // Eight characters ending in one padding character give 8 / 4 * 3 - 1 = 5 bytes.
    size_t decodedLen = len / 4 * 3 - padding;
    if (decodedLen > TVBIO_STORAGE_SIZE) return false;
    // Sized for full groups plus four spare bytes, with no deduction for padding, so it exceeds
    // the expected length.
    std::vector<unsigned char> decoded(len / 4 * 3 + 4, 0);
    int got = bio_base64_decode(const_cast<char*>(text), decoded.data());
    if (got < 0 || static_cast<size_t>(got) > TVBIO_STORAGE_SIZE) return false;
    // A text that decodes to fewer bytes than the block leaves the remaining fields zero.
    std::memset(storage, 0, sizeof(*storage));
    std::memcpy(storage, decoded.data(), static_cast<size_t>(got));
    return true;
}

// Packs a record into a storage block, encodes the block and wraps the text in a new feature with
// a single sample. The feature pointer is set on success alone; the caller then owns the feature.
COSRet tvbio_record_2_feature_info(bio_dev* dev, int uid, int index, const char* indexName,
                                   const _COSAPI_FPRecord* record, feature_info** feature) {
    FingerDevice* device = tvbio_device(dev);
    if (!device || !record || !indexName || !feature) return COSRET_ARGUMENTBAD;
    // Zeroed because the whole block is encoded below, whatever dataLen says: unused bytes must
    // not carry stray heap contents into the database.
    auto* storage = static_cast<_tvbio_finger_storage*>(std::calloc(1, sizeof(_tvbio_finger_storage)));
    if (!storage) return COSRET_HOST_MEMORY;
    storage->one = 1;
    storage->devWord = device->getDevInfo().ulDevWord;
    std::memcpy(storage->serial, device->getDevInfo().pbSerialNumber, sizeof(storage->serial));
    storage->dataType = static_cast<uint8_t>(record->dataType);
    COSRet ret = COSRET_OK;
    if (record->dataType == COSAPI_FPDATA_INDEX) {
        // The block stores an index in four bytes; a larger one would be cut to a different
        // finger.
        if (record->data.fingerIndex > UINT32_MAX) {
            ret = COSRET_ARGUMENTBAD;
        } else {
            uint32_t index32 = static_cast<uint32_t>(record->data.fingerIndex);
            storage->dataLen = 4;
            // Most significant byte first, independent of the host: index 258 is stored as 0, 0,
            // 1, 2.
            storage->data[0] = static_cast<uint8_t>(index32 >> 24);
            storage->data[1] = static_cast<uint8_t>(index32 >> 16);
            storage->data[2] = static_cast<uint8_t>(index32 >> 8);
            storage->data[3] = static_cast<uint8_t>(index32);
        }
    } else if (record->dataType == COSAPI_FPDATA_DATA) {
        // A block that does not fit the record would be cut: refuse it.
        if (record->dataLen > TVBIO_STORAGE_DATA_MAX || (record->dataLen && !record->data.fingerData)) {
            ret = COSRET_DATA_LEN_ERROR;
        } else {
            storage->dataLen = static_cast<uint32_t>(record->dataLen);
            if (record->dataLen) std::memcpy(storage->data, record->data.fingerData, record->dataLen);
        }
    } else {
        ret = COSRET_ARGUMENTBAD;
    }
    if (ret != COSRET_OK) {
        std::free(storage);
        return ret;
    }
    std::vector<char> text(TVBIO_SAMPLE_TEXT_MAX + 8, 0);
    // The encoded size is fixed, so sample texts have the same length for an index and for a data
    // block.
    bio_base64_encode(reinterpret_cast<unsigned char*>(storage), text.data(), static_cast<int>(TVBIO_STORAGE_SIZE));
    std::free(storage);
    feature_info* info = bio_sto_new_feature_info(uid, dev->bioinfo.biotype, dev->device_name, index,
                                                  const_cast<char*>(indexName));
    if (!info) return COSRET_HOST_MEMORY;
    // The framework copies the sample text itself; a copy made here first would leak.
    info->sample = bio_sto_new_feature_sample(1, text.data());
    // The feature already exists at this point and has to be freed along with the failure.
    if (!info->sample) {
        bio_sto_free_feature_info(info);
        return COSRET_HOST_MEMORY;
    }
    *feature = info;
    return COSRET_OK;
}

COSRet tvbio_db_write(bio_dev* dev, int uid, int index, const char* indexName, const _COSAPI_FPRecord* record) {
    feature_info* feature = nullptr;
    COSRet ret = tvbio_record_2_feature_info(dev, uid, index, indexName, record, &feature);
    if (ret != COSRET_OK) return ret;
    print_feature_info(feature);
    Database db;
    // Without a connection the value -1 leads into the same failure path as a refusal by the
    // database. The feature is freed in both cases.
    int stored = db.get() ? bio_sto_set_feature_info(db.get(), feature) : -1;
    bio_sto_free_feature_info_list(feature);
    // A feature the database refused is a failed enroll, not a success.
    if (stored != 0) {
        TVBIO_LOG("storing the feature failed: %d", stored);
        return COSRET_DATA_WRITE_ERROR;
    }
    return COSRET_OK;
}

// Returns the records rebuilt from the stored samples that are also on the module, one per
// matching sample, so a feature can contribute several. With a null list it just counts, and
// finding nothing is then COSRET_OK with 0; with a list, finding nothing is
// COSRET_DEV_DATA_NOT_FOUND and count is not written.
COSRet tvbio_db_read_range(bio_dev* dev, int uid, int first, int last, _COSAPI_FPRecord** list, uint64_t* count) {
    FingerDevice* device = tvbio_device(dev);
    if (!device || !count) return COSRET_ARGUMENTBAD;
    if (list) *list = nullptr;
    DeviceList deviceList;
    COSRet ret = device->getFPList(&deviceList.records, &deviceList.count);
    if (ret != COSRET_OK) return ret;
    feature_info* features = readFeatures(dev, uid, first, last);
    if (!features) {
        if (list) return COSRET_DEV_DATA_NOT_FOUND;
        *count = 0;
        return COSRET_OK;
    }
    // Owns its records until the loop at the end frees them, whatever the result.
    std::vector<_COSAPI_FPRecord*> matched;
    for (feature_info* f = features; f; f = f->next) {
        for (feature_sample* s = f->sample; s; s = s->next) {
            _COSAPI_FPRecord* record = rebuildRecord(device, s->data);
            if (!record) continue;
            if (onDevice(record, deviceList, "fpList"))
                matched.push_back(record);
            else
                FingerDevice::freeFPRecord(record);
        }
    }
    bio_sto_free_feature_info_list(features);
    ret = COSRET_OK;
    if (!list) {
        *count = matched.size();
    } else if (matched.empty()) {
        ret = COSRET_DEV_DATA_NOT_FOUND;
    } else {
        _COSAPI_FPRecord* out = nullptr;
        // The caller gets one contiguous array, so the separately rebuilt records are copied into
        // it.
        ret = COSAPI_NewFPRecord(matched.size(), &out);
        for (size_t i = 0; ret == COSRET_OK && i < matched.size(); ++i) ret = COSAPI_CopyFPRecord(&out[i], matched[i]);
        if (ret == COSRET_OK) {
            *list = out;
            *count = matched.size();
        } else {
            // Releases the array when a copy fails partway; list stays null.
            COSAPI_DeleteFPRecord(out, matched.size());
        }
    }
    for (auto* record : matched) FingerDevice::freeFPRecord(record);
    return ret;
}

COSRet tvbio_db_read_single(bio_dev* dev, int uid, int index, _COSAPI_FPRecord** list, uint64_t* count) {
    return tvbio_db_read_range(dev, uid, index, index, list, count);
}

// Unlike the range read, a user without features gets COSRET_OK and a null list, and features that
// do not match the module are kept, with a marked name.
COSRet tvbio_db_read_infolist(bio_dev* dev, int uid, int first, int last, feature_info** list) {
    FingerDevice* device = tvbio_device(dev);
    if (!device || !list) return COSRET_ARGUMENTBAD;
    *list = nullptr;
    DeviceList deviceList;
    COSRet ret = device->getFPList(&deviceList.records, &deviceList.count);
    if (ret != COSRET_OK) return ret;
    TVBIO_LOG("fpCount = %zd", static_cast<ssize_t>(deviceList.count));
    feature_info* features = readFeatures(dev, uid, first, last);
    if (!features) return COSRET_OK;
    ret = tvbio_mark_invalid_features(dev, features, deviceList.records, deviceList.count);
    if (ret != COSRET_OK) {
        // A list marked only in part is not handed out.
        bio_sto_free_feature_info_list(features);
        return ret;
    }
    *list = features;
    return COSRET_OK;
}

// A feature counts as valid if every sample decodes and names a record in the given list. The
// features are changed in place, and both they and the records stay the caller's.
COSRet tvbio_mark_invalid_features(bio_dev* dev, feature_info* features, const _COSAPI_FPRecord* records,
                                   uint64_t count) {
    FingerDevice* device = tvbio_device(dev);
    if (!device || (count && !records)) return COSRET_ARGUMENTBAD;
    DeviceList deviceList;  // a view: the caller keeps the records
    deviceList.records = const_cast<_COSAPI_FPRecord*>(records);
    deviceList.count = count;
    COSRet ret = COSRET_OK;
    for (feature_info* f = features; f && ret == COSRET_OK; f = f->next) {
        bool valid = true;
        for (feature_sample* s = f->sample; s && valid && ret == COSRET_OK; s = s->next) {
            TVBIO_LOG("sn_binding = %d", static_cast<int>(device->getDevFeature().m_sn_binding));
            _tvbio_finger_storage storage;
            if (!tvbio_decode_sample(s->data, &storage)) {
                valid = false;
                break;
            }
            TVBIO_LOG_DATA("device serial number", device->getDevInfo().pbSerialNumber,
                           sizeof(device->getDevInfo().pbSerialNumber));
            TVBIO_LOG_DATA("storage serial number", storage.serial, sizeof(storage.serial));
            _COSAPI_FPRecord* record = nullptr;
            // A lack of memory ends the whole pass through ret: it says nothing about the sample,
            // so the feature must not be marked for it.
            ret = rebuildFromStorage(device, storage, &record);
            valid = ret == COSRET_OK && record && onDevice(record, deviceList, "fpList");
            FingerDevice::freeFPRecord(record);
        }
        if (!valid && ret == COSRET_OK) {
            // A feature named "left" becomes "left_无效指纹"; a missing name becomes the bare suffix.
            std::string name = std::string(f->index_name ? f->index_name : "") + kInvalidSuffix;
            char* marked = bio_sto_new_str(const_cast<char*>(name.c_str()));
            // The old name is released once its replacement exists, so a failed allocation leaves
            // the feature with its former name.
            if (marked) {
                std::free(f->index_name);
                f->index_name = marked;
            }
        }
    }
    // Without this the destructor would free the caller's records. A return added between setting
    // up the view and this point would do the same.
    deviceList.records = nullptr;
    deviceList.count = 0;
    return ret;
}

// Narrows the stored features to those with at least one sample identical to a verified record. No
// match gives COSRET_OK and a null list.
COSRet tvbio_db_read_infolist_from_verify_result(bio_dev* dev, int uid, int first, int last,
                                                 const _COSAPI_VerifyFPResult* results, uint64_t count,
                                                 feature_info** list) {
    FingerDevice* device = tvbio_device(dev);
    if (!device || !list || (count && !results)) return COSRET_ARGUMENTBAD;
    *list = nullptr;
    feature_info* features = readFeatures(dev, uid, first, last);
    feature_info* kept = nullptr;
    // Points at the link to fill next, first kept itself and then the next field of the last kept
    // feature, so the database order is preserved.
    feature_info** tail = &kept;
    while (features) {
        feature_info* f = features;
        features = f->next;
        // Cut loose from the rest, so that dropping this feature does not touch its successors and
        // a kept one ends the new list properly.
        f->next = nullptr;
        bool keep = false;
        for (feature_sample* s = f->sample; s && !keep; s = s->next) {
            _COSAPI_FPRecord* record = rebuildRecord(device, s->data);
            if (!record) continue;
            for (uint64_t i = 0; i < count && !keep; ++i) {
                keep = FingerDevice::isFingerIdentical(&results[i].record, record) == COSRET_OK;
                TVBIO_LOG("verifyResult %zd and tempRecord isFingerIdentical return %s", static_cast<ssize_t>(i),
                          keep ? "true" : "false");
            }
            FingerDevice::freeFPRecord(record);
        }
        if (keep) {
            *tail = f;
            tail = &f->next;
        } else {
            bio_sto_free_feature_info(f);
        }
    }
    *list = kept;
    return COSRET_OK;
}

COSRet tvbio_db_delete_range(bio_dev* dev, int uid, int first, int last) {
    if (!dev) return COSRET_ARGUMENTBAD;
    Database db;
    bio_sto_clean_feature_info(db.get(), uid, dev->bioinfo.biotype, dev->device_name, first, last);
    return COSRET_OK;
}

// Removes database features that have no sample on the module, going through the candidate users
// one by one. Does nothing and returns COSRET_OK when the device feature switch is off.
COSRet tvbio_sync_invalid_db(bio_dev* dev) {
    FingerDevice* device = tvbio_device(dev);
    if (!device) return COSRET_ARGUMENTBAD;
    if (!device->getDevFeature().m_sync_device_records) return COSRET_OK;
    DeviceList deviceList;
    std::vector<int> uids;
    COSRet ret = syncInputs(device, deviceList, uids);
    if (ret != COSRET_OK) return ret;
    for (int uid : uids) {
        feature_info* features = readFeatures(dev, uid, 0, -1);
        for (feature_info* f = features; f; f = f->next) {
            // With serial binding on, a sample stored under another serial names no record and so
            // does not count as a match.
            if (featureHasMatch(device, f, deviceList)) continue;
            TVBIO_LOG("remove invalid info, uid=%d, index=%d", uid, f->index);
            Database db;
            // The same index as both ends removes this one feature. The loop walks the list
            // already in memory, which the deletion does not alter.
            bio_sto_clean_feature_info(db.get(), uid, dev->bioinfo.biotype, dev->device_name, f->index, f->index);
        }
        if (features) bio_sto_free_feature_info_list(features);
    }
    return COSRET_OK;
}

// Removes module records that no stored feature of a candidate user names. A finger belonging to a
// uid outside the candidates counts as unreferenced, so narrowing isCandidate or the uid source
// widens what is deleted here.
COSRet tvbio_sync_invalid_device_record(bio_dev* dev) {
    FingerDevice* device = tvbio_device(dev);
    if (!device) return COSRET_ARGUMENTBAD;
    if (!device->getDevFeature().m_sync_device_records) return COSRET_OK;
    DeviceList deviceList;
    std::vector<int> uids;
    COSRet ret = syncInputs(device, deviceList, uids);
    if (ret != COSRET_OK) return ret;
    // Every candidate's features, read once.
    std::vector<feature_info*> featureLists;
    // A user without features leaves a null entry, which the loops below pass over.
    for (int uid : uids) featureLists.push_back(readFeatures(dev, uid, 0, -1));
    for (uint64_t i = 0; i < deviceList.count && ret == COSRET_OK; ++i) {
        bool referenced = false;
        for (feature_info* features : featureLists) {
            for (feature_info* f = features; f && !referenced; f = f->next) {
                for (feature_sample* s = f->sample; s && !referenced; s = s->next) {
                    _COSAPI_FPRecord* record = rebuildRecord(device, s->data);
                    if (!record) continue;
                    referenced = FingerDevice::isFingerIdentical(&deviceList.records[i], record) == COSRET_OK;
                    FingerDevice::freeFPRecord(record);
                }
            }
            if (referenced) break;
        }
        if (referenced) continue;
        const _COSAPI_FPRecord& r = deviceList.records[i];
        TVBIO_LOG("delete invalid device record: fpList[%zd].dataType = %d", static_cast<ssize_t>(i),
                  static_cast<int>(r.dataType));
        if (r.dataType == COSAPI_FPDATA_INDEX)
            TVBIO_LOG("delete invalid device record: fpList[%zd].data.fingerIndex = %zd", static_cast<ssize_t>(i),
                      static_cast<ssize_t>(r.data.fingerIndex));
        // Deletes this one record. deviceList is a snapshot, so i still fits the remaining
        // records. A failure ends the loop, but the feature lists are still freed before its code
        // is returned.
        ret = device->deleteFPList(&r, 1);
    }
    for (feature_info* features : featureLists)
        if (features) bio_sto_free_feature_info_list(features);
    return ret;
}

// Reads a file in passwd format, with the same meaning of uids and count as uidsFromSystem.
COSRet tvbio_get_possible_uids_from_file(const char* path, int* uids, uint64_t* count) {
    if (!path || !count) return COSRET_ARGUMENTBAD;
    FILE* file = std::fopen(path, "r");
    if (!file) return COSRET_FILE_NOT_FOUND;
    std::vector<int> found;
    char line[1024];
    while (std::fgets(line, sizeof(line), file)) {
        size_t len = std::strlen(line);
        // A last line without a newline is still complete; the end-of-file test below tells it
        // from a line that was cut.
        bool whole = len > 0 && line[len - 1] == '\n';
        // A line longer than the buffer is skipped whole, not read in pieces.
        if (!whole && !std::feof(file)) {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            continue;
        }
        char* first = std::strchr(line, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        char* third = second ? std::strchr(second + 1, ':') : nullptr;
        // The uid lies between the second and third colon, so both must exist: in
        // "user:x:1000:1000:" the field is "1000", with uidLen 4.
        if (!third) continue;
        size_t nameLen = static_cast<size_t>(first - line);
        size_t uidLen = static_cast<size_t>(third - second - 1);
        if (nameLen == 0 || nameLen > 255 || uidLen == 0 || uidLen > 63) continue;
        std::string uidText(second + 1, uidLen);
        char* end = nullptr;
        long uid = std::strtol(uidText.c_str(), &end, 10);
        // The whole field must be used up by the conversion: "12a" stops at the "a" and the line
        // is skipped.
        if (!end || *end != '\0') continue;  // not a number: not a user
        if (isCandidate(uid)) found.push_back(static_cast<int>(uid));
    }
    std::fclose(file);
    uint64_t room = *count;
    *count = found.size();
    if (!uids) return COSRET_OK;
    if (room < found.size()) return COSRET_BUFFER_TOO_SMALL;
    std::copy(found.begin(), found.end(), uids);
    return COSRET_OK;
}

// Null goes back to the system's user database. A source must answer a null array with the number
// of uids, since candidateUids asks for that first.
void tvbio_set_uid_source(TVBio_UidSource source) {
    std::lock_guard<std::mutex> lock(g_uidSourceMutex);
    g_uidSource = source;
}

COSRet tvbio_get_possible_uids(int* uids, uint64_t* count) {
    if (!count) return COSRET_ARGUMENTBAD;
    TVBio_UidSource source;
    {
        // The pointer is copied under the lock and called after its release, so a slow source does
        // not hold up tvbio_set_uid_source, and a source may itself call it without a deadlock.
        std::lock_guard<std::mutex> lock(g_uidSourceMutex);
        source = g_uidSource;
    }
    return source ? source(uids, count) : uidsFromSystem(uids, count);
}
