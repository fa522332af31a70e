// Debian's own biometric service (biometric-authenticationd) loads the production driver
// and is driven by its own client, biometric-auth-client, over a private system bus;
// identify, which the client has no command for, and the status numbers go over D-Bus
// with gdbus. scripts/tv-service.sh brings up namespace, bus, module and service. Each
// case starts with a fresh module, database and driver configuration: ctest runs each
// in a process of its own, and in a program run whole each case after the first puts
// them back (Service::SetUp).
// The program is built once per module (TV_SERVICE_MODULE_MOC / _MOH): the same road
// on the match-on-chip module and on the module that leaves matching to the host.
#include <gtest/gtest.h>
#include <libbiometric/biometric_storage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimControl.h"
#include "tv_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a finished command printed (standard output and error, terminal controls taken
// out) and its exit status as the program meant it (sys.exit(-1) reads -1).
struct Ran {
    int status = -1000;
    std::string out;
};

std::string withoutTerminalControls(const std::string& raw) {
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
        } else if (raw[i] != '\r') {
            text += raw[i];
        }
    }
    return text;
}

// A client program running beside the test. The clients run without the test's preload
// libraries (the emulated USB and a sanitizer runtime belong to the service's side).
class Process {
public:
    explicit Process(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::unsetenv("LD_PRELOAD");
            ::setenv("LC_ALL", "C.UTF-8", 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~Process() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) ::close(m_fd);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int sig) const {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    // Reads until the program has printed `text` (terminal controls taken out) or ended;
    // whether it printed it within `limit`. What was read stays for finish().
    bool waitFor(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (m_fd >= 0 && withoutTerminalControls(m_raw).find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            m_raw.append(buffer, static_cast<size_t>(n));
        }
        return withoutTerminalControls(m_raw).find(text) != std::string::npos;
    }
    // Reads until the program ends (killed after `limit`).
    Ran finish(std::chrono::seconds limit = std::chrono::seconds(90)) {
        Ran ran;
        std::string raw = std::move(m_raw);
        const auto deadline = Clock::now() + limit;
        while (m_fd >= 0) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                ::kill(m_pid, SIGKILL);
                raw += "\n[killed: no end in time]";
                break;
            }
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            raw.append(buffer, static_cast<size_t>(n));
        }
        int wstatus = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &wstatus, 0) == m_pid) {
            if (WIFEXITED(wstatus)) ran.status = static_cast<signed char>(WEXITSTATUS(wstatus));
            else ran.status = -1000 - WTERMSIG(wstatus);
        }
        m_pid = -1;
        ran.out = withoutTerminalControls(raw);
        return ran;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_raw;
};

Ran run(const std::vector<std::string>& argv) { return Process(argv).finish(); }

// The rows of a table the client prints, each a map from column title to cell.
std::vector<std::map<std::string, std::string>> tableRows(const std::string& text) {
    auto cells = [](const std::string& line) {
        std::vector<std::string> out;
        std::stringstream in(line.substr(1));
        std::string cell;
        while (std::getline(in, cell, '|')) {
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        return out;
    };
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> titles;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '|') continue;
        std::vector<std::string> row = cells(line);
        if (titles.empty()) {
            titles = row;
            continue;
        }
        std::map<std::string, std::string> named;
        for (size_t i = 0; i < row.size() && i < titles.size(); ++i) named[titles[i]] = row[i];
        rows.push_back(named);
    }
    return rows;
}

// The progress percentages an enroll's texts showed, in order ("25%\n...").
std::vector<int> progressShown(const std::string& text) {
    std::vector<int> out;
    for (size_t at = text.find("%\n"); at != std::string::npos; at = text.find("%\n", at + 1)) {
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
        if (start < at) out.push_back(std::stoi(text.substr(start, at - start)));
    }
    return out;
}

