// The driver's configuration file: read and parsed on first use, kept in memory for
// the life of the process, and written back whole after the operation log grew.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "COSRet.h"
#include "DevConfigAll.h"

class ConfigManager {
public:
    // The driver's manager, over the fixed configuration file and BIOS user table.
    static ConfigManager* getInstance();
    // Deletes the driver's manager and its loaded configuration; the unload teardown
    // calls it once the device is gone. A later getInstance starts afresh.
    static void releaseInstance();

    // A manager over other files. Only tests make one; the driver uses getInstance().
    ConfigManager(const char* configPath, const char* biosInfoPath);
    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // The loaded configuration, loading it first when none is loaded. A failed load
    // ("FILE_NOT_FOUND", "IN_DATA_INVALID") leaves nothing loaded, so the next call
    // reads the file again. The configuration stays valid until the manager goes.
    COSRet getCurConfig(DevConfigAll** out);
    // reload not 0 drops the loaded configuration first. Nobody may hold a pointer
    // into the old one then.
    COSRet loadConfig(uint8_t reload);
    // Writes the loaded configuration's JSON text back over the file.
    COSRet storeConfig();
    // Reads the whole file plus a terminating zero byte; a null buffer asks for the
    // length (file size + 1), a short one gives "BUFFER_TOO_SMALL" with it.
    COSRet readFile(char* buffer, uint64_t* length);
    // Replaces the file's content with text. The text goes to a temporary file in the
    // same folder (mode 0600 until it is complete), is flushed to disk and then renamed
    // over the file, so the file is always either the old or the new one, never a cut
    // one. Temporary files a killed writer left behind are removed first.
    // "FILE_NOT_FOUND" when the temporary file cannot be made, "DATA_WRITE_ERROR"
    // when writing, flushing or the rename fails (the old file is left as it was).
    // Both reading and writing refuse with "PERMISSION_INVALID" (and a log line) a
    // file that is a symbolic link, and a folder that is one or that others may write.
    COSRet writeFile(const char* text);

    const std::string& getConfigPath() const { return m_configPath; }

protected:
    // The last step of writeFile; overridden by tests to fail it. 0 or -1 with errno.
    virtual int replaceFile(const char* from, const char* to);

private:
    ConfigManager();
    // OK when the file's folder may be trusted: a real folder (not a symbolic link)
    // that nobody but its owner can write (COSCommon_OthersCanWrite).
    COSRet checkPlace() const;
    static void removeStaleTemps(const std::string& folder, const std::string& base);
    COSRet loadLocked(bool reload);

    std::string m_configPath;
    std::string m_biosInfoPath;
    DevConfigAll* m_config = nullptr;
    // Guards the first load and every write: the framework calls in from several threads.
    std::mutex m_lock;

    static ConfigManager* m_instance;
    static std::mutex m_instanceLock;

    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };
    static _GarbageCollector m_gc;
};
