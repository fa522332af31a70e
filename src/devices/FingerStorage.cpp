/*
 * Keeps fingerprint records on disk, one fixed-size image per numbered file in a folder per
 * device, and brings those files into line with the records a device reports. New and changed
 * records are first written to a temporary file in the same folder and then moved into place under
 * their number. Reconciliation reads a folder, matches the images against the device's list,
 * deletes the ones without a match and returns the rest, either as device records or as stored
 * images. Only the root folder is remembered between calls; the file numbers are listed afresh for
 * each operation.
 */
#include "FingerStorage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "COSAPI_Biometric.h"
#include "COSCommon.h"
#include "DeviceLog.h"
#include "FingerDeviceLib.h"
#include "tv_paths.h"

namespace {

// Paths were built in 4096-byte buffers; a longer device folder was never supported.
constexpr size_t kPathLimit = 4096;
// Record numbers are written with "%zd": at most 19 digits.
constexpr size_t kMaxNumberDigits = 19;
// How often storeFinger picks another number when a concurrent writer took its pick.
constexpr int kStoreAttempts = 16;

std::string& rootDir() {
    static std::string root = TV_FINGER_STORE_DIR;
    return root;
}

// Works byte by byte, so neither the host's byte order nor the alignment of p matters: 04 00 00 00
// reads as 4 everywhere.
uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A record file's name: digits only, without leading zeros (so that every number has
// exactly one file name), and small enough for 64 bits.
bool recordNumber(const char* name, uint64_t* number) {
    const size_t length = std::strlen(name);
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the sum below cannot overflow and needs no check of its own.
    if (length == 0 || length > kMaxNumberDigits) return false;
    if (length > 1 && name[0] == '0') return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    *number = value;
    return true;
}

// The device folder below the store root, ending in a slash. The name must stay one
// path component, so that no caller can reach outside the store.
COSRet devicePath(const char* folder, std::string* path) {
    if (!folder) return COSRET_ARGUMENTBAD;
    if (folder[0] == '\0' || std::strcmp(folder, ".") == 0 || std::strcmp(folder, "..") == 0 ||
        std::strchr(folder, '/')) {
        return COSRET_ARGUMENTBAD;
    }
    std::string result = rootDir();
    // A root with or without a trailing slash gives the same path. The slash added at the end is
    // needed too: numberPath appends the number directly, and writeTemp takes everything up to the
    // last slash as the folder.
    if (result.empty() || result.back() != '/') result += '/';
    result += folder;
    result += '/';
    // Room for a record number and the terminating zero as before.
    if (result.size() + kMaxNumberDigits + 1 >= kPathLimit) return COSRET_ARGUMENTBAD;
    *path = result;
    return COSRET_OK;
}

// The record numbers of a folder, in folder order; false when it cannot be opened.
bool listRecordNumbers(const std::string& dir, std::vector<uint64_t>* numbers) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (const dirent* entry = readdir(d)) {
        uint64_t n = 0;
        // Other names are passed over, which covers ".", ".." and the dotted temporary files of
        // writeTemp. readdir promises no order, so callers that need ascending numbers sort the
        // result.
        if (recordNumber(entry->d_name, &n)) numbers->push_back(n);
    }
    closedir(d);
    return true;
}

std::string numberPath(const std::string& dir, uint64_t number) { return dir + std::to_string(number); }

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the record to a temporary file beside path (its name begins with a dot, so
// no operation takes it for a record file). "FILE_NOT_FOUND" when it cannot be
// created, "DATA_WRITE_ERROR" when the write stops short.
COSRet writeTemp(const std::string& path, const _tv_store_data* record, std::string* temp) {
    const size_t slash = path.rfind('/');
    // The temporary file must lie in the target's own folder, since neither a rename nor a hard
    // link can cross file systems. A path without a slash gives an empty folder, hence a file in
    // the current directory.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    *temp = folder + ".tvstore.XXXXXX";
    int fd = mkstemp(&(*temp)[0]);
    if (fd < 0) return COSRET_FILE_NOT_FOUND;
    (void)fchmod(fd, 0644);
    const bool written = writeAll(fd, record, sizeof(*record));
    // Closing can report a write error that write itself did not, so its result counts as much as
    // that of the data; in either case the unfinished file is removed.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        unlink(temp->c_str());
        return COSRET_DATA_WRITE_ERROR;
    }
    return COSRET_OK;
}

