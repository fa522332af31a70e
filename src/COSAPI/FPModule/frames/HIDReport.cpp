/*
 * Splits a logical frame into fixed-size output reports and joins input reports back into a frame.
 * The sending side is stateless: the count and the slice of each report are computed from the same
 * two capacities, one for the first report and one for those that follow. The assembler first
 * waits for a report that starts a frame, takes the announced length from it, then appends data
 * until that length is reached. Completion and errors both set m_finished, so a new reply needs a
 * new assembler.
 */
#include "HIDReport.h"

#include <algorithm>
#include <cstring>

namespace {

// An empty prefix matches without calling memcmp, because its pointer may be null.
bool hasPrefix(const uint8_t* report, uint64_t len, const uint8_t* prefix, uint64_t prefixLen) {
    return len >= prefixLen && (prefixLen == 0 || std::memcmp(report, prefix, prefixLen) == 0);
}

// The report-id byte keeps its place in the first output report even without a
// report id: a request's first report carries size - prefix - 3 bytes either way
// (replies differ: see the assembler).
uint64_t firstCapacity(const HIDReportLayout& l) {
    // The 3 stands for the report id and the two length bytes. Reports too small for the head
    // yield 0, as the subtraction would wrap to a huge capacity.
    const uint64_t head = l.outPrefixLen + 3;
    return l.reportSize > head ? l.reportSize - head : 0;
}

uint64_t nextCapacity(const HIDReportLayout& l) {
    const uint64_t head = l.outPrefixLen + 1;
    return l.reportSize > head ? l.reportSize - head : 0;
}

// Both capacities must be positive: nextCapacity is a divisor in HIDReport_Count.
bool usable(const HIDReportLayout& l) {
    return l.outPrefix && firstCapacity(l) > 0 && nextCapacity(l) > 0;
}

}  // namespace

uint64_t HIDReport_Count(const HIDReportLayout& layout, uint64_t n) {
    if (!usable(layout))
        return 0;
    const uint64_t first = firstCapacity(layout);
    if (n <= first)
        return 1;
    const uint64_t next = nextCapacity(layout);
    // With 57 and 59 bytes of room, a 200-byte frame leaves 143 after the first report, which
    // takes (143 + 58) / 59 = 3 more, 4 in all.
    return 1 + (n - first + next - 1) / next;
}

COSRet HIDReport_Build(const HIDReportLayout& layout, const uint8_t* frame, uint64_t n, uint64_t index,
                       uint8_t* out) {
    if (!usable(layout) || !out || (n && !frame) || n > HIDREPORT_MAX_FRAME)
        return COSRET_ARGUMENTBAD;
    if (index >= HIDReport_Count(layout, n))
        return COSRET_ARGUMENTBAD;
    // Clearing the whole report first makes the unused tail zero. Without a report id, the first
    // report also keeps one spare zero byte at its end.
    std::memset(out, 0, layout.reportSize);
    std::memcpy(out, layout.outPrefix, layout.outPrefixLen);
    uint8_t* p = out + layout.outPrefixLen;
    const uint64_t first = firstCapacity(layout);
    uint64_t offset, chunk;
    if (index == 0) {
        if (layout.reportIdFlag)
            *p++ = layout.reportId;
        *p++ = static_cast<uint8_t>(n >> 8);
        *p++ = static_cast<uint8_t>(n);
        offset = 0;
        chunk = std::min(n, first);
    } else {
        *p++ = static_cast<uint8_t>(index - 1);  // the sequence byte wraps after 255
        // For the 200-byte frame, report 3 starts at 57 + 2 * 59 = 175 and carries 25 bytes. The
        // index check above keeps `offset` below n, so n - offset cannot wrap.
        offset = first + (index - 1) * nextCapacity(layout);
        chunk = std::min(n - offset, nextCapacity(layout));
    }
    if (chunk)
        std::memcpy(p, frame + offset, chunk);
    return COSRET_OK;
}

