/*
 * Plays the device end of a Bulk-Only pipe pair as a state machine of four phases. out() passes a
 * wrapper that comes in the Command phase to accept(), which either waits for the host's data in
 * DataOut or goes straight to finish(); finish() runs the target and prepares both the data and
 * the status. in() then drains these in that order and puts the phase back to Command. One set of
 * members holds the command under way, so a wrapper that comes during DataIn or Status does not
 * reach accept() before the status has been read in full.
 */
#include "BulkOnlyModel.h"

#include <cerrno>
#include <cstring>

namespace usbsim {

namespace {

uint32_t le32(const uint8_t* p) {
    // The casts come before the shifts: a plain uint8_t would promote to int, and a top byte of
    // 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

BulkOnlyModel::BulkOnlyModel(uint8_t inEndpoint, uint8_t outEndpoint, Target target)
    : m_in(inEndpoint), m_out(outEndpoint), m_target(std::move(target)) {}

// The target has answered: what goes back, and the status that follows.
void BulkOnlyModel::finish() {
    BulkOnlyOutcome outcome = m_target ? m_target(m_current) : BulkOnlyOutcome{};
    commands.push_back(m_current);
    m_dataIn.clear();
    if (m_current.toHost) {
        m_dataIn = std::move(outcome.dataIn);
        // The cut keeps the residue from wrapping below zero. A shorter answer stays as it is: 100
        // bytes for a 512-byte request give a residue of 412.
        if (m_dataIn.size() > m_current.dataLength) m_dataIn.resize(m_current.dataLength);
    }
    const uint32_t moved = m_current.toHost ? static_cast<uint32_t>(m_dataIn.size())
                                            : static_cast<uint32_t>(m_current.dataOut.size());
    m_csw = {'U', 'S', 'B', 'S'};
    putLe32(m_csw, m_current.tag);
    putLe32(m_csw, m_current.dataLength - moved);
    m_csw.push_back(outcome.status);
    if (editStatus) editStatus(m_csw);
    m_sent = 0;
    // With no data to send, the host's first read gets the status.
    m_phase = m_current.toHost && !m_dataIn.empty() ? Phase::DataIn : Phase::Status;
    // The switch is spent on this command alone; m_held then silences in() for its data and its
    // status.
    m_held = holdNextAnswer;
    holdNextAnswer = false;
}

Reply BulkOnlyModel::accept(const uint8_t* data, size_t length) {
    // Not a valid wrapper: a real device stalls both pipes until a reset recovery.
    if (length != 31 || std::memcmp(data, "USBC", 4) != 0 || data[14] < 1 || data[14] > 16) return Reply::stall();
    m_current = BulkOnlyCommand();
    m_current.cbw.assign(data, data + length);
    m_current.tag = le32(data + 4);
    m_current.dataLength = le32(data + 8);
    m_current.toHost = (data[12] & 0x80) != 0;
    m_current.lun = data[13];
    m_current.commandBlock.assign(data + 15, data + 15 + data[14]);
    // A length of zero means no data phase, whichever direction the flag gives.
    if (!m_current.toHost && m_current.dataLength > 0) m_phase = Phase::DataOut;
    else finish();
    return Reply::done(length);
}

Reply BulkOnlyModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != m_out) return Reply::stall();
    if (m_phase == Phase::Command) {
        // Tested before the record and the fault counters, so a wrapper left pending changes
        // neither.
        if (holdCommands) return Reply::pending();
        cbws.emplace_back(data, data + length);
        if (stallCommands > 0) {
            --stallCommands;
            return Reply::stall();
        }
        if (failCommands > 0) {
            --failCommands;
            return Reply::fail(EPROTO);
        }
        return accept(data, length);
    }
    if (m_phase == Phase::DataOut) {
        if (holdDataOut) return Reply::pending();
        if (stallDataOut > 0) {
            --stallDataOut;
            return Reply::stall();
        }
        // Bytes beyond the announced length are not taken: with 512 announced and 500 stored, a
        // 64-byte transfer is answered as 12 done.
        const size_t room = m_current.dataLength - m_current.dataOut.size();
        const size_t taken = length < room ? length : room;
        m_current.dataOut.insert(m_current.dataOut.end(), data, data + taken);
        if (m_current.dataOut.size() == m_current.dataLength) finish();
        return Reply::done(taken);
    }
    // The host writes while the device still has something to say.
    switch (busyWrapper) {
    case BusyWrapper::Nak: return Reply::pending();
    case BusyWrapper::Queue:
        if (!m_queued.empty()) return Reply::pending();  // one buffer
        cbws.emplace_back(data, data + length);
        m_queued.assign(data, data + length);
        if (releaseOnWrapper) m_held = false;
        return Reply::done(length);
    case BusyWrapper::Stall: break;
    }
    return Reply::stall();
}

Reply BulkOnlyModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != m_in) return Reply::stall();
    size_t limit = inPiece && inPiece < capacity ? inPiece : capacity;
    // Tested before the stall counters, so reads of a held answer use up no injected stall.
    if (m_held && (m_phase == Phase::DataIn || m_phase == Phase::Status)) return Reply::pending();
    if (m_phase == Phase::DataIn) {
        if (stallDataIn > 0) {
            --stallDataIn;
            return Reply::stall();
        }
        const size_t left = m_dataIn.size() - m_sent;
        const size_t n = left < limit ? left : limit;
        std::memcpy(buffer, m_dataIn.data() + m_sent, n);
        m_sent += n;
        if (m_sent == m_dataIn.size()) m_phase = Phase::Status;
        return Reply::done(n);
    }
    if (m_phase == Phase::Status) {
        if (holdStatus) return Reply::pending();
        if (stallStatus > 0) {
            --stallStatus;
            return Reply::stall();
        }
        const size_t n = m_csw.size() < limit ? m_csw.size() : limit;
        std::memcpy(buffer, m_csw.data(), n);
        // The status may leave in pieces: with inPiece at 5, its 13 bytes take three reads of 5, 5
        // and 3.
        m_csw.erase(m_csw.begin(), m_csw.begin() + static_cast<long>(n));
        if (m_csw.empty()) {
            // Must come before accept(), which sets the phase the queued command needs.
            m_phase = Phase::Command;
            if (!m_queued.empty()) {  // the wrapper that waited in the device's buffer
                const std::vector<uint8_t> queued = std::move(m_queued);
                m_queued.clear();
                (void)accept(queued.data(), queued.size());
            }
        }
        return Reply::done(n);
    }
    return Reply::pending();  // nothing to say until a command comes
}

void BulkOnlyModel::clearHalt(uint8_t endpoint) { clearedHalts.push_back(endpoint); }

// Drops the command under way and any queued wrapper. Fault switches and records keep their
// values, so an armed holdNextAnswer still applies to the next command.
void BulkOnlyModel::reset() {
    m_phase = Phase::Command;
    m_dataIn.clear();
    m_csw.clear();
    m_held = false;
    m_queued.clear();
}

}  // namespace usbsim
