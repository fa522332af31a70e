// The "TVDR" HID report layout from the device's side, as a pure codec (no I/O):
// the frame the host's output reports carry, joined report by report, and the input
// reports a device's reply frame becomes. HidReportModel puts it behind an emulated
// HID interface; simulators with a front of their own (the SKF key) use it directly.
//
//   first report:        prefix, report id (when the layout has one), frame length
//                        (2 bytes, big-endian), the first frame bytes; the host's
//                        first report carries at most size - prefix - 3 of them with
//                        or without a report id, the device's one more without
//   continuation report: prefix, a sequence byte 0, 1, 2 ..., frame bytes
//   every report is the full report size, zero-filled; the trailing report some
//   devices send after a reply is the prefix and zeros.
//
// The defaults are the fingerprint modules' ("TVDR", report id C0, 64-byte reports,
// a trailing report); other devices differ in prefix (a different one per direction,
// or none), report id (another one, or none), report size (up to 255) and the
// trailing report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbsim {

struct HidReportLayout {
    std::vector<uint8_t> prefix = std::vector<uint8_t>(4, 0);  // "TVDR" (set by the constructor)
    std::vector<uint8_t> answerPrefix;  // on the device's reports; empty: the same as `prefix`
    bool reportIdFlag = true;           // the first report of a frame carries the report id
    uint8_t reportId = 0xC0;
    size_t reportSize = 64;
    bool trailingReport = true;  // one more report after each reply
    bool checkSequence = false;  // a continuation report out of sequence loses the frame being joined

    HidReportLayout() {
        prefix[0] = 'T';
        prefix[1] = 'V';
        prefix[2] = 'D';
        prefix[3] = 'R';
    }
    const std::vector<uint8_t>& devicePrefix() const { return answerPrefix.empty() ? prefix : answerPrefix; }
};

// The input reports one reply frame becomes (without the trailing report).
std::vector<std::vector<uint8_t>> CutHidReports(const HidReportLayout& layout, const std::vector<uint8_t>& frame);
// The report some devices send after every reply.
std::vector<uint8_t> HidTrailingReport(const HidReportLayout& layout);

// Joins the host's output reports into frames. A report without the prefix is not the
// device's: it is dropped and so is the frame being joined; a first report with
// another report id, or too short for its length, is dropped alone. Devices whose first
// report names a channel rather than a fixed id take any id (anyReportId); reportId()
// tells which one the frame came with.
class HidReportJoiner {
public:
    enum Result { Dropped, Joining, Whole };
    Result add(const HidReportLayout& layout, const uint8_t* data, size_t length, bool anyReportId = false);
    // The frame just made whole.
    std::vector<uint8_t> take();
    // The report id of the frame's first report (layouts with a report id).
    uint8_t reportId() const { return m_reportId; }

private:
    std::vector<uint8_t> m_frame;
    size_t m_expected = 0;
    bool m_collecting = false;
    uint8_t m_sequence = 0;
    uint8_t m_reportId = 0;
};

}  // namespace usbsim
