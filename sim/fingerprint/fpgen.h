// Synthetic fingerprint generator: a test tool that makes fingerprints with known
// truth, so the algorithm library, the host-matching modules and their simulators can
// be tested without a finger.
//
// A master print is one whole finger: an orientation field from a pattern class with
// its cores and deltas (a zero-pole model), ridges grown along that field by repeated
// oriented band-pass filtering, and the list of minutiae found on the noise-free ridge
// map (ground truth). The growth starts from ridge-phase patches carrying the minutiae a
// caller places (one ridge more on one side of each) and from random seeds; where
// growing ridge fronts meet, further endings and bifurcations arise as in real skin.
// Ground truth is what the clean ridge map shows, so it is exact whichever way a
// minutia came about; those that answer a placement are flagged.
//
// An impression is one press of that finger on a sensor: the sensor window placed on the
// finger with a rotation and a shift, a mild elastic warp, partial coverage, contrast and
// brightness of that press, and noise; it carries the exact transform, so every master
// point has a known place in the image.
//
// Everything is deterministic from the seeds (own generator, no std distributions, no
// clock): the same options give the same bytes on every run of a build. Nothing here
// knows the algorithm library; the generator depends only on the standard library.
//
// Typical use:
//   fpgen::MasterOptions mo;  mo.seed = 17;             // one finger
//   fpgen::Master finger = fpgen::MakeMaster(mo);
//   fpgen::ImpressionOptions io;  io.seed = 3;  io.format = fpgen::SensorFormat::Raw144x64;
//   fpgen::Impression press = fpgen::TakeImpression(finger, io);
//   // press.image / press.background: the frame and background a 144 x 64 module sends;
//   // press.minutiae: where the finger's minutiae lie in this frame.
//
// Coordinates: x to the right, y down, in pixels of the image they belong to. Angles in
// radians, measured from +x towards +y (clockwise on screen); Direction240 converts to
// the library's 240 steps per turn.
#ifndef TV_SIM_FPGEN_H
#define TV_SIM_FPGEN_H

#include <cstdint>
#include <string>
#include <vector>

namespace fpgen {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: small, fast and identical everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();                       // [0, 1)
    double uniform(double lo, double hi);   // [lo, hi)
    int range(int lo, int hi);              // lo..hi inclusive
    double normal();                        // mean 0, deviation 1
    bool chance(double p) { return uniform() < p; }

private:
    uint64_t state_;
};

struct Point {
    double x = 0, y = 0;
};

// Values match the library's minutia type codes (1 ending, 2 bifurcation).
enum class MinutiaKind : int { Ending = 1, Bifurcation = 2 };

// A ground-truth minutia. `angle` points from the minutia along its ridge: for an
// ending towards the ridge that ends there, for a bifurcation towards the two branches
// (away from the stem).
struct Minutia {
    double x = 0, y = 0;
    double angle = 0;
    MinutiaKind kind = MinutiaKind::Ending;
    bool placed = false;    // ground truth that answers a placement request
};

// A minutia asked for at a place (master pixels). The growth starts there from a ridge
// pattern with one ridge more on one side and is biased towards the asked kind; the
// minutia then settles within about half a ridge period. Requests should lie inside the
// finger and at least three ridge periods apart.
struct Placement {
    double x = 0, y = 0;
    MinutiaKind kind = MinutiaKind::Ending;
};

enum class SingularityKind : int { Core = 1, Delta = 3 };  // the library's point codes

struct Singularity {
    double x = 0, y = 0;
    SingularityKind kind = SingularityKind::Core;
};

enum class Pattern { Arch, LeftLoop, RightLoop, Whorl, TentedArch };

struct MasterOptions {
    uint64_t seed = 1;
    int width = 320;            // master pixels at about 500 dpi (64..2048)
    int height = 352;
    double period = 9.0;        // ridge period in master pixels (5..16)
    bool choosePattern = true;  // pattern from the seed; else `pattern`
    Pattern pattern = Pattern::RightLoop;
    std::vector<Placement> placements;  // minutiae wanted at given places
    int randomPlacements = 0;           // and this many more at random places and kinds
};

struct Master {
    int width = 0, height = 0;
    double period = 0;
    Pattern pattern = Pattern::Arch;
    std::vector<Singularity> singularities;
    std::vector<Placement> placements;   // as asked for
    std::vector<Minutia> minutiae;       // ground truth, inside the finger
    std::vector<float> ridge;            // -1 valley .. +1 ridge centre, row by row
    std::vector<float> orientation;      // ridge orientation, radians in [0, pi)
    std::vector<uint8_t> mask;           // 1 inside the finger outline
    Point fingerCenter;
    double fingerRadiusX = 0, fingerRadiusY = 0;

