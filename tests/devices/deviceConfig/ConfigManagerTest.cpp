// The configuration's life: loading on first use and again after a failure, the
// operation log, and writing the file back whole and atomically.
#include <cerrno>
#include <chrono>
#include <cjson/cJSON.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "ConfigManager.h"
#include "tv_paths.h"

namespace {

// Drives ConfigManager and DevConfigAll against real files in a folder that is new for each test
// using this fixture. The usual path is to write a configuration text, load it through
// getCurConfig, change the log in memory with appendOpLog, call storeConfig, and read the file
// back with a separate cJSON parse. Appends reach the file only through a store, so file and
// memory are checked apart. Other tests make the rename fail, kill the writer, or plant links and
// stray files, and then check what the folder holds.
class ConfigFile : public ::testing::Test {
protected:
    std::string path() const { return m_dir.file("com.tovendral.vesgor.json"); }
    std::string bios() const { return m_dir.file("bios_info"); }
    void write(const std::string& text) const { writeBytes(path(), text); }
    // directory_iterator leaves out "." and ".." but lists dot files, so a forgotten temporary
    // file shows up here. The order is unspecified; comparing with a one-name list does not depend
    // on it.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path())) names.push_back(e.path().filename());
        return names;
    }

    TempDir m_dir;
};

// Parses a written file and hands out the operation texts of its log, in file order.
std::vector<std::string> loggedOperations(const std::string& text, std::vector<std::string>* timestamps = nullptr,
                                          std::vector<std::string>* serials = nullptr) {
    std::vector<std::string> ops;
    cJSON* root = cJSON_Parse(text.c_str());
    EXPECT_NE(root, nullptr) << text;
    // EXPECT_NE only records the failure and goes on, and ASSERT_NE cannot be used in a function
    // that returns a value, so this return keeps a null root away from the lookups.
    if (!root) return ops;
    cJSON* logs = cJSON_GetObjectItemCaseSensitive(root, "operation_logs");
    // A missing operation_logs gives size 0 and so an empty result. The texts are copied into
    // strings because the tree that owns them is deleted below.
    for (int i = 0; i < cJSON_GetArraySize(logs); ++i) {
        cJSON* e = cJSON_GetArrayItem(logs, i);
        ops.emplace_back(cJSON_GetObjectItemCaseSensitive(e, "operation")->valuestring);
        if (timestamps) timestamps->emplace_back(cJSON_GetObjectItemCaseSensitive(e, "timestamp")->valuestring);
        if (serials) serials->emplace_back(cJSON_GetObjectItemCaseSensitive(e, "device_sn")->valuestring);
    }
    cJSON_Delete(root);
    return ops;
}

// The same manager is asked twice: a failed load must leave the out pointer null and must not be
// remembered as the final answer.
TEST_F(ConfigFile, MissingFileThenAppearingLoadsOnTheNextCall) {
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    EXPECT_EQ(manager.getCurConfig(&config), COSRET_FILE_NOT_FOUND);
    EXPECT_EQ(config, nullptr);
    write(configText(nullptr));
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getUartBaudrate(), 57600);
}

TEST_F(ConfigFile, InvalidFileIsReadAgainOnTheNextCall) {
    // The text stays well-formed JSON; one key missing from a nested entry is enough to make the
    // whole configuration invalid.
    write(configText([](cJSON* r) { cJSON_DeleteItemFromObject(firstCosType(r), "sn_binding"); }));
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    EXPECT_EQ(manager.getCurConfig(&config), COSRET_IN_DATA_INVALID);
    write(configText(nullptr));
    EXPECT_EQ(manager.getCurConfig(&config), COSRET_OK);
}

