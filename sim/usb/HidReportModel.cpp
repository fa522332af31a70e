/*
 * Plays the device's end of the report exchange: written reports are joined into a frame, one of
 * three kinds of handler answers it, and the answer is cut into reports that wait in a queue for
 * the host's reads. out() joins and calls reply(), which uses up the armed faults and appends to
 * m_outgoing; in() serves that queue from the front. Nothing here takes a lock, so callers must
 * hold the device's lock.
 */
#include "HidReportModel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace usbsim {

HidReportModel::HidReportModel(FrameHandler handler, HidReportConfig config)
    : m_handler(std::move(handler)), m_config(std::move(config)) {}

HidReportModel::HidReportModel(TimedHandler handler, HidReportConfig config)
    : m_timedHandler(std::move(handler)), m_config(std::move(config)) {}

HidReportModel::HidReportModel(ChannelHandler handler, HidReportConfig config)
    : m_channelHandler(std::move(handler)), m_config(std::move(config)) {
    // The channel travels in the report id byte, so the layout needs one whatever the caller's
    // config says.
    m_config.reportIdFlag = true;
}

Reply HidReportModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != m_config.outEndpoint) return Reply::stall();
    // Pending leaves the write queued and the same report is offered again at a later reap, so
    // nothing may be counted or joined before this test.
    if (m_outputLeft == 0) return Reply::pending();
    if (m_outputLeft > 0) --m_outputLeft;
    ++m_reportsIn;
    if (m_config.keepOutputReports) m_outputReports.emplace_back(data, data + length);
    // In channel mode every first report is taken, whatever id it names.
    switch (m_joiner.add(m_config, data, length, static_cast<bool>(m_channelHandler))) {
    case HidReportJoiner::Dropped:
        ++m_dropped;
        break;
    case HidReportJoiner::Joining:
        break;
    case HidReportJoiner::Whole: {
        ++m_framesIn;
        std::vector<uint8_t> frame = m_joiner.take();
        if (m_lose > 0) {
            --m_lose;
            break;
        }
        if (m_channelHandler) {
            std::optional<ChannelFrame> answer = m_channelHandler(ChannelFrame{m_joiner.reportId(), frame});
            if (answer) {
                // reply() uses up one of these, so raising the count here drops the trailing
                // report of this answer.
                if (!answer->trailing) ++m_noTrailing;
                reply(answer->frame, answer->channel);
            }
        } else if (m_timedHandler) {
            std::optional<TimedReply> answer = m_timedHandler(frame);
            if (answer) reply(answer->frame, m_config.reportId, answer->readyAt, std::move(answer->sent));
        } else {
            std::optional<std::vector<uint8_t>> answer = m_handler(frame);
            if (answer) reply(*answer, m_config.reportId);
        }
        break;
    }
    }
    return Reply::done(length);
}

