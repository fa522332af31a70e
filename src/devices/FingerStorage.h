// A small host-side store of finger records: below the store root one folder per
// device, in it one file per record, named by its number in decimal digits. Each file
// holds one fixed-size record that ties a device record (an index on the device or a
// template held by the host) to the device's identity and a name.
//
// Every operation returns a COSRet; a missing required pointer gives "ARGUMENTBAD".
// Files are written whole or not at all (temporary file, then rename); nothing else
// is retried or rolled back. The functions keep no state and take no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

struct _COSAPIContext;

enum : uint32_t {
    TV_STORE_NAME_SIZE = 128,     // name text with its terminating zero byte
    TV_STORE_DATA_SIZE = 30720,   // the largest template
    TV_STORE_RECORD_SIZE = 30893, // the whole record file
};

// One record file, byte for byte (32-bit numbers little-endian).
struct _tv_store_data {
    uint8_t reserved[4];         // 0
    uint8_t devWord[4];          // the device word of the device information
    uint8_t serialNumber[32];    // the device serial number
    char name[TV_STORE_NAME_SIZE];
    uint8_t dataType;            // _COSAPI_FPDataType: 1 index, 2 data
    uint8_t dataLen[4];          // 4 for an index, the template length for data
    uint8_t data[TV_STORE_DATA_SIZE];  // index: 4 bytes big-endian; data: the template
};
static_assert(sizeof(_tv_store_data) == TV_STORE_RECORD_SIZE, "record file layout");

// check(record file image, context): 0 when the stored record is to be considered;
// anything else keeps it out of the comparison (and from being removed).
typedef uint32_t (*FingerStorageCheck)(const _tv_store_data* image, void* context);

class FingerStorage {
public:
    // The lowest index at or above start that no entry of the list uses. The list is
    // the device's records (or indexes) in ascending order without repeats; it may be
    // null only when count is 0. No upper bound is applied.
    static COSRet findFreeIndex(uint64_t start, const _COSAPI_FPRecord* list, uint64_t count, uint64_t* freeIndex);
    static COSRet findFreeIndex(uint64_t start, const uint64_t* list, uint64_t count, uint64_t* freeIndex);

    // Fills a record file image from a device record. A data record of length 0, or a
    // template longer than TV_STORE_DATA_SIZE, gives "DATA_LEN_ERROR"; a name longer
    // than 127 characters or an index beyond 32 bits "IN_DATA_INVALID"; another data
    // type "NOT_SUPPORTED".
    static COSRet fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* name, const _COSAPI_FPRecord* record,
                                     _tv_store_data* out);

    // Device folders are names below the store root: "", ".", ".." and names with a
    // slash are refused with "ARGUMENTBAD".

    // Writes the record under the lowest free file number, creating the folder.
    static COSRet storeFinger(const char* folder, const _tv_store_data* record);
    // All record files of the folder in ascending number order. A null array asks
    // for the number; a short one gives "BUFFER_TOO_SMALL" with it. A folder that
    // cannot be opened reads as empty.
    static COSRet readFingers(const char* folder, _tv_store_data* records, uint64_t* count);
    // Removes every record file whose content equals one of the n records.
    static COSRet deleteFingers(const char* folder, const _tv_store_data* records, uint64_t n);
    // Removes the whole store, root folder included.
    static COSRet deleteAllFingers();
    // Renames the first record file (in folder order) carrying oldName; 0 also when none does.
    static COSRet renameFinger(const char* folder, const char* oldName, const char* newName);
    // Renumbers the record files to 0, 1, 2 ... keeping their order.
    static COSRet reorderFinger(const char* folder);

    // 0 when the stored image is that device record, "IN_DATA_INVALID" when not, or
    // check's own non-zero answer.
    static COSRet isSameRecord(const _tv_store_data* image, const _COSAPI_FPRecord* record, FingerStorageCheck check,
                               void* context);

    // Reconciles the folder with the records the device holds (deviceRecords, as the
    // device reports them): stored records the device no longer holds are removed
    // (unless check keeps them); the device records that have a stored record file
    // (getValidRecordsFromList, copies the caller frees with COSAPI_FreeFPRecord) or the
    // stored images the device still holds (getValidStoresFromList) are handed out in
    // stored order. name, when not null, limits the work to records of that name.
    // A null output asks for the number; a short one gives "BUFFER_TOO_SMALL" with it.
    static COSRet getValidRecordsFromList(const char* folder, const _COSAPI_FPRecord* deviceRecords,
                                          uint64_t deviceCount, _COSAPI_FPRecord* out, uint64_t* count,
                                          FingerStorageCheck check, void* context, const char* name);
    static COSRet getValidStoresFromList(const char* folder, const _COSAPI_FPRecord* deviceRecords,
                                         uint64_t deviceCount, _tv_store_data* out, uint64_t* count,
                                         FingerStorageCheck check, void* context, const char* name);

    // The same over the device's own records: up to 100 records of dataType are read
    // from the connected device first (their read failure is returned).
    static COSRet getValidRecords(const char* folder, _COSAPIContext* device, uint32_t dataType,
                                  _COSAPI_FPRecord* out, uint64_t* count, FingerStorageCheck check, void* context,
                                  const char* name);
    static COSRet getValidStores(const char* folder, _COSAPIContext* device, uint32_t dataType, _tv_store_data* out,
                                 uint64_t* count, FingerStorageCheck check, void* context, const char* name);

    // Creates every missing folder along path (mode 0755).
    static COSRet mkdirs(const char* path);
    // Removes the folder and everything below it. Symbolic links are removed as links
    // and never followed; entries that are neither files, links nor folders are left
    // (and the folder then stays, "UNKOWN").
    static COSRet rmdir(const char* path);
    // 0 when the name holds only digits, else "IN_DATA_INVALID".
    static COSRet validateRecordFileName(const char* name);
    // One record file: read (a shorter file reads as zeros beyond its end) or write.
    static COSRet read_file(const char* path, _tv_store_data* record);
    static COSRet write_file(const char* path, const _tv_store_data* record);

    // The store root, ending in a slash.
    static const char* getRootDir();
    // Test seam: another store root (null restores the fixed one). Not reachable from
    // the framework; set it before any other call.
    static void setRootDirForTest(const char* root);
};