TEST_F(ConfigFile, LoadedConfigurationIsKeptAndReadOnce) {
    write(configText(nullptr));
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* first = nullptr;
    ASSERT_EQ(manager.getCurConfig(&first), COSRET_OK);
    // The file now says 9600, but the manager has to go on handing out the object it loaded, with
    // 57600.
    write(configText([](cJSON* r) { setItem(r, "uart_baudrate", cJSON_CreateNumber(9600)); }));
    DevConfigAll* second = nullptr;
    ASSERT_EQ(manager.getCurConfig(&second), COSRET_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->getUartBaudrate(), 57600);
    // An explicit reload reads the new text.
    ASSERT_EQ(manager.loadConfig(1), COSRET_OK);
    // The pointer is fetched again after the reload, so the test does not depend on the old one
    // still being valid.
    ASSERT_EQ(manager.getCurConfig(&second), COSRET_OK);
    EXPECT_EQ(second->getUartBaudrate(), 9600);
    EXPECT_EQ(manager.getCurConfig(nullptr), COSRET_ARGUMENTBAD);
}

TEST_F(ConfigFile, TwoLogEntriesAreStoredNewestFirst) {
    write(configText(nullptr));
    // 0640 differs both from the private 0600 of a temporary file and from the usual default of a
    // new file, so finding it again at the end shows that the store carried the mode over.
    chmod(path().c_str(), 0640);
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    const std::string sn(64, 'A');
    ASSERT_EQ(config->appendOpLog(sn.c_str(), "calibrate"), COSRET_OK);
    ASSERT_EQ(config->appendOpLog("0000000000000000", "update_firmware"), COSRET_OK);
    // The file is not touched until it is stored.
    EXPECT_EQ(loggedOperations(readBytes(path())), std::vector<std::string>({"calibrate"}));
    ASSERT_EQ(manager.storeConfig(), COSRET_OK);

    std::vector<std::string> timestamps, serials;
    const std::string written = readBytes(path());
    // update_firmware was appended last and comes first, then the calibrate entry with the long
    // serial, then the calibrate entry that the file started with.
    EXPECT_EQ(loggedOperations(written, &timestamps, &serials),
              std::vector<std::string>({"update_firmware", "calibrate", "calibrate"}));
    EXPECT_EQ(serials[0], "0000000000000000");
    EXPECT_EQ(serials[1], sn);
    // Checks the shape only, not the ranges: date, time and three digits of milliseconds after a
    // colon, as in "2026-01-01 00:00:00:000".
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})");
    EXPECT_TRUE(std::regex_match(timestamps[0], stamp)) << timestamps[0];
    EXPECT_TRUE(std::regex_match(timestamps[1], stamp)) << timestamps[1];
    // Written as cJSON prints: tab-indented, one key per line, no line end after the text.
    EXPECT_NE(written.find("\n\t\"hw_type\":\t\"usb\""), std::string::npos) << written;
    EXPECT_NE(written.back(), '\n');
    EXPECT_EQ(written, config->getJSON());

    // The in-memory list agrees with the file, and so does a fresh load of the file.
    ASSERT_EQ(config->getOpLogCount(), 3u);
    EXPECT_EQ(config->getOpLog(0)->getOperation(), "update_firmware");
    EXPECT_EQ(config->getOpLog(1)->getSN(), sn);
    // Three entries have the indexes 0 to 2; the first index past them gives null.
    EXPECT_EQ(config->getOpLog(3), nullptr);
    EXPECT_TRUE(config->hasOpLog("calibrate", sn.c_str()));
    // With a serial given, operation and serial must belong to the same entry. A null serial, as
    // in the next check, accepts the operation under whatever serial it has.
    EXPECT_FALSE(config->hasOpLog("calibrate", "BB"));
    EXPECT_TRUE(config->hasOpLog("update_firmware", nullptr));
    ConfigManager again(path().c_str(), bios().c_str());
    DevConfigAll* reloaded = nullptr;
    ASSERT_EQ(again.getCurConfig(&reloaded), COSRET_OK);
    ASSERT_EQ(reloaded->getOpLogCount(), 3u);
    // Loading keeps the time stored with the entry instead of stamping it anew.
    EXPECT_EQ(reloaded->getOpLog(0)->getTimeStamp(), timestamps[0]);

    // Replaced, not rewritten in place: the mode stays, nothing else is left behind.
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permission, set-id
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>({"com.tovendral.vesgor.json"}));
}