// What one module needs of a case: how its fingers are put on the sensor.
struct Module {
    const char* name;
    // Commands to the launcher before an enroll of `finger` and before one touch.
    std::string enrollPresses(unsigned finger) const {
        return moc ? "good " + std::to_string(finger) + " 4" : "enroll-finger " + std::to_string(finger);
    }
    std::string touch(unsigned finger) const {
        return moc ? "good " + std::to_string(finger) + " 1" : "touch " + std::to_string(finger);
    }
    bool moc;
};

// The suite's name tells the module, so the two programs' cases differ in ctest.
#if defined(TV_SERVICE_MODULE_MOC)
const Module kModule{"match-on-chip", true};
#define Service ServiceMatchOnChip
#else
const Module kModule{"match-on-host", false};
#define Service ServiceMatchOnHost
#endif

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("TV_E2E_UNAVAILABLE")) {
            // CI (TV_TEST_NO_SKIP=1) counts a case that could not run as failed.
            const char* noSkip = std::getenv("TV_TEST_NO_SKIP");
            if (noSkip && std::string(noSkip) == "1") FAIL() << why;
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(sim.available()) << "run this program through scripts/tv-service.sh";
        ASSERT_NE(nullptr, std::getenv("TV_SERVICE")) << "run this program through scripts/tv-service.sh";
        ASSERT_TRUE(sim.send("ping")) << sim.path();
        // The launch made the service, the module and the files for the first case of
        // this process; a later one (the program run whole) gets them back: the service
        // stopped, a fresh module of the launch's kind and options (its key file as
        // launched), the driver's configuration as installed, no database or host
        // templates, and the service started again, which discovers the fresh module.
        static bool caseRanBefore = false;
        static std::string installedConfig;
        if (!caseRanBefore) {
            std::ifstream in(TV_CONFIG_FILE);
            installedConfig.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ASSERT_FALSE(installedConfig.empty()) << "no driver configuration at " TV_CONFIG_FILE;
            caseRanBefore = true;
            return;
        }
        Ran stopped = control("stop");
        ASSERT_EQ(0, stopped.status) << stopped.out;
        std::string answer;
        ASSERT_TRUE(sim.send("reset", &answer)) << answer;
        std::ofstream(TV_CONFIG_FILE, std::ios::trunc) << installedConfig;
        namespace fs = std::filesystem;
        const auto folderOf = [](const fs::path& path) {
            return (path.filename().empty() ? path.parent_path() : path).parent_path();
        };
        for (const fs::path& folder : {fs::path(DB_DIR), folderOf(TV_MOH_STORE_DIR), fs::path(TV_DUMP_ROOT_DIR)}) {
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
                fs::remove_all(entry.path(), error);
                EXPECT_FALSE(error) << entry.path() << ": " << error.message();
            }
        }
        Ran started = control("start");
        ASSERT_EQ(0, started.status) << started.out;
    }
    void TearDown() override {
        // What the service printed shows what went wrong; a sanitizer report in it is a failure.
        std::ifstream in(std::getenv("TV_SERVICE_LOG") ? std::getenv("TV_SERVICE_LOG") : "");
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string::npos, log.find("Sanitizer")) << log;
        EXPECT_EQ(std::string::npos, log.find("runtime error:")) << log;
        if (HasFailure()) std::cout << "---- the service's log ----\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    static Ran client(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"biometric-auth-client"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    static Ran control(const std::string& what) { return run({std::getenv("TV_SERVICE"), "--control", what}); }
    // A method of the service over D-Bus; the reply as gdbus prints it, "(0, 0)".
    static Ran call(const std::string& method, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"gdbus", "call", "--system", "--timeout", "120", "--dest", "org.ukui.Biometric",
                                      "--object-path", "/org/ukui/Biometric", "--method",
                                      "org.ukui.Biometric." + method, "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        Ran ran = run(argv);
        while (!ran.out.empty() && ran.out.back() == '\n') ran.out.pop_back();
        return ran;
    }

    // The service's rows for this driver in get-device-list.
    std::vector<std::map<std::string, std::string>> listedDevices() {
        Ran list = client({"get-device-list"});
        EXPECT_EQ(0, list.status) << list.out;
        std::vector<std::map<std::string, std::string>> ours;
        for (auto& row : tableRows(list.out))
            if (row["Driver Name"] == "vesgor") ours.push_back(row);
        return ours;
    }
    // The driver id of the one listed device.
    std::string driverId() {
        auto rows = listedDevices();
        if (rows.size() != 1) {
            ADD_FAILURE() << "the service lists the device " << rows.size() << " times";
            return "-1";
        }
        return rows[0]["Driver ID"];
    }

    Ran enroll(const std::string& id, unsigned finger, const std::string& name) {
        EXPECT_TRUE(sim.send(kModule.enrollPresses(finger)));
        Ran ran = client({"enroll", "-d", id, "-n", name});
        sim.send("clear-presses");
        return ran;
    }
    // An enroll on the match-on-chip module whose presses come one at a time, each once
    // the client has shown the progress so far: the client reads the driver's text only
    // when told it changed, so presses that come faster than a loaded machine runs the
    // client would skip texts. The texts carry the progress only while the enroll runs:
    // the finger stays on the sensor after the last press, and the module finishes the
    // enroll once it has left, which it does when the client has shown 100%.
    Ran enrollShowingEachPress(const std::string& id, unsigned finger, const std::string& name) {
        EXPECT_TRUE(sim.send("complete-after-lift on"));
        Process enrolling({"biometric-auth-client", "enroll", "-d", id, "-n", name});
        for (int shown = 0; shown <= 100; shown += 25) {
            const std::string text = std::to_string(shown) + "%\n";
            EXPECT_TRUE(enrolling.waitFor(text, std::chrono::seconds(60))) << "the client never showed " << shown << "%";
            const std::string f = std::to_string(finger);
            EXPECT_TRUE(sim.send(shown < 75 ? "good " + f + " 1" : shown == 75 ? "press good " + f : "press lifted"));
        }
        Ran ran = enrolling.finish();
        sim.send("clear-presses");
        sim.send("complete-after-lift off");
        return ran;
    }
    // An enroll on the match-on-host module whose presses come once the client has shown
    // the first text: presses waiting before the enroll starts are taken at once, and a
    // client that handles its first notice late shows the progress of that moment instead.
    Ran enrollAfterTheFirstText(const std::string& id, unsigned finger, const std::string& name) {
        Process enrolling({"biometric-auth-client", "enroll", "-d", id, "-n", name});
        EXPECT_TRUE(enrolling.waitFor("0%\n请按压传感器", std::chrono::seconds(60))) << "the client never asked for a press";
        EXPECT_TRUE(sim.send(kModule.enrollPresses(finger)));
        Ran ran = enrolling.finish();
        sim.send("clear-presses");
        return ran;
    }
    Ran verify(const std::string& id, unsigned finger, int index) {
        EXPECT_TRUE(sim.send(kModule.touch(finger)));
        Ran ran = client({"verify", "-d", id, "-i", std::to_string(index)});
        sim.send("clear-presses");
        return ran;
    }
    // Identify over every index of root's features: "(result, uid)".
    Ran identify(const std::string& id, unsigned finger) {
        EXPECT_TRUE(sim.send(kModule.touch(finger)));
        Ran ran = call("Identify", {id, "0", "0", "-1"});
        sim.send("clear-presses");
        return ran;
    }
    Ran search(const std::string& id, unsigned finger) {
        EXPECT_TRUE(sim.send(kModule.touch(finger)));
        Ran ran = client({"search", "-u", "root", "-d", id});
        sim.send("clear-presses");
        return ran;
    }
    // Root's features as get-feature-list prints them: index -> name.
    std::map<std::string, std::string> featureList(const std::string& id) {
        Ran ran = client({"get-feature-list", "-d", id});
        EXPECT_LE(0, ran.status) << ran.out;  // the number of features
        std::map<std::string, std::string> out;
        for (auto& row : tableRows(ran.out)) out[row["Feature Index"]] = row["Feature Name"];
        return out;
    }
    // The framework's database as the framework reads it: root's features of this driver.
    static std::vector<std::pair<int, std::string>> databaseRows() {
        std::vector<std::pair<int, std::string>> rows;
        sqlite3* db = bio_sto_connect_db();
        feature_info* list = bio_sto_get_feature_info(db, 0, 0, const_cast<char*>("vesgor"), 0, -1);
        for (feature_info* f = list; f; f = f->next) {
            size_t samples = 0;
            for (feature_sample* s = f->sample; s; s = s->next) ++samples;
            rows.emplace_back(f->index, std::string(f->index_name) + " samples=" + std::to_string(samples));
        }
        bio_sto_free_feature_info_list(list);
        bio_sto_disconnect_db(db);
        return rows;
    }
    // Waits until the module captures for an operation.
    void waitForCapture() {
        if (kModule.moc) {
            ASSERT_TRUE(sim.send("wait-operation verify 10000"));
            return;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (ask("capturing") != "yes") {
            ASSERT_LT(Clock::now(), deadline) << "the module never started a capture";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string ask(const std::string& line) {
        std::string answer;
        EXPECT_TRUE(sim.send(line, &answer)) << line << ": " << answer;
        return answer;
    }

    SimControl sim;
};

TEST_F(Service, ListsTheModuleOnceAndEnabled) {
    auto rows = listedDevices();
    ASSERT_EQ(1u, rows.size()) << kModule.name;
    EXPECT_EQ("Enable", rows[0]["Status"]);
    EXPECT_EQ("USB", rows[0]["Bus Type"]);
    // The driver list names the driver once too, with its full name.
    Ran drivers = client({"get-driver-list", "-f"});
    size_t ours = 0;
    for (auto& row : tableRows(drivers.out))
        if (row["Driver Name"] == "vesgor") {
            ++ours;
            EXPECT_EQ("Enable", row["Status"]);
            EXPECT_FALSE(row["Driver Full Name"].empty());
        }
    EXPECT_EQ(1u, ours) << drivers.out;
}

TEST_F(Service, EnrollShowsItsTextsListsTheFeatureAndWritesItsRow) {
    const std::string id = driverId();
    Ran enrolled = kModule.moc ? enrollShowingEachPress(id, 1, "right thumb") : enrollAfterTheFirstText(id, 1, "right thumb");
    ASSERT_EQ(0, enrolled.status) << enrolled.out;
    // The client shows the driver's notification texts as they change: the first press
    // asked for at 0%, then encouragements with a progress that only grows.
    EXPECT_NE(std::string::npos, enrolled.out.find("0%\n请按压传感器")) << enrolled.out;
    EXPECT_NE(std::string::npos, enrolled.out.find("很好")) << enrolled.out;
    const std::vector<int> progress = progressShown(enrolled.out);
    ASSERT_LE(4u, progress.size()) << enrolled.out;
    EXPECT_EQ(0, progress.front());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << enrolled.out;
    if (kModule.moc) {
        // The client prints the text of the moment at every notice it handles; one that
        // came before the enroll (the open's), handled late, prints a text again.
        std::vector<int> steps = progress;
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        EXPECT_EQ((std::vector<int>{0, 25, 50, 75, 100}), steps) << "four presses\n" << enrolled.out;
    }

    EXPECT_EQ((std::map<std::string, std::string>{{"0", "right thumb"}}), featureList(id));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "right thumb samples=1"}}), databaseRows());
}