// Moves temp to path unless path exists. 0, EEXIST, or another errno.
int publishNoReplace(const std::string& temp, const std::string& path) {
    // Checking and moving are one step here, so two writers that chose the same number cannot
    // overwrite each other: the second gets EEXIST. Testing for the file first and renaming
    // afterwards would leave a gap between the two.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (link(temp.c_str(), path.c_str()) != 0) return errno;
    unlink(temp.c_str());
    return 0;
}

// Compares type and content only; name, serial number and device word take no part, so a caller
// that cares about them must look at them in its check callback. For an index the stored length
// must be 4 and the big-endian value must equal the device's: data 00 00 00 07 matches fingerIndex
// 7. A type other than index or data does not match.
bool sameStored(const _tv_store_data* image, const _COSAPI_FPRecord* record) {
    if (image->dataType != record->dataType) return false;
    const uint32_t length = getLe32(image->dataLen);
    if (record->dataType == COSAPI_FPDATA_INDEX) {
        return length == 4 && static_cast<uint64_t>(getBe32(image->data)) == record->data.fingerIndex;
    }
    if (record->dataType == COSAPI_FPDATA_DATA) {
        if (length > TV_STORE_DATA_SIZE || record->dataLen != length) return false;
        if (length == 0) return true;
        return record->data.fingerData && std::memcmp(image->data, record->data.fingerData, length) == 0;
    }
    return false;
}

bool nameEquals(const _tv_store_data* image, const char* name) {
    // strnlen first makes sure that a terminating zero lies within the field; without that, strcmp
    // could run past the end of the name in a damaged file's image.
    return strnlen(image->name, TV_STORE_NAME_SIZE) < TV_STORE_NAME_SIZE && std::strcmp(image->name, name) == 0;
}

// Removes one folder entry below an open folder without following links. Returns 0
// or "UNKOWN"; entries of other kinds are left (and the caller's folder then stays).
COSRet removeTree(int parentFd, const char* name, const std::string& shownPath);

// Owns dirFd from the call on: fdopendir hands it to the directory stream, which closedir closes,
// and after a failed fdopendir it is closed directly. Callers must not close it again. The work
// stops at the first entry that cannot be removed, and the entries after it stay.
COSRet removeContents(int dirFd, const std::string& shownPath) {
    DIR* d = fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return COSRET_FILE_NOT_FOUND;
    }
    COSRet ret = COSRET_OK;
    // Collect first: removing while reading may skip entries.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
        ret = removeTree(dirfd(d), name.c_str(), shownPath + name);
        if (ret != COSRET_OK) break;
    }
    closedir(d);
    return ret;
}

COSRet removeTree(int parentFd, const char* name, const std::string& shownPath) {
    struct stat st;
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return COSRET_UNKOWN;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        // A link is removed as a link: whatever it points at stays untouched.
        return unlinkat(parentFd, name, 0) == 0 ? COSRET_OK : COSRET_UNKOWN;
    }
    if (!S_ISDIR(st.st_mode)) return COSRET_OK;
    // O_NOFOLLOW: should the folder have been swapped for a link since fstatat, the
    // open fails instead of walking the link's target.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return COSRET_UNKOWN;
    COSRet ret = removeContents(fd, shownPath + "/");
    if (ret == COSRET_FILE_NOT_FOUND) ret = COSRET_UNKOWN;
    if (ret != COSRET_OK) return ret;
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? COSRET_OK : COSRET_UNKOWN;
}

