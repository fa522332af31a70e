// Impressions: one press of a master on a sensor, with its exact transform.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "fpgen.h"

namespace fpgen {

SensorGeometry GeometryOf(SensorFormat format)
{
    switch (format) {
    // The scale is about 0.715, so a ridge period of 9 master pixels shrinks to about 6.4 image
    // pixels.
    case SensorFormat::Raw144x64: return {144, 64, 363.0 / 508.0, true};
    case SensorFormat::Grey96x112: return {96, 112, 1.0, false};
    case SensorFormat::Grey160x160:
    default: return {160, 160, 1.0, false};
    }
}

Point Transform::rigid(Point p) const
{
    // With y down, a positive rotation turns clockwise: at 90 degrees a point 10 to the right of
    // masterCenter lands 10 * scale below imageCenter.
    double c = std::cos(rotation), s = std::sin(rotation);
    double dx = p.x - masterCenter.x, dy = p.y - masterCenter.y;
    return {imageCenter.x + scale * (c * dx - s * dy), imageCenter.y + scale * (s * dx + c * dy)};
}

Point Transform::rigidInverse(Point q) const
{
    // Undoes rigid in reverse order: shift, scale, then the transposed rotation. The scale must
    // not be 0, and the warp is not undone here.
    double c = std::cos(rotation), s = std::sin(rotation);
    double dx = (q.x - imageCenter.x) / scale, dy = (q.y - imageCenter.y) / scale;
    return {masterCenter.x + c * dx + s * dy, masterCenter.y - s * dx + c * dy};
}

Point Transform::warp(Point q) const
{
    if (warpAmplitude == 0)
        return {0, 0};
    // Neither component exceeds warpAmplitude. The two axes swap frequencies and have their own
    // phases, so they don't move in step.
    return {warpAmplitude * std::sin(warpFreq[0] * q.x + warpPhase[0]) * std::sin(warpFreq[1] * q.y + warpPhase[1]),
            warpAmplitude * std::sin(warpFreq[1] * q.x + warpPhase[2]) * std::sin(warpFreq[0] * q.y + warpPhase[3])};
}

Point Transform::sample(Point q) const
{
    // This direction defines the warp: it is closed-form and runs once per pixel when a press is
    // rendered. apply has to invert it by iteration, so a change to one must be matched in the
    // other.
    Point w = warp(q);
    return rigidInverse({q.x + w.x, q.y + w.y});
}

Point Transform::apply(Point p) const
{
    // Solve q + warp(q) = rigid(p); the warp is smooth and small, so this contracts fast.
    Point target = rigid(p), q = target;
    // Each round shrinks the error by about warpAmplitude times the larger frequency. With
    // amplitude 1.5 and a 160-pixel window that is at most 0.04, so eight rounds are ample; a much
    // stronger warp would converge slowly or not at all.
    for (int i = 0; i < 8; ++i) {
        Point w = warp(q);
        q = {target.x - w.x, target.y - w.y};
    }
    return q;
}

namespace {

double bilinear(const std::vector<float>& img, int w, int h, double x, double y)
{
    // Outside the map the answer is the valley value, so no ridge is drawn there.
    if (x < 0 || y < 0 || x > w - 1 || y > h - 1)
        return -1.0;
    // On the last column x0 stays at w - 2 and fx becomes 1, which keeps the read of x0 + 1 inside
    // the row.
    int x0 = std::min(int(x), w - 2), y0 = std::min(int(y), h - 2);
    double fx = x - x0, fy = y - y0;
    const float* r0 = &img[size_t(y0) * w];
    const float* r1 = r0 + w;
    return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]);
}

