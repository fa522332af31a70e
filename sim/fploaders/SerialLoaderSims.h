// Loaders of the serial fingerprint modules, seen from the module's side of the line.
// Each takes the bytes the host writes, in whatever pieces they come, and returns what
// the module answers; serve a tty with it:
//
//   tvsim::V574LoaderSim loader;
//   port.serve([&](const uint8_t* d, size_t n) { return loader.onLine(d, n); });
//
// The V574 loader speaks two things on one line. Text lines: "U", text, line feed,
// answered "U", the status word as four hex digits, line feed; the line "U0060115200"
// switches its line to 115200. Module frames (EF 01 FF FF 00, cipher flag, length,
// command and data, CRC-16/KERMIT): command 0xEE with E0 04 ... answers the device
// word, with E0 01 ... the number of records it holds (two bytes, big-endian, and two
// zero bytes); any other command is a record of the module-frame image, which it
// keeps (and then holds one more).
//
// The script loader takes module frames only: 0xEE with E0 EE ... answers one byte
// (its device word's low byte less one); 0xEE with anything else is a script record
// (5 header bytes, L little-endian, L bytes), checked against its own length.
//
// A frame whose CRC does not match is dropped unanswered, as the module does.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tvsim {

using Bytes = std::vector<uint8_t>;

class V574LoaderSim {
public:
    V574LoaderSim();

    Bytes onLine(const uint8_t* data, size_t length);

    // ---- knobs
    void setDeviceWord(const std::array<uint8_t, 4>& word);
    void setHeld(uint16_t records);  // records from an earlier run (their bytes unknown)
    // The `index`-th text line (from 0) is answered with `sw` and not taken.
    void answerLine(size_t index, uint16_t sw);
    // The `index`-th record (from 0, counting those this run brought) is answered
    // with `status` and not kept.
    void refuseRecord(size_t index, uint8_t status);

    // ---- observation
    std::vector<std::string> lines() const;  // texts taken, without "U" and line feed
    std::vector<Bytes> records() const;      // records taken this run: command byte and data
    uint16_t held() const;
    unsigned queries() const;                // 0xEE queries answered
    uint32_t lineSpeed() const;              // 0 until switched
    size_t framesSeen() const;               // module frames, queries included

private:
    Bytes takeLine(const std::string& text);
    Bytes takeFrame(const Bytes& frame);

    mutable std::mutex m_mutex;
    Bytes m_rx;
    std::array<uint8_t, 4> m_word{0x57, 0x04, 0x00, 0x01};
    uint16_t m_held = 0;
    size_t m_lineCount = 0;
    size_t m_recordCount = 0;
    std::map<size_t, uint16_t> m_lineAnswers;
    std::map<size_t, uint8_t> m_recordRefusals;
    std::vector<std::string> m_lines;
    std::vector<Bytes> m_records;
    unsigned m_queries = 0;
    uint32_t m_speed = 0;
    size_t m_frames = 0;
};

class ScriptLoaderSim {
public:
    Bytes onLine(const uint8_t* data, size_t length);

    void setDeviceWordLow(uint8_t low);                   // the query answers low - 1
    void refuseRecord(size_t index, uint8_t status);  // the `index`-th record (from 0)

    std::vector<Bytes> records() const;  // whole script records taken
    unsigned queries() const;

private:
    Bytes takeFrame(const Bytes& frame);

    mutable std::mutex m_mutex;
    Bytes m_rx;
    uint8_t m_low = 0x21;
    size_t m_recordCount = 0;
    std::map<size_t, uint8_t> m_refusals;
    std::vector<Bytes> m_records;
    unsigned m_queries = 0;
};

// Statuses the loaders answer with.
constexpr uint8_t kLoaderOk = 0x00;
constexpr uint8_t kLoaderBadRecord = 0xFC;
constexpr uint16_t kLoaderLineOk = 0x9000;

}  // namespace tvsim
