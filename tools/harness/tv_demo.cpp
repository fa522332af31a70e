// The demo: plays the biometric-authentication service toward the production driver,
// with a simulated match-on-chip module attached, and prints what a person at the
// machine would see: every notification text, every result, and the features the
// driver stored in the framework's real database. Run it under tv_simlaunch inside a
// private mount namespace, as scripts/demo.sh does:
//
//   scripts/tv-namespace.sh STATE -- tv_simlaunch --install-keys ... -- tv_demo DRIVER.so CONFIG.json
//
// The driver reads its configuration from its fixed path; the demo puts CONFIG.json
// there first (inside the namespace that path is a throw-away copy; outside one the demo
// refuses). Finger presses are asked of the simulator through the launcher's control
// channel. The exit status is 0 when every step gave the numbers it should.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "FrameworkHarness.h"
#include "SimControl.h"
#include "tv_paths.h"

namespace {

// Raised by expect and by a database that cannot be opened; main turns any count above zero into
// exit status 1.
int g_failures = 0;
// Points at a local of main and is dereferenced by module without a check, so it has to be set
// before the first module call.
SimControl* g_sim = nullptr;

// Creates each directory above the file, not the file itself: "/a/b/c.json" makes "/a" and "/a/b",
// as no slash follows the last part. The search starts at 1 to skip the root slash, and a
// directory that exists already is no error.
bool makeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The source is opened first, so a missing one leaves the target untouched. An empty source also
// gives false, because inserting no characters from a stream buffer sets the output's failbit.
bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in || !makeParents(to)) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

// Asks the simulated module for something; a refused command ends the demo.
std::string module(const std::string& command) {
    std::string answer;
    if (!g_sim->send(command, &answer)) {
        std::fprintf(stderr, "the simulator refused \"%s\": %s\n", command.c_str(), answer.c_str());
        // std::exit does not unwind main, so the harness there is not destroyed and its ops_free
        // call is not made.
        std::exit(1);
    }
    return answer;
}

// Enroll texts carry the progress on a line of its own, as in "25%\n...", which would break the
// one-line-per-notification output.
std::string oneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Prints only on a mismatch and lets the run go on, so one run can report several wrong numbers.
void expect(const char* what, int got, int want) {
    if (got == want) return;
    std::printf("   !! %s: %d, expected %d\n", what, got, want);
    ++g_failures;
}

// The notifications an operation produced, then its numbers.
void show(const char* what, const FrameworkHarness::Outcome& o, bool notices = true) {
    std::printf("== %s\n", what);
    if (notices) {
        for (const auto& c : o.changes) {
            if (c.type != STATUS_TYPE_NOTIFY) continue;
            // Result numbers used as notifications have no text of the driver's.
            std::printf("   notify %4d  %s\n", c.value, c.textIsNull ? "(no text)" : oneLine(c.text).c_str());
        }
    }
    std::printf("   returned %d; status %d, result %d, notify %d\n", o.returned, o.status, o.result, o.notify);
    // The list belongs to the harness, which frees it when it is destroyed; it is only read here.
    // For operations that give no list the pointer is null and the loop does nothing.
    for (const feature_info* f = o.list; f; f = f->next)
        std::printf("   feature: uid %d, index %d, \"%s\"\n", f->uid, f->index, f->index_name ? f->index_name : "");
}

