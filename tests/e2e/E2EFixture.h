// The production driver, loaded by the harness the way the framework's service loads it,
// inside a private mount namespace (its fixed configuration and key paths and the
// framework's database are throw-away copies) and under tv_simlaunch, which attaches a
// simulated match-on-chip module on emulated USB. e2e-run.sh sets all of that up. Every
// case starts with an empty database, no driver configuration, the module as launched
// and a driver that holds nothing: ctest runs each case in a process of its own, and in
// a program run whole each case after the first puts back what the launch made (see
// DriverE2E::SetUp) and gets a driver loaded afresh, the one the case before loaded
// unloaded first (see FrameworkHarness.h).
#pragma once
#include <gtest/gtest.h>
#include <libbiometric/biometric_common.h>
#include <libbiometric/biometric_storage.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FrameworkHarness.h"
#include "SimControl.h"
#include "tv_paths.h"

namespace e2e {

// The "driver_config" section with the given bus type (the framework's numbers: 1 USB,
// 0 serial).
inline std::string driverSection(int busType) {
    return R"({"device_name": "vesgor", "full_name": "Tovendral Vesgor fingerprint module", "biotype": 0,
            "stotype": 0, "eigtype": 1, "vertype": 0, "idtype": 0, "bustype": )" +
           std::to_string(busType) + "}";
}

// The settings of one configuration file, as the tests vary them.
struct DriverConfig {
    std::string hwType = "usb";
    std::vector<std::string> usbIds = {R"({"vid": "2e9a", "pid": "1055", "description": "match-on-chip module"})"};
    std::vector<std::string> uartPaths;
    std::string driverConfig = driverSection(1);
    int cosType = 172;
    int loaderCosType = 185;
    int snBinding = 1;
    int maxUserRecords = 10;
    int maxTotalRecords = 0;
    int startEnrollId = -1;  // -1: not given (the module's first index)
    int syncDeviceRecords = 1;
    int updateFirmware = 0;
    int suspend = 0;
    int recordIsVector = 0;  // the device's records as data forms (index and identifier)
    std::string biosFingers;  // the "bios_fingers" array as JSON; empty: none (BIOS-finger mode off)

    std::string json() const {
        auto list = [](const std::vector<std::string>& items, bool quote) {
            std::string out = "[";
            for (size_t i = 0; i < items.size(); ++i)
                out += (i ? ", " : "") + (quote ? "\"" + items[i] + "\"" : items[i]);
            return out + "]";
        };
        std::string cos = "{\"cos_type\": " + std::to_string(cosType) + ", \"sn_binding\": " +
                          std::to_string(snBinding) + ", \"max_user_record_count\": " +
                          std::to_string(maxUserRecords) + ", \"max_total_record_count\": " +
                          std::to_string(maxTotalRecords) + ", \"sync_device_records\": " +
                          std::to_string(syncDeviceRecords) + ", \"update_firmware_valid\": " +
                          std::to_string(updateFirmware) + ", \"loader_cos_type\": " + std::to_string(loaderCosType) +
                          ", \"record_is_vector\": " + std::to_string(recordIsVector) +
                          ", \"support_usb_selective_suspend\": " + std::to_string(suspend);
        if (startEnrollId >= 0) cos += ", \"start_enroll_id\": " + std::to_string(startEnrollId);
        cos += "}";
        return "{\n\"hw_type\": \"" + hwType + "\",\n\"usb_id_table\": " + list(usbIds, false) +
               ",\n\"driver_config\": " + driverConfig + ",\n\"support_pids\": [],\n\"support_cos_types\": [" + cos +
               "],\n\"operation_logs\": [],\n\"uart_baudrate\": 57600,\n\"uart_paths\": " + list(uartPaths, true) +
               (biosFingers.empty() ? std::string() : ",\n\"bios_fingers\": " + biosFingers) + "\n}\n";
    }
};

