// Master prints: orientation model, ridge growth and ground-truth minutiae.
#include <algorithm>
#include <cmath>

#include "fpgen.h"

namespace fpgen {

// ---- Random numbers -------------------------------------------------------------------

uint64_t Rng::next()
{
    // Every call first advances the state by an odd constant, so a state of zero is as usable as
    // another and the state repeats only after 2^64 calls. The shifts and multiplications then
    // scramble a copy; the state itself stays a plain counter.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so the result can
// be 0 but not 1.
double Rng::uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

int Rng::range(int lo, int hi)
{
    // Both ends are included. An empty or reversed range returns lo without using up a random
    // number.
    if (hi <= lo)
        return lo;
    // The span is computed in 64 bits because hi - lo + 1 can overflow an int.
    return lo + int(next() % uint64_t(int64_t(hi) - lo + 1));
}

double Rng::normal()
{
    // Box-Muller with our own uniforms, so the sequence is the same everywhere.
    double u1 = uniform(), u2 = uniform();
    // uniform() can return exactly 0, and log(0) would make the result infinite.
    if (u1 < 1e-300)
        u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// Turns radians into one of 240 steps of 1.5 degrees. Taking off the floor also wraps negative
// angles: -pi/2 is -0.25 turns, becomes 0.75 and gives 180.
int Direction240(double angle)
{
    double turns = angle / (2.0 * kPi);
    turns -= std::floor(turns);
    int d = int(std::lround(turns * 240.0));
    // Rounding can reach 240 just below a full turn (0.999 * 240 = 239.76), which is direction 0
    // again.
    return d >= 240 ? d - 240 : d;
}

bool Master::inFinger(double x, double y) const
{
    // Offsets are scaled by the radii, so the ellipse becomes the unit circle; points exactly on
    // the rim count as inside.
    double dx = (x - fingerCenter.x) / fingerRadiusX, dy = (y - fingerCenter.y) / fingerRadiusY;
    return dx * dx + dy * dy <= 1.0;
}

std::vector<uint8_t> Master::render() const
{
    std::vector<uint8_t> out(ridge.size());
    for (size_t i = 0; i < ridge.size(); ++i) {
        // Ridges come out dark: +1 maps to 50, 0 to 140 and -1 to 230. Pixels outside the mask are
        // white, whatever has grown there.
        double g = mask[i] ? 230.0 - 180.0 * (ridge[i] + 1.0) / 2.0 : 255.0;
        out[i] = uint8_t(std::clamp(g, 0.0, 255.0));
    }
    return out;
}

namespace {

// ---- Orientation model ----------------------------------------------------------------

// Zero-pole model: every core turns the ridge orientation by half a turn around it,
// every delta by half a turn the other way; far from them ridges run across the finger.
struct OrientationModel {
    std::vector<Singularity> points;
    double archAmplitude = 0;   // for arches: height of the bump, in radians
    Point archCenter;
    double archWidth = 1;

    double at(double x, double y) const
    {
        double t = 0;
        for (const Singularity& s : points) {
            double a = std::atan2(y - s.y, x - s.x);
            // Once around a point the angle a changes by 2 pi, so t changes by pi. That is the
            // same undirected ridge orientation, so the jump of atan2 leaves no seam.
            t += s.kind == SingularityKind::Core ? 0.5 * a : -0.5 * a;
        }
        if (archAmplitude != 0) {
            double u = (x - archCenter.x) / archWidth;
            // y grows downwards, so the bump keeps its full strength above the centre and fades
            // out below it.
            double fall = std::exp(-std::max(0.0, y - archCenter.y) / (3.0 * archWidth));
            // The slope is odd in u: level at the centre and tilted opposite ways on the two
            // sides. u * exp(-u * u) peaks near 0.43, so an amplitude of 2.0 tilts ridges by at
            // most about 0.71 rad.
            t += std::atan(archAmplitude * u * std::exp(-u * u) * fall);
        }
        // fmod keeps the sign of t, so negative results are shifted by pi to bring the orientation
        // into the range from 0 to pi.
        t = std::fmod(t, kPi);
        return t < 0 ? t + kPi : t;
    }
};

// Places the points for a pattern as fractions of the image size. Where there are cores there are
// as many deltas, so their half turns cancel at a distance and the ridges there run level.
OrientationModel makeModel(Pattern pattern, int w, int h, Rng& rng)
{
    OrientationModel m;
    double cx = w * rng.uniform(0.45, 0.55), cy = h * rng.uniform(0.38, 0.46);
    auto add = [&](double x, double y, SingularityKind k) { m.points.push_back({x, y, k}); };
    switch (pattern) {
    case Pattern::Arch:
        // An arch has no points at all; the nonzero amplitude is what switches on the bump in
        // at().
        m.archAmplitude = rng.uniform(1.2, 2.0);
        m.archCenter = {cx, cy};
        m.archWidth = w * rng.uniform(0.18, 0.26);
        break;
    case Pattern::TentedArch:
        add(cx, cy, SingularityKind::Core);
        add(cx + w * rng.uniform(-0.02, 0.02), cy + h * rng.uniform(0.12, 0.16), SingularityKind::Delta);
        break;
    case Pattern::LeftLoop:
    case Pattern::RightLoop: {
        // The delta lies below the core, towards larger x for a right loop and smaller x for a
        // left one.
        double side = pattern == Pattern::RightLoop ? 1.0 : -1.0;
        add(cx, cy, SingularityKind::Core);
        add(cx + side * w * rng.uniform(0.2, 0.3), cy + h * rng.uniform(0.25, 0.32), SingularityKind::Delta);
        break;
    }
    case Pattern::Whorl: {
        double dx = w * rng.uniform(0.03, 0.06), dy = h * rng.uniform(0.0, 0.04);
        add(cx - dx, cy - dy, SingularityKind::Core);
        add(cx + dx, cy + dy, SingularityKind::Core);
        add(cx - w * rng.uniform(0.26, 0.32), cy + h * rng.uniform(0.26, 0.32), SingularityKind::Delta);
        add(cx + w * rng.uniform(0.26, 0.32), cy + h * rng.uniform(0.26, 0.32), SingularityKind::Delta);
        break;
    }
    }
    return m;
}

// ---- Ridge growth ---------------------------------------------------------------------

constexpr int kOrientations = 32;

// One ridge filter per orientation step. Orientations cover half a turn only, since the cosine is
// even and a kernel turned by pi would be identical.
struct KernelBank {
    int radius;
    std::vector<float> taps;    // kOrientations kernels of (2r+1)^2

    KernelBank(double period)
    {
        double sigma = 0.38 * period;
        // The kernel is cut off at 1.6 sigma. A period of 9 gives sigma 3.42, radius 6 and kernels
        // of 13 by 13 taps.
        radius = int(std::ceil(1.6 * sigma));
        int n = 2 * radius + 1;
        taps.resize(size_t(kOrientations) * size_t(n * n));
        for (int k = 0; k < kOrientations; ++k) {
            double th = kPi * k / kOrientations;
            double nx = -std::sin(th), ny = std::cos(th);   // across the ridges
            float* t = &taps[size_t(k) * size_t(n * n)];
            double sumG = 0, sumGc = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    double g = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    sumG += g;
                    sumGc += g * std::cos(2 * kPi * (dx * nx + dy * ny) / period);
                }
            // Zero mean (no response to flat areas), unit gain on an ideal ridge pattern.
            double mean = sumGc / sumG, gain = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    double g = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    double c = std::cos(2 * kPi * (dx * nx + dy * ny) / period);
                    double v = g * (c - mean);
                    t[(dy + radius) * n + dx + radius] = float(v);
                    // Sums the kernel's response to the very cosine it is tuned to; dividing the
                    // taps by this sum makes that response 1.
                    gain += v * c;
                }
            for (int i = 0; i < n * n; ++i)
                t[i] = float(t[i] / gain);
        }
    }
};

// Starts from sparse seeds and minutia patches, then filters the image repeatedly with the kernel
// that fits each pixel's orientation until ridges fill it. Needs m.orientation and m.placements;
// the mask is not consulted.
void growRidges(Master& m, Rng& rng)
{
    const int w = m.width, h = m.height;
    KernelBank bank(m.period);
    const int r = bank.radius, n = 2 * r + 1;
    std::vector<uint8_t> kernelOf(size_t(w) * size_t(h));
    for (size_t i = 0; i < kernelOf.size(); ++i)
        kernelOf[i] = uint8_t(int(std::lround(m.orientation[i] / kPi * kOrientations)) % kOrientations);

    std::vector<float> cur(size_t(w) * size_t(h), 0.0f), next(cur.size());
    // Seeds: single ridge or valley pixels scattered over the finger.
    int seeds = int(w * h / (m.period * m.period * 14));
    for (int s = 0; s < seeds; ++s) {
        // Seeds stay a kernel radius away from the image border. Two that land on one pixel simply
        // overwrite each other.
        int x = rng.range(r, w - r - 1), y = rng.range(r, h - r - 1);
        cur[size_t(y) * w + x] = rng.chance(0.5) ? 1.0f : -1.0f;
    }
    // Placed minutiae: a patch of ridges along the local orientation whose phase turns
    // once around the point (one ridge more on one side). The growth cannot undo that
    // turn, so the minutia survives; a local bias towards ridge (wider ridges join:
    // bifurcation) or valley (thinner ridges stop: ending) picks its kind.
    std::vector<float> bias(cur.size(), 0.0f);
    const double patch = 2.5 * m.period, core = 0.9 * m.period;
    for (const Placement& pl : m.placements) {
        int px = int(std::lround(pl.x)), py = int(std::lround(pl.y));
        // A placement off the image gets no patch but stays in the list.
        if (px < 0 || py < 0 || px >= w || py >= h)
            continue;
        // The orientation is read once, at the centre, so the ridges of a patch are straight apart
        // from the added turn.
        double th = m.orientation[size_t(py) * w + px];
        double nx = -std::sin(th), ny = std::cos(th);
        // The sign decides on which side along the ridge the extra ridge lies.
        double turn = rng.chance(0.5) ? 1.0 : -1.0;
        float lean = pl.kind == MinutiaKind::Bifurcation ? 0.45f : -0.45f;
        int rad = int(std::ceil(patch));
        for (int y = std::max(0, py - rad); y <= std::min(h - 1, py + rad); ++y)
            for (int x = std::max(0, px - rad); x <= std::min(w - 1, px + rad); ++x) {
                double dx = x - pl.x, dy = y - pl.y, d = std::hypot(dx, dy);
                if (d > patch)
                    continue;
                // atan2 jumps by 2 pi across one ray, which the cosine does not notice, so the
                // patch has no seam there.
                double phase = 2 * kPi * (dx * nx + dy * ny) / m.period + turn * std::atan2(dy, dx);
                // Replaces seeds and any earlier patch beneath it; where two placements overlap,
                // the later one wins.
                cur[size_t(y) * w + x] = float(std::cos(phase));
                // The bias fades linearly to zero at the core radius: at period 9 the core is 8.1
                // pixels, and at distance 4.05 the bias is 0.225.
                if (d < core)
                    bias[size_t(y) * w + x] = lean * float(1.0 - d / core);
            }
    }
    // Each pass lets a pixel influence others up to r pixels further away, so the number of passes
    // limits how far ridges spread from a seed.
    for (int iter = 0; iter < 16; ++iter) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float* k = &bank.taps[size_t(kernelOf[size_t(y) * w + x]) * size_t(n * n)];
                double acc = 0;
                // The window is clipped at the image border, which treats pixels outside as 0,
                // halfway between ridge and valley.
                int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
                int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
                for (int yy = y0; yy <= y1; ++yy) {
                    const float* row = &cur[size_t(yy) * w];
                    // Shifted by r - x so that the image column xx indexes kernel and row alike.
                    const float* kr = k + (yy - y + r) * n + r - x;
                    for (int xx = x0; xx <= x1; ++xx)
                        acc += double(kr[xx]) * row[xx];
                }
                // The gain above 1 amplifies weak ridges until the clamp stops them: on an ideal
                // pattern, 0.01 reaches full strength in six passes. The bias is added again in
                // every pass, so its pull lasts through the growth.
                next[size_t(y) * w + x] = float(std::clamp(acc * 2.4 + bias[size_t(y) * w + x], -1.0, 1.0));
            }
        // Results go to a second buffer so that a pass reads only values of the previous one;
        // after the swap cur holds the newest.
        cur.swap(next);
    }
    m.ridge = cur;
}

