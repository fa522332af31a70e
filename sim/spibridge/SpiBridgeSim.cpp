/*
 * Emulates the bridge as a command interpreter between two bulk endpoints: an OUT transfer is
 * interpreted at once and may set a line or queue an answer, and an IN request takes the oldest
 * answer. The model given to the testbed and the object the test holds share one State through a
 * shared_ptr, and its mutex guards transfers, knobs and observations alike. Answers are built when
 * their command arrives, so a knob turned later does not change those already queued.
 */
#include "SpiBridgeSim.h"

#include <algorithm>
#include <deque>

namespace tvsim {

namespace {
constexpr uint8_t kIn = 0x81, kOut = 0x01;
}

struct SpiBridgeSim::State {
    std::mutex mu;
    uint8_t status = 0;
    int surplus = 0;
    uint8_t intLevel = 0;
    bool levelOmitted = false;
    Bytes sensor{0x5A, 0xA5, 0x3C, 0xC3, 0x0F};
    std::vector<Bytes> writes;
    std::vector<Bytes> spiWrites;
    std::deque<Bytes> answers;
    unsigned taken = 0;
    uint8_t reset = 1, cs = 1;

    // One command, as the bridge's firmware takes it.
    void command(const uint8_t* d, size_t n) {
        // Recorded before any check, so writes() also shows empty, malformed and unknown
        // transfers.
        writes.emplace_back(d, d + n);
        if (n == 0) return;
        const uint8_t code = d[0];
        // The 16-bit argument, high byte first: 01 00 reads as 256. A transfer under three bytes
        // gives -1, which each caller turns away.
        auto field = [&]() -> int { return n >= 3 ? (d[1] << 8 | d[2]) : -1; };
        switch (code) {
        case 0x91: case 0x92:
            if (n == 1) reset = code == 0x92;
            return;
        case 0x93: case 0x94:
            if (n == 1) cs = code == 0x94;
            return;
        case 0xA1: {
            const int len = field();
            // The stated length must fit the transfer exactly: A1 00 02 needs two more bytes, five
            // in all. Otherwise nothing is recorded as an SPI write and no answer is queued.
            if (len < 0 || n != size_t(3 + len)) return;
            spiWrites.emplace_back(d + 3, d + n);
            answers.push_back({status});
            return;
        }
        case 0xA2: {
            const int len = field();
            if (len < 0 || n != 3) return;
            Bytes a{status};
            // Held at zero when the surplus is more negative than the length: a read of 4 with
            // surplus -6 answers the status alone, with surplus 2 the status and six bytes.
            const int count = std::max(0, len + surplus);
            // Each read starts at the pattern's first byte and wraps: with the initial five bytes,
            // the sixth is 0x5A again.
            for (int i = 0; i < count; ++i) a.push_back(sensor[size_t(i) % sensor.size()]);
            answers.push_back(a);
            return;
        }
        case 0xA3:
            if (n != 3 || field() != 1) return;
            if (levelOmitted)
                answers.push_back({status});
            else
                answers.push_back({status, intLevel});
            return;
        default:
            return;
        }
    }
};

class SpiBridgeSim::Model : public usbsim::UsbDeviceModel {
public:
    explicit Model(std::shared_ptr<State> s) : s_(std::move(s)) {}
    usbsim::Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override {
        if (endpoint != kOut) return usbsim::Reply::stall();
        std::lock_guard<std::mutex> g(s_->mu);
        s_->command(data, length);
        return usbsim::Reply::done(length);
    }
    usbsim::Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override {
        if (endpoint != kIn) return usbsim::Reply::stall();
        std::lock_guard<std::mutex> g(s_->mu);
        if (s_->answers.empty()) return usbsim::Reply::pending();
        Bytes a = std::move(s_->answers.front());
        s_->answers.pop_front();
        ++s_->taken;
        // An answer longer than the request's capacity is cut, and its tail is lost because the
        // whole answer has already left the queue.
        const size_t n = std::min(capacity, a.size());
        std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        return usbsim::Reply::done(n);
    }

private:
    std::shared_ptr<State> s_;
};

SpiBridgeSim::SpiBridgeSim(usbsim::UsbTestbed& bed, uint8_t busNumber, uint8_t address)
    : state_(std::make_shared<State>()) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = TVSIM_USB_VID_MAKER;
    config.device.productId = kSpiBridgeProductId;
    config.busNumber = busNumber;
    config.deviceAddress = address;
    config.device.interfaces = {usbsim::vendorBulkInterface(0, kIn, kOut)};
    device_ = &bed.add(config, std::make_shared<Model>(state_));
}

SpiBridgeSim::~SpiBridgeSim() = default;

std::string SpiBridgeSim::path() const { return device_->path(0); }

void SpiBridgeSim::setStatus(uint8_t status) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->status = status;
}
void SpiBridgeSim::setReadSurplus(int bytes) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->surplus = bytes;
}
void SpiBridgeSim::setIntLevel(uint8_t level) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->intLevel = level;
}
void SpiBridgeSim::setLevelOmitted(bool omitted) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->levelOmitted = omitted;
}
void SpiBridgeSim::setSensorData(const Bytes& data) {
    std::lock_guard<std::mutex> g(state_->mu);
    // An empty pattern leaves the former one in place, since the SPI read takes its index modulo
    // the pattern's size.
    if (!data.empty()) state_->sensor = data;
}
std::vector<SpiBridgeSim::Bytes> SpiBridgeSim::writes() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->writes;
}
unsigned SpiBridgeSim::answersTaken() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->taken;
}
uint8_t SpiBridgeSim::resetLine() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->reset;
}
uint8_t SpiBridgeSim::chipSelect() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->cs;
}
std::vector<SpiBridgeSim::Bytes> SpiBridgeSim::spiWrites() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->spiWrites;
}

}  // namespace tvsim
