// The synthetic fingerprint generator: determinism, ground truth that agrees with the
// ridges, impressions that carry their true transform, the three sensor formats, and a
// few prints written as PGM for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fpgen.h"

using namespace fpgen;

namespace {

// An unset or empty TV_TEST_OUTPUT_DIR falls back to /tmp. The path is only joined here and no
// directory is created, so a directory that does not exist shows up later as a failed WritePgm.
std::string outputPath(const std::string& name)
{
    const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// Reads the pixel nearest to (x, y). Callers count a ridge as > 0 and a valley as < 0, so the 0
// returned outside the map matches neither: a probe that falls off the master is a miss, whichever
// sign was hoped for.
double ridgeAt(const Master& m, double x, double y)
{
    int ix = int(std::lround(x)), iy = int(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= m.width || iy >= m.height)
        return 0;
    return m.ridge[size_t(iy) * m.width + ix];
}

TEST(FpGen, SameSeedSameBytesOtherSeedOtherPrint)
{
    MasterOptions o;
    o.seed = 42;
    o.width = 224;      // smaller than a real master: only the bytes are compared here
    o.height = 240;
    Master a = MakeMaster(o), b = MakeMaster(o);
    ASSERT_EQ(a.ridge.size(), b.ridge.size());
    // Compares bits rather than values, so even a last-digit difference in one float fails.
    EXPECT_EQ(0, std::memcmp(a.ridge.data(), b.ridge.data(), a.ridge.size() * sizeof(float)));
    ASSERT_EQ(a.minutiae.size(), b.minutiae.size());
    // Exact == on coordinates and angles is deliberate: two runs from one seed must agree in full,
    // not within a tolerance.
    for (size_t i = 0; i < a.minutiae.size(); ++i)
        EXPECT_TRUE(a.minutiae[i].x == b.minutiae[i].x && a.minutiae[i].y == b.minutiae[i].y &&
                    a.minutiae[i].angle == b.minutiae[i].angle && a.minutiae[i].kind == b.minutiae[i].kind);
    // The presses come from a and b, two separately built masters, so this also shows that an
    // impression depends on nothing but the master's content and its options.
    for (SensorFormat f : {SensorFormat::Raw144x64, SensorFormat::Grey160x160, SensorFormat::Grey96x112}) {
        ImpressionOptions io;
        io.seed = 7;
        io.format = f;
        Impression x = TakeImpression(a, io), y = TakeImpression(b, io);
        EXPECT_EQ(x.image, y.image);
        EXPECT_EQ(x.background, y.background);
        // Only the seed changes from 7 to 8, so the differing image must come from the seed and
        // not from the format or the master.
        io.seed = 8;
        EXPECT_NE(TakeImpression(a, io).image, x.image);
    }
    o.seed = 43;
    Master c = MakeMaster(o);
    EXPECT_NE(c.render(), a.render());
}

TEST(FpGen, PatternsCarryTheirSingularities)
{
    // The expected number of cores and deltas per pattern. The two are equal in every row, for
    // example 2 and 2 for a whorl.
    struct Row {
        Pattern pattern;
        int cores, deltas;
    } rows[] = {{Pattern::Arch, 0, 0}, {Pattern::TentedArch, 1, 1}, {Pattern::LeftLoop, 1, 1},
                {Pattern::RightLoop, 1, 1}, {Pattern::Whorl, 2, 2}};
    for (const Row& r : rows) {
        MasterOptions o;
        o.seed = 5;
        // The pattern is set by hand for each row, so the generator must not pick its own;
        // otherwise the expected counts would belong to another pattern.
        o.choosePattern = false;
        o.pattern = r.pattern;
        o.width = 160;      // small masters: only the model is checked here
        o.height = 176;
        Master m = MakeMaster(o);
        int cores = 0, deltas = 0;
        for (const Singularity& s : m.singularities) {
            (s.kind == SingularityKind::Core ? cores : deltas)++;
            EXPECT_TRUE(m.inFinger(s.x, s.y));
        }
        EXPECT_EQ(cores, r.cores) << int(r.pattern);
        EXPECT_EQ(deltas, r.deltas) << int(r.pattern);
    }
}

TEST(FpGen, GroundTruthAgreesWithTheRidges)
{
    // Totals gathered over all minutiae and judged as percentages at the end, because a ridge map
    // sampled at whole pixels can miss at single points without the ground truth being wrong.
    int endings = 0, bifurcations = 0, onRidge = 0, endAlong = 0, endBeyond = 0, stemBehind = 0, forkOpen = 0;
    for (uint64_t seed = 1; seed <= 1; ++seed) {
        MasterOptions o;
        o.seed = seed;
        Master m = MakeMaster(o);
        EXPECT_GE(m.minutiae.size(), 15u) << seed;
        for (const Minutia& mi : m.minutiae) {
            ASSERT_TRUE(m.inFinger(mi.x, mi.y));
            // Unit vector along the minutia's angle. For an ending it points back along the ridge;
            // for a bifurcation it points into the opening between the branches, with the stem
            // behind. The signs in the probes below depend on this convention.
            double cx = std::cos(mi.angle), sy = std::sin(mi.angle);
            // Just under half a ridge period: far enough to leave the minutia itself, yet short of
            // the middle of the neighbouring ridge or valley band.
            double step = 0.45 * m.period;
            onRidge += ridgeAt(m, mi.x, mi.y) > 0;
            if (mi.kind == MinutiaKind::Ending) {
                ++endings;
                endAlong += ridgeAt(m, mi.x + step * cx, mi.y + step * sy) > 0;     // the ridge body
                endBeyond += ridgeAt(m, mi.x - step * cx, mi.y - step * sy) < 0;    // past its end: valley
            } else {
                ++bifurcations;
                stemBehind += ridgeAt(m, mi.x - step * cx, mi.y - step * sy) > 0;   // the stem
                // This probe goes a full period ahead instead of 0.45, since the branches start
                // from one point and need some distance before a valley shows between them.
                forkOpen += ridgeAt(m, mi.x + m.period * cx, mi.y + m.period * sy) < 0; // between branches
            }
        }
    }
    // Without these minimums the percentage checks could pass on nothing, as 0 >= 0 holds.
    ASSERT_GT(endings, 5);
    ASSERT_GT(bifurcations, 5);
    int all = endings + bifurcations;
    // Integer arithmetic rounds the limit down: with 30 minutiae, 30 * 95 / 100 asks for 28.
    EXPECT_GE(onRidge, all * 95 / 100);
    EXPECT_GE(endAlong, endings * 85 / 100);
    EXPECT_GE(endBeyond, endings * 75 / 100);
    EXPECT_GE(stemBehind, bifurcations * 85 / 100);
    EXPECT_GE(forkOpen, bifurcations * 60 / 100);
}

TEST(FpGen, PlacedMinutiaeAppearInTheGroundTruth)
{
    MasterOptions o;
    o.seed = 31;
    Rng r(5);
    // A 5 by 5 grid around the centre, 25 requests in all. The jitter of up to 5 pixels leaves
    // neighbours at least 30 pixels apart across and 35 down, so a minutia found near one request
    // cannot easily be taken for another's.
    for (int gy = -2; gy <= 2; ++gy)
        for (int gx = -2; gx <= 2; ++gx) {
            Placement p;
            p.x = o.width / 2.0 + gx * 40 + r.uniform(-5, 5);
            p.y = o.height / 2.0 + gy * 45 + r.uniform(-5, 5);
            // Kinds alternate like a chessboard. For negative odd sums % gives -1, which is still
            // true, so (-2, -1) is an ending just as (2, 1) is.
            p.kind = (gx + gy) % 2 ? MinutiaKind::Ending : MinutiaKind::Bifurcation;
            o.placements.push_back(p);
        }
    Master m = MakeMaster(o);
    int answered = 0;
    for (const Minutia& mi : m.minutiae) {
        if (!mi.placed)
            continue;
        ++answered;
        bool asked = false;
        // A flagged minutia must have the requested kind and lie within three quarters of a ridge
        // period. It may drift a little because it has to sit on the ridges that actually formed.
        for (const Placement& p : o.placements)
            asked = asked || (p.kind == mi.kind && std::hypot(p.x - mi.x, p.y - mi.y) < 0.75 * m.period);
        EXPECT_TRUE(asked) << mi.x << "," << mi.y;
    }
    // Not every request has to succeed: of 25, at least 20 must be answered, and never more than
    // were asked for.
    EXPECT_GE(answered, int(o.placements.size()) * 8 / 10);
    EXPECT_LE(answered, int(o.placements.size()));

    // The same seed without requests: minutiae that arise by themselves must not carry the placed
    // flag.
    MasterOptions plain;
    plain.seed = 31;
    for (const Minutia& mi : MakeMaster(plain).minutiae)
        EXPECT_FALSE(mi.placed);

    MasterOptions random;
    random.seed = 32;
    random.randomPlacements = 12;
    Master rm = MakeMaster(random);
    // Placements the generator draws itself are reported in the master, so the number requested
    // can be checked exactly, while only 9 of the 12 need to appear as minutiae.
    ASSERT_EQ(rm.placements.size(), 12u);
    int flagged = 0;
    for (const Minutia& mi : rm.minutiae)
        flagged += mi.placed;
    EXPECT_GE(flagged, 9);
}

TEST(FpGen, TransformMapsBothWays)
{
    Transform t;
    t.rotation = 0.3;
    t.scale = 363.0 / 508.0;
    t.masterCenter = {150, 170};
    t.imageCenter = {70, 30};
    t.warpAmplitude = 2.0;
    t.warpFreq[0] = 0.02;
    t.warpFreq[1] = 0.03;
    t.warpPhase[0] = 1;
    t.warpPhase[2] = 2;
    Rng rng(3);
    // Each point goes master to image with apply and back with sample. The warped round trip is
    // allowed 1e-6, the purely rigid one 1e-9.
    for (int i = 0; i < 200; ++i) {
        Point p{rng.uniform(50, 250), rng.uniform(50, 300)};
        Point q = t.apply(p);
        Point back = t.sample(q);
        ASSERT_NEAR(back.x, p.x, 1e-6);
        ASSERT_NEAR(back.y, p.y, 1e-6);
        Point r = t.rigid(p);
        // The warp may shift each axis by up to its amplitude of 2, so the largest offset is the
        // diagonal, about 2.83; 1e-9 absorbs rounding.
        ASSERT_LE(std::hypot(q.x - r.x, q.y - r.y), 2.0 * std::sqrt(2.0) + 1e-9);   // the warp stays mild
        Point ri = t.rigidInverse(r);
        ASSERT_NEAR(ri.x, p.x, 1e-9);
    }
    // Distances scale with the sensor: 100 master pixels are about 71 raw pixels.
    t.warpAmplitude = 0;
    // With the warp switched off only rotation and scale remain, and rotation keeps lengths, so
    // the distance must be exactly the scaled one.
    Point a = t.apply({100, 100}), b = t.apply({200, 100});
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 100 * 363.0 / 508.0, 1e-9);
}

// Pearson correlation of the impression's grey with the master's ridge map seen through
// a transform, over the contact area. Dark ridges make a true transform strongly negative.
double correlation(const Master& m, const Impression& imp, const Transform& t)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    const std::vector<uint8_t>& grey = imp.grey();
    for (int y = 0; y < imp.height; ++y)
        for (int x = 0; x < imp.width; ++x) {
            size_t i = size_t(y) * imp.width + x;
            if (!imp.contact[i])
                continue;
            // Walks the image and looks backwards into the master, so each contact pixel gets
            // exactly one ridge value and no gaps arise from scaling.
            Point p = t.sample({double(x), double(y)});
            double a = grey[i], b = ridgeAt(m, p.x, p.y);
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
            ++n;
        }
    // Too few pixels for a meaningful figure. The 0 is neither below -0.6 nor above 0.0, so an
    // almost empty contact fails the checks in the caller instead of slipping through.
    if (n < 100)
        return 0;
    // Covariance as the mean of the products minus the product of the means; the next line divides
    // by both standard deviations, giving a value from -1 to 1.
    double cov = sab / n - sa / n * sb / n;
    return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

TEST(FpGen, ImpressionsCarryTheirTrueTransform)
{
    MasterOptions o;
    o.seed = 11;
    Master m = MakeMaster(o);
    for (SensorFormat f : {SensorFormat::Raw144x64, SensorFormat::Grey160x160, SensorFormat::Grey96x112}) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            ImpressionOptions io;
            io.seed = seed;
            io.format = f;
            // Partial presses are turned off so that the correlation rests on a large contact
            // area.
            io.partialChance = 0;
            Impression imp = TakeImpression(m, io);
            SensorGeometry g = GeometryOf(f);
            ASSERT_EQ(imp.width, g.width);
            ASSERT_EQ(imp.height, g.height);
            ASSERT_EQ(imp.image.size(), size_t(g.width * g.height));
            EXPECT_LT(correlation(m, imp, imp.transform), -0.6) << int(f) << " seed " << seed;
            Transform wrong = imp.transform;
            // About 14 degrees too far: away from the centre the ridges fall out of step and the
            // strong negative correlation must fade.
            wrong.rotation += 0.25;
            EXPECT_GT(correlation(m, imp, wrong), -0.3) << int(f) << " seed " << seed;
            wrong = imp.transform;
            // The period is in master pixels, so the scale turns it into sensor pixels. A shift of
            // half a period puts many ridges over valleys, which turns the correlation positive.
            wrong.imageCenter.x += m.period * g.scale / 2;  // half a ridge period off
            EXPECT_GT(correlation(m, imp, wrong), 0.0) << int(f) << " seed " << seed;
            // Visible minutiae are the master's, moved by the transform.
            for (const Minutia& mi : imp.minutiae) {
                ASSERT_GE(mi.x, 0);
                ASSERT_LE(mi.x, g.width - 1);
                Point back = imp.transform.sample({mi.x, mi.y});
                bool found = false;
                // Position, kind and angle must all fit one master minutia. The angle is turned by
                // the rotation alone, and remainder removes whole turns: 6.2 + 0.3 = 6.5 and
                // 0.2168 count as the same direction.
                for (const Minutia& mm : m.minutiae)
                    found = found || (std::hypot(mm.x - back.x, mm.y - back.y) < 1e-6 && mm.kind == mi.kind &&
                                      std::fabs(std::remainder(mm.angle + imp.transform.rotation - mi.angle,
                                                               2 * kPi)) < 1e-9);
                ASSERT_TRUE(found);
            }
        }
    }
}

