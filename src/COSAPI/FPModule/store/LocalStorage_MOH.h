// Host template store of the modules that match on the host: one file per enrolled
// finger, named by its record index in eight digits ("%08lu"), in one folder.
//
// Record file, version 2 (every record this system makes): the version word 2 in
// plain (4 bytes, little-endian), then bytes 4 .. 291 + n of the record enciphered
// with SM4-CBC and PKCS#7 padding under the template key and IV of the key file
// (COSKEY_TEMPLATE_KEY, COSKEY_TEMPLATE_IV): 4 + 16 * ((288 + n) / 16 + 1) bytes.
// Records of any other version are stored as their plain bytes. The IV is fixed and
// the header mostly zero, so equal templates give equal files: a property of the
// format that stored records depend on.
//
// Writes replace the file atomically (LocalStorage::replaceFile): a failed write,
// a missing key or a crash leaves the previous template of the finger intact.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSKeyFile.h"
#include "LocalStorage.h"

// The in-memory record: one heap block of sizeof(MOHRecord) + n bytes, the template
// right behind the fixed part. Numbers little-endian, as in the plain record file.
// The template length sits at offset 284, not on an 8-byte boundary, so it is kept
// as bytes and read and written through the two functions below.
struct MOHRecord {
    uint32_t version;                 // 2 for every record this system makes
    unsigned char reserved[212];      // header, zero in records this system makes
    uint32_t descriptorLength;        // header offset 216: bytes of `descriptor` in use
    unsigned char descriptor[64];     // handed to data slots by getRecordList
    unsigned char templateLength[8];  // n
    // n template bytes follow
};
static_assert(sizeof(MOHRecord) == 292, "record layout");

#define MOHRECORD_VERSION 2

inline uint64_t MOHRecord_GetTemplateLength(const MOHRecord* record) {
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | record->templateLength[i];
    return n;
}
inline void MOHRecord_SetTemplateLength(MOHRecord* record, uint64_t n) {
    for (int i = 0; i < 8; ++i) record->templateLength[i] = static_cast<unsigned char>(n >> (8 * i));
}
inline unsigned char* MOHRecord_Template(MOHRecord* record) {
    return reinterpret_cast<unsigned char*>(record) + sizeof(MOHRecord);
}
inline const unsigned char* MOHRecord_Template(const MOHRecord* record) {
    return reinterpret_cast<const unsigned char*>(record) + sizeof(MOHRecord);
}

class LocalStorage_MOH : public LocalStorage {
public:
    explicit LocalStorage_MOH(const char* dir);
    ~LocalStorage_MOH() override;

    // A version-2 record with a zero header holding a copy of the template.
    static COSRet initMOHRecord(const unsigned char* templ, uint64_t length, MOHRecord** out);
    // A record with the source's version and header and a copy of a new template.
    static COSRet copyMOHRecord(const MOHRecord* source, const unsigned char* templ, uint64_t length,
                                MOHRecord** out);
    static COSRet freeMOHRecord(MOHRecord* record);

    // The folder followed by the index in eight digits (more when it needs them).
    // Without `buffer` *length receives the path length plus 1; a smaller capacity
    // gives BUFFER_TOO_SMALL with *length unchanged. The record form takes only
    // index records (data type 1). FILE_NOT_FOUND when the store has no folder,
    // ARGUMENTBAD when the path would not fit LOCALSTORAGE_PATH_MAX.
    COSRet getRecordFilePath(unsigned long index, char* buffer, uint64_t* length) const;
    COSRet getRecordFilePath(const _COSAPI_FPRecord* record, char* buffer, uint64_t* length) const;

    // Reads one record file. The block keeps the file's size and is checked before it
    // is handed out: IN_DATA_INVALID for a file without version word, a fixed part or
    // a template that does not fit; CRYPTO_FAIL for a wrong key or damaged padding;
    // KEY_NOT_FOUND without the template keys.
    static COSRet readRecord(const char* path, MOHRecord** out);
    // Writes one record file (replaced atomically). KEY_NOT_FOUND without the
    // template keys, and then nothing is written.
    static COSRet writeRecord(const char* path, const MOHRecord* record);

    COSRet readRecord(unsigned long index, MOHRecord** out) const;
    COSRet readRecord(const _COSAPI_FPRecord* record, MOHRecord** out) const;
    // Creates the folder when needed, then writes the record of the index.
    COSRet writeRecord(unsigned long index, const MOHRecord* record) const;
    COSRet writeRecord(const _COSAPI_FPRecord* record, const MOHRecord* source) const;

    // Whether templates can be written: the template keys and a folder that can be made.
    COSRet checkReady() const { return checkWritable(COSKEY_TEMPLATE_KEY, COSKEY_TEMPLATE_IV); }

    // 0 for a name of exactly eight decimal digits, else IN_DATA_INVALID.
    static COSRet checkRecordFileName(const char* name);

    // The records present, ascending. Without `array` *count receives their number;
    // a capacity (*count) smaller than that gives BUFFER_TOO_SMALL and the number.
    // A slot of data type 2 (the caller's block of dataLen bytes) receives the
    // record's descriptor instead of its index: IN_DATA_INVALID for a descriptor
    // longer than 64 bytes, BUFFER_TOO_SMALL for one longer than the slot's block;
    // such a failure ends the list (slots filled so far stay, *count unchanged).
    // A missing folder is an empty store (0 records, 0).
    COSRet getRecordList(_COSAPI_FPRecord* array, uint64_t* count) const;

    // Removes the record of an index record (a missing file is fine); when no record
    // is left the folder goes too.
    COSRet removeRecord(const _COSAPI_FPRecord* record) const;
};