    bool inFinger(double x, double y) const;
    // Clean rendering: ridges dark on white.
    std::vector<uint8_t> render() const;
};

Master MakeMaster(const MasterOptions& options);

// The three sensors of the host-matching modules.
enum class SensorFormat {
    Raw144x64,      // raw intensities over a background frame (about 363 dpi)
    Grey160x160,    // grey image, about 508 dpi
    Grey96x112,     // grey image, about 508 dpi
};

struct SensorGeometry {
    int width, height;
    double scale;   // image pixels per master pixel
    bool raw;
};
SensorGeometry GeometryOf(SensorFormat format);

// Where a press lands: master point p goes to
//   q = imageCenter + scale * R(rotation) * (p - masterCenter), then the warp moves q.
struct Transform {
    double rotation = 0;
    double scale = 1;
    Point masterCenter;
    Point imageCenter;
    double warpAmplitude = 0;           // image pixels
    double warpFreq[2] = {0, 0};        // radians per image pixel
    double warpPhase[4] = {0, 0, 0, 0};

    Point rigid(Point master) const;
    Point rigidInverse(Point image) const;
    Point warp(Point image) const;      // displacement at an image point
    // Master point -> image point, warp included.
    Point apply(Point master) const;
    // Image point -> the master point seen there.
    Point sample(Point image) const;
    double angle(double masterAngle) const { return masterAngle + rotation; }
};

struct ImpressionOptions {
    uint64_t seed = 1;              // this press
    uint64_t sensorSeed = 7;        // the sensor: its background frame (raw format)
    SensorFormat format = SensorFormat::Grey160x160;
    double maxRotationDeg = 15;     // uniform in +-
    double maxShift = 12;           // image pixels, uniform in +-
    double warp = 1.5;              // elastic amplitude, image pixels
    double noise = 6;               // grey noise deviation
    double contrastMin = 0.55, contrastMax = 1.0;
    double partialChance = 0.25;    // chance that only part of the window is covered
    double minCoverage = 0.45;      // partial presses cover at least this share

    // A press at a chosen place (scripted presses of the module simulators): with
    // `placed` set the finger's centre lands at the window's centre moved by
    // (shiftX, shiftY) image pixels, turned by rotationDeg, instead of a drawn pose.
    bool placed = false;
    double rotationDeg = 0;
    double shiftX = 0, shiftY = 0;
    // A partial press of a chosen share: 0 leaves it to partialChance; a value below
    // 1 covers that share of the window, bare beyond a straight edge whose outward
    // normal points at cutAngleDeg (0: the right-hand side is bare, 90: the bottom).
    double coverage = 0;
    double cutAngleDeg = 0;
    // A smeared press (a finger that slid): the finger's grey image box-blurred with
    // this radius in pixels; 0 none.
    int blurRadius = 0;
    // A wet press: a disc in the middle of the window, this share of it, where
    // valleys fill up and the skin shows as one dark patch; 0 none.
    double wet = 0;
};

struct Impression {
    SensorFormat format = SensorFormat::Grey160x160;
    int width = 0, height = 0;
    // Grey formats: the grey image. Raw format: the raw intensities (higher = darker).
    std::vector<uint8_t> image;
    // Raw format only: the sensor's background frame, and the grey image a conversion
    // with gain 24 (255 - min(255, ((raw - bkg) * 24 + 8) / 16), 255 where raw < bkg)
    // yields. Empty for the grey formats.
    std::vector<uint8_t> background;
    std::vector<uint8_t> expectedGrey;
    std::vector<uint8_t> contact;        // 1 where the finger touches
    double coverage = 0;                 // share of the window in contact
    Transform transform;
    std::vector<Minutia> minutiae;       // visible ground truth in image coordinates
    std::vector<Singularity> singularities;

    // The grey image whatever the format (the expected conversion for raw frames).
    const std::vector<uint8_t>& grey() const { return background.empty() ? image : expectedGrey; }
};

Impression TakeImpression(const Master& master, const ImpressionOptions& options);

// A frame with nothing on the sensor (raw: background plus noise; grey: white).
Impression EmptyImpression(SensorFormat format, uint64_t seed, uint64_t sensorSeed = 7);

// Angle in radians -> library direction 0..239.
int Direction240(double angle);

// Writes an 8-bit binary PGM (P5) atomically; false on any failure.
bool WritePgm(const std::string& path, int width, int height, const uint8_t* pixels);

} // namespace fpgen

#endif