TEST(FpGen, SensorFormatsAndCoverage)
{
    MasterOptions o;
    o.seed = 12;
    Master m = MakeMaster(o);
    ImpressionOptions io;
    io.format = SensorFormat::Raw144x64;
    // Forces a partial press, so that the frame has both touched and bare pixels to compare.
    io.partialChance = 1.0;
    io.seed = 4;
    Impression raw = TakeImpression(m, io);
    ASSERT_EQ(raw.background.size(), raw.image.size());
    ASSERT_EQ(raw.expectedGrey.size(), raw.image.size());
    // The upper limit of 0.95 shows that part of the window really stayed bare; the lower one
    // leaves 0.05 of slack below the requested minimum.
    EXPECT_GE(raw.coverage, io.minCoverage - 0.05);
    EXPECT_LE(raw.coverage, 0.95);
    // Where the finger is absent the frame is the background (converted: near white);
    // where it touches, ridges lift the intensities well above it.
    double outside = 0, inside = 0;
    int nOut = 0, nIn = 0;
    for (size_t i = 0; i < raw.image.size(); ++i) {
        if (raw.contact[i]) {
            // The bytes are promoted to int before the subtraction, so a pixel darker than the
            // background counts as negative instead of wrapping round.
            inside += raw.image[i] - raw.background[i];
            ++nIn;
        } else {
            outside += raw.expectedGrey[i];
            ++nOut;
        }
    }
    // Both groups must be non-empty before the averages below divide by their counts.
    ASSERT_GT(nIn, 0);
    ASSERT_GT(nOut, 0);
    EXPECT_GT(outside / nOut, 240);
    EXPECT_GT(inside / nIn, 30);
    // The background belongs to the sensor: another press, the same background.
    io.seed = 5;
    EXPECT_EQ(TakeImpression(m, io).background, raw.background);
    io.sensorSeed = 8;
    EXPECT_NE(TakeImpression(m, io).background, raw.background);

    Impression none = EmptyImpression(SensorFormat::Raw144x64, 1);
    // An empty window shows the same background as the press taken above with the default
    // sensorSeed, so a press and a bare frame of one sensor can be compared.
    EXPECT_EQ(none.background, raw.background);
    for (uint8_t v : none.expectedGrey)
        ASSERT_GE(v, 225);
    Impression blank = EmptyImpression(SensorFormat::Grey96x112, 1);
    EXPECT_EQ(blank.image.size(), 96u * 112u);
    // The grey format is checked to carry an image but no background, unlike the raw one.
    EXPECT_TRUE(blank.background.empty());
}

