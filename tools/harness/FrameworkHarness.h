// Plays the biometric-authentication service toward a driver: loads the driver with
// dlopen, hands it a GKeyFile configuration, finds ops_configure and calls every other
// operation through the slots of the device record, as the service does (open, the
// operation, close, then the text hooks). The bio_* calls the driver makes are those of
// the framework's real library.
#pragma once
#include <libbiometric/biometric_common.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FrameworkHarness {
public:
    // One observed notification: its id and the text the driver's hook gave for it.
    struct Notice {
        int mid;
        std::string text;
    };
    // Outcome of one operation as the service sees it.
    struct Outcome {
        int returned = 0;          // the operation's own return value
        int status = 0;            // device status after the operation
        int result = 0;            // operation result
        int notify = 0;            // notification id
        std::vector<Notice> notices;  // every change seen while the operation ran
        feature_info* list = nullptr; // search and list results (owned by the harness)
    };

    explicit FrameworkHarness(std::string driverPath);
    ~FrameworkHarness();
    FrameworkHarness(const FrameworkHarness&) = delete;
    FrameworkHarness& operator=(const FrameworkHarness&) = delete;

    // Loads the driver and calls ops_configure with a GKeyFile made from confText
    // (the service's driver section). Returns ops_configure's result, or -1000 when the
    // driver cannot be loaded (see error()).
    int configure(const std::string& confText);
    const std::string& error() const { return m_error; }
    bio_dev* dev() { return &m_dev; }

    int driverInit();
    int discover();

    // Each runs the operation the way the service does for one client request:
    // ops_open, the operation, ops_close, then the text hooks; while the operation runs
    // a watcher thread polls the notification hook like the service's clients do.
    Outcome enroll(int uid, int idx, const char* name);
    Outcome verify(int uid, int idx);
    Outcome identify(int uid, int start, int end);
    Outcome search(int uid, int start, int end);
    Outcome clean(int uid, int start, int end);
    Outcome featureList(int uid, int start, int end);

    // Opens without an operation (as the service does on start of a request).
    int open();
    void close();
    // ops_stop_by_user from the calling thread.
    int stop(int waitingMs);
    // Starts `op` on a second thread and calls stop after delayMs (real milliseconds).
    Outcome runAndStop(std::function<Outcome()> op, int delayMs, int* stopResult);

    const char* notifyText();
    void detach();
    void attach();

private:
    Outcome run(const std::function<int()>& op);
    Outcome runList(const std::function<feature_info*()>& op);
    void watchStart(Outcome* outcome);
    void watchStop();

    std::string m_path;
    std::string m_error;
    void* m_handle = nullptr;
    GKeyFile* m_conf = nullptr;
    bio_dev m_dev{};
    bool m_configured = false;

    std::thread m_watcher;
    std::atomic<bool> m_watching{false};
    std::mutex m_noticeMutex;
    std::vector<feature_info*> m_lists;
};