void HidReportModel::reply(const std::vector<uint8_t>& frame, uint8_t reportId, Clock::time_point notBefore,
                           std::function<void()> sent) {
    HidReportConfig layout = m_config;
    layout.reportId = reportId;
    std::vector<std::vector<uint8_t>> reports = cut(layout, frame);
    if (m_wrongId > 0 && m_config.reportIdFlag) {
        --m_wrongId;
        // The id follows the prefix; flipping its lowest bit turns 0xC0 into 0xC1.
        reports.front()[m_config.devicePrefix().size()] = static_cast<uint8_t>(reportId ^ 0x01);
    }
    if (m_wrongPrefix > 0) {
        --m_wrongPrefix;
        for (auto& r : reports) r[0] = static_cast<uint8_t>(r[0] ^ 0x20);
    }
    if (m_promise > 0) {
        --m_promise;
        // The two length bytes, high one first, follow the prefix and the id if there is one: a
        // 300-byte frame with 10 extra announces 310, written as 0x01 0x36.
        const size_t at = m_config.devicePrefix().size() + (m_config.reportIdFlag ? 1 : 0);
        const size_t announced = std::min<size_t>(frame.size() + m_promiseExtra, 0xFFFF);
        reports.front()[at] = static_cast<uint8_t>(announced >> 8);
        reports.front()[at + 1] = static_cast<uint8_t>(announced);
    }
    bool trailing = m_config.trailingReport;
    if (m_noTrailing > 0) {
        --m_noTrailing;
        trailing = false;
    }
    if (m_cutFirst > 0) {
        reports.resize(1);
        if (reports.front().size() > m_cutFirst) reports.front().resize(m_cutFirst);
        m_cutFirst = 0;
        trailing = false;
    }
    if (trailing) reports.push_back(HidTrailingReport(m_config));
    // An answer whose time has passed is due now, and lateness is added on top of whichever is
    // later.
    Clock::time_point readyAt = std::max(Clock::now(), notBefore);
    if (m_late > 0) {
        --m_late;
        readyAt += std::chrono::milliseconds(m_lateMs);
    }
    for (; m_stray > 0 && m_config.reportIdFlag; --m_stray) m_outgoing.push_back({strayReport(reportId), readyAt, {}});
    std::chrono::milliseconds gap(0);
    if (m_spread > 0) {
        --m_spread;
        gap = std::chrono::milliseconds(m_spreadMs);
    }
    for (auto& r : reports) {
        m_outgoing.push_back({std::move(r), readyAt, std::move(sent)});
        // A moved-from std::function has no specified state, so it is cleared to keep the callback
        // on the first report.
        sent = nullptr;
        readyAt += gap;
    }
}

std::vector<uint8_t> HidReportModel::strayReport(uint8_t reportId) const {
    std::vector<uint8_t> stray = HidTrailingReport(m_config);
    stray[m_config.devicePrefix().size()] = static_cast<uint8_t>(reportId ^ 0x01);
    return stray;
}

void HidReportModel::strayNow(Stray kind, unsigned count, std::chrono::milliseconds after) {
    std::vector<uint8_t> stray;
    if (kind == Stray::OtherReportId && m_config.reportIdFlag) {
        stray = strayReport(m_config.reportId);
    } else {
        stray.assign(m_config.reportSize, 0);
        stray[0] = static_cast<uint8_t>(m_config.devicePrefix().empty() ? 0x5A : m_config.devicePrefix()[0] ^ 0x80);
    }
    const Clock::time_point readyAt = Clock::now() + after;
    // The reports go behind everything due by then. A report already partly read is due, so unless
    // the delay is negative it keeps the front and m_frontSent stays true to it.
    auto at = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                           [readyAt](const Outgoing& o) { return o.readyAt > readyAt; });
    // insert() invalidates deque iterators, so the position is renewed from its result.
    for (; count > 0; --count) at = std::next(m_outgoing.insert(at, Outgoing{stray, readyAt, {}}));
}

Reply HidReportModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != m_config.inEndpoint) return Reply::stall();
    if (m_emptyReads > 0) {
        --m_emptyReads;
        return Reply::done(0);
    }
    std::vector<uint8_t> stray;
    if (m_strayStream && m_config.reportIdFlag) stray = strayReport(m_config.reportId);
    else if (m_outgoing.empty() || Clock::now() < m_outgoing.front().readyAt) return Reply::pending();
    if (m_failReads && stray.empty()) return Reply::fail(EPROTO);
    const std::vector<uint8_t>& r = stray.empty() ? m_outgoing.front().report : stray;
    // A report goes out in the endpoint's packets, the last a short one: a read that asks
    // for less than what is left of it takes its packets' worth, and the rest waits for
    // the next read.
    const size_t from = stray.empty() ? m_frontSent : 0;
    const size_t n = std::min(capacity, r.size() - from);
    std::memcpy(buffer, r.data() + from, n);
    // Counted with its first piece: a 255-byte report read 64 bytes at a time takes four reads
    // (64, 64, 64, 63) but counts once.
    if (from == 0) ++m_reportsOut;
    if (stray.empty()) {
        if (from == 0 && m_outgoing.front().sent) m_outgoing.front().sent();
        m_frontSent = from + n;
        if (m_frontSent >= r.size()) {
            // r refers into this entry, so it must not be used after the pop.
            m_outgoing.pop_front();
            m_frontSent = 0;
        }
    }
    return Reply::done(n);
}

}  // namespace usbsim