// The service's section for the driver, as biometric-authenticationd hands it over.
inline std::string serviceSection(bool enable = true) {
    return std::string("[vesgor]\nEnable=") + (enable ? "true" : "false") +
           "\nDriver=" TV_DRIVER_PATH "\nAdaptationLevel=2\n";
}

inline bool makeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Features of the framework's database, read with the framework's own calls.
class Features {
public:
    Features(int uid, const char* driver = "vesgor", int first = 0, int last = -1) {
        sqlite3* db = bio_sto_connect_db();
        m_list = bio_sto_get_feature_info(db, uid, 0, const_cast<char*>(driver), first, last);
        bio_sto_disconnect_db(db);
    }
    ~Features() { bio_sto_free_feature_info_list(m_list); }
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
    std::vector<const feature_info*> all() const {
        std::vector<const feature_info*> out;
        for (const feature_info* f = m_list; f; f = f->next) out.push_back(f);
        return out;
    }
    std::vector<int> indexes() const {
        std::vector<int> out;
        for (const feature_info* f = m_list; f; f = f->next) out.push_back(f->index);
        return out;
    }

private:
    feature_info* m_list = nullptr;
};

inline std::vector<int> indexesOf(const feature_info* list) {
    std::vector<int> out;
    for (const feature_info* f = list; f; f = f->next) out.push_back(f->index);
    return out;
}