std::unique_ptr<_tv_store_data> newImage() { return std::unique_ptr<_tv_store_data>(new (std::nothrow) _tv_store_data); }

}  // namespace

// ---------------------------------------------------------------- free index

namespace {
// Walks the list once; it must be ascending and without duplicates. Values below start are
// skipped, then the candidate rises as long as the next value equals it. With start 1 and the list
// 0, 1, 2, 4 it skips 0, moves past 1 and 2 to candidate 3, meets 4 and gives 3. An empty list
// gives start itself.
template <class ValueOf>
COSRet findFree(uint64_t start, uint64_t count, uint64_t* freeIndex, ValueOf valueOf) {
    uint64_t candidate = start;
    uint64_t i = 0;
    while (i < count && valueOf(i) < candidate) ++i;
    while (i < count && valueOf(i) == candidate) {
        ++candidate;
        ++i;
    }
    *freeIndex = candidate;
    return COSRET_OK;
}
}  // namespace

COSRet FingerStorage::findFreeIndex(uint64_t start, const _COSAPI_FPRecord* list, uint64_t count,
                                    uint64_t* freeIndex) {
    if (!freeIndex || (!list && count != 0)) return COSRET_ARGUMENTBAD;
    // Only the value is read, whatever the record's type.
    return findFree(start, count, freeIndex, [list](uint64_t i) { return list[i].data.raw; });
}

COSRet FingerStorage::findFreeIndex(uint64_t start, const uint64_t* list, uint64_t count, uint64_t* freeIndex) {
    if (!freeIndex || (!list && count != 0)) return COSRET_ARGUMENTBAD;
    return findFree(start, count, freeIndex, [list](uint64_t i) { return list[i]; });
}

// ---------------------------------------------------------------- record images

COSRet FingerStorage::fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* name,
                                         const _COSAPI_FPRecord* record, _tv_store_data* out) {
    return TVBIO_LOGGED([&]() -> COSRet {
        // The argument, length and range checks come before the first write to out, so those
        // errors leave the caller's buffer unchanged. An unsupported data type is noticed only in
        // the switch, when out already holds a partly filled image.
        if (!info || !name || !record || !out) return COSRET_ARGUMENTBAD;
        if (record->dataType == COSAPI_FPDATA_DATA &&
            (record->dataLen == 0 || record->dataLen > TV_STORE_DATA_SIZE)) {
            return COSRET_DATA_LEN_ERROR;
        }
        if (record->dataType == COSAPI_FPDATA_DATA && !record->data.fingerData) return COSRET_ARGUMENTBAD;
        // A longer name or a wider index could not be stored whole: refuse instead of cutting.
        if (std::strlen(name) >= TV_STORE_NAME_SIZE) return COSRET_IN_DATA_INVALID;
        if (record->dataType == COSAPI_FPDATA_INDEX && record->data.fingerIndex > UINT32_MAX) {
            return COSRET_IN_DATA_INVALID;
        }

        // deleteFingers compares images with memcmp over their full size, so leftover bytes behind
        // the name or the data would make two equal records differ. The clearing also supplies the
        // zero that ends the name.
        std::memset(out, 0, sizeof(*out));
        putLe32(out->devWord, info->ulDevWord);
        std::memcpy(out->serialNumber, info->pbSerialNumber, sizeof(out->serialNumber));
        std::memcpy(out->name, name, std::strlen(name));
        out->dataType = static_cast<uint8_t>(record->dataType);
        switch (record->dataType) {
            case COSAPI_FPDATA_DATA:
                putLe32(out->dataLen, static_cast<uint32_t>(record->dataLen));
                std::memcpy(out->data, record->data.fingerData, record->dataLen);
                return COSRET_OK;
            case COSAPI_FPDATA_INDEX:
                putLe32(out->dataLen, 4);
                // The index is stored big-endian although its length is little-endian: index 258
                // gives dataLen 04 00 00 00 and data 00 00 01 02. sameStored reads them the same
                // way, so both places must change together.
                putBe32(out->data, static_cast<uint32_t>(record->data.fingerIndex));
                return COSRET_OK;
            default: return COSRET_NOT_SUPPORTED;
        }
    });
}

