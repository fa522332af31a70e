// Random but representable features for the codec tests and the fuzz driver.
#ifndef KEST_TEST_RANDOM_FEATURES_H
#define KEST_TEST_RANDOM_FEATURES_H

#include <cstring>
#include <random>

#include "VFinger.h"

namespace kesttest {

// Every point lies within the 0..420 window of the feature's origin, so the writer
// keeps all of them; orientations include holes and out-of-range values.
inline VFFeatures RandomFeatures(std::mt19937& rng)
{
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    VFFeatures f;
    std::memset(&f, 0, sizeof f);
    f.G = uint8_t(uni(0, 255));
    int bx = uni(-420, 419), by = uni(-420, 419);
    bool curv = uni(0, 1), gs = uni(0, 1);
    f.M.Count = uni(0, VF_MAX_MINUTIA_COUNT);
    for (int i = 0; i < f.M.Count; ++i) {
        VFMinutia& m = f.M.Items[i];
        m.X = bx + uni(0, 420);
        m.Y = by + uni(0, 420);
        m.T = VFMinutiaType(uni(0, 2));
        m.D = uint8_t(uni(0, 3) ? uni(0, 239) : 255);
        m.C = curv ? uint8_t(uni(0, 255)) : 255;
        m.G = gs ? uint8_t(uni(0, 255)) : 255;
    }
    f.SP.Count = uni(0, 3) ? 0 : uni(0, VF_MAX_SP_COUNT);
    for (int i = 0; i < f.SP.Count; ++i)
        f.SP.Items[i] = {bx + uni(0, 420), by + uni(0, 420), VFSingularPointType(uni(0, 3)), uint8_t(uni(0, 255))};
    if (uni(0, 4)) {
        f.BO.Width = uni(1, VF_MAX_BO_SIZE);
        f.BO.Height = uni(1, VF_MAX_BO_SIZE);
        std::memset(f.BO.Pixels, 255, sizeof f.BO.Pixels);
        int o = uni(0, 119);
        int style = uni(0, 2);     // 0 smooth, 1 noisy, 2 patchy with holes
        for (int y = 0; y < f.BO.Height; ++y)
            for (int x = 0; x < f.BO.Width; ++x) {
                int r = uni(0, 99);
                uint8_t& px = f.BO.Pixels[y * VF_MAX_BO_SIZE + x];
                if ((style == 2 && r < 30) || r < 3) {
                    px = 255;
                } else if (r < 5) {
                    px = uint8_t(uni(120, 254));
                } else {
                    o = (o + (style == 1 ? uni(-20, 20) : uni(-3, 3)) + 240) % 120;
                    px = uint8_t(o);
                }
            }
        if (uni(0, 3) == 0)     // some grids with whole empty rows
            for (int y = 0; y < f.BO.Height; ++y)
                if (uni(0, 2) == 0)
                    std::memset(f.BO.Pixels + y * VF_MAX_BO_SIZE, 255, size_t(f.BO.Width));
    }
    return f;
}

} // namespace kesttest

#endif
