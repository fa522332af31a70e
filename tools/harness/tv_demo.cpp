// The demo: plays the biometric-authentication service toward the production driver,
// with a simulated fingerprint module attached (run it under tv_simlaunch inside
// scripts/tv-namespace.sh, as scripts/demo.sh does), and prints what a person at the
// machine would see: every notification text, every result, and the features the
// driver stored in the framework's real database.
//
//   tv_demo DRIVER.so CONFIG.json
//
// The driver reads its configuration from its fixed path; the demo puts CONFIG.json
// there first (inside the private namespace that path is a throw-away copy).
// Finger presses are asked of the simulator through the launcher's control channel
// (TV_SIM_CONTROL).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FrameworkHarness.h"
#include "tv_paths.h"

namespace {

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

// Asks the simulator for finger presses (one command line each).
void simulator(const std::string& command) {
    const char* control = std::getenv("TV_SIM_CONTROL");
    if (!control) return;
    std::ofstream out(control);
    out << command << "\n";
}

void show(const char* what, const FrameworkHarness::Outcome& o) {
    std::printf("== %s\n", what);
    int last = -1;
    for (const auto& n : o.notices) {
        if (n.mid == last) continue;
        last = n.mid;
        std::string text = n.text;
        for (auto& c : text)
            if (c == '\n') c = ' ';
        std::printf("   notice %4d  %s\n", n.mid, text.empty() ? "-" : text.c_str());
    }
    std::printf("   returned %d, status %d, result %d, notify %d\n", o.returned, o.status, o.result, o.notify);
    for (feature_info* f = o.list; f; f = f->next)
        std::printf("   feature uid %d index %d \"%s\"\n", f->uid, f->index, f->index_name ? f->index_name : "");
}

void showDatabase() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2("/var/lib/biometric-auth/biometric.db", &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::printf("== database: cannot open\n");
        if (db) sqlite3_close(db);
        return;
    }
    std::printf("== framework database rows (EIGEN_INFO)\n");
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT UID, Driver, EigenIndex, EigenIndexName, length(EigenData) FROM EIGEN_INFO ORDER BY ID";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            std::printf("   uid %d driver %s index %d name \"%s\" sample %d characters\n", sqlite3_column_int(st, 0),
                        sqlite3_column_text(st, 1), sqlite3_column_int(st, 2), sqlite3_column_text(st, 3),
                        sqlite3_column_int(st, 4));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DRIVER.so CONFIG.json\n", argv[0]);
        return 2;
    }
    if (!copyFile(argv[2], TV_CONFIG_FILE)) {
        std::fprintf(stderr, "cannot write the driver configuration to %s\n", TV_CONFIG_FILE);
        return 1;
    }
    FrameworkHarness harness(argv[1]);
    int configured = harness.configure("[vesgor]\nEnable=true\nDriver=" + std::string(argv[1]) + "\n");
    std::printf("== configure: %d %s\n", configured, harness.error().c_str());
    if (configured != 0) return 1;
    bio_dev* dev = harness.dev();
    std::printf("   device \"%s\" (%s), driver id %d, enabled %d\n", dev->device_name, dev->full_name, dev->driver_id,
                dev->enable);
    harness.driverInit();
    std::printf("== discover: %d device(s)\n", harness.discover());

    const int uid = 0;
    simulator("good 7 16");
    show("enroll uid 0, finger 0 \"right thumb\"", harness.enroll(uid, 0, "right thumb"));
    showDatabase();
    simulator("good 7");
    show("verify uid 0, finger 0 (same finger)", harness.verify(uid, 0));
    simulator("good 8");
    show("verify uid 0, finger 0 (another finger)", harness.verify(uid, 0));
    simulator("good 7");
    show("identify uid 0, fingers 0..9", harness.identify(uid, 0, 9));
    simulator("good 7");
    show("search every user", harness.search(-1, 0, -1));
    show("feature list uid 0", harness.featureList(uid, 0, -1));
    int stopped = 0;
    auto outcome = harness.runAndStop([&] { return harness.verify(uid, 0); }, 300, &stopped);
    std::printf("== stop by user: %d\n", stopped);
    show("verify stopped by the user", outcome);
    show("clean uid 0", harness.clean(uid, 0, -1));
    showDatabase();
    return 0;
}
