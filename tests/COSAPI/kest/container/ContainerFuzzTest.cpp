// Bounded random and mutated templates through every container reader, each input in a
// buffer of exactly its size (ASan reports a read past it).
#include <gtest/gtest.h>

#include <random>

#include "Templates.h"

using namespace kesttest;

namespace {

// Minutiae come in ascending Y, since y only grows, by 0 to 9 a step. At depth 0 all four shapes
// can be drawn; a nested call draws only a plain feature or a single image, so the recursion ends
// after one level.
Bytes RandomTemplate(std::mt19937& rng, int depth = 0)
{
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<M> ms;
    const int n = uni(0, 40);
    int y = uni(0, 50);
    for (int i = 0; i < n; ++i) {
        y += uni(0, 9);
        ms.push_back({uni(0, 300), y, uni(0, 239), uni(0, 2), uni(0, 40), uni(0, 255)});
    }
    const Bytes f = MakeFeature(ms, uint8_t(uni(0, 255)), uni(0, 1) ? uni(1, 20) : 0, uni(1, 20), uint8_t(uni(0, 119)));
    switch (depth ? uni(0, 1) : uni(0, 3)) {
    case 0:
        return f;
    case 1: {
        const int w = uni(1, 90), h = uni(1, 60);
        Bytes bits(size_t(SkeletonLength(w, h)));
        for (auto& b : bits)
            b = uint8_t(uni(0, 255));
        return MakeSingle(f, bits, w, h, uint8_t(uni(0, 255)), uint8_t(uni(0, 255)));
    }
    case 2: {
        TFeature tf{};
        DecompressFeaturesIdentify(f.data(), int32_t(f.size()), &tf);
        // About one minutia in four gets R 0 and the rest 1 to 15, so both kinds reach the
        // compressor.
        for (int i = 0; i < tf.M.Count; ++i)
            tf.M.Items[i].R = uint8_t(uni(0, 3) ? uni(1, 15) : 0);
        Bytes out(4096);
        int32_t ext = 0;
        const int32_t len = CompressFeaturesIdentifyEx(&tf, out.data(), &ext);
        // A result of zero or less becomes an empty template; cast directly, a negative one would
        // turn into a huge size.
        out.resize(size_t(len > 0 ? len : 0));
        return out;
    }
    default: {
        std::vector<Bytes> elems(size_t(uni(0, 4)));
        for (auto& e : elems)
            e = RandomTemplate(rng, depth + 1);
        return MakeEnrolled(elems);
    }
    }
}

// Makes one change: overwrites one to four bytes, cuts the tail, flips a bit or inserts a byte. An
// empty buffer is left alone, because uni(0, -1) would break the distribution's rule that the
// lower bound may not exceed the upper.
void Mutate(std::mt19937& rng, Bytes& b)
{
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    if (b.empty())
        return;
    switch (uni(0, 3)) {
    case 0:
        for (int i = uni(1, 4); i > 0; --i)
            b[size_t(uni(0, int(b.size()) - 1))] = uint8_t(uni(0, 255));
        break;
    case 1:
        b.resize(size_t(uni(0, int(b.size()) - 1)));
        break;
    case 2:
        b[size_t(uni(0, int(b.size()) - 1))] ^= uint8_t(1 << uni(0, 7));
        break;
    default:
        b.insert(b.begin() + uni(0, int(b.size())), uint8_t(uni(0, 255)));
        break;
    }
}

// The input need not be valid: a refusal passes, but whatever one reader accepts has to agree with
// what the others return.
void Exercise(const Bytes& input, int round)
{
    Exact x(input);
    int32_t mc = -1, sc = -1, extra = -1;
    const int32_t total = FPFeatureSize(x.p, x.n, &mc, &sc, &extra);
    ASSERT_LE(total, x.n);
    if (total > 0) {
        ASSERT_GE(extra, 0);
        ASSERT_LE(extra, total);
        ASSERT_LE(mc, 80);
    }
    const TFPMap* map = FPGetMapInfo(x.p, x.n);
    if (map) {
        ASSERT_GT(total, 0);
        // The 8-byte map has to end inside the walked template, not merely inside the buffer.
        ASSERT_LE(reinterpret_cast<const uint8_t*>(map) + 8, x.p + total);
    }
    // Starting at -2 makes a null result fail the next check if the reader leaves count unset.
    int32_t count = -2;
    uint8_t* first = FPGetArrayFeature(x.p, x.n, &count);
    ASSERT_EQ(first == nullptr, count == -1);
    if (first) {
        // Elements lie back to back, so adding their lengths to the first address must land on the
        // end of the whole template.
        const uint8_t* at = first;
        for (int32_t i = 0; i < count; ++i) {
            int32_t len = 0;
            ASSERT_EQ(FPGetArrayElement(x.p, x.n, i, &len), at);
            at += len;
        }
        ASSERT_EQ(at, x.p + total);
        ASSERT_EQ(FPGetArrayElement(x.p, x.n, count), nullptr);
    }
    // Left uninitialised, so its counts are read only after a positive result.
    TFeature f;
    int32_t szExt = -1;
    const int32_t n = DecompressFeaturesIdentifyEx(x.p, x.n, &f, &szExt);
    ASSERT_LE(n, x.n);
    if (n > 0) {
        ASSERT_LE(f.M.Count, 80);
        ASSERT_LE(f.SP.Count, 4);
    }
    int32_t w = 0, h = 0;
    uint8_t** img = GenSkeletonImage(x.p, x.n, &w, &h, nullptr, false, nullptr);
    if (img) {
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        Dilation2(img, w, h, 1);
        FreeSkeletonImage(img);
    }
    // Appending to a copy never writes past the capacity given.
    Bytes copy = input;
    // x.n stays the used length, while cx.n, 64 bytes larger, is the capacity passed to the
    // append.
    copy.resize(input.size() + 64);
    const Bytes elem(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE);
    Exact cx(copy);
    int32_t size = 0;
    if (FPAppendFeature(cx.p, x.n, cx.n, elem.data(), EMPTY_FEATURE_SIZE, &size)) {
        ASSERT_EQ(FPFeatureSize(cx.p, size, nullptr, nullptr, nullptr), size);
    }
    if (round % 8 == 0) {
        TMatchDetail md{};
        int32_t score = 0;
        FPVerify(x.p, x.n, x.p, x.n, &score, &md);
        ASSERT_LE(md.MCount, 80);
    }
}

}  // namespace

