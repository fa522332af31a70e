/*
 * Reads the installation's keys from a JSON file on first demand and hands out copies by name. A
 * request takes the lock, loads the file if that has not yet succeeded, and looks the name up in
 * the map in memory. Loading opens the file, checks owner, mode and size on the open descriptor,
 * reads the text and has it parsed into that map. Changing the path throws the map away, so the
 * next request loads again.
 */
#include "COSKeyFile.h"

#include <cjson/cJSON.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CommLog.h"
#include "tv_paths.h"

namespace {

// Guards the path, the loaded flag, the map and the last logged problem. It is not recursive, so
// loadKeys relies on its caller's lock and must not take it again.
std::mutex g_keyMutex;
std::string g_keyPath = TV_KEY_FILE;
bool g_loaded = false;
std::map<std::string, std::vector<unsigned char>> g_keys;

// Turns two digits into one byte, high digit first: "1f" gives 1 * 16 + 15 = 31. After a bad digit
// `out` still holds the bytes decoded before it, so a caller must use it only when the result is
// true.
bool decodeHex(const char* text, std::vector<unsigned char>& out) {
    size_t n = std::strlen(text);
    if (n == 0 || (n & 1)) return false;
    out.clear();
    out.reserve(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = text[i + k];
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// The last refusal logged: a file that stays broken is reported once, not at every
// use; a change of the file's state is reported again.
std::string g_lastProblem;

// Compares and stores g_lastProblem, so it may run only with g_keyMutex held. The text is
// formatted first because the comparison is made on the finished message, cut to 511 characters.
#define KEYFILE_LOG(format, ...)                                                                       \
    do {                                                                                               \
        char problem_[512];                                                                            \
        std::snprintf(problem_, sizeof(problem_), format, __VA_ARGS__);                                \
        if (g_lastProblem != problem_) {                                                               \
            g_lastProblem = problem_;                                                                  \
            CommUtil_RecLog("COSAPI", 1, __FILE__, __func__, __LINE__, "%s", problem_);               \
        }                                                                                              \
    } while (0)

// Largest key file read; the real one is a few hundred bytes.
constexpr off_t kMaxKeyFileSize = 64 * 1024;

}  // namespace

// Mode 0664 with group 100 gives false when `ownGroup` is 100 and true when it is 1000; mode 0666
// gives true whatever the group.
bool COSCommon_OthersCanWrite(const struct stat& st, gid_t ownGroup) {
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && st.st_gid != 0 && st.st_gid != ownGroup;
}

bool COSCommon_KeyFileTrusted(const struct stat& st, uid_t self, gid_t ownGroup, std::string& reason) {
    if (st.st_uid != self && st.st_uid != 0) {
        reason = "owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(self);
        return false;
    }
    if (COSCommon_OthersCanWrite(st, ownGroup)) {
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type,
        // so at most four octal digits are printed.
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        reason = std::string("writable by others (mode ") + mode + ")";
        return false;
    }
    return true;
}

namespace {

// Called with g_keyMutex held. OK, or why the file gives no keys: FILE_NOT_FOUND
// (cannot be opened or read), PERMISSION_INVALID (owner or mode not trusted),
// IN_DATA_INVALID (empty, too large, or not a JSON object). Each failure is logged
// with the file's path and the reason; no key value is ever logged.
COSRet loadKeys() {
    if (g_loaded) return COSRET_OK;
    const char* path = g_keyPath.c_str();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        KEYFILE_LOG("key file %s cannot be opened: %s", path, std::strerror(errno));
        return COSRET_FILE_NOT_FOUND;
    }
    // The descriptor is examined, not the path: the checks then hold for the very file that is
    // read, even if another one is put under that name meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        KEYFILE_LOG("key file %s refused: not a regular file", path);
        ::close(fd);
        return COSRET_FILE_NOT_FOUND;
    }
    std::string reason;
    if (!COSCommon_KeyFileTrusted(st, geteuid(), getegid(), reason)) {
        KEYFILE_LOG("key file %s refused: %s", path, reason.c_str());
        ::close(fd);
        return COSRET_PERMISSION_INVALID;
    }
    // Checked before the size is used for the allocation below. A file of exactly 65536 bytes is
    // still accepted.
    if (st.st_size == 0 || st.st_size > kMaxKeyFileSize) {
        KEYFILE_LOG("key file %s refused: %s", path, st.st_size == 0 ? "empty" : "too large");
        ::close(fd);
        return COSRET_IN_DATA_INVALID;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t have = 0;
    // One read may return fewer bytes than asked for, so reading goes on from `have`. An
    // interrupted call is repeated; end of file or another error stops the loop, and the text is
    // cut to what arrived.
    while (have < text.size()) {
        ssize_t n = ::read(fd, &text[have], text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(have);
    COSRet ret = COSCommon_ParseKeyText(text.data(), text.size(), g_keys);
    // The text holds the keys in hex. Unlike a plain memset before the string goes, this call may
    // not be optimised away.
    if (!text.empty()) explicit_bzero(&text[0], text.size());
    if (ret != COSRET_OK) {
        KEYFILE_LOG("key file %s refused: %s", path, have == 0 ? "empty" : "not a JSON object");
        return ret;
    }
    // Set only after a successful parse, so a failed load is tried again at the next request. From
    // here on, edits to the file go unnoticed until COSCommon_SetKeyFilePath is called.
    g_loaded = true;
    g_lastProblem.clear();
    return COSRET_OK;
}

}  // namespace

// The stored size must match exactly: asking for 32 bytes of a 16-byte key gives KEY_NOT_FOUND,
// not a partial copy. `out` is written only on success. The lock is held through the copy so that
// the entry cannot be cleared meanwhile.
COSRet COSCommon_GetKey(const char* name, unsigned char* out, uint64_t length) {
    if (!name || !out || length == 0) return COSRET_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(g_keyMutex);
    COSRet ret = loadKeys();
    if (ret != COSRET_OK) return ret;
    auto found = g_keys.find(name);
    // The callers log a missing key with its name (COSCommon_GetKeyReturnString).
    if (found == g_keys.end() || found->second.size() != length) return COSRET_KEY_NOT_FOUND;
    std::memcpy(out, found->second.data(), length);
    return COSRET_OK;
}

void COSCommon_SetKeyFilePath(const char* path) {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    g_keyPath = path ? path : TV_KEY_FILE;
    g_loaded = false;
    g_lastProblem.clear();
    for (auto& entry : g_keys) std::fill(entry.second.begin(), entry.second.end(), 0);
    g_keys.clear();
}

// The old values are overwritten and dropped first, so a failed parse leaves the map empty. If a
// name occurs twice, the last well-formed value wins. The root's type is tested because an array
// has children too, but they carry no names.
COSRet COSCommon_ParseKeyText(const char* text, size_t length, std::map<std::string, std::vector<unsigned char>>& keys) {
    for (auto& entry : keys) std::fill(entry.second.begin(), entry.second.end(), 0);
    keys.clear();
    if (!text || length == 0) return COSRET_IN_DATA_INVALID;
    cJSON* root = cJSON_ParseWithLength(text, length);
    if (!root) return COSRET_IN_DATA_INVALID;
    const bool object = cJSON_IsObject(root);
    for (cJSON* item = object ? root->child : nullptr; item; item = item->next) {
        std::vector<unsigned char> value;
        // A malformed entry is left out; asking for it gives KEY_NOT_FOUND.
        if (item->string && cJSON_IsString(item) && item->valuestring && decodeHex(item->valuestring, value))
            keys[item->string] = std::move(value);
    }
    // The parse tree holds the key texts: overwrite them before it goes.
    for (cJSON* item = object ? root->child : nullptr; item; item = item->next)
        if (cJSON_IsString(item) && item->valuestring) std::memset(item->valuestring, 0, std::strlen(item->valuestring));
    cJSON_Delete(root);
    return object ? COSRET_OK : COSRET_IN_DATA_INVALID;
}

// The name table is indexed from COSRET_UNKOWN, which has index 0, so its entries must stay in the
// order of the codes.
const char* COSCommon_GetKeyReturnString(COSRet code) {
    if (code == COSRET_OK) return "OK";
    if (code >= COSRET_UNKOWN && code <= COSRET_DEV_FP_VERIFY_OK_WITHOUT_AUTH) return g_COSRetNames[code - COSRET_UNKOWN];
    return "unknown error type";
}