// ---- Ground truth ---------------------------------------------------------------------

// Zhang-Suen thinning of the ridge map (1 = ridge).
void thin(std::vector<uint8_t>& b, int w, int h)
{
    auto at = [&](int x, int y) -> int { return x < 0 || y < 0 || x >= w || y >= h ? 0 : b[size_t(y) * w + x]; };
    // Deletions are collected and applied after the scan. Clearing pixels at once would change the
    // neighbours of those still to be tested and make the result depend on scan order.
    std::vector<size_t> del;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            del.clear();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!b[size_t(y) * w + x])
                        continue;
                    // Clockwise from the pixel above, so even indices are the 4-neighbours: 0
                    // above, 2 right, 4 below, 6 left.
                    int p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y), at(x + 1, y + 1),
                                at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
                    int nb = 0, tr = 0;
                    for (int i = 0; i < 8; ++i) {
                        nb += p[i];
                        tr += !p[i] && p[(i + 1) % 8];
                    }
                    // Fewer than two neighbours is a line end and more than six is inner ridge.
                    // Any count of background-to-ridge changes other than one means that removal
                    // could break a connection or erase a lone pixel.
                    if (nb < 2 || nb > 6 || tr != 1)
                        continue;
                    // The two passes peel opposite sides. Testing all sides together could delete
                    // both rows of a two-pixel line at once.
                    if (pass == 0 && ((p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])))
                        continue;
                    if (pass == 1 && ((p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6])))
                        continue;
                    del.push_back(size_t(y) * w + x);
                }
            for (size_t i : del)
                b[i] = 0;
            changed = changed || !del.empty();
        }
    }
}

