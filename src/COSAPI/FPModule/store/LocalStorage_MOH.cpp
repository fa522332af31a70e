/*
 * Turns template records into files and back, one file for each record index. The index calls
 * first build and check a path with getRecordFilePath, then hand it to the static readRecord or
 * writeRecord, which do the enciphering and the length checks. Records travel as single heap
 * blocks that come from calloc and pass to the caller, who gives them back through freeMOHRecord.
 * Listing and removal keep no index of their own: they look at the file names in the folder on
 * each call.
 */
#include "LocalStorage_MOH.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "COSKeyFile.h"

namespace {

constexpr uint64_t kFixed = sizeof(MOHRecord);           // 292
constexpr uint64_t kEnciphered = kFixed - sizeof(uint32_t);  // 288: all behind the version word

// The size test keeps kFixed + templateLength from wrapping to a small block that later copies
// would overrun. The block is zeroed, so header fields that a caller does not set read as 0.
MOHRecord* allocRecord(uint64_t templateLength) {
    if (templateLength > SIZE_MAX - kFixed) return nullptr;
    return static_cast<MOHRecord*>(std::calloc(1, kFixed + templateLength));
}

// The names of the folder that pass checkRecordFileName, in folder order.
// False when the folder cannot be opened.
bool listNames(const std::string& folder, std::vector<std::string>& names) {
    if (folder.empty()) return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        if (LocalStorage_MOH::checkRecordFileName(entry->d_name) == COSRET_OK) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

LocalStorage_MOH::LocalStorage_MOH(const char* dir) : LocalStorage(dir) {}

LocalStorage_MOH::~LocalStorage_MOH() = default;

COSRet LocalStorage_MOH::initMOHRecord(const unsigned char* templ, uint64_t length, MOHRecord** out) {
    // An empty template still needs a non-null `templ`; only its length may be 0.
    if (!templ || !out) return COSRET_ARGUMENTBAD;
    MOHRecord* record = allocRecord(length);
    if (!record) return COSRET_HOST_MEMORY;
    record->version = MOHRECORD_VERSION;
    MOHRecord_SetTemplateLength(record, length);
    if (length) std::memcpy(MOHRecord_Template(record), templ, length);
    *out = record;
    return COSRET_OK;
}

COSRet LocalStorage_MOH::copyMOHRecord(const MOHRecord* source, const unsigned char* templ, uint64_t length,
                                       MOHRecord** out) {
    if (!source || !templ || !out) return COSRET_ARGUMENTBAD;
    MOHRecord* record = allocRecord(length);
    if (!record) return COSRET_HOST_MEMORY;
    // Copies bytes 0 to 283: version, header, descriptor length and descriptor. It stops before
    // the template length, because that field must describe the new template and not the source's.
    std::memcpy(record, source, offsetof(MOHRecord, templateLength));
    MOHRecord_SetTemplateLength(record, length);
    if (length) std::memcpy(MOHRecord_Template(record), templ, length);
    *out = record;
    return COSRET_OK;
}

COSRet LocalStorage_MOH::freeMOHRecord(MOHRecord* record) {
    if (record) {
        // Templates are biometric data: no copy is left in freed memory.
        uint64_t length = MOHRecord_GetTemplateLength(record);
        LocalStorage_Wipe(MOHRecord_Template(record), length);
        std::free(record);
    }
    return COSRET_OK;
}

COSRet LocalStorage_MOH::getRecordFilePath(unsigned long index, char* buffer, uint64_t* length) const {
    if (!length) return COSRET_ARGUMENTBAD;
    if (m_dirPath.empty()) return COSRET_FILE_NOT_FOUND;
    char path[LOCALSTORAGE_PATH_MAX];
    // The index is appended with no separator, so m_dirPath has to end in one already. Index 42
    // gives the name 00000042.
    int n = std::snprintf(path, sizeof(path), "%s%08lu", m_dirPath.c_str(), index);
    // snprintf returns the length the whole text would need, so a result equal to or above the
    // buffer size means the path was cut off.
    if (n < 0 || n >= static_cast<int>(sizeof(path))) return COSRET_ARGUMENTBAD;
    COSRet trusted = checkDir();
    if (trusted != COSRET_OK) return trusted;
    // The extra byte is the terminating zero, which the memcpy below takes along.
    uint64_t needed = static_cast<uint64_t>(n) + 1;
    if (buffer) {
        if (*length < needed) return COSRET_BUFFER_TOO_SMALL;
        std::memcpy(buffer, path, needed);
    }
    *length = needed;
    return COSRET_OK;
}

COSRet LocalStorage_MOH::getRecordFilePath(const _COSAPI_FPRecord* record, char* buffer, uint64_t* length) const {
    if (!record || record->dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
    return getRecordFilePath(static_cast<unsigned long>(record->data.fingerIndex), buffer, length);
}

COSRet LocalStorage_MOH::readRecord(const char* path, MOHRecord** out) {
    if (!path || !out) return COSRET_ARGUMENTBAD;
    std::vector<unsigned char> file;
    COSRet ret = readWhole(path, file);
    if (ret != COSRET_OK) return ret;
    uint64_t size = file.size();
    if (size < sizeof(uint32_t)) {
        // The buffer is wiped on the error paths too, since it may hold template bytes.
        LocalStorage_Wipe(file.data(), file.size());
        return COSRET_IN_DATA_INVALID;
    }
    // The block keeps the file's size, at least the fixed part so every field exists.
    uint64_t blockSize = std::max<uint64_t>(size, kFixed);
    unsigned char* block = static_cast<unsigned char*>(std::calloc(1, blockSize));
    if (block) std::memcpy(block, file.data(), size);
    // Wiped before the allocation result is looked at, so that both outcomes leave no copy behind
    // in the vector.
    LocalStorage_Wipe(file.data(), file.size());
    if (!block) return COSRET_HOST_MEMORY;
    MOHRecord* record = reinterpret_cast<MOHRecord*>(block);
    uint64_t contentSize = size;  // bytes of the record itself
    // The version word is plain in every file, so it can choose the path before anything is
    // deciphered. Other versions skip to the length check with contentSize equal to the file size.
    if (ret == COSRET_OK && record->version == MOHRECORD_VERSION) {
        std::vector<unsigned char> plain;
        if (size == sizeof(uint32_t)) {
            ret = COSRET_IN_DATA_INVALID;
        } else {
            // For a template of 512 bytes the file has 820 bytes: 4 plain and 816 enciphered.
            // Deciphering gives back 800, contentSize becomes 804, and 804 - 292 leaves exactly
            // the 512 bytes.
            ret = cipherBuffer(COSKEY_TEMPLATE_KEY, COSKEY_TEMPLATE_IV, block + sizeof(uint32_t),
                               size - sizeof(uint32_t), plain, false);
        }
        if (ret == COSRET_OK) {
            // Removing the padding makes the text shorter than the cipher bytes it came from, so
            // it fits over them in the block.
            std::memcpy(block + sizeof(uint32_t), plain.data(), plain.size());
            // The padding's room is cleared: nothing but the record stays in the block.
            std::memset(block + sizeof(uint32_t) + plain.size(), 0, blockSize - sizeof(uint32_t) - plain.size());
            contentSize = sizeof(uint32_t) + plain.size();
        }
        LocalStorage_Wipe(plain.data(), plain.size());
    }
    // The length field comes from the file: it must not point past what was read.
    if (ret == COSRET_OK && (contentSize < kFixed || MOHRecord_GetTemplateLength(record) > contentSize - kFixed))
        ret = COSRET_IN_DATA_INVALID;
    // `*out` is set only on success, so after an error the caller has no block to free.
    if (ret != COSRET_OK) {
        LocalStorage_Wipe(block, blockSize);
        std::free(block);
        return ret;
    }
    *out = record;
    return COSRET_OK;
}

COSRet LocalStorage_MOH::writeRecord(const char* path, const MOHRecord* record) {
    if (!path || !record) return COSRET_ARGUMENTBAD;
    uint64_t n = MOHRecord_GetTemplateLength(record);
    // Leaves room for the fixed part and for up to 16 bytes of padding, so the sizes computed
    // below cannot wrap.
    if (n > SIZE_MAX - kFixed - 16) return COSRET_ARGUMENTBAD;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
    // Only version 2 goes through the cipher; any other version is written as it stands and needs
    // no keys.
    if (record->version != MOHRECORD_VERSION) return replaceFile(path, bytes, kFixed + n);

    std::vector<unsigned char> cipher;
    // Starts behind the version word and runs over the template in one piece, which works because
    // the template lies directly behind the fixed part. The total is 288 + n bytes.
    COSRet ret = cipherBuffer(COSKEY_TEMPLATE_KEY, COSKEY_TEMPLATE_IV, bytes + sizeof(uint32_t), kEnciphered + n,
                              cipher, true);
    if (ret != COSRET_OK) return ret;
    std::vector<unsigned char> file(sizeof(uint32_t) + cipher.size());
    const uint32_t version = MOHRECORD_VERSION;
    // Stored byte by byte, so the word is little-endian in the file whatever the host's byte
    // order.
    file[0] = static_cast<unsigned char>(version);
    file[1] = static_cast<unsigned char>(version >> 8);
    file[2] = static_cast<unsigned char>(version >> 16);
    file[3] = static_cast<unsigned char>(version >> 24);
    std::memcpy(file.data() + sizeof(uint32_t), cipher.data(), cipher.size());
    return replaceFile(path, file.data(), file.size());
}

COSRet LocalStorage_MOH::readRecord(unsigned long index, MOHRecord** out) const {
    if (!out) return COSRET_ARGUMENTBAD;
    char path[LOCALSTORAGE_PATH_MAX];
    // Goes in as the capacity of `path` and comes back as the path length with its terminator.
    uint64_t length = sizeof(path);
    COSRet ret = getRecordFilePath(index, path, &length);
    if (ret != COSRET_OK) return ret;
    return readRecord(path, out);
}

COSRet LocalStorage_MOH::readRecord(const _COSAPI_FPRecord* record, MOHRecord** out) const {
    if (!record || !out) return COSRET_ARGUMENTBAD;
    char path[LOCALSTORAGE_PATH_MAX];
    uint64_t length = sizeof(path);
    COSRet ret = getRecordFilePath(record, path, &length);
    if (ret != COSRET_OK) return ret;
    return readRecord(path, out);
}

COSRet LocalStorage_MOH::writeRecord(unsigned long index, const MOHRecord* record) const {
    if (!record) return COSRET_ARGUMENTBAD;
    char path[LOCALSTORAGE_PATH_MAX];
    uint64_t length = sizeof(path);
    COSRet ret = getRecordFilePath(index, path, &length);
    if (ret != COSRET_OK) return ret;
    // Comes after getRecordFilePath, so no folder is made when the path or the folder check was
    // refused.
    mkdirs(m_dirPath.c_str());  // a failure shows in the write
    return writeRecord(path, record);
}

COSRet LocalStorage_MOH::writeRecord(const _COSAPI_FPRecord* record, const MOHRecord* source) const {
    if (!record || !source) return COSRET_ARGUMENTBAD;
    char path[LOCALSTORAGE_PATH_MAX];
    uint64_t length = sizeof(path);
    COSRet ret = getRecordFilePath(record, path, &length);
    if (ret != COSRET_OK) return ret;
    mkdirs(m_dirPath.c_str());
    return writeRecord(path, source);
}

COSRet LocalStorage_MOH::checkRecordFileName(const char* name) {
    if (!name) return COSRET_ARGUMENTBAD;
    // The loop leaves at the first character that is no digit, the terminator included, so a short
    // name is not read past its end. "0000042" fails at i = 7, and "000000421" passes the loop but
    // fails on name[8].
    for (int i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return COSRET_IN_DATA_INVALID;
    }
    return name[8] == '\0' ? COSRET_OK : COSRET_IN_DATA_INVALID;
}

COSRet LocalStorage_MOH::getRecordList(_COSAPI_FPRecord* array, uint64_t* count) const {
    if (!count) return COSRET_ARGUMENTBAD;
    COSRet trusted = checkDir();
    // FILE_NOT_FOUND is let through because a folder that cannot be opened counts as zero records
    // just below.
    if (trusted != COSRET_OK && trusted != COSRET_FILE_NOT_FOUND) return trusted;
    std::vector<std::string> names;
    if (!listNames(m_dirPath, names)) {
        *count = 0;
        return COSRET_OK;
    }
    if (!array) {
        *count = names.size();
        return COSRET_OK;
    }
    // Checked before any slot is touched, so a caller can enlarge the array and call again.
    if (*count < names.size()) {
        *count = names.size();
        return COSRET_BUFFER_TOO_SMALL;
    }
    uint64_t filled = 0;
    // The names arrive in whatever order readdir gives them; the sort after the loop puts the
    // slots in order.
    for (const std::string& name : names) {
        _COSAPI_FPRecord& slot = array[filled];
        // The slot's type is read before it is written, so the caller must set dataType in the
        // slots beforehand. Anything but COSAPI_FPDATA_DATA is turned into an index slot.
        if (slot.dataType != COSAPI_FPDATA_DATA) {
            slot.dataType = COSAPI_FPDATA_INDEX;
            // Base 10 is given outright because the names have leading zeros: with base 0,
            // "00000010" would be read as octal and give 8.
            slot.data.fingerIndex = std::strtoull(name.c_str(), nullptr, 10);
        } else {
            if (!slot.data.fingerData) return COSRET_ARGUMENTBAD;
            MOHRecord* record = nullptr;
            COSRet ret = readRecord((m_dirPath + name).c_str(), &record);
            if (ret != COSRET_OK) return ret;
            uint32_t descriptorLength = record->descriptorLength;
            // readRecord checks only the template length, so this field of the file is still
            // unchecked here. It is held against the 64-byte array first, then against the
            // caller's block.
            if (descriptorLength > sizeof(record->descriptor)) ret = COSRET_IN_DATA_INVALID;
            else if (descriptorLength > slot.dataLen) ret = COSRET_BUFFER_TOO_SMALL;
            if (ret == COSRET_OK) {
                std::memcpy(slot.data.fingerData, record->descriptor, descriptorLength);
                slot.dataLen = descriptorLength;
            }
            // Freed before the result is tested, so the error return does not leak the record.
            freeMOHRecord(record);
            if (ret != COSRET_OK) return ret;
        }
        ++filled;
    }
    *count = filled;
    // Ascending by the low 32 bits of the values: index order for index records
    // (eight digits never reach the sign bit).
    std::sort(array, array + filled, [](const _COSAPI_FPRecord& a, const _COSAPI_FPRecord& b) {
        return static_cast<uint32_t>(a.data.raw) < static_cast<uint32_t>(b.data.raw);
    });
    return COSRET_OK;
}

COSRet LocalStorage_MOH::removeRecord(const _COSAPI_FPRecord* record) const {
    if (!record || record->dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
    char path[LOCALSTORAGE_PATH_MAX];
    uint64_t length = sizeof(path);
    COSRet ret = getRecordFilePath(record, path, &length);
    if (ret != COSRET_OK) return ret;
    ret = removeFile(path);
    if (ret != COSRET_OK) return ret;
    uint64_t remaining = 0;
    // A null array makes getRecordList only count. Files whose names are not eight digits are not
    // counted. An error returned from here comes after the record file has been removed.
    ret = getRecordList(nullptr, &remaining);
    if (ret != COSRET_OK) return ret;
    if (remaining == 0) rmdirs(m_dirPath.c_str());  // a folder that stays is harmless
    return COSRET_OK;
}
