// The HID report layer: one logical frame travels as fixed-size reports.
//
//   first report:        out prefix | [report id] | N (2, high byte first) | up to size - prefix - 3 bytes
//   continuation report: out prefix | sequence (0, 1, ... wrapping) | up to size - prefix - 1 bytes
//
// Every report is sent at full size, zero-filled. (With the defaults, "TVDR", id C0
// and 64-byte reports: 57 bytes in the first report, 59 in each further one.)
#pragma once
#include <cstdint>

#include "COSRet.h"

struct HIDReportLayout {
    const uint8_t* outPrefix;
    uint64_t outPrefixLen;
    const uint8_t* inPrefix;
    uint64_t inPrefixLen;
    uint64_t reportIdPos;  // where an input report carries its id
    uint8_t reportIdFlag;  // the first report of a frame carries a report id
    uint8_t reportId;
    uint64_t reportSize;
};

constexpr uint64_t HIDREPORT_MAX_FRAME = 0xFFFF;  // the 2-byte frame length

// Number of output reports for a frame of n bytes (an empty frame still takes one),
// 0 when the layout cannot carry data (no prefix, or reports too small for a byte).
uint64_t HIDReport_Count(const HIDReportLayout& layout, uint64_t n);

// Writes output report `index` of the frame into out (reportSize bytes, zero-filled).
// A missing prefix or frame, an unusable layout, an index past the last report or a
// frame longer than the length field holds: ARGUMENTBAD.
COSRet HIDReport_Build(const HIDReportLayout& layout, const uint8_t* frame, uint64_t n, uint64_t index,
                       uint8_t* out);

// What every reply's first input report begins with: the input prefix, then the report
// id when the layout puts it right after the prefix. Writes at most `room` bytes into
// out and returns how many (the head of a longer start).
uint64_t HIDReport_AnswerStart(const HIDReportLayout& layout, uint8_t* out, uint64_t room);
// The fewest bytes of a reply's first input report that the assembler takes: the
// prefix, the report id when the layout has one, and the two bytes of the length.
uint64_t HIDReport_AnswerLeast(const HIDReportLayout& layout);

// Joins the input reports of one reply into its logical frame.
class HIDReportAssembler {
public:
    HIDReportAssembler(const HIDReportLayout& layout, uint8_t* buf, uint64_t capacity);

    // Takes one input report as read (len bytes). Reports that do not start a frame
    // (empty, or without the report id where the layout expects one) are dropped
    // while waiting for the first; empty ones are dropped later too. A report without
    // the input prefix: NOT_SUPPORTED. A first report too short for its length field,
    // or a continuation report that brings no data: RECEIVE_DATA_INVALID. A frame
    // longer than the buffer: BUFFER_TOO_SMALL. *done turns true once the announced
    // length is complete; length() is then the frame length.
    COSRet feed(const uint8_t* report, uint64_t len, bool* done);

    uint64_t length() const { return m_used; }
    // Reports that went into the frame so far (the dropped ones do not count).
    uint64_t taken() const { return m_taken; }

private:
    HIDReportLayout m_layout;
    uint8_t* m_buf;
    uint64_t m_cap;
    bool m_started = false;
    bool m_finished = false;
    uint64_t m_total = 0;
    uint64_t m_used = 0;
    uint64_t m_taken = 0;
};
