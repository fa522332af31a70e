#include "FpModuleUsb.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include <openssl/crypto.h>

namespace tvsim {

using Clock = std::chrono::steady_clock;

// The device's side of the two bulk endpoints. The module works on what the host
// wrote on a thread of its own, as the chip does: umockdev's worker thread only
// moves bytes. (The module's cryptography keeps per-thread state in the crypto
// library, which that thread, outliving the test, would never give back.)
class FpModuleUsb::Model : public usbsim::UsbDeviceModel {
public:
    Model(std::shared_ptr<FpModuleSim> sim, uint8_t in, uint8_t out)
        : sim_(std::move(sim)), in_(in), out_(out), cpu_([this] { run(); }) {}

    ~Model() override { stop(); }

    usbsim::Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override {
        if (endpoint != out_) return usbsim::Reply::stall();
        Bytes bytes(data, data + length);
        std::lock_guard<std::mutex> lock(mu_);
        if (filter_) filter_(bytes);
        if (!stopped_) {
            work_.push_back(std::move(bytes));
            cv_.notify_all();
        }
        return usbsim::Reply::done(length);
    }

    usbsim::Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override {
        if (endpoint != in_) return usbsim::Reply::stall();
        if (staged_ && stagedIn_ != generation_.load()) staged_.reset();  // from before a power loss
        if (!staged_) {
            {
                // An answer to a write still being worked on is not there yet.
                std::lock_guard<std::mutex> lock(mu_);
                if (busy_ || !work_.empty()) return usbsim::Reply::pending();
            }
            std::optional<FpModuleSim::InTransfer> t = sim_->takeIn(capacity);
            if (!t) return usbsim::Reply::pending();
            staged_ = std::move(t->bytes);
            stagedIn_ = generation_.load();
            readyAt_ = t->readyAt;
            stagedExchange_ = t->exchange;
        }
        // A slow answer keeps the transfer open; the host's time-out may give up on
        // it, and the answer then waits for the next IN transfer, as in a FIFO. Its
        // time runs from the request, not from the host's read.
        if (Clock::now() < readyAt_) return usbsim::Reply::pending();
        size_t n = std::min(capacity, staged_->size());
        if (n) std::memcpy(buffer, staged_->data(), n);
        staged_.reset();
        sim_->answerDelivered(stagedExchange_);
        return usbsim::Reply::done(n);
    }

    // The module lost its power: what it had received and the answer it was about to
    // send are gone with it.
    void powerLoss() {
        std::lock_guard<std::mutex> lock(mu_);
        work_.clear();
        ++generation_;
    }

    void setFilter(std::function<void(Bytes&)> filter) {
        std::lock_guard<std::mutex> lock(mu_);
        filter_ = std::move(filter);
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopped_) return;
            stopped_ = true;
            cv_.notify_all();
        }
        cpu_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return stopped_ || !work_.empty(); });
            if (work_.empty()) break;  // stopped and nothing left
            Bytes bytes = std::move(work_.front());
            work_.pop_front();
            busy_ = true;
            lock.unlock();
            sim_->onHostWrite(bytes.data(), bytes.size());
            lock.lock();
            busy_ = false;
        }
        lock.unlock();
        OPENSSL_thread_stop();
    }

    std::shared_ptr<FpModuleSim> sim_;
    uint8_t in_;
    uint8_t out_;
    std::optional<Bytes> staged_;  // touched only from endpoint calls, one at a time
    unsigned stagedIn_ = 0;        // the power generation staged_ was made in
    Clock::time_point readyAt_{};
    uint64_t stagedExchange_ = 0;  // the simulator's exchange whose answer staged_ begins
    std::atomic<unsigned> generation_{0};

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Bytes> work_;
    bool busy_ = false;
    bool stopped_ = false;
    std::function<void(Bytes&)> filter_;
    std::thread cpu_;  // last: starts once everything above exists
};

struct FpModuleUsb::State {
    std::mutex mu;
    std::condition_variable cv;
    usbsim::UsbSimDevice* device = nullptr;
    FpMode identity = FpMode::App;
    bool onBus = false;
    unsigned enumerations = 0;
    unsigned nextAddress = 0;
    bool rebootPending = false;
    FpMode rebootMode = FpMode::App;
    bool restarting = false;  // off the bus for a restart, until plugged again
    bool released = false;    // holdOffBus: the restart may end
    bool stop = false;
};