// Same clockwise order as the neighbours in thin(). The gap counting in findMinutiae() and the
// test for 4-neighbours in trace() rely on this layout.
const int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
const int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// Follows the skeleton from (x, y) through its neighbour (nx, ny) for up to `steps`
// pixels and returns where it got.
Point trace(const std::vector<uint8_t>& sk, int w, int h, int x, int y, int nx, int ny, int steps)
{
    int px = x, py = y, cx = nx, cy = ny;
    for (int s = 1; s < steps; ++s) {
        int bestX = -1, bestY = -1;
        for (int i = 0; i < 8; ++i) {
            int qx = cx + kDx[i], qy = cy + kDy[i];
            if (qx < 0 || qy < 0 || qx >= w || qy >= h || !sk[size_t(qy) * w + qx])
                continue;
            if ((qx == px && qy == py) || (std::abs(qx - px) <= 1 && std::abs(qy - py) <= 1))
                continue;   // do not step back next to where we came from
            bestX = qx;
            bestY = qy;
            if (kDx[i] == 0 || kDy[i] == 0)
                break;      // prefer 4-neighbours
        }
        // The ridge ended early; the last pixel reached still gives a direction.
        if (bestX < 0)
            break;
        px = cx;
        py = cy;
        cx = bestX;
        cy = bestY;
    }
    return {double(cx), double(cy)};
}

