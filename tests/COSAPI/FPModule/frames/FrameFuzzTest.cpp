// Bounded random and mutated input over every unwrap. There is no libFuzzer with
// gcc: each case feeds a fixed number of inputs from a fixed seed, every input in an
// exactly sized heap block, so that any read past the received bytes stops the run
// under ASan. Outside ASan the cases still check that what an unwrap hands out lies
// within what it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CascadeFrame.h"
#include "HIDReport.h"
#include "ModuleFrame.h"
#include "SerialSync.h"
#include "TaggedFrame.h"
#include "FuzzMutator.h"
#include "TestSm4.h"

namespace {

// Feeds damaged and random bytes to the frame parsers and to the assemblers that collect a frame
// piece by piece. Each case draws from its own Mutator, builds mostly valid input, damages part of
// it and copies it into an Input before the call. A refusal is an accepted outcome; what is
// checked is that returned pointers stay inside their buffer and collected lengths stay within the
// room given.
typedef std::vector<uint8_t> Bytes;

// The cases that feed pieces or single bytes run a quarter of this, 5000 sequences, as each makes
// several calls.
constexpr int kRounds = 20000;

class Input {
public:
    // Empty input still gets a block of one byte, so data() is never null while size() is 0. The
    // copy is skipped then because an empty vector's data() may be null.
    explicit Input(const Bytes& b) : m_p(new uint8_t[b.size() ? b.size() : 1]), m_n(b.size()) {
        if (m_n)
            std::memcpy(m_p.get(), b.data(), m_n);
    }
    const uint8_t* data() const { return m_p.get(); }
    uint64_t size() const { return m_n; }
    // The end may equal the block's end, so an empty range just past the last byte counts as
    // inside.
    bool holds(const uint8_t* p, uint64_t n) const { return p >= m_p.get() && p + n <= m_p.get() + m_n; }

private:
    std::unique_ptr<uint8_t[]> m_p;
    uint64_t m_n;
};

Bytes moduleFrame(const ModuleFrameCipher* cipher, const Bytes& payload) {
    uint64_t len = 0;
    // The first call has no output buffer and obtains the length; the second fills a buffer of
    // that size.
    ModuleFrame_Wrap(cipher, payload.data(), payload.size(), nullptr, 0, nullptr, &len);
    Bytes out(len);
    EXPECT_EQ(COSRET_OK, ModuleFrame_Wrap(cipher, payload.data(), payload.size(), nullptr, 0, out.data(), &len));
    return out;
}

}  // namespace

TEST(FrameFuzz, ModuleFrameParseAndOpen) {
    // A fixed seed makes the inputs repeat from run to run. They depend on the order of the draws,
    // so adding or moving one changes the inputs that follow.
    Mutator m(0xF1A3);
    const ModuleFrameCipher cipher = TestCipher();
    // Four payload lengths, each wrapped without and with the cipher, give eight seeds.
    std::vector<Bytes> seeds;
    for (uint64_t n : {1u, 5u, 16u, 40u})
        for (const ModuleFrameCipher* c : {static_cast<const ModuleFrameCipher*>(nullptr), &cipher})
            seeds.push_back(moduleFrame(c, Bytes(n, m.byte())));
    for (int i = 0; i < kRounds; ++i) {
        const Bytes raw = (i % 4 == 0) ? m.random(80) : m.mutate(seeds[m.below(seeds.size())]);
        Input in(raw);
        // The same bytes are parsed under both checksum positions, whichever one they were built
        // for.
        for (ModuleFrameCrcAt at : {MODULEFRAME_CRC_AT_END, MODULEFRAME_CRC_AFTER_PAYLOAD}) {
            ModuleFrameView v{};
            if (ModuleFrame_Parse(in.data(), in.size(), at, &v) != COSRET_OK)
                continue;
            // Two bytes beyond the payload must lie in the input as well, not the payload alone.
            ASSERT_TRUE(in.holds(v.payload, v.payloadLen + 2));
            std::vector<uint8_t> store;
            const uint8_t* plain = nullptr;
            uint64_t plainLen = 0;
            if (ModuleFrame_Open(&cipher, v, &store, &plain, &plainLen) == COSRET_OK) {
                // The plain bytes may point into the input or into store, so both have to outlive
                // their use.
                ASSERT_TRUE(in.holds(plain, plainLen) || (plain == store.data() && plainLen <= store.size()));
            }
        }
    }
}

