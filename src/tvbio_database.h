// The framework's feature database and the device's records, kept in step.
//
// Each enrolled finger is one feature of the framework; its one sample is the Base64
// text of a packed finger record that names the device record (by index, or holding
// its data block) and carries the serial number of the device it was made on.
#pragma once
#include <libbiometric/biometric_common.h>

#include <cstdint>

#include "COSAPI_Types.h"

enum : uint64_t {
    TVBIO_STORAGE_SIZE = 30765,      // the packed record
    TVBIO_STORAGE_DATA_MAX = 30720,  // its data field
    TVBIO_SAMPLE_TEXT_MAX = 41020,   // Base64 of the packed record
};

#pragma pack(push, 1)
struct _tvbio_finger_storage {
    int32_t one;           // always 1
    uint32_t devWord;      // the device word of the device information
    uint8_t serial[32];    // the device's serial number
    uint8_t dataType;      // 1 index, 2 data
    uint32_t dataLen;      // little-endian
    uint8_t data[TVBIO_STORAGE_DATA_MAX];  // index: 4 bytes big-endian; data: the block
};
#pragma pack(pop)
static_assert(sizeof(_tvbio_finger_storage) == TVBIO_STORAGE_SIZE, "packed finger record");

// Packs a device record into a new feature with one sample.
COSRet tvbio_record_2_feature_info(bio_dev* dev, int uid, int index, const char* indexName,
                                   const _COSAPI_FPRecord* record, feature_info** feature);
// Stores the record of a finished enroll as a feature of the user.
COSRet tvbio_db_write(bio_dev* dev, int uid, int index, const char* indexName, const _COSAPI_FPRecord* record);
// The device records the user's features in [first, last] refer to. With a null list
// only the count is handed out.
COSRet tvbio_db_read_range(bio_dev* dev, int uid, int first, int last, _COSAPI_FPRecord** list, uint64_t* count);
COSRet tvbio_db_read_single(bio_dev* dev, int uid, int index, _COSAPI_FPRecord** list, uint64_t* count);
// The user's features in [first, last], those whose record the device lacks marked.
COSRet tvbio_db_read_infolist(bio_dev* dev, int uid, int first, int last, feature_info** list);
// Appends the invalid mark to the index name of every feature that has a sample naming
// none of the device's records. A record that cannot be rebuilt for want of memory
// ends the marking with that code (the list is then half marked: the caller drops it).
COSRet tvbio_mark_invalid_features(bio_dev* dev, feature_info* features, const _COSAPI_FPRecord* records,
                                   uint64_t count);
// The user's features in [first, last] whose record a verify matched.
COSRet tvbio_db_read_infolist_from_verify_result(bio_dev* dev, int uid, int first, int last,
                                                 const _COSAPI_VerifyFPResult* results, uint64_t count,
                                                 feature_info** list);
COSRet tvbio_db_delete_range(bio_dev* dev, int uid, int first, int last);
// Removes features whose record is gone from the device, and device records no
// feature refers to (only when the configuration asks for it).
COSRet tvbio_sync_invalid_db(bio_dev* dev);
COSRet tvbio_sync_invalid_device_record(bio_dev* dev);

// Candidate users for the synchronisations: uid 0 and every uid of 1000 or more but
// 65534. A null array asks for the count.
COSRet tvbio_get_possible_uids(int* uids, uint64_t* count);

// Test seam: where the candidate users come from. By default the system's user
// database (NSS), so directory users are candidates too.
typedef COSRet (*TVBio_UidSource)(int* uids, uint64_t* count);
void tvbio_set_uid_source(TVBio_UidSource source);
// Reads the candidates from a passwd-format file (the test seam's usual source).
COSRet tvbio_get_possible_uids_from_file(const char* path, int* uids, uint64_t* count);

// Decodes one sample text into a packed record; false when the text is not Base64 or
// would decode past the packed record.
bool tvbio_decode_sample(const char* text, _tvbio_finger_storage* storage);
