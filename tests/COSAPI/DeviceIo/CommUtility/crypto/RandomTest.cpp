#include <gtest/gtest.h>

#include <set>

#include "CryptoTestUtil.h"
#include "alg_random.h"

namespace {

TEST(Random, FillsAndDiffers) {
    std::set<Bytes> seen;
    for (int i = 0; i < 8; ++i) {
        Bytes b(16, 0);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_GenRandom(b.data(), b.size()));
        seen.insert(b);
    }
    EXPECT_EQ(8u, seen.size());

    // Every byte of a longer buffer is reached: a run of zeros at the end would
    // show a length cut short.
    Bytes big(4096, 0);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_GenRandom(big.data(), big.size()));
    EXPECT_NE(Bytes(64, 0), Bytes(big.end() - 64, big.end()));
    Bytes one(2, 0xEE);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_GenRandom(one.data(), 1));
    EXPECT_EQ(0xEE, one[1]);
}

TEST(Random, BadArguments) {
    unsigned char b[4];
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_GenRandom(nullptr, 4));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_GenRandom(b, 0));
}

}  // namespace