TEST_F(ConfigFile, LogTextsCannotChangeTheDocument) {
    write(configText(nullptr));
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    // Pasted in unescaped, this serial would close its own string and bring in a second
    // "operation" key, and its last backslash would escape the closing quote. Stored properly it
    // is just an odd serial.
    const char* sn = "x\", \"operation\": \"update_firmware\", \"y\": \"\\";
    ASSERT_EQ(config->appendOpLog(sn, "calibrate"), COSRET_OK);
    ASSERT_EQ(manager.storeConfig(), COSRET_OK);
    std::vector<std::string> serials;
    EXPECT_EQ(loggedOperations(readBytes(path()), nullptr, &serials),
              std::vector<std::string>({"calibrate", "calibrate"}));
    // Parsing undoes the escapes, so the serial comes back character for character.
    EXPECT_EQ(serials[0], sn);
    EXPECT_FALSE(config->hasOpLog("update_firmware", nullptr));
}

TEST_F(ConfigFile, NothingLoadedRefusesAppendAndStore) {
    ConfigManager manager(path().c_str(), bios().c_str());
    // Nothing has been loaded and no file exists yet, so there is no document to write. The same
    // manager loads normally further down, which shows that the refusal does not stick.
    EXPECT_EQ(manager.storeConfig(), COSRET_IN_DATA_INVALID);
    DevConfigAll unloaded(bios().c_str());
    EXPECT_EQ(unloaded.appendOpLog("00", "calibrate"), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(unloaded.getJSON(), "");
    write(configText(nullptr));
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    EXPECT_EQ(config->appendOpLog(nullptr, "calibrate"), COSRET_ARGUMENTBAD);
    EXPECT_EQ(config->appendOpLog("00", nullptr), COSRET_ARGUMENTBAD);
    // The one entry is the one from the file; the two refused appends added nothing.
    EXPECT_EQ(config->getOpLogCount(), 1u);
    EXPECT_EQ(manager.writeFile(nullptr), COSRET_ARGUMENTBAD);
}

TEST_F(ConfigFile, FailedReparseLeavesNothingOfTheOldValues) {
    DevConfigAll config(bios().c_str());
    EXPECT_EQ(config.parseJson(nullptr), COSRET_ARGUMENTBAD);
    ASSERT_EQ(config.parseJson(configText(nullptr).c_str()), COSRET_OK);
    ASSERT_EQ(config.getSupportCOSTypeCount(), 1u);
    // This text still parses as JSON and fails only for its missing uart_paths, so the old values
    // have to go even when the fault is found after parsing.
    const std::string broken = configText([](cJSON* r) { cJSON_DeleteItemFromObject(r, "uart_paths"); });
    EXPECT_EQ(config.parseJson(broken.c_str()), COSRET_IN_DATA_INVALID);
    EXPECT_FALSE(config.isLoaded());
    EXPECT_EQ(config.getSupportCOSTypeCount(), 0u);
    EXPECT_EQ(config.getOpLogCount(), 0u);
    EXPECT_EQ(config.getDriverConfig(), nullptr);
    // With nothing loaded the getters answer with empty values: zero counts, a null driver config,
    // baud rate 0 and an empty text.
    EXPECT_EQ(config.getUartBaudrate(), 0);
    EXPECT_EQ(config.getJSON(), "");
    EXPECT_EQ(config.appendOpLog("00", "calibrate"), COSRET_IN_DATA_INVALID);
}

TEST_F(ConfigFile, LogLinesUseTheFrontEndIdent) {
    LogCapture log;
    ConfigManager manager(path().c_str(), bios().c_str());
    EXPECT_EQ(manager.storeConfig(), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(log.count("device config not inited"), 1u);
    EXPECT_EQ(log.count("enter function storeConfig"), 1u);
    // The leave line prints the return code in hex, so the number here has to match the
    // COSRET_IN_DATA_INVALID that the call returned.
    EXPECT_EQ(log.count("leave function storeConfig, return code 0x8000000e"), 1u);
    for (const auto& ident : log.idents()) EXPECT_EQ(ident, "tvbio");
}

// A manager whose final rename fails, as when the writer dies between write and rename.
class FailingRename : public ConfigManager {
public:
    using ConfigManager::ConfigManager;

protected:
    // Fails as rename does, with -1 and errno set, and touches neither file. Cleaning up the
    // temporary file is therefore left to the code that called it.
    int replaceFile(const char*, const char*) override {
        errno = EIO;
        return -1;
    }
};

TEST_F(ConfigFile, FailedRenameLeavesTheOldFileIntact) {
    const std::string original = configText(nullptr);
    write(original);
    FailingRename manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    ASSERT_EQ(config->appendOpLog("00", "calibrate"), COSRET_OK);
    EXPECT_EQ(manager.storeConfig(), COSRET_DATA_WRITE_ERROR);
    // The appended entry exists only in memory at this point; the file must still match the first
    // text byte for byte.
    EXPECT_EQ(readBytes(path()), original);
    // A single name means that the temporary file was removed on the failure path as well.
    EXPECT_EQ(folderEntries(), std::vector<std::string>({"com.tovendral.vesgor.json"}));
}

TEST_F(ConfigFile, VanishedFolderIsFileNotFound) {
    const std::string sub = m_dir.file("drivers");
    std::filesystem::create_directories(sub);
    writeBytes(sub + "/config.json", configText(nullptr));
    ConfigManager manager((sub + "/config.json").c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    // The folder is moved away after a successful load, so the store has a valid document but
    // nowhere to put it.
    std::filesystem::rename(sub, m_dir.file("moved"));
    EXPECT_EQ(manager.storeConfig(), COSRET_FILE_NOT_FOUND);
    // The store must report the missing folder, not create it again.
    EXPECT_FALSE(std::filesystem::exists(sub));
}

// The configuration is read and replaced only where it is named: a symbolic link at
// the file or at its folder, or a folder others may write, is refused (never followed
// to overwrite what it points at), and the refusal is logged.
TEST_F(ConfigFile, LinksAndFoldersOthersCanWriteAreRefused) {
    const std::string original = configText(nullptr);
    const struct {
        const char* name;
        std::function<std::string(const TempDir&)> plant;  // the configuration path to use
        const char* logged;
    } rows[] = {
        {"link at the file",
         [&](const TempDir& d) {
             // The link points at a complete, valid configuration, so the refusal can only come
             // from the link itself.
             writeBytes(d.file("elsewhere.json"), original);
             EXPECT_EQ(0, symlink(d.file("elsewhere.json").c_str(), d.file("config.json").c_str()));
             return d.file("config.json");
         },
         "symbolic link"},
        {"dangling link at the file",
         [&](const TempDir& d) {
             // Following this link would end in a file that does not exist. The expected result is
             // still COSRET_PERMISSION_INVALID and not COSRET_FILE_NOT_FOUND, so the link has to
             // be noticed before its target matters.
             EXPECT_EQ(0, symlink(d.file("nothing.json").c_str(), d.file("config.json").c_str()));
             return d.file("config.json");
         },
         "symbolic link"},
        {"link at the folder",
         [&](const TempDir& d) {
             // Here the configuration is a regular file and the link is one level up, so a check
             // of the last path component alone would miss it.
             std::filesystem::create_directory(d.file("real"));
             writeBytes(d.file("real/config.json"), original);
             EXPECT_EQ(0, symlink(d.file("real").c_str(), d.file("linked").c_str()));
             return d.file("linked/config.json");
         },
         "symbolic link"},
        {"folder others can write",
         [&](const TempDir& d) {
             std::filesystem::create_directory(d.file("open"));
             // The mode is set by chmod because the umask would normally take the write bits for
             // others off a newly created folder.
             EXPECT_EQ(0, chmod(d.file("open").c_str(), 0777));
             writeBytes(d.file("open/config.json"), original);
             return d.file("open/config.json");
         },
         "writable by others"},
    };
    for (const auto& row : rows) {
        // Each row gets its own folder, since two rows plant a link under the same name,
        // config.json.
        TempDir dir;
        const std::string configPath = row.plant(dir);
        LogCapture log;
        ConfigManager manager(configPath.c_str(), bios().c_str());
        DevConfigAll* config = nullptr;
        EXPECT_EQ(manager.getCurConfig(&config), COSRET_PERMISSION_INVALID) << row.name;
        EXPECT_EQ(config, nullptr) << row.name;
        EXPECT_GE(log.count(row.logged), 1u) << row.name;
    }

    // A link planted after the load: the write refuses it and the target stays as it was.
    write(original);
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    ASSERT_EQ(config->appendOpLog("00", "update_firmware"), COSRET_OK);
    const std::string target = m_dir.file("target.json");
    writeBytes(target, "precious");
    // symlink fails if the name already exists, so the loaded file has to go before the link can
    // take its place.
    ASSERT_EQ(0, unlink(path().c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), path().c_str()));
    // Capturing starts after the load, so the single refusal line counted below belongs to the
    // store.
    LogCapture log;
    EXPECT_EQ(manager.storeConfig(), COSRET_PERMISSION_INVALID);
    EXPECT_EQ(readBytes(target), "precious");
    // A rename over the path would have replaced the link by a regular file; it must still be a
    // link.
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(log.count("symbolic link"), 1u);
}

std::vector<std::string> tempFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The leading dot keeps the configuration file itself out of the result.
        if (name.rfind(".com.tovendral.vesgor.json.", 0) == 0) names.push_back(name);
    }
    return names;
}

