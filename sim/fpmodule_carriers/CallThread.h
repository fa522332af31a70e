// One thread of the attachment's own on which every call into the module model runs,
// one at a time; the caller waits for each. The emulation calls the attachments from
// its own worker threads, which may never end cleanly; the module's cryptography keeps
// per-thread state (the random generator of the library it uses), which is only
// released when the thread that made it ends. This thread ends when the last owner
// lets go of it.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tvsim {

class CallThread {
public:
    CallThread();
    ~CallThread();
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // Runs `f` on the thread and returns once it has run.
    void run(const std::function<void()>& f);

private:
    void loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tvsim