// The sensor's own background: a fixed pattern of offsets per column and row plus
// pixel noise, the same for every press on one sensor.
std::vector<uint8_t> makeBackground(int w, int h, uint64_t sensorSeed)
{
    // A generator of its own leaves the press's sequence of draws untouched.
    Rng rng(sensorSeed * 0x9E3779B97F4A7C15ull + 99);
    double base = rng.uniform(25, 45);
    std::vector<double> col(static_cast<size_t>(w));
    std::vector<double> row(static_cast<size_t>(h));
    for (double& c : col)
        c = rng.uniform(-4, 4);
    for (int y = 0; y < h; ++y)
        row[size_t(y)] = 6.0 * y / h + rng.uniform(-1, 1);
    std::vector<uint8_t> bkg(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bkg[size_t(y) * w + x] =
                uint8_t(std::clamp(std::lround(base + col[size_t(x)] + row[size_t(y)] + 2.0 * rng.normal()), 0L, 255L));
    return bkg;
}

// Box blur of the finger's part of the image (separable, edges clamped); the bare
// sensor around it stays as it is.
void smear(std::vector<double>& grey, const std::vector<uint8_t>& contact, int w, int h, int radius)
{
    std::vector<double> tmp(grey.size()), out(grey.size());
    // Clamping repeats edge pixels instead of skipping them, so each sum has 2 * radius + 1 terms
    // and one divisor serves everywhere: radius 2 averages 5 samples per pass.
    const double span = 2.0 * radius + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += grey[size_t(y) * w + size_t(std::clamp(x + k, 0, w - 1))];
            tmp[size_t(y) * w + x] = sum / span;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += tmp[size_t(std::clamp(y + k, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = sum / span;
        }
    // Written back at the end, from a separate buffer, so that no pixel is averaged from already
    // blurred neighbours of the same pass.
    for (size_t i = 0; i < grey.size(); ++i)
        if (contact[i])
            grey[i] = out[i];
}

// A dark patch of `share` of the window around its centre (an ellipse of the window's
// proportions), where the finger touches: ridges and valleys alike at `dark`.
void flood(std::vector<double>& grey, const std::vector<uint8_t>& contact, int w, int h, double share, double dark,
           double noise, Rng& rng)
{
    // An ellipse with half-axes a = w/2 * r, b = h/2 * r covers pi/4 * r^2 of the window.
    const double r = std::sqrt(share * 4.0 / kPi);
    // Share 0.5 gives r of about 0.8, so half-axes of about 64 pixels in a 160 x 160 window. Above
    // pi/4 the ellipse runs past the window's edges, and less than the share is covered.
    const double a = w / 2.0 * r, b = h / 2.0 * r;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * w + x;
            double ex = (x + 0.5 - w / 2.0) / a, ey = (y + 0.5 - h / 2.0) / b;
            if (contact[i] && ex * ex + ey * ey <= 1.0)
                grey[i] = std::clamp(dark + 0.5 * noise * rng.normal(), 0.0, 255.0);
        }
}

uint8_t convertRaw(int raw, int bkg)
{
    int d = raw - bkg;
    if (d < 0)
        return 255;
    // Adding 8 rounds the division by 16. Raw 100 over background 40 gives d = 60, then 90, so
    // grey 165; from d = 170 on the result is 0.
    return uint8_t(255 - std::min(255, (d * 24 + 8) / 16));
}

// Grey to raw: the intensity above background that gives this grey at gain 24.
void greyToRaw(Impression& imp, const std::vector<double>& grey, Rng& rng, uint64_t sensorSeed)
{
    const size_t n = grey.size();
    imp.background = makeBackground(imp.width, imp.height, sensorSeed);
    imp.image.resize(n);
    imp.expectedGrey.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Inverts convertRaw: grey 165 needs 90 * 16 / 24 = 60 levels above the background. The
        // noise of 1.2 raw levels shows as about 1.8 grey levels.
        double d = (255.0 - grey[i]) * 16.0 / 24.0 + 1.2 * rng.normal();
        long raw = std::clamp(std::lround(imp.background[i] + d), 0L, 255L);
        imp.image[i] = uint8_t(raw);
        // Taken from the stored raw byte, not from grey, so it includes the noise, rounding and
        // clamping a converter of this frame will meet.
        imp.expectedGrey[i] = convertRaw(int(raw), imp.background[i]);
    }
}

} // namespace