// Temporary files of a writer that died are removed at the next write; those still
// being written (locked by their writer) and files of other patterns stay.
TEST_F(ConfigFile, StaleTemporaryFilesGoAtTheNextWrite) {
    write(configText(nullptr));
    // Both names have the form that counts as stale: a dot, the configuration's name, another dot
    // and exactly six letters or digits.
    const std::vector<std::string> stale = {".com.tovendral.vesgor.json.AbC123", ".com.tovendral.vesgor.json.zzzzzz"};
    // Each name misses that form in one way: five characters, seven characters, a hyphen among the
    // six, another file's name, and no leading dot.
    const std::vector<std::string> kept = {".com.tovendral.vesgor.json.AbC12", ".com.tovendral.vesgor.json.AbC1234",
                                           ".com.tovendral.vesgor.json.Ab-123", ".other.json.AbC123",
                                           "com.tovendral.vesgor.json.AbC123"};
    for (const auto& name : stale) writeBytes(m_dir.file(name), "old");
    for (const auto& name : kept) writeBytes(m_dir.file(name), "keep");
    const std::string busy = m_dir.file(".com.tovendral.vesgor.json.BUSY00");
    writeBytes(busy, "in flight");
    // An flock lock belongs to this open descriptor, so it also holds against another open of the
    // file in the same process. It must stay open until the store is over, because closing it
    // releases the lock.
    int busyFd = open(busy.c_str(), O_RDONLY);
    ASSERT_GE(busyFd, 0);
    ASSERT_EQ(0, flock(busyFd, LOCK_EX));

    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    ASSERT_EQ(manager.storeConfig(), COSRET_OK);
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(m_dir.file(name))) << name;
    for (const auto& name : kept) EXPECT_EQ(readBytes(m_dir.file(name)), "keep") << name;
    EXPECT_EQ(readBytes(busy), "in flight");
    close(busyFd);
}

