// Plays the biometric-authentication service toward a driver: loads the driver with
// dlopen, hands it a GKeyFile configuration, finds ops_configure and calls every other
// operation through the slots of the device record, as the service does (open, the
// operation, close, then the text hooks). The bio_* calls the driver makes are those of
// the framework's real library.
//
// A harness loads the driver without RTLD_NODELETE and does not dlclose it when it
// goes: after ops_free the copy stays loaded, as the service keeps its drivers, and what
// the driver keeps for the whole process (its configuration, keys, the connected device,
// its cryptographic library context) stays reachable for leak checkers at exit. The next
// harness that configures a driver in the same process first dlcloses every copy that
// harnesses before it left, so that the driver's unload teardown closes its connections
// and joins its threads, and checks that each copy is unmapped and that no more threads
// run than before the first driver was loaded; then it loads the driver afresh and meets
// one that reads its configuration and keys anew and connects anew, as in a new process.
// A process that configures one harness unloads nothing. configure fails (-1000, see
// error()) when a copy left before stays mapped or a thread outlives it. In an
// AddressSanitizer build the harness keeps the pointers of an unloaded copy's data, so
// that what it kept for the process still counts as reachable and not as leaked.
//
// Like the service, the harness puts its status-change hook into the record's slot for
// it (the framework's setters call it on every change of the device status, operation
// result or notification id), so every number the driver sets is seen, in order, with
// the text the driver's notification hook gives for it at that moment. While an
// operation runs, a second thread asks for the notification text the way the service's
// clients do.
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
    // One change the framework's setters reported.
    struct Change {
        int type;          // STATUS_TYPE_DEVICE, STATUS_TYPE_OPERATION or STATUS_TYPE_NOTIFY
        int value;         // the new number
        std::string text;  // notifications: what ops_get_notify_mid_mesg gave right then
        bool textIsNull;   // ... when it gave no text at all
    };
    // One observed notification: its id and the text the driver's hook gave for it.
    struct Notice {
        int mid;
        std::string text;
    };
    // Outcome of one operation as the service sees it.
    struct Outcome {
        int returned = 0;              // the operation's own return value
        int status = 0;                // device status after the operation
        int result = 0;                // operation result
        int notify = 0;                // notification id
        std::vector<Change> changes;   // every change from ops_open to ops_close, in order
        std::vector<Notice> notices;   // the notification changes among them
        feature_info* list = nullptr;  // search and list results (owned by the harness)
        long elapsedMs = 0;            // how long the operation itself took

        // Whether the numbers ever took this value while the operation ran.
        bool saw(int type, int value) const;
    };

    explicit FrameworkHarness(std::string driverPath);
    ~FrameworkHarness();
    FrameworkHarness(const FrameworkHarness&) = delete;
    FrameworkHarness& operator=(const FrameworkHarness&) = delete;

    // Unloads the driver copies harnesses before this one left, loads the driver and
    // calls ops_configure with a GKeyFile made from confText (the service's driver
    // section). Returns ops_configure's result, or -1000 when a copy left before could
    // not be unloaded or the driver cannot be loaded (see error()).
    int configure(const std::string& confText);
    const std::string& error() const { return m_error; }
    bio_dev* dev() { return &m_dev; }
    bool loaded() const { return m_handle != nullptr; }

    int driverInit();
    int discover();

    // Each runs the operation the way the service does for one client request:
    // ops_open, the operation, ops_close, then the text hooks.
    Outcome enroll(int uid, int idx, const char* name);
    Outcome verify(int uid, int idx);
    Outcome identify(int uid, int start, int end);
    Outcome search(int uid, int start, int end);
    Outcome clean(int uid, int start, int end);
    Outcome featureList(int uid, int start, int end);

    // ops_open alone (as at the start of a request), with what it set.
    Outcome openOnly();
    int open();
    void close();
    // ops_stop_by_user from the calling thread.
    int stop(int waitingMs);
    // Starts `op` on a second thread and calls stop after delayMs (real milliseconds).
    Outcome runAndStop(std::function<Outcome()> op, int delayMs, int* stopResult);
    // The same, stopping once `running` has returned (it waits, on this thread, until
    // the operation is under way, e.g. until the device reports it).
    Outcome runAndStop(std::function<Outcome()> op, const std::function<void()>& running, int* stopResult);

    const char* notifyText();
    void detach();
    void attach();

private:
    static void statusChanged(int driverId, int type);
    void record(int type);
    Outcome run(const std::function<int()>& op);
    Outcome runList(const std::function<feature_info*()>& op);
    void watchStart();
    void watchStop();

    std::string m_path;
    std::string m_error;
    void* m_handle = nullptr;
    GKeyFile* m_conf = nullptr;
    bio_dev m_dev{};
    bool m_configured = false;

    std::thread m_watcher;
    std::atomic<bool> m_watching{false};
    std::mutex m_changeMutex;
    std::vector<Change>* m_changes = nullptr;  // where changes go while an operation runs
    std::vector<feature_info*> m_lists;
};

// The texts of a list of changes, one per line ("notify 1032 请按压传感器", ...).
std::string describeChanges(const std::vector<FrameworkHarness::Change>& changes);