TEST(ContainerFuzz, ValidTemplatesWalkCleanly)
{
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        const Bytes t = RandomTemplate(rng);
        Exact x(t);
        ASSERT_EQ(FPFeatureSize(x.p, x.n, nullptr, nullptr, nullptr), x.n) << i;
        Exercise(t, i);
    }
}

TEST(ContainerFuzz, MutatedTemplatesAreHandledWithinTheirLength)
{
    SwitchGuard guard;
    std::mt19937 rng(77);
    for (int i = 0; i < 1500; ++i) {
        Bytes t = RandomTemplate(rng);
        for (int m = std::uniform_int_distribution<int>(1, 3)(rng); m > 0; --m)
            Mutate(rng, t);
        Exercise(t, i);
        // An ASSERT inside Exercise leaves only that function, so the loop has to stop itself.
        // With the fixed seed, the index identifies the failing input.
        if (HasFatalFailure())
            FAIL() << "input " << i;
    }
}

TEST(ContainerFuzz, RandomBytes)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 1500; ++i) {
        Bytes t(size_t(std::uniform_int_distribution<int>(0, 64)(rng)));
        for (auto& b : t)
            b = uint8_t(rng());
        // Clears the top three bits but keeps 0x10, the flag that announces an extension: 0xF3
        // becomes 0x13.
        if (!t.empty())
            t[0] &= 0x1F;
        Exercise(t, i);
        if (HasFatalFailure())
            FAIL() << "input " << i;
    }
}