class DriverE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("TV_E2E_UNAVAILABLE")) {
            // CI (TV_TEST_NO_SKIP=1) counts a case that could not run as failed.
            const char* noSkip = std::getenv("TV_TEST_NO_SKIP");
            if (noSkip && std::string(noSkip) == "1") FAIL() << why;
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(sim.available()) << "run this program through tests/e2e/e2e-run.sh (under tv_simlaunch)";
        ASSERT_FALSE(tvSharesMachineMountNamespace()) << "refusing to write the machine's fixed driver paths";
        ASSERT_TRUE(sim.send("ping")) << sim.path();
        // The launch made the module and the files for the first case of this process;
        // a later one (the program run whole) gets a fresh module of the launch's kind
        // and options, with the launch's key file and BIOS user table, in place of the
        // one the cases before it enrolled on, updated, faulted or unplugged.
        static bool caseRanBefore = false;
        if (caseRanBefore) {
            std::string answer;
            ASSERT_TRUE(sim.send("reset", &answer)) << answer;
        }
        caseRanBefore = true;
        removeWhatCasesWrite();
        // A second account next to root (candidates of the synchronisation are 0 and 1000 up).
        const std::string account = "e2euser:x:" + std::to_string(kOtherUid) + ":" + std::to_string(kOtherUid) +
                                    ":e2e:/home/e2euser:/usr/sbin/nologin";
        std::ifstream passwd(TV_PASSWD_FILE);
        bool listed = false;
        for (std::string line; !listed && std::getline(passwd, line);) listed = line == account;
        if (!listed) std::ofstream(TV_PASSWD_FILE, std::ios::app) << account << "\n";
        // What the driver logged before this case is not this case's.
        const char* log = std::getenv("TV_SYSLOG_FILE");
        std::error_code error;
        m_logStart = log ? std::filesystem::file_size(log, error) : 0;
        if (error) m_logStart = 0;
    }

    // The folders the driver and the framework write, as the namespace made them: empty.
    // That is the framework's database folder, the driver's configuration folder, the
    // host template store's folder and the image dump folder; the driver makes what it
    // needs in them again.
    static void removeWhatCasesWrite() {
        namespace fs = std::filesystem;
        const auto folderOf = [](const fs::path& path) {
            return (path.filename().empty() ? path.parent_path() : path).parent_path();
        };
        for (const fs::path& folder : {fs::path(DB_DIR), folderOf(TV_CONFIG_FILE), folderOf(TV_MOH_STORE_DIR),
                                       fs::path(TV_DUMP_ROOT_DIR)}) {
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
                fs::remove_all(entry.path(), error);
                EXPECT_FALSE(error) << entry.path() << ": " << error.message();
            }
        }
    }

    void writeConfig(const DriverConfig& cfg) {
        ASSERT_TRUE(makeParents(TV_CONFIG_FILE));
        std::ofstream out(TV_CONFIG_FILE, std::ios::trunc);
        out << cfg.json();
        ASSERT_TRUE(out.good());
    }

    // Loads and configures the driver (the production one unless a case names another
    // build of it) the way the service starts it; true when the driver found the module.
    void start(const DriverConfig& cfg = DriverConfig(), const char* driverPath = TV_DRIVER_PATH) {
        writeConfig(cfg);
        driver = std::make_unique<FrameworkHarness>(driverPath);
        ASSERT_EQ(0, driver->configure(serviceSection())) << driver->error();
        ASSERT_EQ(0, driver->driverInit());
        ASSERT_EQ(1, driver->discover());
    }

    // An enroll of `finger` (the simulator's finger identity) that must succeed.
    FrameworkHarness::Outcome enrollFinger(int uid, int idx, const char* name, unsigned finger) {
        EXPECT_TRUE(sim.send("good " + std::to_string(finger) + " " + std::to_string(kPressCount)));
        FrameworkHarness::Outcome o = driver->enroll(uid, idx, name);
        EXPECT_EQ(0, o.returned) << describeChanges(o.changes);
        sim.send("clear-presses");
        return o;
    }

    // Lines the driver logged during this case that hold both texts (the launcher's
    // syslog capture).
    size_t logged(const std::string& a, const std::string& b) const {
        const char* file = std::getenv("TV_SYSLOG_FILE");
        EXPECT_NE(nullptr, file) << "the e2e wrapper captures the driver's syslog";
        std::ifstream in(file ? file : "/nonexistent");
        in.seekg(static_cast<std::streamoff>(m_logStart));
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
        return n;
    }

    // Two verifies of root's finger at index 0: the simulator's finger `same` must
    // match it (300), the finger `other` must not (301).
    void verifyMatchesOnly(unsigned same, unsigned other) {
        ASSERT_TRUE(sim.send("good " + std::to_string(same)));
        FrameworkHarness::Outcome match = driver->verify(0, 0);
        sim.send("clear-presses");
        EXPECT_EQ(0, match.returned);
        EXPECT_EQ(300, match.result) << describeChanges(match.changes);
        EXPECT_EQ(300, match.notify);

        ASSERT_TRUE(sim.send("good " + std::to_string(other)));
        FrameworkHarness::Outcome miss = driver->verify(0, 0);
        sim.send("clear-presses");
        EXPECT_EQ(-1, miss.returned);
        EXPECT_EQ(301, miss.result) << describeChanges(miss.changes);
    }

    // The driver started with `cfg`, finger 7 enrolled at root's index 0 and found in
    // the module's records, then verified against finger 7 and finger 8.
    void enrollThenVerify(const DriverConfig& cfg) {
        start(cfg);
        enrollFinger(0, 0, "thumb", 7);
        EXPECT_NE("", ask("records"));
        verifyMatchesOnly(7, 8);
    }

    // The launcher's answer to a query that must work.
    std::string ask(const std::string& line) {
        std::string answer;
        EXPECT_TRUE(sim.send(line, &answer)) << line << ": " << answer;
        return answer;
    }

    // The second account's uid, "e2euser".
    static constexpr int kOtherUid = 4711;
    // Presses an enroll takes (tv_simlaunch --press-count in CMakeLists.txt).
    static constexpr unsigned kPressCount = 4;
    SimControl sim;
    std::unique_ptr<FrameworkHarness> driver;

private:
    uintmax_t m_logStart = 0;  // the size of the driver's log when the case began
};

}  // namespace e2e