FpModuleUsb::FpModuleUsb(usbsim::UsbTestbed& bed, std::shared_ptr<FpModuleSim> sim, FpModuleUsbConfig cfg)
    : bed_(bed), sim_(std::move(sim)), cfg_(cfg), state_(std::make_shared<State>()) {
    model_ = std::make_shared<Model>(sim_, cfg_.inEndpoint, cfg_.outEndpoint);
    state_->nextAddress = cfg_.firstAddress;
    plug(sim_->mode());
    std::weak_ptr<State> weak = state_;
    // Called by the module (from inside an endpoint call, under the device's lock):
    // only note the restart; the worker takes the device off the bus and back.
    sim_->setRebootHook([weak](FpMode mode) {
        std::shared_ptr<State> s = weak.lock();
        if (!s) return;
        std::lock_guard<std::mutex> lock(s->mu);
        s->rebootPending = true;
        s->rebootMode = mode;
        s->cv.notify_all();
    });
    worker_ = std::thread([this] { worker(); });
}

FpModuleUsb::~FpModuleUsb() {
    model_->stop();
    sim_->setRebootHook(nullptr);
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->stop = true;
        state_->cv.notify_all();
    }
    worker_.join();
}

usbsim::UsbSimDevice& FpModuleUsb::plug(FpMode mode) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = cfg_.vendorId;
    config.device.productId = mode == FpMode::Loader ? cfg_.loaderProductId : cfg_.appProductId;
    config.busNumber = cfg_.busNumber;
    unsigned address;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        address = state_->nextAddress;
        state_->nextAddress = address >= 127 ? 1 : address + 1;
    }
    config.deviceAddress = static_cast<uint8_t>(address);
    config.device.interfaces = {usbsim::vendorBulkInterface(cfg_.interfaceNumber, cfg_.inEndpoint, cfg_.outEndpoint)};
    usbsim::UsbSimDevice& device = bed_.add(config, model_);
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->device = &device;
    state_->identity = mode;
    state_->onBus = true;
    ++state_->enumerations;
    state_->cv.notify_all();
    return device;
}

void FpModuleUsb::worker() {
    std::unique_lock<std::mutex> lock(state_->mu);
    for (;;) {
        state_->cv.wait(lock, [this] { return state_->stop || state_->rebootPending; });
        if (state_->stop) return;
        // Let the host reap the answer that announced the restart.
        if (state_->cv.wait_for(lock, cfg_.rebootGap, [this] { return state_->stop; })) return;
        state_->rebootPending = false;
        state_->restarting = true;
        usbsim::UsbSimDevice* old = state_->device;
        state_->onBus = false;
        lock.unlock();
        model_->powerLoss();     // a restart keeps nothing of the firmware that ran before
        if (old) old->unplug();  // takes the device's lock: never with ours held
        lock.lock();
        if (state_->cv.wait_for(lock, cfg_.offBus, [this] { return state_->stop; })) return;
        if (cfg_.holdOffBus) {
            state_->cv.wait(lock, [this] { return state_->stop || state_->released; });
            if (state_->stop) return;
        }
        state_->released = false;
        // A later restart wins: the device comes back as what runs now.
        FpMode mode = state_->rebootMode;
        state_->rebootPending = false;
        lock.unlock();
        plug(mode);
        lock.lock();
        state_->restarting = false;
        state_->cv.notify_all();
    }
}

std::string FpModuleUsb::path() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->onBus && state_->device ? state_->device->path(cfg_.interfaceNumber) : std::string();
}

usbsim::UsbSimDevice& FpModuleUsb::device() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return *state_->device;
}

FpMode FpModuleUsb::identity() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->identity;
}

bool FpModuleUsb::onBus() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->onBus;
}

unsigned FpModuleUsb::enumerations() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->enumerations;
}

uint8_t FpModuleUsb::nextAddress() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return static_cast<uint8_t>(state_->nextAddress);
}

bool FpModuleUsb::waitForIdentity(FpMode mode, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] {
        return state_->onBus && !state_->rebootPending && state_->identity == mode;
    });
}

bool FpModuleUsb::waitForEnumerations(unsigned count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] {
        return state_->onBus && !state_->rebootPending && state_->enumerations >= count;
    });
}

bool FpModuleUsb::comeBack(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->mu);
    if (!state_->rebootPending && !state_->restarting) return true;
    state_->released = true;
    state_->cv.notify_all();
    return state_->cv.wait_for(lock, timeout, [&] {
        return state_->onBus && !state_->rebootPending && !state_->restarting;
    });
}

void FpModuleUsb::setHostWriteFilter(std::function<void(Bytes&)> filter) { model_->setFilter(std::move(filter)); }

void FpModuleUsb::unplug() {
    usbsim::UsbSimDevice* old;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        if (!state_->onBus) return;
        old = state_->device;
        state_->onBus = false;
    }
    sim_->unplug();
    model_->powerLoss();
    if (old) old->unplug();
}

void FpModuleUsb::replug() {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        if (state_->onBus) return;
    }
    sim_->replug();
    plug(sim_->mode());
}

}  // namespace tvsim