double circularMean(double a, double b)
{
    // Adds the angles as unit vectors, so 350 and 10 degrees average to 0 rather than 180.
    return std::atan2(std::sin(a) + std::sin(b), std::cos(a) + std::cos(b));
}

double angleGap(double a, double b)
{
    // remainder() brings the difference into -pi to pi, so 3.0 and -3.0 are 0.28 apart, not 6.
    double d = std::fabs(std::remainder(a - b, 2 * kPi));
    return d;
}

// Thins the ridges to a skeleton, classifies its pixels by how many branches leave them, and
// appends the survivors to m.minutiae. Needs the finished m.ridge.
void findMinutiae(Master& m)
{
    const int w = m.width, h = m.height;
    std::vector<uint8_t> sk(m.ridge.size());
    for (size_t i = 0; i < sk.size(); ++i)
        sk[i] = m.ridge[i] > 0.0f;
    thin(sk, w, h);
    // Branch directions are measured over about one ridge period, because a single pixel step
    // knows only eight directions.
    const int steps = int(std::lround(m.period));
    const double edge = 1.6 * m.period;
    std::vector<Minutia> found;
    // The margin lets the neighbours be read without bounds checks.
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            if (!sk[size_t(y) * w + x])
                continue;
            int p[8];
            for (int i = 0; i < 8; ++i)
                p[i] = sk[size_t(y + kDy[i]) * w + x + kDx[i]];
            // Counts background-to-ridge changes around the pixel: 1 is a ridge end, 2 a ridge
            // passing through, 3 a fork.
            int cn = 0;
            for (int i = 0; i < 8; ++i)
                cn += !p[i] && p[(i + 1) % 8];
            if (cn != 1 && cn != 3)
                continue;
            // Far enough inside the finger for the truth to be unambiguous.
            double ex = (x - m.fingerCenter.x) / (m.fingerRadiusX - edge);
            double ey = (y - m.fingerCenter.y) / (m.fingerRadiusY - edge);
            if (ex * ex + ey * ey > 1.0)
                continue;
            std::vector<double> branches;
            for (int i = 0; i < 8; ++i)
                if (!p[i] && p[(i + 1) % 8]) {
                    // The first ridge pixel after each gap starts one branch, so there are exactly
                    // cn of them.
                    int j = (i + 1) % 8;
                    Point end = trace(sk, w, h, x, y, x + kDx[j], y + kDy[j], steps);
                    branches.push_back(std::atan2(end.y - y, end.x - x));
                }
            Minutia mi;
            mi.x = x;
            mi.y = y;
            if (cn == 1) {
                mi.kind = MinutiaKind::Ending;
                // An ending points back along its own ridge.
                mi.angle = branches[0];
            } else {
                mi.kind = MinutiaKind::Bifurcation;
                // The two branches closest in angle are the fork; the third is the stem.
                int best = 0;
                double bestGap = 1e9;
                for (int i = 0; i < 3; ++i) {
                    // Compares the pairs 0-1, 1-2 and 2-0. Branches at 10, 50 and 200 degrees have
                    // gaps of 40, 150 and 170, so the first two form the fork and the angle is 30.
                    double g = angleGap(branches[size_t(i)], branches[size_t((i + 1) % 3)]);
                    if (g < bestGap) {
                        bestGap = g;
                        best = i;
                    }
                }
                mi.angle = circularMean(branches[size_t(best)], branches[size_t((best + 1) % 3)]);
            }
            found.push_back(mi);
        }
    // Minutiae closer than most of a ridge period are spurs, bridges or tiny islands of
    // the thinning, not structure a reader could agree on: drop both partners.
    const double close = 0.8 * m.period;
    // Marks first and removes later, so a chain of close neighbours disappears whole, even if its
    // two ends are far apart.
    std::vector<bool> drop(found.size(), false);
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j = i + 1; j < found.size(); ++j)
            if (std::hypot(found[i].x - found[j].x, found[i].y - found[j].y) < close)
                drop[i] = drop[j] = true;
    for (size_t i = 0; i < found.size(); ++i)
        if (!drop[i])
            m.minutiae.push_back(found[i]);
    // Flag the minutia that answers each placement: the nearest of its kind, close by.
    for (const Placement& pl : m.placements) {
        Minutia* best = nullptr;
        // Starts at the distance limit, so a candidate must beat it to count; at period 9 that is
        // 6.75 pixels. Without one, the placement flags nothing.
        double bestD = 0.75 * m.period;
        for (Minutia& mi : m.minutiae) {
            double d = std::hypot(mi.x - pl.x, mi.y - pl.y);
            if (mi.kind == pl.kind && d < bestD) {
                bestD = d;
                best = &mi;
            }
        }
        if (best)
            best->placed = true;
    }
}

} // namespace

