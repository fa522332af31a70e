/*
 * Plays the module's side of two lock module links. The serial simulator collects raw bytes until
 * a package is complete, checks its sum and answers it; the HID simulator leaves joining and
 * splitting reports to its report model, which calls back with a whole APDU. Both record what
 * arrives before carrying it out, and both let a one-shot scripted answer take the place of the
 * next command. A mutex in each object guards the traffic and the state that tests read back.
 */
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

}  // namespace

// ---------------------------------------------------------------- serial line

LockBytes SerialLockModuleSim::ackPackage(uint8_t confirmation) {
    // LEN is 3: one confirmation byte and two sum bytes. The sum starts at offset 6, past the
    // start bytes and address, so confirmation 00 gives 07 + 00 + 03 + 00 = 000A, sent high byte
    // first.
    LockBytes p = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, kIdAck, 0x00, 0x03, confirmation};
    const uint16_t s = sumOf(p.data() + 6, 4);
    p.push_back(static_cast<uint8_t>(s >> 8));
    p.push_back(static_cast<uint8_t>(s));
    return p;
}

// Input may be split anywhere: an unfinished package stays in m_buffer for the next call. Several
// packages in one write are answered in order, joined in one result.
LockBytes SerialLockModuleSim::onHostBytes(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffer.insert(m_buffer.end(), data, data + length);
    LockBytes answer;
    for (;;) {
        // Hunt for EF 01; whatever comes before it is line noise.
        size_t start = 0;
        while (start + 1 < m_buffer.size() && !(m_buffer[start] == 0xEF && m_buffer[start + 1] == 0x01)) ++start;
        // If no EF 01 was found, start stops at the last byte, which is kept because it may be an
        // EF whose 01 comes with the next write.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(start));
        // Nine bytes reach through LEN: two start bytes, four of address, the identifier and two
        // of LEN.
        if (m_buffer.size() < 9) break;
        const size_t len = static_cast<size_t>(m_buffer[7]) << 8 | m_buffer[8];
        if (m_buffer.size() < 9 + len) break;
        LockBytes reply;
        // The sum covers identifier, LEN and content, 1 + 2 + (len - 2) = len + 1 bytes. For the
        // content 1A 01, len is 4 and the five bytes 01 00 04 1A 01 add up to 0020, expected at
        // offsets 11 and 12.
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
        // The package is dropped even when it was refused; otherwise the loop would meet the same
        // bytes again and never end.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(9 + len));
        if (!reply.empty()) {
            answer.insert(answer.end(), m_noise.begin(), m_noise.end());
            answer.insert(answer.end(), reply.begin(), reply.end());
        }
    }
    return answer;
}

// Runs with m_mutex held by onHostBytes. A scripted code waits for a command package; data
// packages leave it in place.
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
        // The multiplier is checked before it is used: 1 gives 9600 and 12 gives 115200, while 0
        // and 13 are refused and leave the speed as it was.
        if (data.size() != 2 || data[0] != 0x04 || data[1] < 1 || data[1] > 12) return ackPackage(kFailed);
        m_speed = 9600u * data[1];
        return ackPackage(kDone);
    default: return ackPackage(kFailed);
    }
}

void SerialLockModuleSim::answerNext(uint8_t confirmation) {
    // A second call before the next command replaces the first code; codes are not queued.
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

HidLockModuleSim::HidLockModuleSim(Mode mode, std::string version)
    : m_mode(mode),
      m_version(std::move(version)),
      m_reports([this](const LockBytes& frame) { return std::optional<LockBytes>(answer(frame)); }, reportLayout()) {}

usbsim::HidReportConfig HidLockModuleSim::reportLayout() {
    usbsim::HidReportConfig c;  // "TVDR", report id C0, 64-byte reports
    c.inEndpoint = kInEndpoint;
    c.outEndpoint = kOutEndpoint;
    c.trailingReport = false;
    c.checkSequence = true;  // a report gone missing: the APDU is not taken
    return c;
}

// The product id follows the mode at the moment of the call, so a switch to the loader shows only
// in a configuration made afterwards.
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
    // The report model calls answer from inside this call, so answer and handle run with the lock
    // held and must not take it again: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports.out(endpoint, data, length);
}

LockBytes HidLockModuleSim::answer(const LockBytes& apdu) {
    // An APDU without a full header is neither recorded nor does it use up a scripted status word.
    if (apdu.size() < 4) return {0x67, 0x00};
    Apdu a{apdu[0], apdu[1], apdu[2], apdu[3], LockBytes(apdu.begin() + 4, apdu.end())};
    m_received.push_back(a);
    return handle(a);
}

LockBytes HidLockModuleSim::handle(const Apdu& a) {
    auto sw = [](LockBytes data, uint16_t word) {
        data.push_back(static_cast<uint8_t>(word >> 8));
        data.push_back(static_cast<uint8_t>(word));
        return data;
    };
    // Tested before the mode and the class, so a scripted word works in the loader too. Given to
    // an FE command, it leaves the mode unchanged.
    if (m_next) {
        const uint16_t word = *m_next;
        m_next.reset();
        return sw({}, word);
    }
    // The loader accepts any class and instruction, so 80 FB gives no version text here. Nothing
    // in handle leads back to the firmware mode.
    if (m_mode == Mode::Loader) return sw({}, 0x9000);  // a script record
    if (a.cla != 0x80) return sw({}, 0x6E00);
    switch (a.ins) {
    case 0xFB: return sw(LockBytes(m_version.begin(), m_version.end()), 0x9000);
    case 0xFE: {
        // The body still contains the length byte, so the comparison covers 04 and the four guard
        // bytes together.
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

usbsim::Reply HidLockModuleSim::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports.in(endpoint, buffer, capacity);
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
    return m_reports.reportsOut();
}

}  // namespace tvsim