// A writer killed at any point of a write leaves the configuration complete and valid;
// what it leaves behind is gone after the next write, and is private (0600) unless it is
// already a complete copy with the configuration's own mode (killed just before the rename).
TEST_F(ConfigFile, KilledWritersLeaveAValidFileAndNoTemporaryOne) {
    LogCapture log;  // the children's lines stay out of syslog
    // Large enough that a write takes a while, so the kills land inside writes.
    const std::string big = configText([](cJSON* root) {
        // The added key is not part of the normal configuration. It must survive loading and
        // storing unchanged, since the written file is compared with the whole text.
        cJSON_AddItemToObject(root, "padding", cJSON_CreateString(std::string(512 * 1024, 'p').c_str()));
    });
    write(big);
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    // Loading before the fork gives each child a ready configuration, so it starts storing at
    // once.
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);

    constexpr int kKills = 100;
    // The fixed seed repeats the same delays on each run; where in a write a kill lands still
    // depends on the machine's timing.
    std::mt19937 rng(26);
    size_t leftovers = 0;
    struct stat target;
    ASSERT_EQ(0, lstat(path().c_str(), &target));
    // On a slow machine the loop stops after 60 seconds with fewer than 100 kills, and the test
    // goes by the rounds it has done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < kKills && std::chrono::steady_clock::now() < deadline; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must never leave this loop, or it would run the rest of the test as a
            // second copy of the test program. Only the SIGKILL ends it.
            for (;;) manager.storeConfig();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 30000)(rng)));
        ASSERT_EQ(0, kill(child, SIGKILL));
        int status = 0;
        // Waiting makes sure that the writer is gone, and its locks with it, before the folder is
        // inspected and the next writer starts.
        ASSERT_EQ(child, waitpid(child, &status, 0));
        for (const auto& name : tempFiles(m_dir.path())) {
            // Counts sightings, not files: a temporary file still there in a later round is
            // counted again. The number is only recorded as a test property.
            ++leftovers;
            struct stat st;
            ASSERT_EQ(0, lstat(m_dir.file(name).c_str(), &st)) << name;
            const mode_t mode = st.st_mode & 07777;
            // A file with the private mode may have been cut off at any byte, so its content is
            // not checked.
            if (mode == 0600) continue;
            EXPECT_EQ(mode, target.st_mode & 07777) << name << ": only a finished copy leaves the private mode";
            EXPECT_EQ(readBytes(m_dir.file(name)), big) << name;
        }
        // Whenever a writer dies, the file is one complete configuration.
        ConfigManager reader(path().c_str(), bios().c_str());
        DevConfigAll* read = nullptr;
        ASSERT_EQ(reader.getCurConfig(&read), COSRET_OK) << "after kill " << i;
        // The children append nothing, so each store writes the same text and one exact comparison
        // covers both the old and the new file.
        ASSERT_EQ(read->getJSON(), big);
    }
    RecordProperty("temporary_files_seen", static_cast<int>(leftovers));
    // The last killed writer has no successor in the loop, so this store does the final cleaning
    // up.
    ASSERT_EQ(manager.storeConfig(), COSRET_OK);
    EXPECT_TRUE(tempFiles(m_dir.path()).empty());
    EXPECT_EQ(readBytes(path()), big);
}