Impression TakeImpression(const Master& master, const ImpressionOptions& o)
{
    // One generator feeds the whole press, so the order of draws is part of the result: adding,
    // dropping or moving a draw changes what the same seed yields afterwards.
    Rng rng(o.seed * 0xD1B54A32D192ED03ull + 0xABCDEF);
    SensorGeometry g = GeometryOf(o.format);
    Impression imp;
    imp.format = o.format;
    imp.width = g.width;
    imp.height = g.height;

    Transform& t = imp.transform;
    t.rotation = rng.uniform(-1, 1) * o.maxRotationDeg * kPi / 180.0;
    t.scale = g.scale;
    // The window lands near the finger's centre, a little off towards the tip or the side.
    t.masterCenter = {master.fingerCenter.x + rng.uniform(-0.08, 0.08) * master.fingerRadiusX,
                      master.fingerCenter.y + rng.uniform(-0.12, 0.05) * master.fingerRadiusY};
    t.imageCenter = {g.width / 2.0 + rng.uniform(-1, 1) * o.maxShift, g.height / 2.0 + rng.uniform(-1, 1) * o.maxShift};
    t.warpAmplitude = o.warp;
    // One wave spans 1.5 to 2.5 times the window's longer side (240 to 400 pixels for 160), so the
    // press bends gently rather than rippling.
    t.warpFreq[0] = 2 * kPi / (rng.uniform(1.5, 2.5) * std::max(g.width, g.height));
    t.warpFreq[1] = 2 * kPi / (rng.uniform(1.5, 2.5) * std::max(g.width, g.height));
    for (double& p : t.warpPhase)
        p = rng.uniform(0, 2 * kPi);
    // Overrides the pose after it was drawn, not instead of drawing it, so the same seed keeps its
    // warp and later draws whether placed is set or not.
    if (o.placed) {
        t.rotation = o.rotationDeg * kPi / 180.0;
        t.masterCenter = master.fingerCenter;
        t.imageCenter = {g.width / 2.0 + o.shiftX, g.height / 2.0 + o.shiftY};
    }

    // Partial presses: contact only on one side of a line through the window.
    const size_t n = size_t(g.width) * size_t(g.height);
    // A coverage of 1 is no chosen cut and falls back to partialChance; a press that must not be
    // cut also needs partialChance 0.
    const bool chosenCut = o.coverage > 0 && o.coverage < 1;
    bool partial = chosenCut || rng.chance(o.partialChance);
    // With a zero normal each pixel projects to 0, below this limit, so a full press passes the
    // same test as a cut one.
    double ux = 0, uy = 0, cut = 1e9;
    if (partial) {
        double a = chosenCut ? o.cutAngleDeg * kPi / 180.0 : rng.uniform(0, 2 * kPi);
        ux = std::cos(a);
        uy = std::sin(a);
        std::vector<double> proj;
        proj.reserve(n);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                proj.push_back((x - g.width / 2.0) * ux + (y - g.height / 2.0) * uy);
        std::sort(proj.begin(), proj.end());
        double share = chosenCut ? o.coverage : rng.uniform(o.minCoverage, 0.9);
        // The cut is a quantile of the sorted projections, which meets the share at any angle and
        // window shape: share 0.5 of 25600 pixels takes entry 12800. Contact can still end up
        // smaller where the window reaches past the finger.
        cut = proj[std::min(n - 1, size_t(share * double(n)))];
    }

    const double contrast = rng.uniform(o.contrastMin, o.contrastMax);
    const double paper = rng.uniform(212, 236);
    const double depth = 175.0 * contrast;
    const double edgeFade = 1.2 * master.period;
    std::vector<double> grey(n);
    imp.contact.assign(n, 0);
    size_t touching = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            size_t i = size_t(y) * g.width + x;
            Point p = t.sample({double(x), double(y)});
            bool inside = master.inFinger(p.x, p.y) &&
                          (x - g.width / 2.0) * ux + (y - g.height / 2.0) * uy <= cut;
            double v;
            if (inside) {
                imp.contact[i] = 1;
                ++touching;
                // Pressure fades towards the finger's outline.
                double ex = (p.x - master.fingerCenter.x) / master.fingerRadiusX;
                double ey = (p.y - master.fingerCenter.y) / master.fingerRadiusY;
                // Approximates the distance to the outline in master pixels: 0 on the ellipse, the
                // smaller radius at the centre. Within 1.2 ridge periods of the outline the ridges
                // pale into the skin tone.
                double rim = (1.0 - std::sqrt(ex * ex + ey * ey)) * std::min(master.fingerRadiusX, master.fingerRadiusY);
                double fade = std::clamp(rim / edgeFade, 0.0, 1.0);
                double r = bilinear(master.ridge, master.width, master.height, p.x, p.y);
                // Maps ridge -1..+1 to paper..paper - depth: with paper 224 and contrast 0.8
                // (depth 140) a valley is 224 and a ridge centre 84 before noise.
                v = paper - fade * depth * (r + 1.0) / 2.0 + o.noise * rng.normal();
            } else {
                // Bare sensor is brighter than the lightest skin tone (236) and less noisy.
                v = 246.0 + 0.4 * o.noise * rng.normal();
            }
            grey[i] = std::clamp(v, 0.0, 255.0);
        }
    imp.coverage = double(touching) / double(n);
    // Blur comes before the wet patch, so the patch keeps its sharp edge, and both come before the
    // raw conversion, which must see the final grey.
    if (o.blurRadius > 0)
        smear(grey, imp.contact, g.width, g.height, o.blurRadius);
    if (o.wet > 0)
        flood(grey, imp.contact, g.width, g.height, std::min(o.wet, 1.0), paper - 0.95 * depth, o.noise, rng);

    if (g.raw) {
        greyToRaw(imp, grey, rng, o.sensorSeed);
    } else {
        imp.image.resize(n);
        for (size_t i = 0; i < n; ++i)
            imp.image[i] = uint8_t(std::lround(grey[i]));
    }

    auto visible = [&](Point q) {
        // Checked before rounding: q within 0..width - 1 rounds to a valid index, so the contact
        // lookup can't leave the window.
        if (q.x < 0 || q.y < 0 || q.x > g.width - 1 || q.y > g.height - 1)
            return false;
        return imp.contact[size_t(std::lround(q.y)) * g.width + size_t(std::lround(q.x))] != 0;
    };
    for (const Minutia& m : master.minutiae) {
        Point q = t.apply({m.x, m.y});
        if (!visible(q))
            continue;
        Minutia mi = m;
        mi.x = q.x;
        mi.y = q.y;
        // Brings the turned angle back to -pi..pi: 3.0 plus a rotation of 0.5 becomes about -2.78.
        mi.angle = std::remainder(t.angle(m.angle), 2 * kPi);
        imp.minutiae.push_back(mi);
    }
    for (const Singularity& s : master.singularities) {
        Point q = t.apply({s.x, s.y});
        if (visible(q))
            imp.singularities.push_back({q.x, q.y, s.kind});
    }
    return imp;
}

