// Fuzz entry point over the length-bounded feature readers, in the libFuzzer form so a
// clang build can link it with -fsanitize=fuzzer; the gtest driver calls it with random
// and mutated inputs. Each input sits in a buffer of exactly its size, so any read past
// the given length is an ASan error.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VFFtCoD.h"

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32_t len = size > 4096 ? 4096 : int32_t(size);
    VFFeatures f;
    std::memset(&f, 0xA5, sizeof f);
    int32_t mc = -1, sc = -1;
    int32_t got = VFDecompressFeatures(data, len, &f);
    int32_t walked = VFFeatureSize(data, len, &mc, &sc);
    // The reader and the size walker agree on every input, valid or not.
    check(got == walked);
    check(got == vfeBadFeatures || (got >= 7 && got <= len));
    if (got > 0) {
        check(mc == f.M.Count && f.M.Count >= 0 && f.M.Count <= VF_MAX_MINUTIA_COUNT);
        check(f.SP.Count >= 0 && f.SP.Count <= VF_MAX_SP_COUNT);
        check(f.BO.Width >= 0 && f.BO.Width <= VF_MAX_BO_SIZE && f.BO.Height >= 0 && f.BO.Height <= VF_MAX_BO_SIZE);
        for (int32_t i = 0; i < f.M.Count; ++i)
            check(f.M.Items[i].T >= vfmtUnknown && f.M.Items[i].T <= vfmtBifurcation);
        for (int32_t i = 0; i < f.BO.Height * VF_MAX_BO_SIZE; ++i)
            check(f.BO.Pixels[i] < 128 || f.BO.Pixels[i] == 255);
        check(VFFeatGetMinutiaCount(data, len) == f.M.Count);
        check(VFFeatGetSPCount(data, len) == f.SP.Count);
        int32_t w = -1, h = -1;
        check(VFFeatGetBOSize(data, len, &w, &h) == 0 && w == f.BO.Width && h == f.BO.Height);
        // Whatever was read can be written again.
        static uint8_t out[VF_MAX_FEATURE_SIZE];
        int32_t n = VFCompressFeatures(&f, out);
        check(n >= 7 && n <= VF_MAX_FEATURE_SIZE);
        check(VFFeatureSize(out, n, nullptr, nullptr) == n);
    } else {
        check(mc == -1 && sc == -1);    // nothing written on failure
    }
    // The accessors stay inside the bytes too.
    VFFeatGetG(data, len);
    VFFeatGetMinutiaCount(data, len);
    VFFeatGetSPCount(data, len);
    int32_t w, h;
    VFFeatGetBOSize(data, len, &w, &h);
    static VFMinutia m[VF_MAX_MINUTIA_COUNT];
    static VFSingularPoint sp[VF_MAX_SP_COUNT];
    static uint8_t bo[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];
    VFFeatGetMinutiae(data, len, m);
    VFFeatGetSP(data, len, sp);
    VFFeatGetBO(data, len, bo);
    return 0;
}
