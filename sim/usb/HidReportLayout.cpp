/*
 * Converts between whole frames and fixed-size HID reports, one direction for each half.
 * CutHidReports() splits a device reply into reports, while HidReportJoiner collects host reports
 * through repeated add() calls until one returns Whole, after which take() hands the frame over.
 * The joiner keeps its state between calls, so one instance serves one stream of reports.
 */
#include "HidReportLayout.h"

#include <algorithm>
#include <cstring>

namespace usbsim {

// The report size must exceed the prefix plus the header bytes, since the room is computed
// unsigned, and the frame must fit a 16-bit length. With the defaults the rooms are 57 and 59, so
// a 150-byte frame becomes three reports carrying 57, 59 and 34 bytes. An empty frame still gives
// one report.
std::vector<std::vector<uint8_t>> CutHidReports(const HidReportLayout& c, const std::vector<uint8_t>& frame) {
    std::vector<std::vector<uint8_t>> reports;
    const std::vector<uint8_t>& prefix = c.devicePrefix();
    const size_t p = prefix.size();
    const size_t firstRoom = c.reportSize - p - (c.reportIdFlag ? 1 : 0) - 2;
    const size_t nextRoom = c.reportSize - p - 1;
    std::vector<uint8_t> first(c.reportSize, 0);
    std::copy(prefix.begin(), prefix.end(), first.begin());
    size_t at = p;
    if (c.reportIdFlag) first[at++] = c.reportId;
    first[at++] = static_cast<uint8_t>(frame.size() >> 8);
    first[at++] = static_cast<uint8_t>(frame.size());
    size_t off = std::min(firstRoom, frame.size());
    std::copy(frame.begin(), frame.begin() + static_cast<long>(off), first.begin() + static_cast<long>(at));
    reports.push_back(first);
    for (uint8_t seq = 0; off < frame.size(); ++seq) {
        std::vector<uint8_t> next(c.reportSize, 0);
        std::copy(prefix.begin(), prefix.end(), next.begin());
        next[p] = seq;
        const size_t n = std::min(nextRoom, frame.size() - off);
        std::copy(frame.begin() + static_cast<long>(off), frame.begin() + static_cast<long>(off + n),
                  next.begin() + static_cast<long>(p + 1));
        reports.push_back(next);
        off += n;
    }
    return reports;
}

std::vector<uint8_t> HidTrailingReport(const HidReportLayout& c) {
    std::vector<uint8_t> report(c.reportSize, 0);
    const std::vector<uint8_t>& prefix = c.devicePrefix();
    std::copy(prefix.begin(), prefix.end(), report.begin());
    return report;
}

HidReportJoiner::Result HidReportJoiner::add(const HidReportLayout& c, const uint8_t* data, size_t length,
                                             bool anyReportId) {
    const size_t p = c.prefix.size();
    // Requiring one byte beyond the prefix makes the later read of data[p], a report id or a
    // sequence byte, valid.
    if (!data || length < p + 1 || std::memcmp(data, c.prefix.data(), p) != 0) {
        m_collecting = false;
        m_frame.clear();
        return Dropped;
    }
    if (!m_collecting) {
        size_t at = p;
        if (c.reportIdFlag) {
            if (!anyReportId && data[at] != c.reportId) return Dropped;
            m_reportId = data[at++];
        }
        if (length < at + 2) return Dropped;
        m_expected = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        // The report id's byte keeps its place in the host's first report even
        // without a report id: its frame bytes start after the length either way, but
        // there are at most size - prefix - 3 of them.
        const size_t room = c.reportSize > p + 3 ? c.reportSize - p - 3 : 0;
        // Stops at the nearest of three ends: the bytes received, the frame's length, or the room.
        // This keeps zero fill out of a short frame.
        m_frame.assign(data + at, data + std::min({length, at + m_expected, at + room}));
        m_collecting = true;
        m_sequence = 0;
    } else {
        if (c.checkSequence && data[p] != m_sequence) {
            // A report went missing: the frame cannot be whole.
            m_collecting = false;
            m_frame.clear();
            return Dropped;
        }
        ++m_sequence;
        // Neither subtraction can wrap: the length was checked above, and a frame still being
        // collected is shorter than m_expected.
        const size_t n = std::min(length - p - 1, m_expected - m_frame.size());
        m_frame.insert(m_frame.end(), data + p + 1, data + p + 1 + n);
    }
    // A stated length of zero is whole at once, so the result, not the frame's size, tells
    // success.
    if (m_frame.size() < m_expected) return Joining;
    m_collecting = false;
    return Whole;
}

// Call this before the next add(), which may overwrite or clear the finished frame. The swap
// leaves m_frame empty.
std::vector<uint8_t> HidReportJoiner::take() {
    std::vector<uint8_t> frame;
    frame.swap(m_frame);
    return frame;
}

}  // namespace usbsim
