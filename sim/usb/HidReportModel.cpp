#include "HidReportModel.h"

#include <algorithm>
#include <cstring>

namespace usbsim {

HidReportModel::HidReportModel(FrameHandler handler, HidReportConfig config)
    : m_handler(std::move(handler)), m_config(std::move(config)) {}

HidReportModel::HidReportModel(ChannelHandler handler, HidReportConfig config)
    : m_channelHandler(std::move(handler)), m_config(std::move(config)) {
    m_config.reportIdFlag = true;
}

std::vector<std::vector<uint8_t>> HidReportModel::cut(const HidReportConfig& c, const std::vector<uint8_t>& frame) {
    std::vector<std::vector<uint8_t>> reports;
    const size_t p = c.prefix.size();
    const size_t firstRoom = c.reportSize - p - (c.reportIdFlag ? 1 : 0) - 2;
    const size_t nextRoom = c.reportSize - p - 1;
    std::vector<uint8_t> first(c.reportSize, 0);
    std::copy(c.prefix.begin(), c.prefix.end(), first.begin());
    size_t at = p;
    if (c.reportIdFlag) first[at++] = c.reportId;
    first[at++] = static_cast<uint8_t>(frame.size() >> 8);
    first[at++] = static_cast<uint8_t>(frame.size());
    size_t off = std::min(firstRoom, frame.size());
    std::copy(frame.begin(), frame.begin() + static_cast<long>(off), first.begin() + static_cast<long>(at));
    reports.push_back(first);
    for (uint8_t seq = 0; off < frame.size(); ++seq) {
        std::vector<uint8_t> next(c.reportSize, 0);
        std::copy(c.prefix.begin(), c.prefix.end(), next.begin());
        next[p] = seq;
        const size_t n = std::min(nextRoom, frame.size() - off);
        std::copy(frame.begin() + static_cast<long>(off), frame.begin() + static_cast<long>(off + n),
                  next.begin() + static_cast<long>(p + 1));
        reports.push_back(next);
        off += n;
    }
    return reports;
}

Reply HidReportModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != m_config.outEndpoint) return Reply::stall();
    ++m_reportsIn;
    if (m_config.keepOutputReports) m_outputReports.emplace_back(data, data + length);
    const size_t p = m_config.prefix.size();
    if (length < p + 1 || std::memcmp(data, m_config.prefix.data(), p) != 0) {
        // Not a report of this device: whatever was being joined is lost.
        ++m_dropped;
        m_collecting = false;
        m_frame.clear();
        return Reply::done(length);
    }
    if (!m_collecting) {
        size_t at = p;
        if (m_config.reportIdFlag) {
            m_channel = data[at];
            if (!m_channelHandler && data[at] != m_config.reportId) {
                ++m_dropped;
                return Reply::done(length);
            }
            ++at;
        }
        if (length < at + 2) {
            ++m_dropped;
            return Reply::done(length);
        }
        m_expected = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        m_frame.assign(data + at, data + std::min(length, at + m_expected));
        m_collecting = true;
    } else {
        const size_t n = std::min(length - p - 1, m_expected - m_frame.size());
        m_frame.insert(m_frame.end(), data + p + 1, data + p + 1 + n);
    }
    if (m_frame.size() >= m_expected) {
        m_collecting = false;
        ++m_framesIn;
        std::vector<uint8_t> frame;
        frame.swap(m_frame);
        if (m_channelHandler) {
            std::optional<ChannelFrame> answer = m_channelHandler(ChannelFrame{m_channel, frame});
            if (answer) {
                if (!answer->trailing) ++m_noTrailing;
                reply(answer->frame, answer->channel);
            }
        } else {
            std::optional<std::vector<uint8_t>> answer = m_handler(frame);
            if (answer) reply(*answer, m_config.reportId);
        }
    }
    return Reply::done(length);
}

void HidReportModel::reply(const std::vector<uint8_t>& frame, uint8_t reportId) {
    HidReportConfig layout = m_config;
    layout.reportId = reportId;
    std::vector<std::vector<uint8_t>> reports = cut(layout, frame);
    if (m_wrongId > 0 && m_config.reportIdFlag) {
        --m_wrongId;
        reports.front()[m_config.prefix.size()] = static_cast<uint8_t>(reportId ^ 0x01);
    }
    if (m_wrongPrefix > 0) {
        --m_wrongPrefix;
        for (auto& r : reports) r[0] = static_cast<uint8_t>(r[0] ^ 0x20);
    }
    bool trailing = m_config.trailingReport;
    if (m_noTrailing > 0) {
        --m_noTrailing;
        trailing = false;
    }
    if (trailing) {
        std::vector<uint8_t> extra(m_config.reportSize, 0);
        std::copy(m_config.prefix.begin(), m_config.prefix.end(), extra.begin());
        reports.push_back(extra);
    }
    for (auto& r : reports) m_outgoing.push_back(std::move(r));
}

Reply HidReportModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != m_config.inEndpoint) return Reply::stall();
    if (m_emptyReads > 0) {
        --m_emptyReads;
        return Reply::done(0);
    }
    if (m_outgoing.empty()) return Reply::pending();
    const std::vector<uint8_t>& r = m_outgoing.front();
    const size_t n = std::min(capacity, r.size());
    std::memcpy(buffer, r.data(), n);
    m_outgoing.pop_front();
    ++m_reportsOut;
    return Reply::done(n);
}

}  // namespace usbsim
