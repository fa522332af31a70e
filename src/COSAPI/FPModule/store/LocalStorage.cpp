/*
 * Reads, writes, enciphers and removes files, and looks after the folder of a store. The
 * constructor resolves that folder with getRealPath; checkDir judges whether it may be used, and
 * checkWritable creates it and tests keys and access. Writes by path end in replaceFile, which
 * renames a finished temporary file over the target, while the stream methods work directly on the
 * FILE they are given. All enciphering meets in cipherBuffer, which fetches key and IV by name for
 * each call and wipes them once the cipher has run. Two process-wide atomic flags are the only
 * state shared between objects here.
 */
#include "LocalStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CommLog.h"
#include "LocalStorageState.h"
#include "alg_enc.h"

// Shared by the whole process: the first missing key sets it, and later failures then stay out of
// the log while it is set.
std::atomic<bool> g_LocalStorage_KeyFailureLogged{false};

namespace {

// While true, replaceFile fails just before its rename.
std::atomic<bool> g_renameFault{false};

// Strictly less, so that the terminating zero fits as well; the strcpy in mkdirs relies on this.
bool pathFits(const char* path) { return std::strlen(path) < LOCALSTORAGE_PATH_MAX; }

// Reads exactly `length` bytes; false when the file ends early or the read fails.
bool readAll(int fd, unsigned char* out, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        // One read may deliver less than was asked for, so the loop goes on from done. A signal
        // only repeats the call, while 0 means the file ended early.
        ssize_t n = ::read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure; otherwise the loop could run forever.
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

COSRet LocalStorage::readWhole(const char* path, std::vector<unsigned char>& out) {
    // O_NOFOLLOW makes the open fail when the last component is a link, and that too is reported
    // as FILE_NOT_FOUND.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return COSRET_FILE_NOT_FOUND;
    struct stat st;
    // Asked of the open descriptor, so type and size belong to the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return COSRET_FILE_NOT_FOUND;
    }
    out.assign(static_cast<size_t>(st.st_size), 0);
    // A file that shrinks after fstat gives DATA_LEN_ERROR, with out already resized; bytes added
    // later are not read.
    bool ok = readAll(fd, out.data(), out.size());
    ::close(fd);
    return ok ? COSRET_OK : COSRET_DATA_LEN_ERROR;
}

namespace {

// Size of a stream from its start; rewinds it. False for streams without a size.
bool streamSize(FILE* stream, uint64_t* size) {
    // Streams that cannot seek, such as pipes, fail here.
    if (std::fseek(stream, 0, SEEK_END) != 0) return false;
    long end = std::ftell(stream);
    if (end < 0) return false;
    std::rewind(stream);
    *size = static_cast<uint64_t>(end);
    return true;
}

bool streamRead(FILE* stream, unsigned char* out, uint64_t length) {
    return length == 0 || std::fread(out, 1, length, stream) == length;
}

}  // namespace

void LocalStorage_Wipe(void* data, uint64_t length) {
    // explicit_bzero is used because a plain memset on a buffer that is about to die may be
    // optimised away.
    if (data && length) explicit_bzero(data, length);
}

void LocalStorage_SetRenameFault(bool fail) { g_renameFault = fail; }

LocalStorage::LocalStorage(const char* dir) {
    char resolved[LOCALSTORAGE_PATH_MAX] = {0};
    // If the path cannot be resolved, m_dirPath stays empty, and checkDir and checkWritable then
    // answer FILE_NOT_FOUND.
    if (getRealPath(dir, resolved, sizeof(resolved)) == COSRET_OK) m_dirPath = resolved;
}

LocalStorage::~LocalStorage() = default;

COSRet LocalStorage::checkDir() const {
    if (m_dirPath.empty()) return COSRET_FILE_NOT_FOUND;
    std::string folder = m_dirPath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Every folder on the way is looked at as it is named: a link anywhere (at the
    // store's root or at one of its subfolders) could point the store elsewhere.
    struct stat st = {};
    std::string part;
    const char* reason = nullptr;
    // Stops at each '/' and at the end of the path: "/a/b" is looked at as "/a" and then as
    // "/a/b". The first reason found ends the walk with part naming the folder at fault.
    for (size_t end = 1; end <= folder.size() && !reason; ++end) {
        if (end < folder.size() && folder[end] != '/') continue;
        part = folder.substr(0, end);
        // A folder that does not exist yet is accepted, since mkdirs can still create it; any
        // other lstat error is not.
        if (::lstat(part.c_str(), &st) != 0) return errno == ENOENT ? COSRET_OK : COSRET_FILE_NOT_FOUND;
        if (S_ISLNK(st.st_mode)) reason = "is a symbolic link";
        else if (!S_ISDIR(st.st_mode)) reason = "is no folder";
    }
    // After the loop st describes the store folder itself, so this judges the mode of the last
    // folder and not of those above it.
    if (!reason && COSCommon_OthersCanWrite(st, ::getegid())) reason = "is writable by others";
    if (!reason) return COSRET_OK;
    CommUtil_RecLog("tvstore", 1, __FILE__, __func__, __LINE__, "store folder %s: %s %s (mode %04o): refused",
                    folder.c_str(), part.c_str(), reason, static_cast<unsigned>(st.st_mode & 07777));
    return COSRET_PERMISSION_INVALID;
}

COSRet LocalStorage::getAbsolutePath(char* out, uint64_t capacity) {
    if (!out) return COSRET_ARGUMENTBAD;
    char link[LOCALSTORAGE_PATH_MAX] = {0};
    // readlink writes no terminating zero; the zeroed buffer and the byte held back supply it.
    ssize_t n = ::readlink("/proc/self/exe", link, sizeof(link) - 1);
    if (n <= 0) return COSRET_UNKOWN;
    // A link that fills the buffer may have been cut short.
    if (n >= static_cast<ssize_t>(sizeof(link) - 1)) return COSRET_BUFFER_TOO_SMALL;
    const char* slash = std::strrchr(link, '/');
    if (!slash) return COSRET_OK;
    uint64_t p = static_cast<uint64_t>(slash - link);
    // The folder is copied with its slash and a terminator: for "/opt/app/bin" p is 8, so 9
    // characters plus the zero need a capacity of 10.
    if (p + 2 > capacity) return COSRET_BUFFER_TOO_SMALL;
    std::memcpy(out, link, p + 1);
    out[p + 1] = '\0';
    return COSRET_OK;
}

COSRet LocalStorage::getRealPath(const char* path, char* out, uint64_t capacity) {
    if (!path || !out) return COSRET_ARGUMENTBAD;
    uint64_t length = std::strlen(path);
    // An absolute path is copied as it is; a relative one is appended to the executable's folder,
    // not to the working directory.
    if (path[0] == '/') {
        if (length + 1 > capacity) return COSRET_BUFFER_TOO_SMALL;
        std::memcpy(out, path, length + 1);
        return COSRET_OK;
    }
    COSRet ret = getAbsolutePath(out, capacity);
    if (ret != COSRET_OK) return ret;
    uint64_t have = std::strlen(out);
    // With "/opt/app/" (9) and "data" (4), 14 bytes are needed including the terminator.
    if (have + length + 1 > capacity) {
        // Never hand out the bare executable folder as if it were the result.
        out[0] = '\0';
        return COSRET_BUFFER_TOO_SMALL;
    }
    std::memcpy(out + have, path, length + 1);
    return COSRET_OK;
}

// Creates the missing folders from the top down. An empty path is accepted and creates nothing.
COSRet LocalStorage::mkdirs(const char* path) {
    if (!path) return COSRET_ARGUMENTBAD;
    if (!pathFits(path)) return COSRET_ARGUMENTBAD;
    if (path[0] == '\0') return COSRET_OK;
    char buffer[LOCALSTORAGE_PATH_MAX];
    std::strcpy(buffer, path);
    size_t length = std::strlen(buffer);
    // Cuts the path at end for the two system calls and then restores the character, so buffer is
    // whole again for the next step.
    auto ensure = [&](size_t end) {
        char saved = buffer[end];
        buffer[end] = '\0';
        bool ok = true;
        struct stat st;
        // Whatever already exists under the name passes, whether folder or not. EEXIST covers
        // another process creating it between the two calls. New folders are open to the owner
        // only.
        if (::lstat(buffer, &st) != 0) ok = ::mkdir(buffer, 0700) == 0 || errno == EEXIST;
        buffer[end] = saved;
        return ok;
    };
    // Starts at 1 so that a leading '/' is not taken as an empty name: "/a/b" ensures "/a" here
    // and "/a/b" after the loop.
    for (size_t i = 1; i < length; ++i) {
        if ((buffer[i] == '/' || buffer[i] == '\\') && !ensure(i)) return COSRET_FILE_NOT_FOUND;
    }
    return ensure(length) ? COSRET_OK : COSRET_FILE_NOT_FOUND;
}

namespace {

// Removes everything below the open folder `fd` (closed here). Works on the folder's
// descriptor only, so a link swapped in for a subfolder is never followed.
bool removeBelow(int fd) {
    // On success the stream owns fd, and closedir releases it; only the failure path closes fd
    // itself.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Following ".." would lead the removal out of the folder.
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW reports a link as a link, so it matches neither branch below and its
        // target is not touched.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISREG(st.st_mode)) {
            if (::unlinkat(fd, name, 0) != 0) {
                ok = false;
                break;
            }
        } else if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The order matters: a subfolder can be removed only once it is empty. The recursive
            // call closes sub in every case. The first failure ends the walk, with earlier entries
            // already gone.
            if (sub < 0 || !removeBelow(sub) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
        }
        // Links, devices, sockets: left where they are.
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

COSRet LocalStorage::rmdirs(const char* path) {
    if (!path) return COSRET_ARGUMENTBAD;
    if (!pathFits(path)) return COSRET_ARGUMENTBAD;
    // Without its trailing separators the last component is opened without following
    // a link (a trailing '/' would make the kernel follow it).
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // "///" has shrunk to "/" by now and is refused like the root itself.
    if (folder == "/" || folder.empty()) return COSRET_ARGUMENTBAD;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return COSRET_FILE_NOT_FOUND;
    if (!removeBelow(fd)) return COSRET_UNKOWN;
    // Entries that removeBelow leaves, such as links, keep the folder from being empty; rmdir then
    // fails and the answer is UNKOWN.
    return ::rmdir(folder.c_str()) == 0 ? COSRET_OK : COSRET_UNKOWN;
}

COSRet LocalStorage::fileExists(const char* path) {
    if (!path) return COSRET_ARGUMENTBAD;
    struct stat st;
    // lstat looks at the name itself, so a link whose target is gone still counts as existing.
    return ::lstat(path, &st) == 0 ? COSRET_OK : COSRET_FILE_NOT_FOUND;
}

COSRet LocalStorage::removeFile(const char* path) {
    if (!path) return COSRET_ARGUMENTBAD;
    struct stat st;
    // A file that is not there counts as removed, so the call can be repeated.
    if (::lstat(path, &st) != 0) return COSRET_OK;
    return ::unlink(path) == 0 ? COSRET_OK : COSRET_UNKOWN;
}

COSRet LocalStorage::readFile(const char* path, unsigned char* buffer, uint64_t* length) {
    if (!path || !length) return COSRET_ARGUMENTBAD;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return COSRET_FILE_NOT_FOUND;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return COSRET_FILE_NOT_FOUND;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    COSRet ret = COSRET_OK;
    // A null buffer only asks for the size. With a buffer, *length is its capacity on entry: 100
    // for a file of 40 bytes reads 40 and comes back as 40.
    if (!buffer || *length < size) {
        ret = buffer ? COSRET_BUFFER_TOO_SMALL : COSRET_OK;
    } else if (!readAll(fd, buffer, size)) {
        ret = COSRET_DATA_LEN_ERROR;
    }
    ::close(fd);
    // The size is reported in both length cases, so a caller can allocate and retry; after a
    // failed read *length is unchanged.
    if (ret == COSRET_OK || ret == COSRET_BUFFER_TOO_SMALL) *length = size;
    return ret;
}

COSRet LocalStorage::writeFile(const char* path, const unsigned char* data, uint64_t length) {
    // Stricter than replaceFile, which accepts null data with length 0 and then produces an empty
    // file.
    if (!path || !data) return COSRET_ARGUMENTBAD;
    return replaceFile(path, data, length);
}

COSRet LocalStorage::replaceFile(const char* path, const unsigned char* data, uint64_t length) {
    if (!path || (!data && length)) return COSRET_ARGUMENTBAD;
    if (!pathFits(path)) return COSRET_ARGUMENTBAD;
    const char* slash = std::strrchr(path, '/');
    // Keeps the slash. The temporary file must lie in the target's folder, because rename works
    // only within one file system: "/a/b" is written as "/a/.b." plus six generated characters.
    std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : std::string();
    const char* base = slash ? slash + 1 : path;
    if (*base == '\0') return COSRET_ARGUMENTBAD;  // names a folder
    // Hidden and without the stores' name patterns, so a left-over temporary file
    // (power loss between create and rename) is never listed as a record or a dump.
    std::string temp = folder + "." + base + ".XXXXXX";
    if (temp.size() >= LOCALSTORAGE_PATH_MAX) return COSRET_ARGUMENTBAD;
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);  // mode 0600
    if (fd < 0) return COSRET_FILE_NOT_FOUND;
    // The content has to reach the disk before the rename; otherwise a power loss could leave the
    // final name on an incomplete file.
    bool ok = writeAll(fd, data, length) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; its own error also counts as a
    // failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok && g_renameFault) ok = false;
    // rename swaps the name in one step, so a reader opening path finds the old file or the new
    // one, never a partial one. Until here the old file is untouched.
    if (ok) ok = ::rename(temp.c_str(), path) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return COSRET_DATA_WRITE_ERROR;
    }
    // Make the rename itself durable; the new content is in place either way.
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return COSRET_OK;
}

COSRet LocalStorage::readFileData(FILE* stream, unsigned char* buffer, uint64_t* length) {
    if (!stream || !length) return COSRET_ARGUMENTBAD;
    uint64_t size = 0;
    // Leaves the stream at its start, so the whole file is read wherever the stream stood before.
    if (!streamSize(stream, &size)) return COSRET_FILE_NOT_FOUND;
    if (buffer && *length < size) {
        *length = size;
        return COSRET_BUFFER_TOO_SMALL;
    }
    // A null buffer skips the read and only receives the size.
    if (buffer && !streamRead(stream, buffer, size)) return COSRET_DATA_LEN_ERROR;
    *length = size;
    return COSRET_OK;
}

// Writes at the stream's current position and does not truncate what lies behind it.
COSRet LocalStorage::writeFileData(FILE* stream, const unsigned char* data, uint64_t length) {
    if (!stream || !data) return COSRET_ARGUMENTBAD;
    if (length && std::fwrite(data, 1, length, stream) != length) return COSRET_DATA_WRITE_ERROR;
    // fwrite may only have filled the stream's buffer, so a full disk can show up first in this
    // flush.
    return std::fflush(stream) == 0 ? COSRET_OK : COSRET_DATA_WRITE_ERROR;
}

// Runs SM4 in CBC mode in either direction, with key and IV looked up by name. Output is replaced
// by the result, or left empty if the cipher fails; a missing key returns before output is
// touched.
COSRet LocalStorage::cipherBuffer(const char* keyName, const char* ivName, const unsigned char* input,
                                  uint64_t inputLength, std::vector<unsigned char>& output, bool encipher) {
    unsigned char key[16];
    unsigned char iv[16];
    if (COSCommon_GetKey(keyName, key, sizeof(key)) != COSRET_OK ||
        COSCommon_GetKey(ivName, iv, sizeof(iv)) != COSRET_OK) {
        LocalStorage_Wipe(key, sizeof(key));
        // Dumps are written without anyone looking at the result, so say once why
        // nothing reaches the disk.
        if (!g_LocalStorage_KeyFailureLogged.exchange(true))
            CommUtil_RecLog("tvstore", 1, __FILE__, __func__, __LINE__,
                            "host store keys %s/%s missing: nothing is written", keyName, ivName);
        return COSRET_KEY_NOT_FOUND;
    }
    // Leaves room for one 16-byte block beyond the input: 32 bytes get a buffer of 48, and the
    // resize at the end cuts it to the length the cipher reports.
    uint64_t outLength = inputLength + 16;
    output.assign(outLength, 0);
    CommUtilRet cr = CommUtil_sm4_cbc(key, iv, input, inputLength, output.data(), &outLength, 1, encipher ? 1 : 0);
    LocalStorage_Wipe(key, sizeof(key));
    LocalStorage_Wipe(iv, sizeof(iv));
    if (cr != COMMUTIL_OK) {
        // A failed run may have left part of the plain text in the buffer, so it is wiped before
        // it is dropped.
        LocalStorage_Wipe(output.data(), output.size());
        output.clear();
        return COSCommon_CommUtilRetConvert(cr);
    }
    output.resize(outLength);
    return COSRET_OK;
}

COSRet LocalStorage::readEncFile(FILE* stream, unsigned char* buffer, uint64_t* length) {
    if (!stream || !length) return COSRET_ARGUMENTBAD;
    uint64_t size = 0;
    if (!streamSize(stream, &size)) return COSRET_FILE_NOT_FOUND;
    std::vector<unsigned char> cipher(size);
    if (!streamRead(stream, cipher.data(), size)) return COSRET_DATA_LEN_ERROR;
    std::vector<unsigned char> plain;
    // The plain length is known only after deciphering, so even a call with a null buffer reads
    // and deciphers the whole file.
    COSRet ret = cipherBuffer(COSKEY_FILE_KEY, COSKEY_FILE_IV, cipher.data(), size, plain, false);
    if (ret != COSRET_OK) return ret;
    if (buffer && *length < plain.size()) {
        // Here *length keeps the caller's capacity and does not receive the needed size; a null
        // buffer asks for that.
        ret = COSRET_BUFFER_TOO_SMALL;
    } else {
        if (buffer && !plain.empty()) std::memcpy(buffer, plain.data(), plain.size());
        *length = plain.size();
    }
    // Reached by the too-small case as well, so the plain text is wiped on both ways out.
    LocalStorage_Wipe(plain.data(), plain.size());
    return ret;
}

COSRet LocalStorage::writeEncFile(FILE* stream, const unsigned char* data, uint64_t length) {
    if (!stream || !data || length == 0) return COSRET_ARGUMENTBAD;
    std::vector<unsigned char> cipher;
    // Enciphers everything before the first byte is written, so a missing key leaves the stream as
    // it was.
    COSRet ret = cipherBuffer(COSKEY_FILE_KEY, COSKEY_FILE_IV, data, length, cipher, true);
    if (ret != COSRET_OK) return ret;
    return writeFileData(stream, cipher.data(), cipher.size());
}

namespace {

// The target of the file cipher operations; a target that cannot be created is an argument fault.
COSRet replaceTarget(const char* target, const std::vector<unsigned char>& output) {
    COSRet ret = LocalStorage::replaceFile(target, output.data(), output.size());
    return ret == COSRET_FILE_NOT_FOUND ? COSRET_ARGUMENTBAD : ret;
}

}  // namespace

COSRet LocalStorage::encryptFile(const char* source, const char* target) {
    if (!source || !target) return COSRET_ARGUMENTBAD;
    std::vector<unsigned char> plain;
    // Any failure to read the source, including a link in its place, is reported as a bad
    // argument.
    if (readWhole(source, plain) != COSRET_OK) return COSRET_ARGUMENTBAD;
    if (plain.empty()) return COSRET_ARGUMENTBAD;  // the cipher takes no empty input
    std::vector<unsigned char> cipher;
    COSRet ret = cipherBuffer(COSKEY_FILE_KEY, COSKEY_FILE_IV, plain.data(), plain.size(), cipher, true);
    // Wiped before ret is tested, so the failure path does not leave the plain text in memory.
    LocalStorage_Wipe(plain.data(), plain.size());
    if (ret != COSRET_OK) return ret;
    return replaceTarget(target, cipher);
}

COSRet LocalStorage::decryptFile(const char* source, const char* target) {
    if (!source || !target) return COSRET_ARGUMENTBAD;
    std::vector<unsigned char> cipher;
    if (readWhole(source, cipher) != COSRET_OK) return COSRET_ARGUMENTBAD;
    if (cipher.empty()) return COSRET_ARGUMENTBAD;
    std::vector<unsigned char> plain;
    COSRet ret =
        cipherBuffer(COSKEY_FILE_DECRYPT_KEY, COSKEY_FILE_DECRYPT_IV, cipher.data(), cipher.size(), plain, false);
    if (ret != COSRET_OK) return ret;
    // The wipe must wait until the target is written, and ret is returned only after it, so a
    // failed write wipes too.
    ret = replaceTarget(target, plain);
    LocalStorage_Wipe(plain.data(), plain.size());
    return ret;
}

// Tells beforehand whether an enciphered write could succeed: both keys must be found and the
// folder must be usable. It is not a pure query, since it creates the folder if missing.
COSRet LocalStorage::checkWritable(const char* keyName, const char* ivName) const {
    unsigned char key[16];
    unsigned char iv[16];
    // The keys are fetched only to see that they exist and are wiped straight away, found or not.
    const bool keys = COSCommon_GetKey(keyName, key, sizeof(key)) == COSRET_OK &&
                      COSCommon_GetKey(ivName, iv, sizeof(iv)) == COSRET_OK;
    LocalStorage_Wipe(key, sizeof(key));
    LocalStorage_Wipe(iv, sizeof(iv));
    if (!keys) return COSRET_KEY_NOT_FOUND;
    if (m_dirPath.empty() || mkdirs(m_dirPath.c_str()) != COSRET_OK) return COSRET_FILE_NOT_FOUND;
    struct stat st;
    // mkdirs also passes when something other than a folder has the name, hence the type test.
    // Creating a file in a folder needs both write and search permission.
    if (stat(m_dirPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(m_dirPath.c_str(), W_OK | X_OK) != 0)
        return COSRET_FILE_NOT_FOUND;
    return COSRET_OK;
}