TEST_F(Service, VerifyIdentifyAndSearchTellTheEnrolledFingerFromAnother) {
    const std::string id = driverId();
    ASSERT_EQ(0, enroll(id, 1, "one").status);
    ASSERT_EQ(0, enroll(id, 2, "two").status);

    struct Row {
        unsigned finger;
        int verifyIndex0;      // the client's exit status of a verify against index 0
        const char* identify;  // the service's reply to Identify over every index: (result, uid)
        const char* searchFinds;  // the feature name search lists, "" none
    };
    const Row rows[] = {
        {1, 0, "(0, 0)", "one"},
        {2, -1, "(0, 0)", "two"},
        {9, -1, "(-1, 0)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("finger " + std::to_string(row.finger));
        Ran verified = verify(id, row.finger, 0);
        EXPECT_EQ(row.verifyIndex0, verified.status) << verified.out;
        Ran identified = identify(id, row.finger);
        EXPECT_EQ(0, identified.status) << identified.out;
        EXPECT_EQ(row.identify, identified.out);
        Ran searched = search(id, row.finger);
        auto found = tableRows(searched.out);
        if (*row.searchFinds) {
            ASSERT_EQ(1u, found.size()) << searched.out;
            EXPECT_EQ(row.searchFinds, found[0]["Feature Name"]);
        } else {
            EXPECT_TRUE(found.empty()) << searched.out;
        }
    }
}

TEST_F(Service, StopDuringAVerifyEndsItAndTheDeviceServesTheNext) {
    const std::string id = driverId();
    ASSERT_EQ(0, enroll(id, 1, "one").status);

    // No finger comes: the verify waits until the client is interrupted (Ctrl-C), which
    // asks the service to stop the operation.
    Process waiting({"biometric-auth-client", "verify", "-d", id, "-i", "0"});
    waitForCapture();
    waiting.signal(SIGINT);
    Ran stopped = waiting.finish(std::chrono::seconds(30));
    EXPECT_EQ(0, stopped.status) << stopped.out;
    EXPECT_EQ(std::string::npos, stopped.out.find("The abort operation failed")) << stopped.out;
    EXPECT_NE(std::string::npos, stopped.out.find("interrupted by the user")) << stopped.out;
    Ran status = call("UpdateStatus", {id});
    EXPECT_EQ(0, status.out.rfind("(0, 1, 1, 0, ", 0)) << "idle again: " << status.out;

    Ran verified = verify(id, 1, 0);
    EXPECT_EQ(0, verified.status) << verified.out;
}

TEST_F(Service, CleanRemovesTheFeatureFromListAndDatabase) {
    const std::string id = driverId();
    ASSERT_EQ(0, enroll(id, 1, "one").status);
    ASSERT_EQ(0, enroll(id, 2, "two").status);

    Ran cleaned = client({"clean", "-d", id, "-i", "0"});
    EXPECT_EQ(0, cleaned.status) << cleaned.out;
    EXPECT_EQ((std::map<std::string, std::string>{{"1", "two"}}), featureList(id));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "two samples=1"}}), databaseRows());
    // Index 0 has no feature any more: the verify cannot start (result 302, an error).
    EXPECT_EQ(-2, verify(id, 1, 0).status) << "the cleaned finger no longer verifies";

    Ran all = client({"clean", "-d", id, "-i", "-1"});
    EXPECT_EQ(0, all.status) << all.out;
    EXPECT_TRUE(featureList(id).empty());
    EXPECT_TRUE(databaseRows().empty());
}

