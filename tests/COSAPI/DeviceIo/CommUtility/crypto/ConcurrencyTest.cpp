#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CryptoTestUtil.h"
#include "alg_ec.h"
#include "alg_enc.h"
#include "alg_hash.h"
#include "alg_random.h"

namespace {

// Each test runs in a fresh process, so these threads race for the first use
// of the shared library context. Every call must still work and agree.
TEST(CryptoConcurrency, FirstUseFromManyThreads) {
    const Bytes key(16, 0x11), iv(16, 0x22), plain(48, 0x33);
    std::atomic<int> failures{0};
    std::vector<Bytes> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            unsigned char rnd[16];
            if (CommUtil_GenRandom(rnd, sizeof(rnd)) != COMMUTIL_OK) ++failures;
            Bytes enc(64);
            uint64_t len = enc.size();
            if (CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), plain.size(), enc.data(), &len, 1, 1) !=
                COMMUTIL_OK)
                ++failures;
            enc.resize(len);
            unsigned char md[32];
            uint64_t mdLen = sizeof(md);
            if (CommUtil_sm3(enc.data(), enc.size(), md, &mdLen) != COMMUTIL_OK) ++failures;
            Bytes pub(64), priv(32);
            uint64_t l1 = 64, l2 = 32;
            if (CommUtil_sm2_genkey(pub.data(), &l1, priv.data(), &l2) != COMMUTIL_OK) ++failures;
            results[t] = enc;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    for (const auto& r : results) EXPECT_EQ(results[0], r);
}

}  // namespace
