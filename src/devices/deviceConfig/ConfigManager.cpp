#include "ConfigManager.h"

#include <dirent.h>
#include <sys/file.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "COSKeyFile.h"
#include "DeviceLog.h"
#include "tv_paths.h"

ConfigManager* ConfigManager::m_instance = nullptr;
std::mutex ConfigManager::m_instanceLock;
ConfigManager::_GarbageCollector ConfigManager::m_gc;

ConfigManager::_GarbageCollector::~_GarbageCollector() { ConfigManager::releaseInstance(); }

void ConfigManager::releaseInstance() {
    ConfigManager* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_instanceLock);
        instance = m_instance;
        m_instance = nullptr;
    }
    delete instance;
}

ConfigManager* ConfigManager::getInstance() {
    std::lock_guard<std::mutex> lock(m_instanceLock);
    if (!m_instance) m_instance = new ConfigManager();
    return m_instance;
}

ConfigManager::ConfigManager() : m_configPath(TV_CONFIG_FILE), m_biosInfoPath(TV_BIOS_INFO_FILE) {}

ConfigManager::ConfigManager(const char* configPath, const char* biosInfoPath)
    : m_configPath(configPath ? configPath : TV_CONFIG_FILE),
      m_biosInfoPath(biosInfoPath ? biosInfoPath : TV_BIOS_INFO_FILE) {}

ConfigManager::~ConfigManager() { delete m_config; }

COSRet ConfigManager::getCurConfig(DevConfigAll** out) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!out) return COSRET_ARGUMENTBAD;
        std::lock_guard<std::mutex> lock(m_lock);
        COSRet ret = loadLocked(false);
        if (ret == COSRET_OK) *out = m_config;
        return ret;
    });
}

COSRet ConfigManager::loadConfig(uint8_t reload) {
    return TVBIO_LOGGED([&]() -> COSRet {
        std::lock_guard<std::mutex> lock(m_lock);
        return loadLocked(reload != 0);
    });
}

COSRet ConfigManager::loadLocked(bool reload) {
    if (reload) {
        delete m_config;
        m_config = nullptr;
    }
    if (m_config) return COSRET_OK;

    // The file is replaced by renames, so it may grow between the two reads: then
    // read it again with the length the second read asked for.
    uint64_t length = 0;
    COSRet ret = readFile(nullptr, &length);
    if (ret != COSRET_OK) return ret;
    std::vector<char> buffer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        buffer.assign(length, '\0');
        ret = readFile(buffer.data(), &length);
        if (ret != COSRET_BUFFER_TOO_SMALL) break;
    }
    if (ret != COSRET_OK) return ret;

    auto* config = new DevConfigAll(m_biosInfoPath.c_str());
    ret = config->parseJson(buffer.data());
    if (ret != COSRET_OK) {
        delete config;
        return ret;
    }
    m_config = config;
    // The configuration can be large; its size and place say enough.
    TVBIO_LOG("readed config: %zu bytes from %s", m_config->getJSON().size(), m_configPath.c_str());
    return COSRET_OK;
}

COSRet ConfigManager::storeConfig() {
    return TVBIO_LOGGED([&]() -> COSRet {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_config) {
            TVBIO_LOG("device config not inited");
            return COSRET_IN_DATA_INVALID;
        }
        // Taken under the lock: whichever store runs last writes every entry added so far.
        const std::string text = m_config->getJSON();
        COSRet ret = writeFile(text.c_str());
        if (ret == COSRET_OK) TVBIO_LOG("written config: %zu bytes to %s", text.size(), m_configPath.c_str());
        return ret;
    });
}

COSRet ConfigManager::readFile(char* buffer, uint64_t* length) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!length) return COSRET_ARGUMENTBAD;
        COSRet trusted = checkPlace();
        if (trusted != COSRET_OK) return trusted;
        // The last component is opened without following a link (see checkPlace).
        int fd = ::open(m_configPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
        if (!file) {
            const bool link = fd < 0 && errno == ELOOP;
            if (fd >= 0) ::close(fd);
            if (!link) return COSRET_FILE_NOT_FOUND;
            TVBIO_LOG("configuration %s is a symbolic link: refused", m_configPath.c_str());
            return COSRET_PERMISSION_INVALID;
        }
        long size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
        if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
            std::fclose(file);
            return COSRET_FILE_NOT_FOUND;
        }
        const uint64_t needed = static_cast<uint64_t>(size) + 1;
        if (!buffer || *length < needed) {
            *length = needed;
            std::fclose(file);
            return buffer ? COSRET_BUFFER_TOO_SMALL : COSRET_OK;
        }
        uint64_t have = 0;
        while (have < static_cast<uint64_t>(size)) {
            size_t got = std::fread(buffer + have, 1, static_cast<size_t>(size) - have, file);
            if (got == 0) break;
            have += got;
        }
        buffer[have] = '\0';
        std::fclose(file);
        return COSRET_OK;
    });
}