// The log keeps its newest entries up to its bound; the newest entry of each operation
// (the one-time firmware-update mark) is never dropped, and nothing else changes.
TEST_F(ConfigFile, OperationLogKeepsItsNewestEntriesUpToItsBound) {
    write(configText([](cJSON* root) {
        cJSON* logs = cJSON_GetObjectItem(root, "operation_logs");
        cJSON* mark = cJSON_CreateObject();
        cJSON_AddStringToObject(mark, "device_sn", "0000000000000000");
        cJSON_AddStringToObject(mark, "operation", "update_firmware");
        cJSON_AddStringToObject(mark, "timestamp", "2025-01-01 00:00:00:000");
        cJSON_AddItemToArray(logs, mark);  // the oldest entry
    }));
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    // With the two entries already in the file this makes the bound plus 12, so 12 entries have to
    // be dropped.
    constexpr int kAppends = DEVCONFIG_MAX_OPLOGS + 10;
    for (int i = 0; i < kAppends; ++i) ASSERT_EQ(config->appendOpLog(std::to_string(i).c_str(), "calibrate"), COSRET_OK);
    ASSERT_EQ(manager.storeConfig(), COSRET_OK);

    std::vector<std::string> serials;
    const std::string written = readBytes(path());
    const std::vector<std::string> ops = loggedOperations(written, nullptr, &serials);
    ASSERT_EQ(ops.size(), static_cast<size_t>(DEVCONFIG_MAX_OPLOGS));
    EXPECT_EQ(ops.back(), "update_firmware");
    // The last place holds the old mark, which leaves the bound minus one for calibrations. Their
    // serials run from kAppends - 1 down to 11, so the appended entries 0 to 10 are gone, as is
    // the file's own calibration.
    for (int k = 0; k + 1 < DEVCONFIG_MAX_OPLOGS; ++k) EXPECT_EQ(serials[k], std::to_string(kAppends - 1 - k));
    EXPECT_TRUE(config->hasOpLog("update_firmware", nullptr));
    // "00" is the serial of the calibration that came with the file; the appended serials are
    // written without leading zeros, so none of them equals it.
    EXPECT_FALSE(config->hasOpLog("calibrate", "00")) << "the oldest calibration went";
    ASSERT_EQ(config->getOpLogCount(), static_cast<size_t>(DEVCONFIG_MAX_OPLOGS));
    EXPECT_EQ(config->getOpLog(0)->getSN(), std::to_string(kAppends - 1));

    // Apart from the log, the written document is the original one.
    cJSON* before = cJSON_Parse(configText(nullptr).c_str());
    cJSON* after = cJSON_Parse(written.c_str());
    cJSON_DeleteItemFromObject(before, "operation_logs");
    cJSON_DeleteItemFromObject(after, "operation_logs");
    // The last argument asks for case-sensitive keys. The logs were removed from both trees first
    // because they differ by design.
    EXPECT_TRUE(cJSON_Compare(before, after, 1));
    cJSON_Delete(before);
    cJSON_Delete(after);
}