// Builds a master from the options, silently clamping size and period. One generator supplies all
// random choices, so adding, removing or moving a draw changes everything drawn after it.
Master MakeMaster(const MasterOptions& options)
{
    // The multiplier is odd, so different seeds give different starting states.
    Rng rng(options.seed * 0x2545F4914F6CDD1Dull + 0x1234567);
    Master m;
    // Small enough to be quick, large enough for the filters and a finger outline.
    m.width = std::clamp(options.width, 64, 2048);
    m.height = std::clamp(options.height, 64, 2048);
    m.period = std::clamp(options.period, 5.0, 16.0);
    // Repeated entries act as weights: of eight, four are loops, two whorls, one an arch and one a
    // tented arch.
    static const Pattern kPatterns[] = {Pattern::RightLoop, Pattern::LeftLoop, Pattern::Whorl, Pattern::RightLoop,
                                        Pattern::LeftLoop,  Pattern::Arch,     Pattern::TentedArch, Pattern::Whorl};
    m.pattern = options.choosePattern ? kPatterns[rng.range(0, 7)] : options.pattern;
    m.fingerCenter = {m.width * rng.uniform(0.48, 0.52), m.height * rng.uniform(0.48, 0.52)};
    // Together with the centre's range this keeps the ellipse within the image: at most 0.52 +
    // 0.46 = 0.98 of the width and 0.52 + 0.48 = 1.00 of the height.
    m.fingerRadiusX = m.width * rng.uniform(0.40, 0.46);
    m.fingerRadiusY = m.height * rng.uniform(0.44, 0.48);
    // Requested placements go in first and unfiltered, so the random ones below keep their
    // distance from them too. The cap on tries means a crowded finger may get fewer than asked
    // for.
    m.placements = options.placements;
    // Random requests: inside the finger, away from its rim, three periods apart.
    for (int want = options.randomPlacements, tries = 0; want > 0 && tries < 2000; ++tries) {
        Placement p;
        p.x = m.fingerCenter.x + rng.uniform(-0.8, 0.8) * m.fingerRadiusX;
        p.y = m.fingerCenter.y + rng.uniform(-0.8, 0.8) * m.fingerRadiusY;
        p.kind = rng.chance(0.5) ? MinutiaKind::Ending : MinutiaKind::Bifurcation;
        double ex = (p.x - m.fingerCenter.x) / m.fingerRadiusX, ey = (p.y - m.fingerCenter.y) / m.fingerRadiusY;
        // 0.7 limits the squared distance, so points reach about 0.84 of the way to the rim.
        if (ex * ex + ey * ey > 0.7)
            continue;
        bool apart = true;
        for (const Placement& q : m.placements)
            apart = apart && std::hypot(q.x - p.x, q.y - p.y) >= 3 * m.period;
        if (!apart)
            continue;
        m.placements.push_back(p);
        --want;
    }

    OrientationModel model = makeModel(m.pattern, m.width, m.height, rng);
    m.singularities = model.points;
    const size_t n = size_t(m.width) * size_t(m.height);
    m.orientation.resize(n);
    m.mask.resize(n);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            m.orientation[size_t(y) * m.width + x] = float(model.at(x, y));
            m.mask[size_t(y) * m.width + x] = m.inFinger(x, y) ? 1 : 0;
        }
    // The order matters: growth reads the orientation and placements and writes the ridges, from
    // which the minutiae are then read.
    growRidges(m, rng);
    findMinutiae(m);
    return m;
}

} // namespace fpgen
