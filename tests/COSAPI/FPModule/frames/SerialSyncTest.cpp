/*
 * Checks the byte-wise search for a frame's sync bytes in a serial stream. hunt() feeds a stream
 * to a hunter that asks moduleSync() whether a byte fits its position, and records the last step,
 * the bytes used and the restarts. Further tests feed a hunter directly to see which sync bytes it
 * holds and that a finished search stays finished.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ModuleFrame.h"
#include "SerialSync.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The module frame's sync test, as the serial framing answers it.
COSRet moduleSync(uint8_t b, uint64_t pos) {
    // The range test has to come first, as it keeps the index inside the four sync bytes.
    return pos < 4 && b == g_ModuleFrameSync[pos] ? COSRET_OK : COSRET_RECEIVE_DATA_INVALID;
}

struct Hunt {
    SerialSyncHunter::Step step;
    uint64_t consumed;  // bytes fed until the hunt ended
    uint32_t restarts;
};

Hunt hunt(const Bytes& stream, uint32_t maxRestarts = SerialSyncHunter::DEFAULT_MAX_RESTARTS) {
    SerialSyncHunter h(4, moduleSync, maxRestarts);
    uint64_t i = 0;
    SerialSyncHunter::Step s = SerialSyncHunter::SYNC_MORE;
    // The byte that ends the search is counted in i. A stream that runs out leaves SYNC_MORE, so a
    // partial sync is not an error.
    while (s == SerialSyncHunter::SYNC_MORE && i < stream.size())
        s = h.feed(stream[i++]);
    return {s, i, h.restarts()};
}

}  // namespace

TEST(SerialSync, FindsTheFrameBehindNoise) {
    // A byte that fails at a later position is used up, not tried again at position 0: in the
    // broken-off case 00 costs one restart, and the next four bytes complete the sync at 8.
    struct Case {
        const char* what;
        Bytes stream;
        SerialSyncHunter::Step step;
        uint64_t consumed;
        uint32_t restarts;
    } cases[] = {
        {"clean", {0xEF, 0x01, 0xFF, 0xFF, 0x00}, SerialSyncHunter::SYNC_FOUND, 4, 0},
        {"one noise byte", {0x55, 0xEF, 0x01, 0xFF, 0xFF}, SerialSyncHunter::SYNC_FOUND, 5, 1},
        // The second EF is compared with position 1 and lost; 01 FF FF follow as noise.
        {"doubled first byte", {0xEF, 0xEF, 0x01, 0xFF, 0xFF, 0xEF, 0x01, 0xFF, 0xFF}, SerialSyncHunter::SYNC_FOUND,
         9, 4},
        {"broken off at position 3", {0xEF, 0x01, 0xFF, 0x00, 0xEF, 0x01, 0xFF, 0xFF}, SerialSyncHunter::SYNC_FOUND, 8,
         1},
        {"stream ends first", {0xEF, 0x01, 0xFF}, SerialSyncHunter::SYNC_MORE, 3, 0},
    };
    for (const Case& c : cases) {
        Hunt h = hunt(c.stream);
        EXPECT_EQ(c.step, h.step) << c.what;
        EXPECT_EQ(c.consumed, h.consumed) << c.what;
        EXPECT_EQ(c.restarts, h.restarts) << c.what;
    }
}

TEST(SerialSync, GivesUpAfterTheFalseStartLimit) {
    // Each zero fails at position 0 and costs one restart, so the default limit of 1024 is reached
    // after 1024 bytes, well before the stream ends.
    Bytes noise(2000, 0x00);
    Hunt h = hunt(noise);
    EXPECT_EQ(SerialSyncHunter::SYNC_GAVE_UP, h.step);
    EXPECT_EQ(1024u, h.consumed);
    EXPECT_EQ(1024u, h.restarts);

    // The sync positions keep what was read last; a later byte changes nothing.
    SerialSyncHunter s(4, moduleSync, 2);
    EXPECT_EQ(SerialSyncHunter::SYNC_MORE, s.feed(0xEF));
    EXPECT_EQ(SerialSyncHunter::SYNC_MORE, s.feed(0x02));
    EXPECT_EQ(SerialSyncHunter::SYNC_GAVE_UP, s.feed(0x33));
    EXPECT_EQ(SerialSyncHunter::SYNC_GAVE_UP, s.feed(0xEF));
    EXPECT_EQ(Bytes({0x33, 0x02, 0x00, 0x00}), Bytes(s.syncBytes(), s.syncBytes() + 4));
}

TEST(SerialSync, FoundSyncHoldsTheSyncBytes) {
    SerialSyncHunter s(4, moduleSync);
    // The leading 0x10 lands in position 0 first and is overwritten by EF on the next byte.
    for (uint8_t b : {0x10, 0xEF, 0x01, 0xFF, 0xFF})
        s.feed(b);
    EXPECT_EQ(Bytes(g_ModuleFrameSync, g_ModuleFrameSync + 4), Bytes(s.syncBytes(), s.syncBytes() + 4));
    EXPECT_EQ(SerialSyncHunter::SYNC_FOUND, s.feed(0x99)) << "further bytes do not disturb a found sync";
    EXPECT_EQ(Bytes(g_ModuleFrameSync, g_ModuleFrameSync + 4), Bytes(s.syncBytes(), s.syncBytes() + 4));
}