// Loads and writes say how large the configuration is and where, never its text.
TEST_F(ConfigFile, ConfigurationIsLoggedBySizeAndPathOnly) {
    const std::string text = configText(nullptr);
    write(text);
    LogCapture log;
    ConfigManager manager(path().c_str(), bios().c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    ASSERT_EQ(manager.storeConfig(), COSRET_OK);
    // The logged size is that of the text alone, without the terminating null that readFile adds
    // to its length. Nothing is appended, so the store writes the same number of bytes.
    EXPECT_EQ(log.count("readed config: " + std::to_string(text.size()) + " bytes from " + path()), 1u);
    EXPECT_EQ(log.count("written config: " + std::to_string(text.size()) + " bytes to " + path()), 1u);
    // This description from the USB table stands for the file's content, which must not show up in
    // the log.
    EXPECT_EQ(log.count("Vesgor fingerprint module"), 0u);
}

TEST_F(ConfigFile, ConcurrentAppendsAndStoresLoseNoEntry) {
    LogCapture log;  // keeps hundreds of lines out of syslog
    write(configText(nullptr));
    ConfigManager manager(path().c_str(), bios().c_str());
    constexpr int kThreads = 4;
    constexpr int kEach = 15;       // all entries stay below the log's bound
    constexpr int kStoreEvery = 5;  // stores are slow (flushed to disk); appends race among themselves
    // The sum is 1 + 4 * 15 = 61 entries, the first being the one from the file. Trimming would
    // make the counts below fail for a reason other than a lost entry.
    static_assert(1 + kThreads * kEach <= DEVCONFIG_MAX_OPLOGS, "no entry may be trimmed here");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes t while the threads run; the
        // manager is shared by reference and outlives them, as they are joined below. A failed
        // ASSERT ends only its own thread's function.
        threads.emplace_back([&manager, t]() {
            for (int i = 0; i < kEach; ++i) {
                DevConfigAll* config = nullptr;
                ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
                // Serials such as "2-7" are unique over all threads, so a lost entry cannot be
                // hidden by another one.
                const std::string sn = std::to_string(t) + "-" + std::to_string(i);
                ASSERT_EQ(config->appendOpLog(sn.c_str(), "calibrate"), COSRET_OK);
                // Stores follow the 5th, 10th and 15th append, so each thread ends with a store
                // after its last entry. Without that, the file could lack entries that are present
                // in memory.
                if ((i + 1) % kStoreEvery == 0) {
                    ASSERT_EQ(manager.storeConfig(), COSRET_OK);
                }
                ASSERT_TRUE(config->hasOpLog("calibrate", sn.c_str()));
            }
        });
    }
    for (auto& th : threads) th.join();
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    EXPECT_EQ(config->getOpLogCount(), 1u + kThreads * kEach);
    // The in-memory count alone would not show a store that put an older document over a newer
    // one, so the file is counted too.
    EXPECT_EQ(loggedOperations(readBytes(path())).size(), 1u + kThreads * kEach);
}

