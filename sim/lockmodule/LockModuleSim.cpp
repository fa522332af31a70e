#include "LockModuleSim.h"

#include <algorithm>
#include <cstring>

namespace tvsim {

namespace {

constexpr uint8_t kIdCommand = 0x01;
constexpr uint8_t kIdAck = 0x07;
constexpr uint8_t kDone = 0x00;
constexpr uint8_t kFailed = 0x01;

uint16_t sumOf(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<uint16_t>(s);
}

constexpr size_t kReport = 64;
constexpr uint8_t kPrefix[4] = {'T', 'V', 'D', 'R'};
constexpr uint8_t kReportId = 0xC0;
constexpr size_t kFirstData = kReport - 7;  // prefix, id, length
constexpr size_t kNextData = kReport - 5;   // prefix, sequence

}  // namespace

// ---------------------------------------------------------------- serial line

LockBytes SerialLockModuleSim::ackPackage(uint8_t confirmation) {
    LockBytes p = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, kIdAck, 0x00, 0x03, confirmation};
    const uint16_t s = sumOf(p.data() + 6, 4);
    p.push_back(static_cast<uint8_t>(s >> 8));
    p.push_back(static_cast<uint8_t>(s));
    return p;
}

LockBytes SerialLockModuleSim::onHostBytes(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffer.insert(m_buffer.end(), data, data + length);
    LockBytes answer;
    for (;;) {
        // Hunt for EF 01; whatever comes before it is line noise.
        size_t start = 0;
        while (start + 1 < m_buffer.size() && !(m_buffer[start] == 0xEF && m_buffer[start + 1] == 0x01)) ++start;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(start));
        if (m_buffer.size() < 9) break;
        const size_t len = static_cast<size_t>(m_buffer[7]) << 8 | m_buffer[8];
        if (m_buffer.size() < 9 + len) break;
        LockBytes reply;
        const uint16_t s = len >= 2 ? sumOf(m_buffer.data() + 6, len + 1) : 0;
        if (len < 2 || m_buffer[7 + len] != static_cast<uint8_t>(s >> 8) || m_buffer[8 + len] != static_cast<uint8_t>(s)) {
            reply = ackPackage(kFailed);  // could not take the package
        } else {
            Package p;
            p.identifier = m_buffer[6];
            std::copy(m_buffer.begin() + 2, m_buffer.begin() + 6, p.address.begin());
            p.content.assign(m_buffer.begin() + 9, m_buffer.begin() + static_cast<long>(7 + len));
            m_received.push_back(p);
            reply = handle(p);
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(9 + len));
        if (!reply.empty()) {
            answer.insert(answer.end(), m_noise.begin(), m_noise.end());
            answer.insert(answer.end(), reply.begin(), reply.end());
        }
    }
    return answer;
}

LockBytes SerialLockModuleSim::handle(const Package& p) {
    if (p.identifier != kIdCommand) return {};  // data packages are not answered on their own
    if (m_next) {
        const uint8_t code = *m_next;
        m_next.reset();
        return ackPackage(code);
    }
    if (p.content.empty()) return ackPackage(kFailed);
    const uint8_t code = p.content[0];
    const LockBytes data(p.content.begin() + 1, p.content.end());
    switch (code) {
    case 0xFE:
        if (data.size() != kLockLoaderGuard.size() || !std::equal(data.begin(), data.end(), kLockLoaderGuard.begin()))
            return ackPackage(kFailed);
        m_loader = true;
        return ackPackage(kDone);
    case 0x1A:
        if (data != LockBytes{0x01}) return ackPackage(kFailed);
        ++m_clears;
        return ackPackage(kDone);
    case 0x0E:
        if (data.size() != 2 || data[0] != 0x04 || data[1] < 1 || data[1] > 12) return ackPackage(kFailed);
        m_speed = 9600u * data[1];
        return ackPackage(kDone);
    default: return ackPackage(kFailed);
    }
}

void SerialLockModuleSim::answerNext(uint8_t confirmation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next = confirmation;
}

void SerialLockModuleSim::setNoise(const LockBytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noise = bytes;
}

std::vector<SerialLockModuleSim::Package> SerialLockModuleSim::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool SerialLockModuleSim::inLoader() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loader;
}

unsigned SerialLockModuleSim::clears() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clears;
}

uint32_t SerialLockModuleSim::speed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speed;
}

// ---------------------------------------------------------------- HID

HidLockModuleSim::HidLockModuleSim(Mode mode, std::string version) : m_mode(mode), m_version(std::move(version)) {}

