#include "FrameworkHarness.h"

#include <dlfcn.h>

#include <chrono>

namespace {
typedef int (*ConfigureFn)(bio_dev*, GKeyFile*);
}

FrameworkHarness::FrameworkHarness(std::string driverPath) : m_path(std::move(driverPath)) {}

FrameworkHarness::~FrameworkHarness() {
    watchStop();
    for (feature_info* list : m_lists) bio_sto_free_feature_info_list(list);
    if (m_configured && m_dev.ops_free) m_dev.ops_free(&m_dev);
    if (m_conf) g_key_file_free(m_conf);
    if (m_handle) dlclose(m_handle);
}

int FrameworkHarness::configure(const std::string& confText) {
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    return ret;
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

void FrameworkHarness::watchStart(Outcome* outcome) {
    m_watching = true;
    m_watcher = std::thread([this, outcome] {
        int last = -1;
        while (m_watching) {
            int mid = bio_get_notify_mid(&m_dev);
            if (mid != last) {
                const char* text = notifyText();
                std::lock_guard<std::mutex> lock(m_noticeMutex);
                outcome->notices.push_back({mid, text ? text : ""});
                last = mid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void FrameworkHarness::watchStop() {
    m_watching = false;
    if (m_watcher.joinable()) m_watcher.join();
}

FrameworkHarness::Outcome FrameworkHarness::run(const std::function<int()>& op) {
    Outcome outcome;
    int opened = open();
    if (opened != 0) {
        outcome.returned = opened;
    } else {
        watchStart(&outcome);
        outcome.returned = op();
        watchStop();
    }
    close();
    outcome.status = bio_get_dev_status(&m_dev);
    outcome.result = bio_get_ops_result(&m_dev);
    outcome.notify = bio_get_notify_mid(&m_dev);
    const char* text = notifyText();
    if (outcome.notices.empty() || outcome.notices.back().mid != outcome.notify)
        outcome.notices.push_back({outcome.notify, text ? text : ""});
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
    Outcome outcome;
    std::thread worker([&] { outcome = op(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    int stopped = stop(3000);
    if (stopResult) *stopResult = stopped;
    worker.join();
    return outcome;
}
