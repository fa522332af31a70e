#include "FrameworkHarness.h"

#include <dlfcn.h>

#include <chrono>
#include <map>
#include <sstream>

namespace {
typedef int (*ConfigureFn)(bio_dev*, GKeyFile*);

// The framework's status hook carries only the driver id: harnesses by driver id.
std::mutex g_registryMutex;
std::map<int, FrameworkHarness*> g_registry;

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}
}  // namespace

bool FrameworkHarness::Outcome::saw(int type, int value) const {
    for (const Change& c : changes)
        if (c.type == type && c.value == value) return true;
    return false;
}

std::string describeChanges(const std::vector<FrameworkHarness::Change>& changes) {
    std::ostringstream out;
    for (const auto& c : changes) {
        out << (c.type == STATUS_TYPE_DEVICE ? "status " : c.type == STATUS_TYPE_OPERATION ? "result " : "notify ")
            << c.value;
        if (c.type == STATUS_TYPE_NOTIFY) out << " " << (c.textIsNull ? "(no text)" : c.text);
        out << "\n";
    }
    return out.str();
}

FrameworkHarness::FrameworkHarness(std::string driverPath) : m_path(std::move(driverPath)) {}

FrameworkHarness::~FrameworkHarness() {
    watchStop();
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = g_registry.find(m_dev.driver_id);
        if (it != g_registry.end() && it->second == this) g_registry.erase(it);
    }
    m_dev.ops_status_changed_callback = nullptr;
    for (feature_info* list : m_lists) bio_sto_free_feature_info_list(list);
    if (m_configured && m_dev.ops_free) m_dev.ops_free(&m_dev);
    if (m_conf) g_key_file_free(m_conf);
    if (m_handle) dlclose(m_handle);
}

int FrameworkHarness::configure(const std::string& confText) {
    // Kept loaded for the life of the process, as the service keeps its drivers: the
    // driver's own clean-up runs at exit (and what it keeps for the whole process, like
    // its cryptographic library context, stays reachable instead of being unmapped).
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return -1000;
    }
    auto configureFn = reinterpret_cast<ConfigureFn>(dlsym(m_handle, "ops_configure"));
    if (!configureFn) {
        m_error = "the driver exports no ops_configure";
        return -1000;
    }
    m_conf = g_key_file_new();
    GError* gerror = nullptr;
    if (!g_key_file_load_from_data(m_conf, confText.c_str(), confText.size(), G_KEY_FILE_NONE, &gerror)) {
        m_error = gerror ? gerror->message : "bad configuration text";
        if (gerror) g_error_free(gerror);
        return -1000;
    }
    m_dev.plugin_handle = m_handle;
    int ret = configureFn(&m_dev, m_conf);
    m_configured = ret == 0;
    if (m_configured) {
        // As the service does once the driver is configured: its hook for every change.
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_registry[m_dev.driver_id] = this;
        m_dev.ops_status_changed_callback = &FrameworkHarness::statusChanged;
    }
    return ret;
}

void FrameworkHarness::statusChanged(int driverId, int type) {
    FrameworkHarness* harness = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = g_registry.find(driverId);
        if (it != g_registry.end()) harness = it->second;
    }
    if (harness) harness->record(type);
}

void FrameworkHarness::record(int type) {
    Change change{type, 0, std::string(), false};
    if (type == STATUS_TYPE_DEVICE) {
        change.value = bio_get_dev_status(&m_dev);
    } else if (type == STATUS_TYPE_OPERATION) {
        change.value = bio_get_ops_result(&m_dev);
    } else {
        change.value = bio_get_notify_mid(&m_dev);
        const char* text = notifyText();
        change.textIsNull = text == nullptr;
        if (text) change.text = text;
    }
    std::lock_guard<std::mutex> lock(m_changeMutex);
    if (m_changes) m_changes->push_back(std::move(change));
}

int FrameworkHarness::driverInit() { return m_dev.ops_driver_init ? m_dev.ops_driver_init(&m_dev) : -1; }

int FrameworkHarness::discover() { return m_dev.ops_discover ? m_dev.ops_discover(&m_dev) : -1; }

int FrameworkHarness::open() { return m_dev.ops_open ? m_dev.ops_open(&m_dev) : -1; }

void FrameworkHarness::close() {
    if (m_dev.ops_close) m_dev.ops_close(&m_dev);
}

int FrameworkHarness::stop(int waitingMs) {
    return m_dev.ops_stop_by_user ? m_dev.ops_stop_by_user(&m_dev, waitingMs) : -1;
}

const char* FrameworkHarness::notifyText() {
    return m_dev.ops_get_notify_mid_mesg ? m_dev.ops_get_notify_mid_mesg(&m_dev) : nullptr;
}

