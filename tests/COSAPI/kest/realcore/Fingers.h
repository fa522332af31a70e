// Generated fingers and presses for the tests of the library's own core, in the form
// the flat interface takes them: a grey frame of the sensor's raw size in a buffer of
// the extraction size (resampling writes the larger image back into it).
//
// The fingers carry 20 minutiae more than the generator's default. Its default fingers
// hold about half the minutiae of a real finger of that size, so in a 144 x 64 window
// two fingers of one pattern class are told apart mostly by their ridge flow, which
// they share; with the added minutiae the windows see as many as real presses do.
#ifndef TESTS_KEST_REALCORE_FINGERS_H
#define TESTS_KEST_REALCORE_FINGERS_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "fpgen.h"

namespace realcore {

struct Sensor {
    const char* name;
    int area;                   // kest_init's image type
    int maxCount, minCount;     // the counts the module classes pass
    fpgen::SensorFormat format;
    int width, height;          // extraction size
};

// The three sensors of the host-matching module classes.
inline const Sensor kSensors[] = {
    {"Raw144x64", 13728, 16, 15, fpgen::SensorFormat::Raw144x64, 176, 78},
    {"Grey160x160", 25600, 10, 8, fpgen::SensorFormat::Grey160x160, 160, 160},
    {"Grey96x112", 10752, 12, 12, fpgen::SensorFormat::Grey96x112, 96, 112},
};

// Test names and messages show the sensor by its name.
inline void PrintTo(const Sensor& s, std::ostream* os)
{
    *os << s.name;
}

inline fpgen::Master MakeFinger(int index)
{
    fpgen::MasterOptions mo;
    mo.seed = 500 + uint64_t(index);
    mo.width = 256;
    mo.height = 288;
    mo.randomPlacements = 20;
    return fpgen::MakeMaster(mo);
}

// One press with the generator's usual spread of placement, coverage and contrast.
inline std::vector<uint8_t> Press(const fpgen::Master& finger, const Sensor& s, uint64_t seed)
{
    fpgen::ImpressionOptions io;
    io.seed = seed;
    io.format = s.format;
    const fpgen::Impression imp = fpgen::TakeImpression(finger, io);
    std::vector<uint8_t> frame = imp.grey();
    frame.resize(size_t(s.width) * size_t(s.height), 255);
    return frame;
}

}  // namespace realcore

#endif
