// The device's side of the "TVDR" HID report layer, for any simulated HID device
// that speaks in logical frames (fingerprint modules, their loaders, lock modules,
// HID keys). It is a UsbDeviceModel for an interface made with hidInterface(): it
// joins the host's output reports into one logical frame, hands the frame to the
// device's FrameHandler, and cuts the reply frame into input reports.
//
// Report layout: HidReportLayout.h (the defaults: prefix "TVDR", report id 0xC0,
// 64-byte reports, 57 frame bytes in the first report and 59 in each continuation,
// a trailing report after each reply). Output reports that do not carry the prefix
// (or whose first report lacks the report id) are dropped whole; the handler never
// sees them.
//
//   auto reports = std::make_shared<usbsim::HidReportModel>(
//       [&](const std::vector<uint8_t>& frame) { return std::optional<std::vector<uint8_t>>(answer(frame)); });
//   config.device.interfaces = {usbsim::hidInterface(0, 0x81, 0x02)};
//   bed.add(config, reports);
//
// Faults for tests: a reply whose first report carries another report id, a reply
// whose reports carry a wrong prefix, (per reply or for good) no trailing report, a
// reply whose first report announces more than comes, one cut short, reads that
// complete empty, stray reports of another id or without the prefix (before a reply, at
// once or a while from now, or without end), output reports left untaken, replies
// that come late (held back for a while after their request) or with pauses between
// their reports, and reads that fail while the reports stay. A report goes out as the
// endpoint's packets do: a read that asks for less than what is left of it takes that
// much, and the rest waits for the next read (a 255-byte report over 64-byte packets).
// The handler runs under the device's lock and may take its own locks; it must not
// call back into the model.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HidReportLayout.h"
#include "UsbSim.h"

namespace usbsim {

struct HidReportConfig : HidReportLayout {
    uint8_t inEndpoint = 0x81;
    uint8_t outEndpoint = 0x02;
    bool keepOutputReports = false;  // keep every output report for outputReports()
};

class HidReportModel : public UsbDeviceModel {
public:
    // The device's answer to one request frame; nullopt sends nothing (the host's
    // read stays pending until its time-out).
    using FrameHandler = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& frame)>;

    explicit HidReportModel(FrameHandler handler, HidReportConfig config = HidReportConfig());

    // For devices that take their time over an answer: the reply frame goes out once
    // `readyAt` has come (and after every reply before it), and `sent`, when given, is
    // called (under the device's lock) as its first report goes to the host.
    struct TimedReply {
        std::vector<uint8_t> frame;
        std::chrono::steady_clock::time_point readyAt{};
        std::function<void()> sent;
    };
    using TimedHandler = std::function<std::optional<TimedReply>(const std::vector<uint8_t>& frame)>;
    HidReportModel(TimedHandler handler, HidReportConfig config);

    // For devices whose first report names a channel instead of a fixed report id:
    // every id is taken, the handler gets it with the frame and names the id of the
    // reply's first report.
    struct ChannelFrame {
        uint8_t channel;
        std::vector<uint8_t> frame;
        bool trailing = true;  // false: no trailing report after this reply
    };
    using ChannelHandler = std::function<std::optional<ChannelFrame>(const ChannelFrame& request)>;
    HidReportModel(ChannelHandler handler, HidReportConfig config);

    Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;