TEST(FpGen, PlacedPartialSmearedAndWetPresses)
{
    MasterOptions o;
    o.seed = 14;
    Master m = MakeMaster(o);
    // The same options object is reused by all the sections below, so each one resets what the
    // previous one changed before it sets its own values.
    ImpressionOptions io;
    io.format = SensorFormat::Grey160x160;
    io.seed = 6;
    io.placed = true;
    io.shiftX = 10;
    io.shiftY = -6;
    io.rotationDeg = 20;
    Impression placed = TakeImpression(m, io);
    // The finger's centre lands where it was asked to, turned as asked.
    Point c = placed.transform.rigid(m.fingerCenter);
    EXPECT_NEAR(c.x, 80 + 10, 1e-9);
    EXPECT_NEAR(c.y, 80 - 6, 1e-9);
    EXPECT_NEAR(placed.transform.rotation, 20 * kPi / 180, 1e-12);
    EXPECT_EQ(TakeImpression(m, io).image, placed.image) << "a placed press is as repeatable as any";

    // A chosen share, bare on the chosen side (90 degrees: the bottom rows).
    io.shiftX = io.shiftY = io.rotationDeg = 0;
    io.coverage = 0.6;
    io.cutAngleDeg = 90;
    Impression partial = TakeImpression(m, io);
    EXPECT_NEAR(partial.coverage, 0.6, 0.03);
    // Row 159 is the last one, and every pixel in it must be without contact.
    for (int x = 0; x < 160; ++x)
        ASSERT_EQ(0, partial.contact[size_t(159) * 160 + x]) << x;

    // Smearing leaves the contact alone and flattens the ridges.
    io.coverage = 0;
    Impression sharp = TakeImpression(m, io);
    io.blurRadius = 6;
    Impression smeared = TakeImpression(m, io);
    EXPECT_EQ(sharp.contact, smeared.contact);
    // Variance of the grey values. Ridges and valleys far apart give a high value; blurring pulls
    // both towards the mean, so the smeared press must keep less than half of it.
    auto spread = [](const std::vector<uint8_t>& img) {
        double mean = 0, var = 0;
        for (uint8_t v : img)
            mean += v;
        mean /= img.size();
        for (uint8_t v : img)
            var += (v - mean) * (v - mean);
        return var / img.size();
    };
    EXPECT_LT(spread(smeared.image), spread(sharp.image) / 2);

    // A wet press darkens the middle of the window.
    io.blurRadius = 0;
    io.wet = 0.5;
    Impression wet = TakeImpression(m, io);
    auto dark = [](const std::vector<uint8_t>& img) {
        return std::count_if(img.begin(), img.end(), [](uint8_t v) { return v < 120; });
    };
    EXPECT_LT(wet.image[size_t(80) * 160 + 80], 120);
    // The wet press must add more than a fifth of the window in dark pixels: 160 * 160 / 5 = 5120.
    // The cast to long keeps the sum signed, like the counts.
    EXPECT_GT(dark(wet.image), dark(sharp.image) + long(wet.image.size()) / 5);
}

