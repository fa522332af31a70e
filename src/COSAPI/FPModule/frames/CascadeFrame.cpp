/*
 * Cuts the inner bytes of a frame into headed pieces and joins received pieces back into one
 * frame. Building keeps no state: the slice, header and length of a piece follow from its index
 * and the configuration, so pieces can be built in any order. The assembler does keep state: it
 * reserves the head in the caller's buffer, appends the data of each accepted piece behind it and
 * fills in the length once the last piece is in. An instance serves one reply, because completion
 * or a failed piece sets m_finished and later feeds are refused.
 */
#include "CascadeFrame.h"

#include <cstring>

namespace {
constexpr uint64_t kHeaderLen = 5;

uint64_t readBE(const uint8_t* p, uint64_t size) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Fills from the low end, so a value wider than `size` bytes loses its high bytes without notice;
// feed therefore checks the total before calling this.
void writeBE(uint8_t* p, uint64_t size, uint64_t v) {
    for (uint64_t i = size; i > 0; --i) {
        p[i - 1] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}
}  // namespace

CascadeConfig CascadeConfig_Default() {
    CascadeConfig c{};
    const uint8_t more[5] = {'T', 'V', 'D', 'R', 0xC1};
    const uint8_t last[5] = {'T', 'V', 'D', 'R', 0xC0};
    std::memcpy(c.moreHeader, more, sizeof more);
    std::memcpy(c.lastHeader, last, sizeof last);
    c.moreLenSize = 2;
    c.lastLenSize = 2;
    c.maxPiece = 53;
    return c;
}

uint64_t Cascade_PieceCount(const CascadeConfig& cfg, uint64_t innerLen) {
    // A zero maxPiece must leave here, before it becomes the divisor below.
    if (cfg.maxPiece == 0 || innerLen == 0)
        return 1;
    // Rounds up: 120 inner bytes with pieces of 53 give (120 + 52) / 53 = 3.
    return (innerLen + cfg.maxPiece - 1) / cfg.maxPiece;
}

COSRet Cascade_BuildPiece(const CascadeConfig& cfg, const uint8_t* inner, uint64_t innerLen, uint64_t index,
                          uint8_t* out, uint64_t* outLen) {
    if (!outLen || (innerLen && !inner) || cfg.maxPiece == 0 || cfg.moreLenSize > 8 || cfg.lastLenSize > 8)
        return COSRET_ARGUMENTBAD;
    const uint64_t count = Cascade_PieceCount(cfg, innerLen);
    if (index >= count)
        return COSRET_ARGUMENTBAD;
    // With 120 inner bytes, index 2 is the last piece: offset 106, 14 bytes of data, 5 + 2 + 14 =
    // 21 bytes in all.
    const bool last = index + 1 == count;
    const uint64_t offset = index * cfg.maxPiece;
    const uint64_t dataLen = last ? innerLen - offset : cfg.maxPiece;
    const uint64_t lenSize = last ? cfg.lastLenSize : cfg.moreLenSize;
    const uint64_t size = kHeaderLen + lenSize + dataLen;
    // The size query comes before *outLen is read, so a caller asking for the size need not
    // initialise it.
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    if (*outLen < size)
        return COSRET_BUFFER_TOO_SMALL;
    std::memcpy(out, last ? cfg.lastHeader : cfg.moreHeader, kHeaderLen);
    writeBE(out + kHeaderLen, lenSize, dataLen);
    if (dataLen)
        std::memcpy(out + kHeaderLen + lenSize, inner + offset, dataLen);
    *outLen = size;
    return COSRET_OK;
}

CascadeAssembler::CascadeAssembler(const CascadeConfig& cfg, uint8_t* buf, uint64_t capacity)
    : m_cfg(cfg), m_buf(buf), m_cap(capacity) {
    // The head is laid down now with a zero length, since the total is unknown until the last
    // piece; the data start right behind it.
    const uint64_t head = kHeaderLen + m_cfg.lastLenSize;
    if (m_buf && m_cap >= head && m_cfg.lastLenSize <= 8 && m_cfg.moreLenSize <= 8) {
        std::memcpy(m_buf, m_cfg.lastHeader, kHeaderLen);
        std::memset(m_buf + kHeaderLen, 0, m_cfg.lastLenSize);
        m_used = head;
    } else {
        m_buf = nullptr;  // unusable: every feed refuses
    }
}

COSRet CascadeAssembler::feed(const uint8_t* piece, uint64_t len, bool* done) {
    if (!done || !m_buf || m_finished)
        return COSRET_ARGUMENTBAD;
    *done = false;
    if (!piece || len == 0) {
        m_finished = true;
        return COSRET_ARGUMENTBAD;
    }
    bool last;
    if (len >= kHeaderLen && std::memcmp(piece, m_cfg.moreHeader, kHeaderLen) == 0) {
        last = false;
    } else if (len >= kHeaderLen && std::memcmp(piece, m_cfg.lastHeader, kHeaderLen) == 0) {
        last = true;
    } else {
        m_finished = true;
        return COSRET_RECEIVE_DATA_INVALID;
    }
    const uint64_t lenSize = last ? m_cfg.lastLenSize : m_cfg.moreLenSize;
    if (len < kHeaderLen + lenSize) {
        m_finished = true;
        return COSRET_RECEIVE_DATA_INVALID;
    }
    const uint8_t* data = piece + kHeaderLen + lenSize;
    const uint64_t dataLen = len - kHeaderLen - lenSize;
    // The data are what arrived behind the head; a piece announcing more than that
    // was cut short, and a more-follows piece with nothing in it would let a babbling
    // device keep the reader going forever.
    if (readBE(piece + kHeaderLen, lenSize) > dataLen || (!last && dataLen == 0)) {
        m_finished = true;
        return COSRET_RECEIVE_DATA_INVALID;
    }
    // m_used never exceeds m_cap, so this subtraction cannot wrap, whereas adding dataLen to
    // m_used could.
    if (dataLen > m_cap - m_used) {
        m_finished = true;
        return COSRET_BUFFER_TOO_SMALL;
    }
    std::memcpy(m_buf + m_used, data, dataLen);
    m_used += dataLen;
    if (!last)
        return COSRET_OK;

    // Set before the total is checked, so a total that is too large ends the assembly as well.
    m_finished = true;
    const uint64_t head = kHeaderLen + m_cfg.lastLenSize;
    // Pieces of 53, 53 and 14 bytes give a total of 120, written as 00 78, and a length() of 127
    // with the 7-byte head.
    const uint64_t total = m_used - head;
    // A total the length field cannot hold would hand the framing a frame that
    // announces another length than it has.
    if (m_cfg.lastLenSize < 8 && total >> (8 * m_cfg.lastLenSize) != 0)
        return COSRET_RECEIVE_DATA_INVALID;
    writeBE(m_buf + kHeaderLen, m_cfg.lastLenSize, total);
    *done = true;
    return COSRET_OK;
}
