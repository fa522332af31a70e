// Finding the start of a reply in a serial byte stream. The line carries no packet
// boundaries, so the reader takes one byte at a time and asks the framing whether it
// is the sync byte expected at the current position.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "COSRet.h"

class SerialSyncHunter {
public:
    // The framing's per-position test: 0 when `byte` is the sync byte at `position`.
    typedef std::function<COSRet(uint8_t byte, uint64_t position)> CheckFn;

    enum Step {
        SYNC_MORE,     // feed the next byte
        SYNC_FOUND,    // every position matched
        SYNC_GAVE_UP,  // too many false starts: read on from here regardless
    };

    static constexpr uint32_t DEFAULT_MAX_RESTARTS = 1024;

    SerialSyncHunter(uint64_t syncLen, CheckFn check, uint32_t maxRestarts = DEFAULT_MAX_RESTARTS);

    // A mismatch throws away what was read, the mismatching byte too (it is not tried
    // again as a first sync byte), and counts one false start.
    Step feed(uint8_t byte);

    // The sync positions: the sync bytes once found; after giving up, whatever was
    // read into them last.
    const uint8_t* syncBytes() const { return m_bytes.data(); }
    uint64_t syncLen() const { return m_bytes.size(); }
    uint32_t restarts() const { return m_restarts; }

private:
    std::vector<uint8_t> m_bytes;
    CheckFn m_check;
    uint32_t m_maxRestarts;
    uint64_t m_pos = 0;
    uint32_t m_restarts = 0;
};
