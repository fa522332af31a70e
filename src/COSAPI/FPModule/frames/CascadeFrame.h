// Cascade mode of the vendor-class USB binding: keys behind a UART bridge take a
// tagged frame in pieces of at most 60 bytes. The frame's own 7-byte head (tag and
// length) is dropped; the rest goes out in pieces of at most 53 bytes, each behind
// "TVDR" C1 (more follows) or "TVDR" C0 (last piece) and its 2-byte length, high
// byte first. A reply comes back the same way and is rebuilt into one tagged frame.
#pragma once
#include <cstdint>

#include "COSRet.h"

struct CascadeConfig {
    uint8_t moreHeader[5];  // "TVDR" C1
    uint64_t moreLenSize;   // 2
    uint8_t lastHeader[5];  // "TVDR" C0
    uint64_t lastLenSize;   // 2
    uint64_t maxPiece;      // 53
};

// The configuration every binding uses.
CascadeConfig CascadeConfig_Default();

// The byte of a piece's header that tells the last piece (C0) from one after which more
// follows (C1).
constexpr uint64_t CASCADE_MARK_OFFSET = 4;

// Bytes of the tagged frame's head that cascade mode drops before cutting pieces.
constexpr uint64_t CASCADE_FRAME_HEAD = 7;

// Number of pieces for an inner frame of innerLen bytes; an empty inner frame still
// travels as one empty last piece.
uint64_t Cascade_PieceCount(const CascadeConfig& cfg, uint64_t innerLen);

// Builds piece `index` of the inner frame. out == nullptr reports the piece size;
// a short *outLen gives BUFFER_TOO_SMALL (unchanged); an index past the last piece
// gives ARGUMENTBAD.
COSRet Cascade_BuildPiece(const CascadeConfig& cfg, const uint8_t* inner, uint64_t innerLen, uint64_t index,
                          uint8_t* out, uint64_t* outLen);

// Rebuilds a reply from its pieces in a caller's buffer: the last-piece header, the
// total data length (2 bytes, written when the last piece arrives) and the data of
// every piece in order.
class CascadeAssembler {
public:
    CascadeAssembler(const CascadeConfig& cfg, uint8_t* buf, uint64_t capacity);

    // Takes one received piece. An empty piece: ARGUMENTBAD. A piece shorter than its
    // head, with neither header, announcing more data than arrived, or a more-follows
    // piece without data: RECEIVE_DATA_INVALID. Data beyond the buffer:
    // BUFFER_TOO_SMALL. After the last piece *done is true and frame()/length() hold
    // the rebuilt tagged frame. Any failure ends the assembly.
    COSRet feed(const uint8_t* piece, uint64_t len, bool* done);

    const uint8_t* frame() const { return m_buf; }
    uint64_t length() const { return m_used; }

private:
    CascadeConfig m_cfg;
    uint8_t* m_buf;
    uint64_t m_cap;
    uint64_t m_used = 0;
    bool m_finished = false;
};
