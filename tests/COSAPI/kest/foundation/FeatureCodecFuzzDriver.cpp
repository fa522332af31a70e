// Runs the feature-reader fuzz entry point for a bounded number of inputs: random
// bytes, and valid features mutated by bit flips, byte changes, truncation, insertion
// and deletion. gcc has no libFuzzer; this keeps the target exercised on every run.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RandomFeatures.h"
#include "VFFtCoD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runExact(const std::vector<uint8_t>& input)
{
    // A heap copy of exactly the input's size: reading one byte further is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[input.empty() ? 1 : input.size()]);
    std::copy(input.begin(), input.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), input.size());
}

TEST(KestFeatureFuzz, RandomAndMutatedInputs)
{
    std::mt19937 rng(20261214);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    uint8_t buf[VF_MAX_FEATURE_SIZE];
    for (int iter = 0; iter < 15000; ++iter) {
        std::vector<uint8_t> in;
        if (iter % 4 == 0) {
            in.resize(size_t(uni(0, 64)));
            for (uint8_t& b : in)
                b = uint8_t(uni(0, 255));
            if (!in.empty())
                in[0] &= 0x1F;
            if (in.size() > 6)
                in[6] = 0;      // plausible counts reach the sections
            if (in.size() > 5)
                in[5] = uint8_t(uni(0, 6));
        } else {
            VFFeatures f = kesttest::RandomFeatures(rng);
            int32_t n = VFCompressFeatures(&f, buf);
            ASSERT_GT(n, 0);
            in.assign(buf, buf + n);
            int mutations = uni(1, 4);
            for (int k = 0; k < mutations && !in.empty(); ++k) {
                size_t at = size_t(uni(0, int(in.size()) - 1));
                switch (uni(0, 5)) {
                case 0: in[at] ^= uint8_t(1 << uni(0, 7)); break;
                case 1: in[at] = uint8_t(uni(0, 255)); break;
                case 2: in.resize(at); break;
                case 3: in.insert(in.begin() + long(at), uint8_t(uni(0, 255))); break;
                case 4: in.erase(in.begin() + long(at)); break;
                default: in[at] = uint8_t(0x80 + uni(0, 0x7F)); break;     // a run code anywhere
                }
            }
        }
        runExact(in);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
