/*
 * Matches a byte stream against the sync positions one byte at a time, starting over at position 0
 * after a mismatch. Both final results are sticky: once found or given up, further bytes are not
 * stored.
 */
#include "SerialSync.h"

#include <utility>

SerialSyncHunter::SerialSyncHunter(uint64_t syncLen, CheckFn check, uint32_t maxRestarts)
    : m_bytes(syncLen, 0), m_check(std::move(check)), m_maxRestarts(maxRestarts) {}

SerialSyncHunter::Step SerialSyncHunter::feed(uint8_t byte) {
    if (m_pos == m_bytes.size())
        return SYNC_FOUND;  // already found (or nothing to find): the byte is not taken
    if (m_restarts >= m_maxRestarts)
        return SYNC_GAVE_UP;
    m_bytes[m_pos] = byte;
    // Without a check function every byte counts as a mismatch, so the hunt ends at the restart
    // limit.
    if (m_check && m_check(byte, m_pos) == COSRET_OK) {
        if (++m_pos == m_bytes.size())
            return SYNC_FOUND;
        return SYNC_MORE;
    }
    m_pos = 0;
    ++m_restarts;
    return m_restarts >= m_maxRestarts ? SYNC_GAVE_UP : SYNC_MORE;
}
