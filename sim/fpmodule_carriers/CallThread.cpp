/*
 * Runs callers' functions one at a time, in queue order, on a single worker thread. run blocks
 * until its job has finished, so a job must not call run itself.
 */
#include "CallThread.h"

namespace tvsim {

CallThread::CallThread() : thread_([this] { loop(); }) {}

CallThread::~CallThread() {
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void CallThread::run(const std::function<void()>& f) {
    std::mutex doneMu;
    std::condition_variable doneCv;
    bool done = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        queue_.push_back([&] {
            f();
            // Notifying under the lock keeps the caller from returning, and destroying these
            // locals, before the notify is done.
            std::lock_guard<std::mutex> d(doneMu);
            done = true;
            doneCv.notify_all();
        });
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> d(doneMu);
    doneCv.wait(d, [&] { return done; });
}

void CallThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> g(mu_);
            cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
            // A stop request ends the loop only once the queue is empty, so jobs already queued
            // still run.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace tvsim
