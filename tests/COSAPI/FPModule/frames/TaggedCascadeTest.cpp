/*
 * Checks two ways of carrying a module frame behind a short tag: the tagged frame, sent whole, and
 * the cascade, which splits it into pieces of limited size. Both use a five-byte tag and a
 * two-byte big-endian length; in a cascade, the tag ending in C1 says that more follows and C0
 * marks the last piece. The assembler takes pieces in order into a buffer of the caller's and
 * gives back one tagged frame with a new header for the total. Golden pieces, refused input and a
 * split-and-rejoin test cover both directions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../../../TestBytes.h"
#include "CascadeFrame.h"
#include "FramingTestUtil.h"
#include "ModuleFrame.h"
#include "TaggedFrame.h"

namespace {

using tvtest::seq;

}  // namespace

TEST(TaggedFrame, GoldenModuleCommand) {
    // A plain module command 0x1F: the tag, L = 11, the 11-byte module frame.
    const Bytes expected = cat({Tvdr(0xC0), {0x00, 0x0B}, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F, 0xE8, 0x76}});
    Bytes out(18);
    const uint8_t code = 0x1F;
    // The frame is written 7 bytes in, leaving room for tag and length. It has to be wrapped
    // before the header is put in front, because the header needs the length that the wrap stores
    // in inner.
    uint64_t inner = out.size() - 7;
    ASSERT_EQ(COSRET_OK, ModuleFrame_Wrap(nullptr, &code, 1, nullptr, 0, out.data() + 7, &inner));
    ASSERT_EQ(COSRET_OK, TaggedFrame_PutHeader(g_TaggedFrameTag, 5, inner, out.data()));
    EXPECT_EQ(expected, out);
    // 0x10000 is the first length that two bytes cannot hold.
    EXPECT_EQ(COSRET_ARGUMENTBAD, TaggedFrame_PutHeader(g_TaggedFrameTag, 5, 0x10000, out.data()));
}

TEST(TaggedFrame, ParseChecksTagAndDeclaredLength) {
    struct Case {
        const char* what;
        Bytes in;
        COSRet rc;
        uint64_t bodyLen;
    } cases[] = {
        {"body of three", cat({Tvdr(0xC0), {0x00, 0x03}, {1, 2, 3}}), COSRET_OK, 3},
        {"trailing bytes are not the body", cat({Tvdr(0xC0), {0x00, 0x01}, {1, 2, 3}}), COSRET_OK, 1},
        {"empty body", cat({Tvdr(0xC0), {0x00, 0x00}}), COSRET_OK, 0},
        {"more-follows tag", cat({Tvdr(0xC1), {0x00, 0x01}, {1}}), COSRET_RECEIVE_DATA_INVALID, 0},
        {"other letters", cat({{'T', 'V', 'D', 'X', 0xC0}, {0x00, 0x01}, {1}}), COSRET_RECEIVE_DATA_INVALID, 0},
        {"no length", Tvdr(0xC0), COSRET_RECEIVE_DATA_INVALID, 0},
        {"half a length", cat({Tvdr(0xC0), {0x00}}), COSRET_RECEIVE_DATA_INVALID, 0},
        {"length past the bytes", cat({Tvdr(0xC0), {0x00, 0x04}, {1, 2, 3}}), COSRET_RECEIVE_DATA_INVALID, 0},
        {"length 65535 on 3 bytes", cat({Tvdr(0xC0), {0xFF, 0xFF}, {1, 2, 3}}), COSRET_RECEIVE_DATA_INVALID, 0},
        {"nothing", {}, COSRET_RECEIVE_DATA_INVALID, 0},
    };
    for (const Case& c : cases) {
        ExactBytes e(c.in);
        const uint8_t* body = nullptr;
        // 99 matches none of the expected lengths, so a parse that succeeds without setting the
        // length is noticed.
        uint64_t bodyLen = 99;
        EXPECT_EQ(c.rc, TaggedFrame_Parse(g_TaggedFrameTag, 5, e.p.get(), e.n, &body, &bodyLen)) << c.what;
        if (c.rc == COSRET_OK) {
            EXPECT_EQ(c.bodyLen, bodyLen) << c.what;
            // The body is a pointer into the input just behind the 7-byte header, not a copy, so
            // the input has to outlive its use.
            EXPECT_EQ(e.p.get() + 7, body) << c.what;
        }
    }
}

TEST(Cascade, PiecesOfAnInnerFrame) {
    const CascadeConfig cfg = CascadeConfig_Default();
    // A full piece is 60 bytes, 7 of header and 53 (0x35) of data. 106 bytes fill two pieces
    // exactly, with no empty one behind them; 107 need a third that carries the single value 106.
    // An empty frame still takes one piece, so the receiver gets a last piece to finish on.
    struct Case {
        uint64_t innerLen;
        std::vector<Bytes> pieces;
    } cases[] = {
        {106,
         {cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)}), cat({Tvdr(0xC0), {0x00, 0x35}, seq(53, 53)})}},
        {107,
         {cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)}), cat({Tvdr(0xC1), {0x00, 0x35}, seq(53, 53)}),
          cat({Tvdr(0xC0), {0x00, 0x01}, {106}})}},
        {0, {cat({Tvdr(0xC0), {0x00, 0x00}})}},
        {53, {cat({Tvdr(0xC0), {0x00, 0x35}, seq(53)})}},
    };
    for (const Case& c : cases) {
        const Bytes inner = seq(c.innerLen);
        ASSERT_EQ(c.pieces.size(), Cascade_PieceCount(cfg, c.innerLen)) << c.innerLen;
        for (uint64_t i = 0; i < c.pieces.size(); ++i) {
            uint64_t len = 0;
            // Without an output buffer the call just reports the piece's size, which is then used
            // for the real build.
            ASSERT_EQ(COSRET_OK, Cascade_BuildPiece(cfg, inner.data(), inner.size(), i, nullptr, &len));
            Bytes piece(len);
            ASSERT_EQ(COSRET_OK, Cascade_BuildPiece(cfg, inner.data(), inner.size(), i, piece.data(), &len));
            EXPECT_EQ(c.pieces[i], piece) << c.innerLen << " piece " << i;
            if (len > 0) {
                // A buffer one byte short is refused and its length left alone. The test on len
                // above keeps the subtraction from wrapping below zero.
                uint64_t shortLen = len - 1;
                EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
                          Cascade_BuildPiece(cfg, inner.data(), inner.size(), i, piece.data(), &shortLen));
                EXPECT_EQ(len - 1, shortLen);
            }
        }
        uint64_t len = 0;
        // Valid indexes end at the count minus 1, so the count itself is refused.
        EXPECT_EQ(COSRET_ARGUMENTBAD,
                  Cascade_BuildPiece(cfg, inner.data(), inner.size(), c.pieces.size(), nullptr, &len));
    }
}

TEST(Cascade, ReassemblesAReply) {
    // C1 with 10 data bytes, then C0 with 4: the framing sees "TVDR" C0 00 0E and 14 bytes.
    Bytes buf(102400);
    CascadeAssembler a(CascadeConfig_Default(), buf.data(), buf.size());
    // Starts as true so that the first feed has to clear it; a flag left untouched would fail the
    // check below.
    bool done = true;
    ExactBytes p1(cat({Tvdr(0xC1), {0x00, 0x0A}, seq(10)}));
    ASSERT_EQ(COSRET_OK, a.feed(p1.p.get(), p1.n, &done));
    EXPECT_FALSE(done);
    ExactBytes p2(cat({Tvdr(0xC0), {0x00, 0x04}, seq(4, 10)}));
    ASSERT_EQ(COSRET_OK, a.feed(p2.p.get(), p2.n, &done));
    EXPECT_TRUE(done);
    // 7 header bytes and 10 + 4 data bytes. The pieces' own headers are dropped and the rebuilt
    // one carries C0, although the first piece came with C1.
    EXPECT_EQ(21u, a.length());
    EXPECT_EQ(cat({Tvdr(0xC0), {0x00, 0x0E}, seq(14)}), Bytes(a.frame(), a.frame() + a.length()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, a.feed(p2.p.get(), p2.n, &done)) << "nothing after the last piece";
}

TEST(Cascade, RefusesMalformedPieces) {
    // An empty read counts as a bad argument, broken content as bad received data. A piece without
    // data is refused if it says more follows, whereas an empty last piece is valid. In the
    // capacity cases two pieces bring 106 data bytes, against room for 100 or 60 behind the 7-byte
    // header.
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;  // the last one is refused
        COSRet rc;
        uint64_t capacity;
    } cases[] = {
        {"empty read", {Bytes()}, COSRET_ARGUMENTBAD, 102400},
        {"header only", {Tvdr(0xC0)}, COSRET_RECEIVE_DATA_INVALID, 102400},
        {"header and half a length", {cat({Tvdr(0xC0), {0x00}})}, COSRET_RECEIVE_DATA_INVALID, 102400},
        {"unknown header", {cat({Tvdr(0xC2), {0x00, 0x01}, {7}})}, COSRET_RECEIVE_DATA_INVALID, 102400},
        {"short of the tag", {{'T', 'V', 'D'}}, COSRET_RECEIVE_DATA_INVALID, 102400},
        {"piece cut short", {cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)}), cat({Tvdr(0xC0), {0x00, 0x35}, seq(20)})},
         COSRET_RECEIVE_DATA_INVALID, 102400},
        {"more-follows without data", {cat({Tvdr(0xC1), {0x00, 0x00}})}, COSRET_RECEIVE_DATA_INVALID, 102400},
        {"reply larger than the buffer",
         {cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)}), cat({Tvdr(0xC0), {0x00, 0x35}, seq(53)})},
         COSRET_BUFFER_TOO_SMALL, 7 + 100},
        {"more-follows pieces past the buffer",
         {cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)}), cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)})},
         COSRET_BUFFER_TOO_SMALL, 7 + 60},
    };
    for (const Case& c : cases) {
        Bytes buf(c.capacity);
        CascadeAssembler a(CascadeConfig_Default(), buf.data(), buf.size());
        bool done = false;
        // The pieces before the last have to be accepted, so that a refusal is known to come from
        // the piece the case is about. For a single piece the loop does not run.
        for (size_t i = 0; i + 1 < c.pieces.size(); ++i) {
            ExactBytes e(c.pieces[i]);
            ASSERT_EQ(COSRET_OK, a.feed(e.p.get(), e.n, &done)) << c.what;
        }
        ExactBytes e(c.pieces.back());
        EXPECT_EQ(c.rc, a.feed(e.p.get(), e.n, &done)) << c.what;
        EXPECT_FALSE(done) << c.what;
    }
}

TEST(Cascade, TotalBeyondTheLengthFieldIsRefused) {
    // 1237 full pieces are 65561 bytes: more than the rebuilt frame's 16-bit length holds.
    Bytes buf(102400);
    CascadeAssembler a(CascadeConfig_Default(), buf.data(), buf.size());
    bool done = false;
    const Bytes more = cat({Tvdr(0xC1), {0x00, 0x35}, seq(53)});
    // 1236 * 53 = 65508 bytes still fit the 16-bit length; the last 53 take the total past 65535.
    for (int i = 0; i < 1236; ++i)
        ASSERT_EQ(COSRET_OK, a.feed(more.data(), more.size(), &done));
    const Bytes last = cat({Tvdr(0xC0), {0x00, 0x35}, seq(53)});
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, a.feed(last.data(), last.size(), &done));
    EXPECT_FALSE(done);
}

TEST(Cascade, SplitAndReassembleGiveTheFrameBack) {
    const CascadeConfig cfg = CascadeConfig_Default();
    // The sizes lie around whole pieces: 53, 106 and 159 fill one, two and three, and their
    // neighbours fall just short or spill over.
    for (uint64_t n : {0u, 1u, 52u, 53u, 54u, 105u, 106u, 107u, 159u, 1000u}) {
        const Bytes inner = seq(n, 0x40);
        Bytes buf(102400);
        CascadeAssembler a(cfg, buf.data(), buf.size());
        bool done = false;
        for (uint64_t i = 0; i < Cascade_PieceCount(cfg, n); ++i) {
            uint8_t piece[60];
            // len is both room and result, so it is set again for each piece; a short piece's
            // length would otherwise limit the next call.
            uint64_t len = sizeof piece;
            ASSERT_EQ(COSRET_OK, Cascade_BuildPiece(cfg, inner.data(), n, i, piece, &len));
            ASSERT_EQ(COSRET_OK, a.feed(piece, len, &done));
        }
        ASSERT_TRUE(done) << n;
        // The rejoined frame has to equal the one that would have been sent unsplit: tag C0, the
        // total length, then the inner bytes.
        EXPECT_EQ(cat({Tvdr(0xC0), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, inner}),
                  Bytes(a.frame(), a.frame() + a.length()));
    }
}