    // Faults, each for the next `count` replies.
    void wrongReportId(unsigned count = 1) { m_wrongId += count; }
    void wrongPrefix(unsigned count = 1) { m_wrongPrefix += count; }
    void noTrailingReport(unsigned count = 1) { m_noTrailing += count; }
    void setTrailingReport(bool on) { m_config.trailingReport = on; }
    // The next `count` reads of the IN endpoint complete with no bytes.
    void emptyReads(unsigned count) { m_emptyReads = count; }
    // The next reply is preceded by `count` reports of another report id (the
    // device's prefix, the id changed, zeros): what a host must skip.
    void strayReports(unsigned count) { m_stray = count; }
    // Reports that start no reply: one of another report id (as above), or one without
    // the device's prefix (zeros but for a first byte that no prefix starts with).
    enum class Stray { OtherReportId, NoPrefix };
    // The device sends `count` such reports now (or `after` from now), ahead of every
    // reply it has not begun to send by then (a reply still being worked on, a late one):
    // chatter while a host waits.
    void strayNow(Stray kind, unsigned count = 1, std::chrono::milliseconds after = std::chrono::milliseconds(0));
    // The next `count` replies' first report announces `extra` bytes more than the
    // reply has: the host waits for reports that never come.
    void promiseMore(unsigned extra, unsigned count = 1) {
        m_promiseExtra = extra;
        m_promise = count;
    }
    // The next reply goes out as its first report cut to its first `bytes` bytes (a
    // short packet) and nothing after it: a device that broke its answer off.
    void cutFirstReport(size_t bytes) { m_cutFirst = bytes; }
    // While on, every read of the IN endpoint gets such a report of another report id
    // (before anything else the device has to send): a device caught in chatter that
    // never comes to its reply.
    void strayStream(bool on) { m_strayStream = on; }
    // The next `count` replies (with their trailing reports) come `ms` real
    // milliseconds after their request was complete; what the device sends after
    // them waits its turn behind them.
    void lateReplies(unsigned ms, unsigned count = 1) {
        m_lateMs = ms;
        m_late = count;
    }

    // The next `count` replies come report by report, `gapMs` real milliseconds apart
    // (their trailing report too): a device that pauses within its answer.
    void spreadReports(unsigned gapMs, unsigned count = 1) {
        m_spreadMs = gapMs;
        m_spread = count;
    }
    // While on, every read of the IN endpoint that has a report to send fails (a protocol
    // error) and the report stays for a later read: a disturbed bus that loses no answer.
    void failReads(bool on) { m_failReads = on; }

    // Once `after` more output reports were taken, the device takes none (the host's
    // writes stay pending until their time-out), until takeOutputReports() again.
    void holdOutputReports(unsigned after) { m_outputLeft = static_cast<int>(after); }
    void takeOutputReports() { m_outputLeft = -1; }

    // The next `count` request frames are taken and never answered: a device that lost
    // a command it had.
    void loseReplies(unsigned count = 1) { m_lose += count; }

    // What passed so far (read under the device's lock, UsbSimDevice::lock()).
    unsigned reportsIn() const { return m_reportsIn; }    // output reports the host wrote
    unsigned reportsOut() const { return m_reportsOut; }  // input reports the host read
    unsigned framesIn() const { return m_framesIn; }
    unsigned droppedReports() const { return m_dropped; }
    // Every output report as written, kept when config.keepOutputReports is set.
    const std::vector<std::vector<uint8_t>>& outputReports() const { return m_outputReports; }

    // The reports one frame becomes (without the trailing report); for tests of
    // the layout itself.
    static std::vector<std::vector<uint8_t>> cut(const HidReportConfig& config, const std::vector<uint8_t>& frame) {
        return CutHidReports(config, frame);
    }

private:
    void reply(const std::vector<uint8_t>& frame, uint8_t reportId,
               std::chrono::steady_clock::time_point notBefore = {}, std::function<void()> sent = nullptr);
    // The device's empty report with another report id in place of reportId.
    std::vector<uint8_t> strayReport(uint8_t reportId) const;

    using Clock = std::chrono::steady_clock;
    struct Outgoing {
        std::vector<uint8_t> report;
        Clock::time_point readyAt;  // not sent before
        std::function<void()> sent;  // called as it goes to the host
    };

    FrameHandler m_handler;
    TimedHandler m_timedHandler;
    ChannelHandler m_channelHandler;
    std::vector<std::vector<uint8_t>> m_outputReports;
    HidReportConfig m_config;
    HidReportJoiner m_joiner;
    std::deque<Outgoing> m_outgoing;
    unsigned m_lateMs = 0, m_late = 0, m_lose = 0;
    unsigned m_wrongId = 0, m_wrongPrefix = 0, m_noTrailing = 0, m_emptyReads = 0, m_stray = 0;
    unsigned m_promise = 0, m_promiseExtra = 0;
    unsigned m_spread = 0, m_spreadMs = 0;
    bool m_failReads = false;
    size_t m_cutFirst = 0;  // 0: none
    size_t m_frontSent = 0;  // bytes of the report at the front that went to the host already
    unsigned m_reportsIn = 0, m_reportsOut = 0, m_framesIn = 0, m_dropped = 0;
    bool m_strayStream = false;
    int m_outputLeft = -1;  // output reports still taken; -1: all
};

}  // namespace usbsim
