#include "ConfigManager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    TVBIO_LOG("readed config: %s", m_config->getJSON().c_str());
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
        if (ret == COSRET_OK) TVBIO_LOG("written config: %s", text.c_str());
        return ret;
    });
}

COSRet ConfigManager::readFile(char* buffer, uint64_t* length) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!length) return COSRET_ARGUMENTBAD;
        FILE* file = std::fopen(m_configPath.c_str(), "rb");
        if (!file) return COSRET_FILE_NOT_FOUND;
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

}  // namespace

COSRet ConfigManager::writeFile(const char* text) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!text) return COSRET_ARGUMENTBAD;

        // A configuration that is a symbolic link (a packager pointing it elsewhere) is
        // replaced at the link's target, so the link stays.
        std::string target = m_configPath;
        char resolved[PATH_MAX];
        if (realpath(m_configPath.c_str(), resolved)) target = resolved;
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

        // The temporary name begins with a dot and lives in the same folder, so the
        // rename never crosses a file system.
        std::string temp = folder + "." + base + ".XXXXXX";
        int fd = mkstemp(&temp[0]);
        if (fd < 0) {
            TVBIO_LOG("cannot create %s: %s", temp.c_str(), std::strerror(errno));
            return COSRET_FILE_NOT_FOUND;
        }
        // Keep the old file's mode and owner; a new file is readable by everyone, as
        // an installed one is.
        struct stat old;
        if (stat(target.c_str(), &old) == 0) {
            (void)fchmod(fd, old.st_mode & 07777);
            if (fchown(fd, old.st_uid, old.st_gid) != 0) {
                // Only root may give the file away; anyone else keeps owning it.
            }
        } else {
            (void)fchmod(fd, 0644);
        }

        const bool written = writeAll(fd, text, std::strlen(text)) && fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            TVBIO_LOG("cannot write %s: %s", temp.c_str(), std::strerror(errno));
            unlink(temp.c_str());
            return COSRET_DATA_WRITE_ERROR;
        }
        if (replaceFile(temp.c_str(), target.c_str()) != 0) {
            TVBIO_LOG("cannot rename %s to %s: %s", temp.c_str(), target.c_str(), std::strerror(errno));
            unlink(temp.c_str());
            return COSRET_DATA_WRITE_ERROR;
        }
        // Make the rename itself durable; a failure here loses nothing already written.
        int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            (void)fsync(dirFd);
            ::close(dirFd);
        }
        return COSRET_OK;
    });
}
