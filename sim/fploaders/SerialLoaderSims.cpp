/*
 * Plays two fingerprint-module boot loaders on a serial line. Host bytes gather in a receive
 * buffer, whole text lines or module frames are cut off its front, and the answers are returned
 * from the same onLine call, so an unfinished tail waits for the next write. The private take
 * functions run with the mutex already held by onLine. Injected refusals are looked up by a
 * running count, which refused items use up too.
 */
#include "SerialLoaderSims.h"

#include <algorithm>
#include <cstdio>

#include "FpSimWire.h"

namespace tvsim {

namespace {

constexpr uint8_t kLoaderCommand = 0xEE;
constexpr uint8_t kQuery = 0xE0;
constexpr uint8_t kQueryWord = 0x04, kQueryHeld = 0x01, kQueryScriptWord = 0xEE;

// The status goes in as payload byte 0, ahead of the data, and the frame is built in clear.
Bytes moduleAnswer(uint8_t status, const Bytes& data = {}) {
    Bytes payload(1 + data.size());
    payload[0] = status;
    std::copy(data.begin(), data.end(), payload.begin() + 1);
    return buildModuleFrame(payload, false);
}

// Drops bytes up to the next sync bytes EF 01 (or the start of them at the end) and
// takes one whole frame off `rx`; false while none is complete.
bool nextFrame(Bytes& rx, Bytes& frame) {
    // A lone EF at the very end may be half a sync, so it is kept: of 00 EF only the 00 is
    // dropped, and the next write decides about the EF.
    size_t at = 0;
    while (at < rx.size() && !(rx[at] == 0xEF && (at + 1 == rx.size() || rx[at + 1] == 0x01))) ++at;
    rx.erase(rx.begin(), rx.begin() + static_cast<long>(at));
    if (rx.size() < kModuleHeadLen) return false;
    // The length field in bytes 6 and 7 counts the payload alone, so the head and two CRC bytes
    // are added to it.
    const size_t total = kModuleHeadLen + getBe16(&rx[6]) + 2;
    if (rx.size() < total) return false;
    frame.assign(rx.begin(), rx.begin() + static_cast<long>(total));
    rx.erase(rx.begin(), rx.begin() + static_cast<long>(total));
    return true;
}

}  // namespace

// ---------------------------------------------------------------- V574

V574LoaderSim::V574LoaderSim() = default;

Bytes V574LoaderSim::onLine(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rx.insert(m_rx.end(), data, data + length);
    Bytes out;
    for (;;) {
        if (m_rx.empty()) break;
        // Text and frames share the line, so the first byte decides: U opens a text line, anything
        // else goes to the frame scanner.
        if (m_rx[0] == 'U') {
            size_t end = 1;
            while (end < m_rx.size() && m_rx[end] != '\n') ++end;
            if (end == m_rx.size()) break;  // the rest of the line is still coming
            std::string text(m_rx.begin() + 1, m_rx.begin() + static_cast<long>(end));
            // Erasing end + 1 bytes takes the line feed too, which the text leaves out.
            m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(end + 1));
            Bytes a = takeLine(text);
            out.insert(out.end(), a.begin(), a.end());
            continue;
        }
        Bytes frame;
        if (!nextFrame(m_rx, frame)) break;
        Bytes a = takeFrame(frame);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

Bytes V574LoaderSim::takeLine(const std::string& text) {
    // A line with an injected answer uses up its index: with a fault on 0, the same line sent
    // again is index 1 and is taken.
    const size_t index = m_lineCount++;
    uint16_t sw = kLoaderLineOk;
    auto it = m_lineAnswers.find(index);
    if (it != m_lineAnswers.end()) {
        sw = it->second;
    } else {
        m_lines.push_back(text);
        if (text == "0060115200") m_speed = 115200;
    }
    // Six characters and the terminator fit the eight bytes, and the terminator is not sent.
    // 0x9000 gives U9000 and a line feed.
    char line[8];
    std::snprintf(line, sizeof line, "U%04X\n", sw);
    return Bytes(line, line + 6);
}

Bytes V574LoaderSim::takeFrame(const Bytes& bytes) {
    const ModuleFrame f = parseModuleFrame(bytes);
    // A frame dropped here is not counted in framesSeen and uses up no record index, so sending it
    // again does not shift the injected refusals.
    if (!f.lengthOk || !f.crcOk || f.payload.empty() || f.enciphered) return {};
    ++m_frames;
    const uint8_t code = f.payload[0];
    const Bytes body(f.payload.begin() + 1, f.payload.end());
    // A query must have exactly seven bytes after the command. 0xEE with any other shape falls
    // through and is treated as a record.
    if (code == kLoaderCommand && body.size() == 7 && body[0] == kQuery &&
        (body[1] == kQueryWord || body[1] == kQueryHeld)) {
        ++m_queries;
        if (body[1] == kQueryWord) return moduleAnswer(kLoaderOk, Bytes(m_word.begin(), m_word.end()));
        return moduleAnswer(kLoaderOk, {static_cast<uint8_t>(m_held >> 8), static_cast<uint8_t>(m_held), 0, 0});
    }
    // Counted before the refusal lookup, so a refusal hits one record and the host's next try gets
    // a new index.
    const size_t index = m_recordCount++;
    auto it = m_recordRefusals.find(index);
    if (it != m_recordRefusals.end()) return moduleAnswer(it->second);
    m_records.push_back(f.payload);
    // Adds to whatever setHeld put there, so held() can be larger than the number of records kept
    // in this run.
    ++m_held;
    return moduleAnswer(kLoaderOk);
}

void V574LoaderSim::setDeviceWord(const std::array<uint8_t, 4>& word) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_word = word;
}
void V574LoaderSim::setHeld(uint16_t records) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = records;
}
// The index counts from the first line this object received, not from this call, so set it before
// that line arrives.
void V574LoaderSim::answerLine(size_t index, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lineAnswers[index] = sw;
}
void V574LoaderSim::refuseRecord(size_t index, uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordRefusals[index] = status;
}
std::vector<std::string> V574LoaderSim::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}
std::vector<Bytes> V574LoaderSim::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}
uint16_t V574LoaderSim::held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}
unsigned V574LoaderSim::queries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queries;
}
uint32_t V574LoaderSim::lineSpeed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speed;
}
size_t V574LoaderSim::framesSeen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