int ConfigManager::replaceFile(const char* from, const char* to) { return std::rename(from, to); }

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The folder of a path with its trailing '/', and the last component.
void splitPath(const std::string& path, std::string* folder, std::string* base) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `name` is a temporary file of writeFile for `base`: "." base "." and the
// six characters mkstemp puts in.
bool isTempName(const char* name, const std::string& base) {
    const size_t n = std::strlen(name);
    if (n != base.size() + 8 || name[0] != '.' || base.compare(0, std::string::npos, name + 1, base.size()) != 0 ||
        name[base.size() + 1] != '.')
        return false;
    for (const char* c = name + base.size() + 2; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

}  // namespace

COSRet ConfigManager::checkPlace() const {
    std::string folder, base;
    splitPath(m_configPath, &folder, &base);
    struct stat st;
    // The folder as it is named, its own last component not followed either.
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (::lstat(dir.c_str(), &st) != 0) return COSRET_FILE_NOT_FOUND;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        TVBIO_LOG("configuration folder %s is a symbolic link or no folder: refused", dir.c_str());
        return COSRET_PERMISSION_INVALID;
    }
    if (COSCommon_OthersCanWrite(st, getegid())) {
        TVBIO_LOG("configuration folder %s is writable by others (mode %04o): refused", dir.c_str(),
                  static_cast<unsigned>(st.st_mode & 07777));
        return COSRET_PERMISSION_INVALID;
    }
    return COSRET_OK;
}

void ConfigManager::removeStaleTemps(const std::string& folder, const std::string& base) {
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (!isTempName(entry->d_name, base)) continue;
        // A writer holds a lock on its temporary file until the rename: a file nobody
        // locks was left by a writer that died.
        int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlinkat(dirFd, entry->d_name, 0) == 0) TVBIO_LOG("removed stale %s%s", folder.c_str(), entry->d_name);
        }
        ::close(fd);
    }
    closedir(dir);
}

COSRet ConfigManager::writeFile(const char* text) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!text) return COSRET_ARGUMENTBAD;

        // The file is replaced where it is named: a symbolic link there, or a folder
        // that is a link or that others may write, is refused, never followed.
        COSRet trusted = checkPlace();
        if (trusted != COSRET_OK) return trusted;
        const std::string& target = m_configPath;
        struct stat old;
        const bool exists = ::lstat(target.c_str(), &old) == 0;
        if (exists && !S_ISREG(old.st_mode)) {
            TVBIO_LOG("configuration %s is a symbolic link or no regular file: not written", target.c_str());
            return COSRET_PERMISSION_INVALID;
        }
        std::string folder, base;
        splitPath(target, &folder, &base);
        removeStaleTemps(folder, base);

        // The temporary name begins with a dot and lives in the same folder, so the
        // rename never crosses a file system. It is made 0600 and locked until the
        // rename, so that a later write can tell it from one still being written.
        std::string temp = folder + "." + base + ".XXXXXX";
        int fd = mkostemp(&temp[0], O_CLOEXEC);
        if (fd < 0) {
            TVBIO_LOG("cannot create %s: %s", temp.c_str(), std::strerror(errno));
            return COSRET_FILE_NOT_FOUND;
        }
        (void)::flock(fd, LOCK_EX);

        bool written = writeAll(fd, text, std::strlen(text)) && fsync(fd) == 0;
        // Only the complete file gets the old file's mode and owner (a new file is
        // readable by everyone, as an installed one is).
        if (written) {
            if (exists) {
                if (fchown(fd, old.st_uid, old.st_gid) != 0) {
                    // Only root may give the file away; anyone else keeps owning it.
                }
                written = fchmod(fd, old.st_mode & 0777) == 0;
            } else {
                written = fchmod(fd, 0644) == 0;
            }
        }
        if (!written) {
            TVBIO_LOG("cannot write %s: %s", temp.c_str(), std::strerror(errno));
            unlink(temp.c_str());
            ::close(fd);
            return COSRET_DATA_WRITE_ERROR;
        }
        if (replaceFile(temp.c_str(), target.c_str()) != 0) {
            TVBIO_LOG("cannot rename %s to %s: %s", temp.c_str(), target.c_str(), std::strerror(errno));
            unlink(temp.c_str());
            ::close(fd);
            return COSRET_DATA_WRITE_ERROR;
        }
        ::close(fd);
        // Make the rename itself durable; a failure here loses nothing already written.
        int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            (void)fsync(dirFd);
            ::close(dirFd);
        }
        return COSRET_OK;
    });
}