TEST(FpGen, Direction240)
{
    // A full turn is 240 steps of 1.5 degrees, so kPi / 120 is step 1. Negative angles wrap, -kPi
    // / 2 giving 180, and 2 * kPi comes back to 0. The -0.001 row is about -0.04 of a step and
    // must round to 0, not to 239 or 240.
    struct Row {
        double angle;
        int want;
    } rows[] = {{0, 0}, {kPi / 2, 60}, {kPi, 120}, {-kPi / 2, 180}, {2 * kPi, 0}, {-0.001, 0}, {kPi / 120, 1}};
    for (const Row& r : rows)
        EXPECT_EQ(Direction240(r.angle), r.want) << r.angle;
}

TEST(FpGen, WritesPrintsToLookAt)
{
    // The directory in this path is expected not to exist, so the write must report failure by
    // returning false.
    const std::string none = outputPath("no-such-dir/x.pgm");
    uint8_t px[4] = {0, 1, 2, 3};
    EXPECT_FALSE(WritePgm(none, 2, 2, px));
    for (uint64_t seed : {21u, 22u}) {
        MasterOptions o;
        o.seed = seed;
        Master m = MakeMaster(o);
        std::vector<uint8_t> clean = m.render();
        std::string base = "fpgen_" + std::to_string(seed);
        ASSERT_TRUE(WritePgm(outputPath(base + "_master.pgm"), m.width, m.height, clean.data()));
        const char* names[] = {"raw144x64", "grey160x160", "grey96x112"};
        for (int f = 0; f < 3; ++f) {
            ImpressionOptions io;
            // Gives each picture its own seed: 210 to 212 for master 21 and 220 to 222 for master
            // 22.
            io.seed = seed * 10 + uint64_t(f);
            // The cast relies on the enum values 0, 1 and 2 standing in the same order as names;
            // reordering either one would mislabel the files.
            io.format = SensorFormat(f);
            Impression imp = TakeImpression(m, io);
            std::string name = outputPath(base + "_" + names[f] + ".pgm");
            ASSERT_TRUE(WritePgm(name, imp.width, imp.height, imp.grey().data()));
            // The raw format has two views, the converted grey already written and the sensor's
            // own intensities, which are saved here as well.
            if (f == 0) {
                ASSERT_TRUE(WritePgm(outputPath(base + "_raw144x64_intensity.pgm"), imp.width, imp.height,
                                     imp.image.data()));
            }
            FILE* in = std::fopen(name.c_str(), "rb");
            ASSERT_NE(in, nullptr);
            char magic[3] = {};
            int w = 0, h = 0, maxv = 0;
            // Reads the header back. %2s stores two characters and a terminator, which just fills
            // magic.
            ASSERT_EQ(std::fscanf(in, "%2s %d %d %d", magic, &w, &h, &maxv), 4);
            // Skips exactly one separator byte after the maximum value. A trailing space in the
            // fscanf format would skip more, and could swallow first pixels whose values happen to
            // be whitespace, such as 10 or 32.
            std::fgetc(in);
            std::vector<uint8_t> body(size_t(w) * size_t(h));
            EXPECT_EQ(std::fread(body.data(), 1, body.size(), in), body.size());
            // Nothing may follow the last pixel, so the file's size fits its header exactly.
            EXPECT_EQ(std::fgetc(in), EOF);
            std::fclose(in);
            EXPECT_STREQ(magic, "P5");
            EXPECT_EQ(w, imp.width);
            EXPECT_EQ(h, imp.height);
            EXPECT_EQ(body, imp.grey());
        }
    }
}

} // namespace