// Opens the database read-only, so looking at it neither creates nor changes it. An empty table is
// not counted as a failure, while a database that does not open is.
void showDatabase() {
    sqlite3* db = nullptr;
    std::printf("== the framework's database, /var/lib/biometric-auth/biometric.db, table EIGEN_INFO\n");
    if (sqlite3_open_v2("/var/lib/biometric-auth/biometric.db", &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::printf("   cannot open it\n");
        // SQLite can hand out a handle even when opening fails, and that handle still has to be
        // closed.
        if (db) sqlite3_close(db);
        ++g_failures;
        return;
    }
    sqlite3_stmt* st = nullptr;
    // Only the first 24 characters of the feature data are fetched, to keep the line short; the
    // full length comes in a column of its own.
    const char* sql =
        "SELECT UID, BioType, Driver, EigenIndex, EigenIndexName, SampleNo, substr(EigenData, 1, 24), "
        "length(EigenData) FROM EIGEN_INFO ORDER BY ID";
    int rows = 0;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            std::printf("   uid %d, biotype %d, driver %s, index %d \"%s\", sample %d: %s... (%d characters)\n",
                        sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_text(st, 2),
                        sqlite3_column_int(st, 3), sqlite3_column_text(st, 4), sqlite3_column_int(st, 5),
                        sqlite3_column_text(st, 6), sqlite3_column_int(st, 7));
        }
    }
    if (rows == 0) std::printf("   (no rows)\n");
    // If the prepare failed, st is still null, which sqlite3_finalize accepts, so both paths share
    // this cleanup.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DRIVER.so CONFIG.json   (under tv_simlaunch, in a private namespace)\n",
                     argv[0]);
        return 2;
    }
    // This check has to come before copyFile, which truncates the file at the driver's fixed
    // configuration path. Outside a private namespace that would be the machine's own
    // configuration.
    if (tvSharesMachineMountNamespace()) {
        std::fprintf(stderr,
                     "tv_demo writes the driver's configuration to %s and its features into the framework's\n"
                     "database: run it inside a private mount namespace (scripts/demo.sh does).\n",
                     TV_CONFIG_FILE);
        return 2;
    }
    SimControl sim;
    g_sim = &sim;
    // Sent directly and not through module, so that a missing simulator gives this hint and status
    // 2, the status for a wrong call or environment, instead of module's exit with 1.
    if (!sim.send("ping")) {
        std::fprintf(stderr, "no simulated module: run tv_demo under tv_simlaunch (scripts/demo.sh does)\n");
        return 2;
    }
    if (!copyFile(argv[2], TV_CONFIG_FILE)) {
        std::fprintf(stderr, "cannot write the driver configuration to %s\n", TV_CONFIG_FILE);
        return 1;
    }
    // Read before the driver is loaded, so that the version after discovery can be compared with
    // it.
    const std::string before = module("version");
    std::printf("== a simulated match-on-chip module is attached; its firmware reports \"%s\"\n", before.c_str());

    FrameworkHarness harness(argv[1]);
    // This key file is only the service's section for the driver; the driver's own settings are in
    // the file copied above. A result of -1000 comes from the harness itself, with the reason in
    // error().
    int configured = harness.configure("[vesgor]\nEnable=true\nDriver=" + std::string(argv[1]) + "\n");
    std::printf("== ops_configure: %d %s\n", configured, harness.error().c_str());
    if (configured != 0) return 1;
    bio_dev* dev = harness.dev();
    std::printf("   device \"%s\" (%s), driver id %d, enabled %d, USB id %04x:%04x\n", dev->device_name,
                dev->full_name, dev->driver_id, dev->enable,
                dev->usb_info.id_table ? dev->usb_info.id_table[0].idVendor : 0,
                dev->usb_info.id_table ? dev->usb_info.id_table[0].idProduct : 0);
    // Printed but not checked; -1 would also mean that the driver left this slot empty.
    std::printf("== ops_driver_init: %d\n", harness.driverInit());

    int found = harness.discover();
    std::printf("== ops_discover: %d device(s)\n", found);
    expect("ops_discover", found, 1);
    const std::string after = module("version");
    std::printf("   firmware update from the embedded image: \"%s\" -> \"%s\" (the module restarted %s times)\n",
                before.c_str(), after.c_str(), module("reboots").c_str());

    FrameworkHarness::Outcome opened = harness.openOnly();
    // openOnly leaves the device open, unlike the operations below, which open and close it
    // themselves.
    harness.close();
    show("ops_open (connect, communication key, authenticity check, calibration), ops_close", opened);
    std::printf("   sensor calibrations: %s\n", module("calibrations").c_str());
    expect("open result", opened.result, 100);

    const int uid = 0;
    // The finger on the sensor: a few presses that do not count among the good ones.
    module("good 7 3");
    // The presses are set up in advance because enroll blocks this thread until it ends. The good
    // ones add up to 3 + 5 + 8 = 16, the same number that the second finger gets in one command,
    // with three bad ones in between.
    module("press partial");
    module("good 7 5");
    module("press redundant");
    module("press fingeroff");
    module("good 7 8");
    FrameworkHarness::Outcome enrolled = harness.enroll(uid, 0, "右手拇指");
    show("ops_enroll uid 0, index 0 \"右手拇指\" (right thumb; finger 7 on the sensor)", enrolled);
    expect("enroll", enrolled.returned, 0);
    // Clears what is left of finger 7's presses, so that they cannot mix with those of finger 8 in
    // the next enrollment.
    module("clear-presses");
    module("good 8 16");
    FrameworkHarness::Outcome second = harness.enroll(uid, 1, "右手食指");
    show("ops_enroll uid 0, index 1 \"右手食指\" (right index finger; finger 8)", second, false);
    expect("second enroll", second.returned, 0);
    module("clear-presses");
    std::printf("   module records (index:finger): %s\n", module("records").c_str());
    showDatabase();

    module("good 7");
    FrameworkHarness::Outcome verified = harness.verify(uid, 0);
    show("ops_verify uid 0, index 0 (finger 7)", verified);
    expect("verify", verified.result, 300);
    module("good 9");
    FrameworkHarness::Outcome mismatch = harness.verify(uid, 0);
    show("ops_verify uid 0, index 0 (finger 9, not enrolled)", mismatch);
    // A finger that does not match is an expected outcome with a result of its own, 301 against
    // 300 for a match, so the check is on the result and not on the return value.
    expect("verify of another finger", mismatch.result, 301);

    module("good 8");
    FrameworkHarness::Outcome identified = harness.identify(uid, 0, -1);
    show("ops_identify uid 0, indexes 0..-1 (finger 8)", identified);
    // For identify the return value is the uid found, so success is judged by the result number
    // instead.
    std::printf("   identified uid %d\n", identified.returned);
    expect("identify", identified.result, 400);

    module("good 7");
    FrameworkHarness::Outcome searched = harness.search(-1, 0, -1);
    show("ops_search every user (-1), indexes 0..-1 (finger 7)", searched);
    expect("search", searched.result, 600);

    FrameworkHarness::Outcome listed = harness.featureList(uid, 0, -1);
    show("ops_get_feature_list uid 0", listed);
    expect("list", listed.result, 800);

    int stopped = -1;
    // The verify runs on a second thread while the lambda runs on this one and returns once the
    // simulator reports the operation under way; only then is stop called. No press is asked for
    // first, so the verify has nothing to finish on.
    FrameworkHarness::Outcome cancelled = harness.runAndStop([&] { return harness.verify(uid, 0); },
                                                             [] { module("wait-operation verify 5000"); }, &stopped);
    show("ops_verify, stopped from a second thread by ops_stop_by_user while it waits for a finger", cancelled);
    std::printf("   ops_stop_by_user: %d\n", stopped);
    expect("stopped verify", cancelled.result, 303);

    // Start and end are both 1, so only finger 8's feature goes; index 0 has to survive for the
    // last two steps.
    FrameworkHarness::Outcome cleaned = harness.clean(uid, 1, 1);
    show("ops_clean uid 0, index 1", cleaned);
    expect("clean", cleaned.result, 700);
    std::printf("   module records (index:finger): %s\n", module("records").c_str());
    showDatabase();

    // Finger 7 must still match after another verify was stopped and the other feature removed.
    // Each operation gets its own press request.
    module("good 7");
    FrameworkHarness::Outcome finalVerify = harness.verify(uid, 0);
    show("ops_verify uid 0, index 0 (finger 7)", finalVerify);
    module("good 7");
    FrameworkHarness::Outcome finalIdentify = harness.identify(uid, 0, -1);
    show("ops_identify uid 0, indexes 0..-1 (finger 7)", finalIdentify);
    expect("final verify", finalVerify.result, 300);
    expect("final identify", finalIdentify.result, 400);

    std::printf("\n== %s: verify %d, identify %d (uid %d)\n", g_failures ? "DEMO FAILED" : "demo done",
                finalVerify.result, finalIdentify.result, finalIdentify.returned);
    // The count is reduced to 0 or 1 because an exit status keeps only its low eight bits: 256
    // failures would read as success.
    return g_failures ? 1 : 0;
}
