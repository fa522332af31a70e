/*
 * Plugs a table of static callbacks into the transport under its own device type and steers each
 * single-report transfer to the one live object. A write gathers payload until the announced
 * length is reached, and that same write queues the answer; a read takes one queued report. The
 * received APDUs, the scripted status words and both directions' buffers share one mutex, which
 * the public accessors and the two report handlers take.
 */
#include "HidScriptDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kReport = 64;
constexpr uint8_t kPrefix[4] = {'T', 'V', 'D', 'R'};
constexpr uint8_t kReportId = 0xC0;
// 57 bytes fit in the first report and 59 in each later one, so a 100-byte APDU travels as 57 +
// 43.
constexpr size_t kFirstData = kReport - 7;  // prefix, id, length
constexpr size_t kNextData = kReport - 5;   // prefix, sequence

// The enumerate and connect callbacks get no object, so connect finds the device here and hands it
// out as the connection.
HidScriptDevice* g_device = nullptr;

}  // namespace

HidScriptDevice::HidScriptDevice(bool sendsSpareReport) : m_spare(sendsSpareReport) {
    g_device = this;
    const _DEV_FUNCLIST list = {enumDevice, connect, disConnect, sendCmd, reset};
    DeviceIo_AddUserDeviceType(kDeviceType, &list);
}

HidScriptDevice::~HidScriptDevice() {
    DeviceIo_DeleteUserDeviceType(kDeviceType);
    g_device = nullptr;
}

void HidScriptDevice::answerWith(size_t index, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[index] = sw;
}

std::vector<HidScriptDevice::Apdu> HidScriptDevice::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

size_t HidScriptDevice::reportsWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

DeviceIoRet HidScriptDevice::enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    // Two extra bytes: one ends the path, the other is an empty string that ends the list. A null
    // or short buffer still yields the needed length.
    const size_t n = std::strlen(kPath) + 2;
    if (buffer && *length >= n) {
        std::memset(buffer, 0, n);
        std::memcpy(buffer, kPath, n - 2);
    }
    *length = n;
    *count = 1;
    return DEVIORET_OK;
}

DeviceIoRet HidScriptDevice::connect(const char* path, _deviceContext*, void** connection) {
    if (!g_device || std::strcmp(path, kPath) != 0) return DEVIORET_CONNECT_FAIL;
    *connection = g_device;
    return DEVIORET_OK;
}

DeviceIoRet HidScriptDevice::disConnect(void*, _deviceContext*) { return DEVIORET_OK; }

DeviceIoRet HidScriptDevice::reset(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }

DeviceIoRet HidScriptDevice::sendCmd(void* connection, _deviceContext* options, const uint8_t* data,
                                     uint64_t length, uint8_t* reply, uint64_t* replyLength) {
    auto* self = static_cast<HidScriptDevice*>(connection);
    // Without options the mode counts as write-then-read, which is refused below.
    const uint32_t mode = options ? options->mode : DEVCTX_MODE_WRITE_THEN_READ;
    if (mode == DEVCTX_MODE_WRITE_ONLY) return self->hostReport(data, length);
    if (mode == DEVCTX_MODE_READ_ONLY) return self->deviceReport(reply, replyLength);
    return DEVIORET_CALL_NOT_SUPPORTED;  // a HID exchange is reports, one transfer each
}

DeviceIoRet HidScriptDevice::hostReport(const uint8_t* report, uint64_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the checks, so refused reports are included.
    ++m_reports;
    if (length != kReport || std::memcmp(report, kPrefix, 4) != 0) return DEVIORET_COMMUNICATE_FAIL;
    if (!m_collecting) {
        if (report[4] != kReportId) return DEVIORET_COMMUNICATE_FAIL;
        // High byte first, unlike the APDU's own length field: 01 2C is 300, which takes six
        // reports.
        m_expected = static_cast<size_t>(report[5] << 8 | report[6]);
        // Capping at the announced length keeps the report's padding out of the APDU.
        m_incoming.assign(report + 7, report + 7 + std::min(m_expected, kFirstData));
        m_collecting = true;
    } else {
        const size_t take = std::min(m_expected - m_incoming.size(), kNextData);
        m_incoming.insert(m_incoming.end(), report + 5, report + 5 + take);
    }
    // An announced length of zero completes at once and is answered 67 00.
    if (m_incoming.size() >= m_expected) {
        m_collecting = false;
        // Runs with the mutex held, so answer() must not lock it again.
        answer(m_incoming);
    }
    return DEVIORET_OK;
}

void HidScriptDevice::answer(const std::vector<uint8_t>& apdu) {
    // CLA INS P1 P2, then (extended, lengths low byte first) 00 Lc-lo Lc-hi and the data.
    uint16_t sw = 0x9000;
    // Too short for a header: it is not recorded and uses up no script index.
    if (apdu.size() < 4) {
        sw = 0x6700;
    } else {
        Apdu a{apdu[0], apdu[1], apdu[2], apdu[3], {}};
        if (apdu.size() >= 7 && apdu[4] == 0x00) {
            const size_t lc = static_cast<size_t>(apdu[5] | apdu[6] << 8);
            if (apdu.size() >= 7 + lc) a.data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(lc));
            else sw = 0x6700;
        } else if (apdu.size() != 4) {
            sw = 0x6700;
        }
        // The count before the push is this APDU's index; a scripted word also replaces a 67 00
        // set above.
        auto it = m_answers.find(m_received.size());
        if (it != m_answers.end()) sw = it->second;
        m_received.push_back(a);
    }
    std::vector<uint8_t> first(kReport, 0);
    std::memcpy(first.data(), kPrefix, 4);
    first[4] = kReportId;
    first[5] = 0x00;
    first[6] = 0x02;
    first[7] = static_cast<uint8_t>(sw >> 8);
    first[8] = static_cast<uint8_t>(sw & 0xFF);
    m_outgoing.push_back(first);
    if (m_spare) {
        // Shaped like an answer that fails: a host that does not read it away takes
        // it for the answer to its next command.
        std::vector<uint8_t> spare = first;
        spare[7] = 0x6F;
        spare[8] = 0x00;
        m_outgoing.push_back(spare);
    }
}

DeviceIoRet HidScriptDevice::deviceReport(uint8_t* out, uint64_t* length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty queue reports a timeout at once, without waiting.
    if (m_outgoing.empty()) return DEVIORET_TIMEOUT;
    // Checked before the pop, so the report stays queued for another read.
    if (!out || !length || *length < kReport) return DEVIORET_BUFFER_TOO_SMALL;
    std::memcpy(out, m_outgoing.front().data(), kReport);
    *length = kReport;
    m_outgoing.pop_front();
    return DEVIORET_OK;
}