COSRet FingerStorage::isSameRecord(const _tv_store_data* image, const _COSAPI_FPRecord* record,
                                   FingerStorageCheck check, void* context) {
    if (!image || !record || !check) return COSRET_ARGUMENTBAD;
    // The callback decides first: a non-zero answer is returned unchanged and the contents are not
    // compared.
    uint32_t answer = check(image, context);
    if (answer != 0) return answer;
    return sameStored(image, record) ? COSRET_OK : COSRET_IN_DATA_INVALID;
}

// ---------------------------------------------------------------- files

COSRet FingerStorage::read_file(const char* path, _tv_store_data* record) {
    if (!path || !record) return COSRET_ARGUMENTBAD;
    // Because the record starts as zeros, a file shorter than the record still succeeds, with
    // zeros in the rest; of a longer file only the first sizeof(*record) bytes are read.
    std::memset(record, 0, sizeof(*record));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return COSRET_FILE_NOT_FOUND;
    auto* p = reinterpret_cast<uint8_t*>(record);
    size_t have = 0;
    COSRet ret = COSRET_OK;
    while (have < sizeof(*record)) {
        ssize_t n = ::read(fd, p + have, sizeof(*record) - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ret = COSRET_UNKOWN;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    return ret;
}

COSRet FingerStorage::write_file(const char* path, const _tv_store_data* record) {
    if (!path || !record) return COSRET_ARGUMENTBAD;
    std::string temp;
    COSRet ret = writeTemp(path, record, &temp);
    if (ret != COSRET_OK) return ret;
    // rename replaces an existing file in one step, so a reader that opens path gets either the
    // old record or the new one, not a half-written mixture. publishNoReplace is the counterpart
    // for names that must still be free.
    if (std::rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return COSRET_FILE_NOT_FOUND;
    }
    return COSRET_OK;
}

COSRet FingerStorage::validateRecordFileName(const char* name) {
    if (!name) return COSRET_ARGUMENTBAD;
    uint64_t number = 0;
    return recordNumber(name, &number) ? COSRET_OK : COSRET_IN_DATA_INVALID;
}

// ---------------------------------------------------------------- folders

COSRet FingerStorage::mkdirs(const char* path) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!path) return COSRET_ARGUMENTBAD;
        const std::string full = path;
        if (full.empty()) return COSRET_OK;
        auto makeOne = [](const std::string& prefix) -> COSRet {
            struct stat st;
            if (stat(prefix.c_str(), &st) == 0) return COSRET_OK;
            TVBIO_LOG("mkdir %s", prefix.c_str());
            if (mkdir(prefix.c_str(), 0755) == 0) return COSRET_OK;
            // Someone else may have made it meanwhile.
            if (errno == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return COSRET_OK;
            return COSRET_FILE_NOT_FOUND;
        };
        // Starts at position 1 so that the leading slash of an absolute path does not give an
        // empty prefix. For /a/b/ the loop makes /a and then /a/b, and the final makeOne finds
        // /a/b/ already there.
        for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
            COSRet ret = makeOne(full.substr(0, slash));
            if (ret != COSRET_OK) return ret;
        }
        return makeOne(full);
    });
}

COSRet FingerStorage::rmdir(const char* path) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!path) return COSRET_ARGUMENTBAD;
        std::string folder = path;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder.empty()) return COSRET_ARGUMENTBAD;
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return COSRET_FILE_NOT_FOUND;
        COSRet ret = removeContents(fd, folder + "/");
        if (ret == COSRET_FILE_NOT_FOUND) return ret;
        if (ret != COSRET_OK) return COSRET_UNKOWN;
        return ::rmdir(folder.c_str()) == 0 ? COSRET_OK : COSRET_UNKOWN;
    });
}