Impression EmptyImpression(SensorFormat format, uint64_t seed, uint64_t sensorSeed)
{
    // Another offset than in TakeImpression, so an empty frame and a press with equal seeds don't
    // share their noise.
    Rng rng(seed * 0xD1B54A32D192ED03ull + 0x5151);
    SensorGeometry g = GeometryOf(format);
    Impression imp;
    imp.format = format;
    imp.width = g.width;
    imp.height = g.height;
    const size_t n = size_t(g.width) * size_t(g.height);
    imp.contact.assign(n, 0);
    std::vector<double> grey(n);
    for (double& v : grey)
        v = std::clamp(250.0 + 2.0 * rng.normal(), 0.0, 255.0);
    // For raw frames, grey 250 becomes about 3 levels above the sensor's background, so an empty
    // frame still differs slightly from it.
    if (g.raw) {
        greyToRaw(imp, grey, rng, sensorSeed);
    } else {
        imp.image.resize(n);
        for (size_t i = 0; i < n; ++i)
            imp.image[i] = uint8_t(std::lround(grey[i]));
    }
    return imp;
}

bool WritePgm(const std::string& path, int width, int height, const uint8_t* pixels)
{
    if (width <= 0 || height <= 0 || !pixels)
        return false;
    // Written beside the target and renamed at the end, so a reader of path doesn't meet a
    // half-written image.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fprintf(f, "P5\n%d %d\n255\n", width, height) > 0 &&
              std::fwrite(pixels, 1, size_t(width) * size_t(height), f) == size_t(width) * size_t(height);
    // fclose stands first so that it runs even after a failed write; its result counts because
    // buffered data may fail to reach the disk just then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace fpgen