void FrameworkHarness::detach() {
    if (m_dev.ops_detach) m_dev.ops_detach(&m_dev);
}

void FrameworkHarness::attach() {
    if (m_dev.ops_attach) m_dev.ops_attach(&m_dev);
}

// A client of the service asking for the text now and then while the operation runs.
void FrameworkHarness::watchStart() {
    m_watching = true;
    m_watcher = std::thread([this] {
        while (m_watching) {
            bio_get_notify_mid(&m_dev);
            notifyText();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void FrameworkHarness::watchStop() {
    m_watching = false;
    if (m_watcher.joinable()) m_watcher.join();
}

FrameworkHarness::Outcome FrameworkHarness::openOnly() {
    Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        m_changes = &outcome.changes;
    }
    auto start = std::chrono::steady_clock::now();
    outcome.returned = open();
    outcome.elapsedMs = msSince(start);
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        m_changes = nullptr;
    }
    outcome.status = bio_get_dev_status(&m_dev);
    outcome.result = bio_get_ops_result(&m_dev);
    outcome.notify = bio_get_notify_mid(&m_dev);
    for (const Change& c : outcome.changes)
        if (c.type == STATUS_TYPE_NOTIFY) outcome.notices.push_back({c.value, c.text});
    return outcome;
}

FrameworkHarness::Outcome FrameworkHarness::run(const std::function<int()>& op) {
    Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        m_changes = &outcome.changes;
    }
    int opened = open();
    if (opened != 0) {
        outcome.returned = opened;
    } else {
        watchStart();
        auto start = std::chrono::steady_clock::now();
        outcome.returned = op();
        outcome.elapsedMs = msSince(start);
        watchStop();
    }
    close();
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        m_changes = nullptr;
    }
    outcome.status = bio_get_dev_status(&m_dev);
    outcome.result = bio_get_ops_result(&m_dev);
    outcome.notify = bio_get_notify_mid(&m_dev);
    for (const Change& c : outcome.changes)
        if (c.type == STATUS_TYPE_NOTIFY) outcome.notices.push_back({c.value, c.text});
    // The service reads the texts after the request, as its clients ask for them.
    notifyText();
    if (m_dev.ops_get_ops_result_mesg) m_dev.ops_get_ops_result_mesg(&m_dev);
    if (m_dev.ops_get_dev_status_mesg) m_dev.ops_get_dev_status_mesg(&m_dev);
    return outcome;
}

FrameworkHarness::Outcome FrameworkHarness::runList(const std::function<feature_info*()>& op) {
    feature_info* list = nullptr;
    Outcome outcome = run([&] {
        list = op();
        return 0;
    });
    outcome.list = list;
    if (list) m_lists.push_back(list);
    return outcome;
}

FrameworkHarness::Outcome FrameworkHarness::enroll(int uid, int idx, const char* name) {
    return run([&] { return m_dev.ops_enroll(&m_dev, ACTION_START, uid, idx, const_cast<char*>(name)); });
}

FrameworkHarness::Outcome FrameworkHarness::verify(int uid, int idx) {
    return run([&] { return m_dev.ops_verify(&m_dev, ACTION_START, uid, idx); });
}

FrameworkHarness::Outcome FrameworkHarness::identify(int uid, int start, int end) {
    return run([&] { return m_dev.ops_identify(&m_dev, ACTION_START, uid, start, end); });
}

FrameworkHarness::Outcome FrameworkHarness::search(int uid, int start, int end) {
    return runList([&] { return m_dev.ops_search(&m_dev, ACTION_START, uid, start, end); });
}

FrameworkHarness::Outcome FrameworkHarness::clean(int uid, int start, int end) {
    return run([&] { return m_dev.ops_clean(&m_dev, ACTION_START, uid, start, end); });
}

FrameworkHarness::Outcome FrameworkHarness::featureList(int uid, int start, int end) {
    return runList([&] { return m_dev.ops_get_feature_list(&m_dev, ACTION_START, uid, start, end); });
}

FrameworkHarness::Outcome FrameworkHarness::runAndStop(std::function<Outcome()> op, int delayMs,
                                                       int* stopResult) {
    return runAndStop(
        std::move(op), [delayMs] { std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); }, stopResult);
}

FrameworkHarness::Outcome FrameworkHarness::runAndStop(std::function<Outcome()> op,
                                                       const std::function<void()>& running, int* stopResult) {
    Outcome outcome;
    std::thread worker([&] { outcome = op(); });
    running();
    int stopped = stop(3000);
    if (stopResult) *stopResult = stopped;
    worker.join();
    return outcome;
}