TEST(FrameFuzz, TaggedFrameParse) {
    Mutator m(0x7A66);
    // Five tag bytes, the length 00 04 and four body bytes.
    const Bytes seed = {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x04, 1, 2, 3, 4};
    for (int i = 0; i < kRounds; ++i) {
        Input in((i % 4 == 0) ? m.random(20) : m.mutate(seed));
        const uint8_t* body = nullptr;
        uint64_t bodyLen = 0;
        if (TaggedFrame_Parse(g_TaggedFrameTag, 5, in.data(), in.size(), &body, &bodyLen) == COSRET_OK) {
            ASSERT_TRUE(in.holds(body, bodyLen));
        }
    }
}

TEST(FrameFuzz, CascadeAssembler) {
    Mutator m(0xCA5C);
    const CascadeConfig cfg = CascadeConfig_Default();
    for (int i = 0; i < kRounds / 4; ++i) {
        const Bytes inner = m.random(200);
        // About one buffer in four is small, 7 to 206 bytes, so that some sequences outgrow it.
        Bytes buf(m.below(4) == 0 ? 7 + m.below(200) : 102400);
        CascadeAssembler a(cfg, buf.data(), buf.size());
        bool done = false;
        for (uint64_t k = 0; k < Cascade_PieceCount(cfg, inner.size()) && !done; ++k) {
            uint8_t piece[60];
            uint64_t len = sizeof piece;
            ASSERT_EQ(COSRET_OK, Cascade_BuildPiece(cfg, inner.data(), inner.size(), k, piece, &len));
            Bytes p(piece, piece + len);
            Input in(m.below(3) == 0 ? m.mutate(p) : p);
            if (a.feed(in.data(), in.size(), &done) != COSRET_OK)
                break;
        }
        // This is checked after a refusal too: a rejected piece must not leave the length beyond
        // the buffer.
        ASSERT_LE(a.length(), buf.size());
    }
}

TEST(FrameFuzz, HIDReportAssembler) {
    Mutator m(0x41D0);
    const uint8_t tvdr[4] = {'T', 'V', 'D', 'R'};
    const HIDReportLayout l{tvdr, 4, tvdr, 4, 4, 1, 0xC0, 64};
    for (int i = 0; i < kRounds / 4; ++i) {
        const Bytes frame = m.random(300);
        Bytes buf(m.below(4) == 0 ? m.below(300) : 102400);
        HIDReportAssembler a(l, buf.data(), buf.size());
        bool done = false;
        const uint64_t count = HIDReport_Count(l, frame.size());
        // Two extra rounds follow the real reports, so an assembler that is not done yet also gets
        // random bytes that were never built as a report.
        for (uint64_t k = 0; k < count + 2 && !done; ++k) {
            Bytes r(64);
            if (k < count) {
                ASSERT_EQ(COSRET_OK, HIDReport_Build(l, frame.data(), frame.size(), k, r.data()));
            } else {
                r = m.random(70);
            }
            Input in(m.below(3) == 0 ? m.mutate(r) : r);
            if (a.feed(in.data(), in.size(), &done) != COSRET_OK)
                break;
        }
        ASSERT_LE(a.length(), buf.size());
    }
}

TEST(FrameFuzz, SerialSyncHunter) {
    Mutator m(0x5E41);
    for (int i = 0; i < kRounds / 4; ++i) {
        SerialSyncHunter h(4, [](uint8_t b, uint64_t pos) {
            // The position is tested first, so the sync array is never indexed past its fourth
            // byte.
            return pos < 4 && b == g_ModuleFrameSync[pos] ? COSRET_OK : COSRET_RECEIVE_DATA_INVALID;
        }, static_cast<uint32_t>(1 + m.below(64)));
        const Bytes stream = m.mutate({0x00, 0xEF, 0x01, 0xFF, 0xFF, 0x00});
        for (uint8_t b : stream)
            if (h.feed(b) != SerialSyncHunter::SYNC_MORE)
                break;
        // The sync length must still be 4 however the hunt ended.
        ASSERT_EQ(4u, h.syncLen());
    }
}