TEST_F(Service, UnplugTakesTheDeviceAwayAndReplugBringsItBack) {
    const std::string id = driverId();
    ASSERT_EQ(0, enroll(id, 1, "one").status);

    ASSERT_TRUE(sim.send("unplug"));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!listedDevices().empty() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(listedDevices().empty()) << "still listed after the unplug";
    Ran absent = verify(id, 1, 0);
    EXPECT_NE(std::string::npos, absent.out.find("No such device")) << absent.out;

    ASSERT_TRUE(sim.send("replug"));
    while (listedDevices().size() != 1 && Clock::now() < deadline + std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(id, driverId());
    Ran back = verify(id, 1, 0);
    EXPECT_EQ(0, back.status) << back.out;
    EXPECT_EQ((std::map<std::string, std::string>{{"0", "one"}}), featureList(id));
}

TEST_F(Service, ARestartedServiceKeepsTheFeatures) {
    const std::string id = driverId();
    ASSERT_EQ(0, enroll(id, 1, "one").status);
    ASSERT_EQ(0, enroll(id, 2, "two").status);

    Ran restarted = control("restart");
    ASSERT_EQ(0, restarted.status) << restarted.out;
    const std::string again = driverId();
    EXPECT_EQ((std::map<std::string, std::string>{{"0", "one"}, {"1", "two"}}), featureList(again));
    EXPECT_EQ(2u, databaseRows().size());
    EXPECT_EQ(0, verify(again, 2, 1).status);
    EXPECT_EQ("(0, 0)", identify(again, 1).out);
}

// The update at discovery needs a driver that carries an image.
#if defined(TV_SERVICE_MODULE_MOC) && TV_FIRMWARE_EMBEDDED
// What the driver logged (syslog, collected by the launcher) so far.
std::string driverLog() {
    const char* file = std::getenv("TV_SYSLOG_FILE");
    std::ifstream in(file ? file : "");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The module reports older firmware: the service's discovery updates it, and the module
// re-enumerates (loader, then itself) while the service waits for that discovery. Those
// two arrivals reach the service afterwards; it still lists the module once, and an
// unplug takes it away.
TEST_F(Service, AFirmwareUpdateAtDiscoveryLeavesTheModuleListedOnce) {
    ASSERT_EQ(0, control("stop").status);
    ASSERT_TRUE(sim.send("version V1.0.2_01|SIM"));
    const std::string before = driverLog();
    ASSERT_EQ(0, control("start").status);
    // Both arrivals handled: the service calls the attach hook after each.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (occurrences(driverLog(), "enter function ops_attach") - occurrences(before, "enter function ops_attach") < 2) {
        ASSERT_LT(Clock::now(), deadline) << "the module's re-enumeration never reached the service";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ("V1.0.3_01|", ask("version").substr(0, 10)) << "updated at discovery";
    const std::string id = driverId();
    ASSERT_EQ(0, enroll(id, 1, "one").status);
    EXPECT_EQ(0, verify(id, 1, 0).status);

    ASSERT_TRUE(sim.send("unplug"));
    const auto gone = Clock::now() + std::chrono::seconds(10);
    while (!listedDevices().empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(listedDevices().empty()) << "still listed after the unplug";
    Ran absent = verify(id, 1, 0);
    EXPECT_NE(std::string::npos, absent.out.find("No such device")) << absent.out;
}

// In `text`, the value after the first occurrence of `key` (up to the character that
// closes it, `close`) replaced by `value`.
std::string withValue(std::string text, const std::string& key, char open, char close, const std::string& value) {
    const size_t at = text.find(key);
    const size_t from = at == std::string::npos ? at : text.find(open, at + key.size());
    const size_t to = from == std::string::npos ? from : text.find(close, from + 1);
    if (to == std::string::npos) {
        ADD_FAILURE() << key << " not in the configuration";
        return text;
    }
    return text.replace(from, to - from + 1, value);
}

// A module moved to a serial line with only "hw_type" changed, the bus type still that
// of USB: the service comes up without the driver, whose refusal names both keys,
// instead of crashing on an id table a serial configuration has not got.
TEST_F(Service, ASerialLineLeftOnTheUsbBusTypeLeavesTheServiceRunning) {
    ASSERT_EQ(0, control("stop").status);
    std::ifstream in(TV_CONFIG_FILE);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    config = withValue(config, "\"hw_type\"", '"', '"', "\"uart\"");
    config = withValue(config, "\"uart_paths\"", '[', ']', "[\"/dev/ttyS9\"]");
    std::ofstream(TV_CONFIG_FILE, std::ios::trunc) << config;
    const std::string before = driverLog();

    Ran started = control("start");
    EXPECT_EQ(0, started.status) << started.out;
    EXPECT_TRUE(listedDevices().empty());
    const std::string since = driverLog().substr(before.size());
    EXPECT_NE(std::string::npos, since.find("\"hw_type\" \"uart\" does not go with \"bustype\" 1")) << since;
}
#endif

}  // namespace