usbsim::UsbDeviceConfig HidLockModuleSim::deviceConfig(uint16_t vendorId, uint8_t address) const {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = vendorId;
    config.device.productId = m_mode == Mode::Firmware ? kFirmwareProductId : kLoaderProductId;
    config.deviceAddress = address;
    config.device.interfaces = {usbsim::hidInterface(0, kInEndpoint, kOutEndpoint)};
    config.kernelDrivers[0] = usbsim::kHidDriver;
    return config;
}

usbsim::Reply HidLockModuleSim::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != kOutEndpoint) return usbsim::Reply::stall();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (length < 5 || std::memcmp(data, kPrefix, 4) != 0) return usbsim::Reply::done(length);  // not ours: dropped
    const size_t room = std::min(length, kReport);
    if (!m_collecting) {
        if (room < 7 || data[4] != kReportId) return usbsim::Reply::done(length);
        m_expected = static_cast<size_t>(data[5]) << 8 | data[6];
        m_incoming.assign(data + 7, data + 7 + std::min(m_expected, std::min(kFirstData, room - 7)));
        m_collecting = true;
        m_nextSequence = 0;
    } else {
        if (data[4] != m_nextSequence++) {  // a report went missing: start over
            m_collecting = false;
            return usbsim::Reply::done(length);
        }
        const size_t take = std::min(m_expected - m_incoming.size(), std::min(kNextData, room - 5));
        m_incoming.insert(m_incoming.end(), data + 5, data + 5 + take);
    }
    if (m_incoming.size() >= m_expected) {
        m_collecting = false;
        LockBytes frame;
        if (m_incoming.size() < 4) {
            frame = {0x67, 0x00};
        } else {
            Apdu a{m_incoming[0], m_incoming[1], m_incoming[2], m_incoming[3],
                   LockBytes(m_incoming.begin() + 4, m_incoming.end())};
            m_received.push_back(a);
            frame = handle(a);
        }
        queueAnswer(frame);
    }
    return usbsim::Reply::done(length);
}

LockBytes HidLockModuleSim::handle(const Apdu& a) {
    auto sw = [](LockBytes data, uint16_t word) {
        data.push_back(static_cast<uint8_t>(word >> 8));
        data.push_back(static_cast<uint8_t>(word));
        return data;
    };
    if (m_next) {
        const uint16_t word = *m_next;
        m_next.reset();
        return sw({}, word);
    }
    if (m_mode == Mode::Loader) return sw({}, 0x9000);  // a script record
    if (a.cla != 0x80) return sw({}, 0x6E00);
    switch (a.ins) {
    case 0xFB: return sw(LockBytes(m_version.begin(), m_version.end()), 0x9000);
    case 0xFE: {
        const LockBytes expected = {0x04, kLockLoaderGuard[0], kLockLoaderGuard[1], kLockLoaderGuard[2],
                                    kLockLoaderGuard[3]};
        if (a.body != expected) return sw({}, 0x6A80);
        m_mode = Mode::Loader;
        return sw({}, 0x9000);
    }
    case 0x1A:
        ++m_clears;
        return sw({}, 0x9000);
    default: return sw({}, 0x6D00);
    }
}

void HidLockModuleSim::queueAnswer(const LockBytes& frame) {
    size_t at = 0;
    uint8_t sequence = 0;
    bool first = true;
    do {
        LockBytes report(kReport, 0);
        std::memcpy(report.data(), kPrefix, 4);
        size_t take;
        if (first) {
            report[4] = kReportId;
            report[5] = static_cast<uint8_t>(frame.size() >> 8);
            report[6] = static_cast<uint8_t>(frame.size());
            take = std::min(kFirstData, frame.size() - at);
            std::copy(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + take),
                      report.begin() + 7);
            first = false;
        } else {
            report[4] = sequence++;
            take = std::min(kNextData, frame.size() - at);
            std::copy(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + take),
                      report.begin() + 5);
        }
        at += take;
        m_reports.push_back(report);
    } while (at < frame.size());
}

usbsim::Reply HidLockModuleSim::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != kInEndpoint) return usbsim::Reply::stall();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reports.empty()) return usbsim::Reply::pending();
    const LockBytes& report = m_reports.front();
    const size_t n = std::min(capacity, report.size());
    std::memcpy(buffer, report.data(), n);
    m_reports.pop_front();
    ++m_reportsRead;
    return usbsim::Reply::done(n);
}

void HidLockModuleSim::setVersion(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = text;
}

void HidLockModuleSim::answerNext(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next = sw;
}

std::vector<HidLockModuleSim::Apdu> HidLockModuleSim::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

HidLockModuleSim::Mode HidLockModuleSim::mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

unsigned HidLockModuleSim::clears() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clears;
}

unsigned HidLockModuleSim::reportsRead() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reportsRead;
}

}  // namespace tvsim