uint64_t HIDReport_AnswerStart(const HIDReportLayout& layout, uint8_t* out, uint64_t room) {
    if (!out || (!layout.inPrefix && layout.inPrefixLen))
        return 0;
    const uint64_t prefix = std::min(layout.inPrefixLen, room);
    if (prefix)
        std::memcpy(out, layout.inPrefix, prefix);
    // The id is left out when the layout puts it elsewhere or when the prefix has already used up
    // the room.
    if (!layout.reportIdFlag || layout.reportIdPos != layout.inPrefixLen || prefix == room)
        return prefix;
    out[prefix] = layout.reportId;
    return prefix + 1;
}

// Must stay equal to the `at + 2` that feed demands of a first report; a 4-byte prefix with an id
// gives 7.
uint64_t HIDReport_AnswerLeast(const HIDReportLayout& layout) {
    return layout.inPrefixLen + (layout.reportIdFlag ? 1 : 0) + 2;
}

HIDReportAssembler::HIDReportAssembler(const HIDReportLayout& layout, uint8_t* buf, uint64_t capacity)
    : m_layout(layout), m_buf(buf), m_cap(capacity) {}

COSRet HIDReportAssembler::feed(const uint8_t* report, uint64_t len, bool* done) {
    if (!done || !m_buf || m_finished || (!m_layout.inPrefix && m_layout.inPrefixLen))
        return COSRET_ARGUMENTBAD;
    *done = false;
    if (!report || len == 0)
        return COSRET_OK;  // nothing arrived; wait for the next report
    const uint64_t prefix = m_layout.inPrefixLen;

    if (!m_started) {
        // The id is tested before the prefix, so a stray report is skipped while waiting; with the
        // order reversed, one with a foreign prefix would end the assembly.
        if (m_layout.reportIdFlag && (len <= m_layout.reportIdPos || report[m_layout.reportIdPos] != m_layout.reportId))
            return COSRET_OK;  // not the start of a frame: dropped
        if (!hasPrefix(report, len, m_layout.inPrefix, prefix)) {
            m_finished = true;
            return COSRET_NOT_SUPPORTED;
        }
        // Without an id the length follows the prefix directly, so a 64-byte reply report with a
        // 4-byte prefix brings 58 bytes, one more than a request's first report.
        const uint64_t at = prefix + (m_layout.reportIdFlag ? 1 : 0);
        if (len < at + 2) {
            m_finished = true;
            return COSRET_RECEIVE_DATA_INVALID;
        }
        m_total = (static_cast<uint64_t>(report[at]) << 8) | report[at + 1];
        // Refused before anything is copied. From here on m_used <= m_total <= m_cap holds, which
        // keeps the later copies inside the buffer.
        if (m_total > m_cap) {
            m_finished = true;
            return COSRET_BUFFER_TOO_SMALL;
        }
        m_started = true;
        const uint64_t room = m_layout.reportSize > at + 2 ? m_layout.reportSize - at - 2 : 0;
        // Limited by the frame, by the report size and by what arrived. A 100-byte frame with 57
        // bytes of room takes 57 now and leaves 43.
        const uint64_t chunk = std::min({m_total, room, len - at - 2});
        std::memcpy(m_buf, report + at + 2, chunk);
        m_used = chunk;
    } else {
        if (!hasPrefix(report, len, m_layout.inPrefix, prefix)) {
            m_finished = true;
            return COSRET_NOT_SUPPORTED;
        }
        const uint64_t room = m_layout.reportSize > prefix + 1 ? m_layout.reportSize - prefix - 1 : 0;
        // A report shorter than its head counts as zero bytes instead of wrapping.
        const uint64_t arrived = len > prefix + 1 ? len - prefix - 1 : 0;
        // The remaining length cuts off the fill of the final report: with 43 bytes missing, 43 of
        // 59 are taken.
        const uint64_t chunk = std::min({m_total - m_used, room, arrived});
        if (chunk == 0) {
            // Without progress a stream of such reports would never end the frame.
            m_finished = true;
            return COSRET_RECEIVE_DATA_INVALID;
        }
        std::memcpy(m_buf + m_used, report + prefix + 1, chunk);
        m_used += chunk;
    }
    ++m_taken;
    // An announced length of 0 is complete with the first report.
    if (m_used == m_total) {
        m_finished = true;
        *done = true;
    }
    return COSRET_OK;
}