COSRet FingerStorage::deleteAllFingers() {
    // This is the class's own rmdir, not the system call: it removes the contents and then the
    // root folder itself. storeFinger makes the root again through mkdirs.
    return TVBIO_LOGGED([&]() -> COSRet { return rmdir(rootDir().c_str()); });
}

// ---------------------------------------------------------------- the record files of a device

COSRet FingerStorage::storeFinger(const char* folder, const _tv_store_data* record) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!record) return COSRET_ARGUMENTBAD;
        std::string dir;
        COSRet ret = devicePath(folder, &dir);
        if (ret != COSRET_OK) return ret;
        ret = mkdirs(dir.c_str());
        if (ret != COSRET_OK) return ret;

        std::vector<uint64_t> numbers;
        if (!listRecordNumbers(dir, &numbers)) return COSRET_FILE_NOT_FOUND;
        std::sort(numbers.begin(), numbers.end());

        std::string temp;
        // The record is written once, before a number is chosen, and each attempt tries to move
        // this same file. When no attempt succeeds, the unlink after the loop removes it.
        ret = writeTemp(dir, record, &temp);
        if (ret != COSRET_OK) return ret;
        for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
            // The smallest number without a file.
            uint64_t k = 0;
            // Relies on the ascending order. With files 0, 1 and 3, k rises to 2 and the 3 ends
            // the search. If another writer has just taken 2, it is inserted in its sorted place
            // and the next attempt gives 4.
            for (uint64_t n : numbers) {
                if (n == k) ++k;
                else if (n > k) break;
            }
            const std::string path = numberPath(dir, k);
            TVBIO_LOG("store record in file: %s", path.c_str());
            int err = publishNoReplace(temp, path);
            if (err == 0) return COSRET_OK;
            if (err != EEXIST) break;
            // Another writer took that number meanwhile: take the next free one.
            numbers.insert(std::upper_bound(numbers.begin(), numbers.end(), k), k);
        }
        unlink(temp.c_str());
        return COSRET_FILE_NOT_FOUND;
    });
}

COSRet FingerStorage::readFingers(const char* folder, _tv_store_data* records, uint64_t* count) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!count) return COSRET_ARGUMENTBAD;
        std::string dir;
        COSRet ret = devicePath(folder, &dir);
        if (ret != COSRET_OK) return ret;
        std::vector<uint64_t> numbers;
        // A folder that cannot be opened counts as a device without records, not as an error;
        // deleteFingers and renameFinger answer "FILE_NOT_FOUND" in the same case.
        if (!listRecordNumbers(dir, &numbers)) {
            *count = 0;
            return COSRET_OK;
        }
        // The caller can learn the needed size in two ways: with a null records pointer, which
        // gives OK, or with a *count that is too small, which gives "BUFFER_TOO_SMALL". Both set
        // *count and read no record file.
        if (!records) {
            *count = numbers.size();
            return COSRET_OK;
        }
        if (*count < numbers.size()) {
            *count = numbers.size();
            return COSRET_BUFFER_TOO_SMALL;
        }
        std::sort(numbers.begin(), numbers.end());
        for (size_t i = 0; i < numbers.size(); ++i) {
            ret = read_file(numberPath(dir, numbers[i]).c_str(), &records[i]);
            if (ret == COSRET_FILE_NOT_FOUND) {
                // Removed meanwhile: the caller sees an empty folder and may ask again.
                *count = 0;
                return COSRET_OK;
            }
            if (ret != COSRET_OK) return ret;
        }
        *count = numbers.size();
        return COSRET_OK;
    });
}