TEST_F(ConfigFile, ReadFileSizes) {
    write("{}");
    ConfigManager manager(path().c_str(), bios().c_str());
    uint64_t length = 0;
    // A null buffer only asks for the size, which includes a terminating null: 2 characters of
    // "{}" plus 1 gives 3.
    ASSERT_EQ(manager.readFile(nullptr, &length), COSRET_OK);
    EXPECT_EQ(length, 3u);
    char small[2];
    // length goes in as the buffer's capacity and comes out as the size needed, even on failure.
    // The value 3 it gets here serves as the capacity for the next successful read.
    length = sizeof(small);
    EXPECT_EQ(manager.readFile(small, &length), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    // Filling the buffer with 'x' shows that readFile writes the terminating null itself.
    char buffer[3] = {'x', 'x', 'x'};
    ASSERT_EQ(manager.readFile(buffer, &length), COSRET_OK);
    EXPECT_STREQ(buffer, "{}");
    EXPECT_EQ(manager.readFile(buffer, nullptr), COSRET_ARGUMENTBAD);
}

TEST(ConfigManagerSingleton, OneInstanceOverTheFixedFile) {
    ConfigManager* a = ConfigManager::getInstance();
    EXPECT_EQ(a, ConfigManager::getInstance());
    EXPECT_EQ(a->getConfigPath(), TV_CONFIG_FILE);
    // The path is also spelled out, double slash included, so that a changed TV_CONFIG_FILE is
    // noticed; the comparison with the macro alone would still pass.
    EXPECT_EQ(a->getConfigPath(), "/usr/lib/biometric-authentication/drivers/vesgor//com.tovendral.vesgor.json");
}

TEST(ConfigHelpers, HardwareTypeTextsAndTimestamp) {
    EXPECT_STREQ(DevConfigAll::getHwTypeString(1), "usb");
    EXPECT_STREQ(DevConfigAll::getHwTypeString(2), "uart");
    EXPECT_STREQ(DevConfigAll::getHwTypeString(3), "invalid");
    EXPECT_EQ(DevConfigAll::getHwTypeFromString("uart"), DEVCONFIG_HW_UART);
    // The text is matched by exact case, and whatever is not known, null included, gives
    // DEVCONFIG_HW_INVALID.
    EXPECT_EQ(DevConfigAll::getHwTypeFromString("Uart"), DEVCONFIG_HW_INVALID);
    EXPECT_EQ(DevConfigAll::getHwTypeFromString(nullptr), DEVCONFIG_HW_INVALID);
    char text[32];
    ASSERT_TRUE(DevConfigAll::getTimeString(text, sizeof(text)));
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})"))) << text;
    // The full time text has 23 characters and needs 24 bytes with its null, so 10 bytes must be
    // refused instead of filled with a shortened time.
    EXPECT_FALSE(DevConfigAll::getTimeString(text, 10));
    // A plain JsonObject takes no text, not even valid JSON, and has none to give back; parsing is
    // left to types such as DevConfigAll.
    JsonObject root;
    EXPECT_EQ(root.parseJson("{}"), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(root.getJSON(), "");
}

}  // namespace