// ---------------------------------------------------------------- script loader

Bytes ScriptLoaderSim::onLine(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rx.insert(m_rx.end(), data, data + length);
    Bytes out, frame;
    while (nextFrame(m_rx, frame)) {
        Bytes a = takeFrame(frame);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

Bytes ScriptLoaderSim::takeFrame(const Bytes& bytes) {
    const ModuleFrame f = parseModuleFrame(bytes);
    if (!f.lengthOk || !f.crcOk || f.payload.empty() || f.enciphered) return {};
    // Refused before the count below, so a foreign command does not use up a record index, unlike
    // in the V574 loader.
    if (f.payload[0] != kLoaderCommand) return moduleAnswer(kLoaderBadRecord);
    const Bytes body(f.payload.begin() + 1, f.payload.end());
    if (body.size() == 7 && body[0] == kQuery && body[1] == kQueryScriptWord) {
        ++m_queries;
        // The cast keeps the subtraction in one byte: the default 0x21 answers 0x20, and 0x00
        // would answer 0xFF.
        return moduleAnswer(kLoaderOk, {static_cast<uint8_t>(m_low - 1)});
    }
    // Counted before the length check, so a malformed record uses up an index as well, and an
    // injected refusal wins over that check.
    const size_t index = m_recordCount++;
    auto it = m_refusals.find(index);
    if (it != m_refusals.end()) return moduleAnswer(it->second);
    // A record carries its own length: one that does not is not a record.
    if (body.size() < 7 || body.size() != 7u + (body[5] | body[6] << 8)) return moduleAnswer(kLoaderBadRecord);
    // Kept without the command byte, where the V574 loader keeps it. A record with L = 3 is 5 + 2
    // + 3 = 10 bytes here.
    m_records.push_back(body);
    return moduleAnswer(kLoaderOk);
}

void ScriptLoaderSim::setDeviceWordLow(uint8_t low) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_low = low;
}
void ScriptLoaderSim::refuseRecord(size_t index, uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals[index] = status;
}
std::vector<Bytes> ScriptLoaderSim::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}
unsigned ScriptLoaderSim::queries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queries;
}

}  // namespace tvsim