COSRet FingerStorage::deleteFingers(const char* folder, const _tv_store_data* records, uint64_t n) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!records || n == 0) return COSRET_ARGUMENTBAD;
        std::string dir;
        COSRet ret = devicePath(folder, &dir);
        if (ret != COSRET_OK) return ret;
        std::vector<uint64_t> numbers;
        if (!listRecordNumbers(dir, &numbers)) return COSRET_FILE_NOT_FOUND;
        auto image = newImage();
        if (!image) return COSRET_HOST_MEMORY;
        for (uint64_t number : numbers) {
            const std::string path = numberPath(dir, number);
            ret = read_file(path.c_str(), image.get());
            if (ret != COSRET_OK) return ret;
            for (uint64_t i = 0; i < n; ++i) {
                // The whole image must match, name and serial number included. The outer loop goes
                // on after a deletion, so several files with the same content are all removed; the
                // break only ends the comparisons for a file that is gone. A given record without
                // a matching file is not an error.
                if (std::memcmp(image.get(), &records[i], sizeof(*image)) != 0) continue;
                TVBIO_LOG("deleting %s", path.c_str());
                if (unlink(path.c_str()) != 0) return COSRET_UNKOWN;
                break;
            }
        }
        return COSRET_OK;
    });
}

COSRet FingerStorage::renameFinger(const char* folder, const char* oldName, const char* newName) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!oldName || !newName || oldName[0] == '\0' || newName[0] == '\0') return COSRET_ARGUMENTBAD;
        std::string dir;
        COSRet ret = devicePath(folder, &dir);
        if (ret != COSRET_OK) return ret;
        std::vector<uint64_t> numbers;
        if (!listRecordNumbers(dir, &numbers)) return COSRET_FILE_NOT_FOUND;
        auto image = newImage();
        if (!image) return COSRET_HOST_MEMORY;
        for (uint64_t number : numbers) {
            const std::string path = numberPath(dir, number);
            ret = read_file(path.c_str(), image.get());
            if (ret != COSRET_OK) return ret;
            // Only the first match in folder order is renamed, since the method returns after
            // writing it. Without a match the result is OK and no file changes.
            if (!nameEquals(image.get(), oldName)) continue;
            TVBIO_LOG("rename %s to %s", oldName, newName);
            // Clearing the field removes the tail of a longer old name, which would otherwise
            // upset full-size image comparisons. Copying at most TV_STORE_NAME_SIZE - 1 bytes
            // keeps the last byte zero, as nameEquals requires.
            std::memset(image->name, 0, sizeof(image->name));
            std::memcpy(image->name, newName, strnlen(newName, TV_STORE_NAME_SIZE - 1));
            return write_file(path.c_str(), image.get());
        }
        return COSRET_OK;
    });
}

COSRet FingerStorage::reorderFinger(const char* folder) {
    return TVBIO_LOGGED([&]() -> COSRet {
        std::string dir;
        COSRet ret = devicePath(folder, &dir);
        if (ret != COSRET_OK) return ret;
        std::vector<uint64_t> numbers;
        if (!listRecordNumbers(dir, &numbers) || numbers.empty()) return COSRET_OK;
        std::sort(numbers.begin(), numbers.end());
        // Numbers are distinct and ascending, so position k's target name is always
        // free: every smaller number has already moved below k.
        for (uint64_t k = 0; k < numbers.size(); ++k) {
            // Files 0, 2 and 5 become 0, 1 and 2: the first stays, 2 moves to 1, then 5 moves to
            // 2. The records keep their relative order.
            if (numbers[k] == k) continue;
            const std::string from = numberPath(dir, numbers[k]);
            const std::string to = numberPath(dir, k);
            TVBIO_LOG("rename file: %s to %s", from.c_str(), to.c_str());
            if (std::rename(from.c_str(), to.c_str()) != 0) {
                TVBIO_LOG("rename %s failed: %s", from.c_str(), std::strerror(errno));
            }
        }
        return COSRET_OK;
    });
}

// ---------------------------------------------------------------- reconciliation

