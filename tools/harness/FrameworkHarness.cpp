#include "FrameworkHarness.h"

#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {
typedef int (*ConfigureFn)(bio_dev*, GKeyFile*);

// The framework's status hook carries only the driver id: harnesses by driver id.
std::mutex g_registryMutex;
std::map<int, FrameworkHarness*> g_registry;

// The driver copies of this process: those held by harnesses alive, those that harnesses
// left loaded when they went (handle and the path it was loaded from), and the paths of
// copies closed for the last time that were not yet seen unmapped.
std::mutex g_loadMutex;
std::multiset<void*> g_held;
std::vector<std::pair<void*, std::string>> g_left;
std::set<std::string> g_closed;
bool g_loadedBefore = false;
size_t g_threadsBefore = 0;  // the process's threads before it loaded its first driver

bool mapped(const std::string& path) {
    void* still = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (still) dlclose(still);
    return still != nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer would count what an unloaded copy kept for the whole process (its
// configuration, the transports' notes, its cryptographic library context) as leaked:
// nothing mapped points at it any more. So the pointers in the writable data of the
// libraries that go with an unload, as they were right before it, are kept in memory of
// the harness that stays reachable: what the driver kept stays reachable, as in a
// process that never unloads it, and what it had lost track of still counts.
struct LibraryData {
    std::string name;
    uintptr_t base;
    std::vector<uintptr_t> words;  // the non-zero aligned words of its writable segments
};
std::set<std::string> g_librariesBefore;  // loaded before the first driver was
// Never destroyed: LeakSanitizer looks at what is left after the static destructors.
std::vector<LibraryData>& g_unloadedData = *new std::vector<LibraryData>();

// The libraries loaded now; with `copy`, the data of those loaded since the first driver.
std::vector<LibraryData> libraries(bool copy) {
    struct Walk {
        bool copy;
        std::vector<LibraryData> out;
    } walk{copy, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* w = static_cast<Walk*>(data);
            LibraryData library{info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr, {}};
            for (int i = 0; w->copy && !g_librariesBefore.count(library.name) && i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
                const uintptr_t align = sizeof(uintptr_t);
                const uintptr_t from = (info->dlpi_addr + ph.p_vaddr + align - 1) / align * align;
                const uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) / align * align;
                if (to <= from) continue;
                // Read by the kernel: the sanitizer's poisoned gaps between globals are
                // read like the rest.
                std::vector<uintptr_t> words((to - from) / align);
                iovec local{words.data(), to - from};
                iovec remote{reinterpret_cast<void*>(from), to - from};
                if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(to - from))
                    continue;
                for (uintptr_t word : words)
                    if (word) library.words.push_back(word);
            }
            w->out.push_back(std::move(library));
            return 0;
        },
        &walk);
    return walk.out;
}
#endif

size_t threadCount() {
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// Unloads the copies left; what went wrong, or "" when each is unmapped (or still held by
// a harness alive) and no thread it started outlives it. A copy that stays mapped fails
// every later call.
std::string unloadLeftDrivers() {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_loadedBefore) {
        g_threadsBefore = threadCount();
#if defined(__SANITIZE_ADDRESS__)
        for (const LibraryData& library : libraries(false)) g_librariesBefore.insert(library.name);
#endif
    }
    g_loadedBefore = true;
    const bool unloading = !g_left.empty();
#if defined(__SANITIZE_ADDRESS__)
    std::vector<LibraryData> before;
    if (unloading) before = libraries(true);
#endif
    std::string problem;
    for (const auto& left : g_left) {
        if (dlclose(left.first) != 0) {
            const char* e = dlerror();
            problem += left.second + ": dlclose failed: " + (e ? e : "?") + "\n";
        }
        if (!g_held.count(left.first)) g_closed.insert(left.second);
    }
    g_left.clear();
#if defined(__SANITIZE_ADDRESS__)
    if (unloading) {
        std::set<std::pair<std::string, uintptr_t>> still;
        for (const LibraryData& library : libraries(false)) still.emplace(library.name, library.base);
        for (LibraryData& library : before)
            if (!library.words.empty() && !still.count({library.name, library.base}))
                g_unloadedData.push_back(std::move(library));
    }
#endif
    for (auto it = g_closed.begin(); it != g_closed.end();) {
        if (mapped(*it)) {
            problem += *it + ": the copy a harness before loaded stays mapped after dlclose\n";
            ++it;
        } else {
            it = g_closed.erase(it);
        }
    }
    if (unloading && g_held.empty()) {
        // The unload teardown joins what the driver started; a thread joined may still
        // be listed for a moment, until the kernel has reaped it.
        size_t threads = threadCount();
        for (int wait = 0; wait < 100 && threads > g_threadsBefore; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            threads = threadCount();
        }
        if (threads > g_threadsBefore)
            problem += std::to_string(threads) + " threads run after the drivers were unloaded, " +
                       std::to_string(g_threadsBefore) + " before the first was loaded\n";
    }
    return problem;
}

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
    if (m_handle) {
        // Left loaded, as the service keeps its drivers; the next harness to configure
        // unloads it.
        std::lock_guard<std::mutex> lock(g_loadMutex);
        g_held.erase(g_held.find(m_handle));
        g_left.emplace_back(m_handle, m_path);
    }
}

int FrameworkHarness::configure(const std::string& confText) {
    // A driver of its own, as a new process would load it: what harnesses before this
    // one left goes first, the device connections they made with it closed by the
    // driver's unload teardown.
    m_error = unloadLeftDrivers();
    if (!m_error.empty()) return -1000;
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return -1000;
    }
    {
        std::lock_guard<std::mutex> lock(g_loadMutex);
        g_held.insert(m_handle);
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