namespace {

// The stored records of a folder, or an error.
COSRet readAll(const char* folder, std::vector<_tv_store_data>* stored) {
    uint64_t count = 0;
    // This call asks for the number of records, the second one fills the buffer. Files may come or
    // go in between: if the second call returns fewer, the last resize cuts off the unused images;
    // if there are more, it fails with "BUFFER_TOO_SMALL", which goes back to the caller.
    COSRet ret = FingerStorage::readFingers(folder, nullptr, &count);
    if (ret != COSRET_OK) return ret;
    if (count == 0) return COSRET_OK;
    try {
        stored->resize(count);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    ret = FingerStorage::readFingers(folder, stored->data(), &count);
    if (ret != COSRET_OK) return ret;
    stored->resize(count);
    return COSRET_OK;
}

// Joins the two lists by position: getValidRecordsFromList takes the device side of a pair,
// getValidStoresFromList the stored side. The indices hold only while both lists keep their order,
// so reconcile must leave the images of deleted files in stored.
struct ValidPair {
    size_t stored;  // index into the stored records
    size_t device;  // index into the device records
};

// Removes the stale stored records and gives the valid ones with their device record.
COSRet reconcile(const char* folder, const _COSAPI_FPRecord* deviceRecords, uint64_t deviceCount,
                 FingerStorageCheck check, void* context, const char* name, std::vector<_tv_store_data>* stored,
                 std::vector<ValidPair>* valid) {
    COSRet ret = readAll(folder, stored);
    if (ret != COSRET_OK) return ret;
    for (size_t i = 0; i < stored->size(); ++i) {
        const _tv_store_data* image = &(*stored)[i];
        if (name && !nameEquals(image, name)) continue;
        // A record with another name, or one the callback turns down with a non-zero answer, is
        // neither returned nor deleted; the clean-up touches only records that pass both filters.
        if (check(image, context) != 0) continue;
        bool found = false;
        for (uint64_t j = 0; j < deviceCount; ++j) {
            if (sameStored(image, &deviceRecords[j])) {
                valid->push_back({i, static_cast<size_t>(j)});
                found = true;
                break;
            }
        }
        if (found) continue;
        TVBIO_LOG("delete records that not exists in device");
        // With an empty device list, each stored record that passed the filters ends up here and
        // loses its file. Such a list must therefore mean that the device really holds no records.
        ret = FingerStorage::deleteFingers(folder, image, 1);
        if (ret != COSRET_OK) return ret;
    }
    return COSRET_OK;
}

}  // namespace

COSRet FingerStorage::getValidRecordsFromList(const char* folder, const _COSAPI_FPRecord* deviceRecords,
                                              uint64_t deviceCount, _COSAPI_FPRecord* out, uint64_t* count,
                                              FingerStorageCheck check, void* context, const char* name) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!check || !count || (!deviceRecords && deviceCount != 0)) return COSRET_ARGUMENTBAD;
        std::vector<_tv_store_data> stored;
        std::vector<ValidPair> valid;
        COSRet ret = reconcile(folder, deviceRecords, deviceCount, check, context, name, &stored, &valid);
        if (ret != COSRET_OK) return ret;
        // The reconciliation has already run at this point, so even a call that only asks for the
        // number may have deleted stale files.
        if (!out) {
            *count = valid.size();
            return COSRET_OK;
        }
        if (*count < valid.size()) {
            *count = valid.size();
            return COSRET_BUFFER_TOO_SMALL;
        }
        for (size_t k = 0; k < valid.size(); ++k) {
            ret = COSAPI_CopyFPRecord(&out[k], &deviceRecords[valid[k].device]);
            if (ret != COSRET_OK) {
                // Releases the copies made so far, so that the caller need not clean up a
                // half-filled list; *count keeps its old value on this path.
                for (size_t m = 0; m < k; ++m) COSAPI_FreeFPRecord(&out[m]);
                return ret;
            }
        }
        *count = valid.size();
        return COSRET_OK;
    });
}

COSRet FingerStorage::getValidStoresFromList(const char* folder, const _COSAPI_FPRecord* deviceRecords,
                                             uint64_t deviceCount, _tv_store_data* out, uint64_t* count,
                                             FingerStorageCheck check, void* context, const char* name) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!check || !count || (!deviceRecords && deviceCount != 0)) return COSRET_ARGUMENTBAD;
        std::vector<_tv_store_data> stored;
        std::vector<ValidPair> valid;
        COSRet ret = reconcile(folder, deviceRecords, deviceCount, check, context, name, &stored, &valid);
        if (ret != COSRET_OK) return ret;
        if (!out) {
            *count = valid.size();
            return COSRET_OK;
        }
        if (*count < valid.size()) {
            *count = valid.size();
            return COSRET_BUFFER_TOO_SMALL;
        }
        for (size_t k = 0; k < valid.size(); ++k) out[k] = stored[valid[k].stored];
        *count = valid.size();
        return COSRET_OK;
    });
}

namespace {

// Records the device reads at most for a reconciliation.
constexpr uint64_t kDeviceRecordsMax = 100;

// The device's records of one data type, released with the object.
struct DeviceRecords {
    _COSAPI_FPRecord* records = nullptr;
    uint64_t count = 0;
    // Releases the number of entries that were allocated, not count, because read overwrites count
    // with what the device reported. While records is null, the number passed is 0. The object
    // must not be copied, since both copies would release the same array.
    ~DeviceRecords() { COSAPI_DeleteFPRecord(records, records ? kDeviceRecordsMax : 0); }

    COSRet read(_COSAPIContext* device, uint32_t dataType) {
        COSRet ret = COSAPI_NewFPRecord(kDeviceRecordsMax, &records);
        if (ret != COSRET_OK) return ret;
        for (uint64_t i = 0; i < kDeviceRecordsMax; ++i) records[i].dataType = dataType;
        count = kDeviceRecordsMax;
        ret = FingerDeviceEnv::lib()->getFPList(device, nullptr, records, &count);
        TVBIO_LOG("COSAPI_GetFPList return %s, fpCount = %zd", COSCommon_GetCOSReturnString(ret),
                  static_cast<size_t>(ret == COSRET_OK ? count : 0));
        // After a failed call count is not a usable result, so it becomes 0. The min below keeps
        // later loops inside the array should the reported number exceed the 100 entries
        // allocated.
        if (ret != COSRET_OK) count = 0;
        count = std::min(count, kDeviceRecordsMax);
        return ret;
    }
};

}  // namespace

COSRet FingerStorage::getValidRecords(const char* folder, _COSAPIContext* device, uint32_t dataType,
                                      _COSAPI_FPRecord* out, uint64_t* count, FingerStorageCheck check, void* context,
                                      const char* name) {
    if (!check || !count) return COSRET_ARGUMENTBAD;
    DeviceRecords held;
    COSRet ret = held.read(device, dataType);
    // Returning here keeps a failed device read from looking like an empty device, which would
    // make the reconciliation delete stored files. held stays alive until the call below has
    // finished with its records.
    if (ret != COSRET_OK) return ret;
    return getValidRecordsFromList(folder, held.records, held.count, out, count, check, context, name);
}

COSRet FingerStorage::getValidStores(const char* folder, _COSAPIContext* device, uint32_t dataType,
                                     _tv_store_data* out, uint64_t* count, FingerStorageCheck check, void* context,
                                     const char* name) {
    if (!check || !count) return COSRET_ARGUMENTBAD;
    DeviceRecords held;
    COSRet ret = held.read(device, dataType);
    if (ret != COSRET_OK) return ret;
    return getValidStoresFromList(folder, held.records, held.count, out, count, check, context, name);
}

// The pointer belongs to the root string and may become invalid once setRootDirForTest assigns
// another root, so copy the text if it is to be kept.
const char* FingerStorage::getRootDir() { return rootDir().c_str(); }

void FingerStorage::setRootDirForTest(const char* root) { rootDir() = root ? root : TV_FINGER_STORE_DIR; }
