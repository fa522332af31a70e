// Matcher switches and the minutia-table matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "Templates.h"

using namespace kesttest;

namespace {

// The library configuration's values.
void LibrarySwitches()
{
    // Sets only the ids listed here; every other switch keeps its current value. A caller that
    // needs a known starting point must therefore reset first, as ProbeScopeChangesNoResult does
    // for each setting.
    SetParameter(P_ANGEL_TORLERANT, 120);
    SetParameter(P_ENROLL_THRESHOLD, 25);
    SetParameter(P_CURVACTURE_THESHOLD, 7);
    SetParameter(P_CURVACTURE_DIFFERENT, 4);
    SetParameter(P_MGDIFF, 16);
    SetParameter(P_MINUTIAE_COMPARE_RATE, 100);
    SetParameter(P_MAX_X_OFFSET_RATE, 100);
    SetParameter(P_MAX_Y_OFFSET_RATE, 100);
    SetParameter(P_EASY_ENROLL, 2);
    SetParameter(P_EXTRACT_SKELETON, 1);
    SetParameter(P_MATCHING_SPEED_UP, 4);
}

// The guard is a member, so its constructor and destructor bracket each test. The tests change
// global switches freely, through SetParameter or by writing the variables.
class Switches : public ::testing::Test {
    SwitchGuard guard;
};

}  // namespace

TEST_F(Switches, TableWithScaling)
{
    struct Row {
        int32_t id, value;
        // Reads the variable behind the switch. The lambdas widen variables of different types to
        // one type, so one loop can compare them all.
        std::function<int64_t()> global;
        int64_t stored, readBack;
    };
    // Rates are stored in 128ths and truncated both ways: 100 becomes 128 and reads back as 100,
    // while 65 becomes 83 (65 * 128 / 100) and reads back as 64 (83 * 100 / 128). A byte-sized
    // switch keeps the low byte, so 300 becomes 44, and a yes/no switch turns 5 into 1.
    const Row rows[] = {
        {P_MATCH_THRESHOLD, 50, [] { return FSTHESHOLD; }, 50, 50},
        {P_ANGEL_TORLERANT, 120, [] { return FANGELTOR; }, 120, 120},
        {P_ANGEL_TORLERANT, 300, [] { return FANGELTOR; }, 44, 44},     // a byte
        {P_X_THRESHOLD, 10, [] { return FXTHESHOLD; }, 10, 10},
        {P_CURVACTURE_THESHOLD, 7, [] { return FCTHESHOLD; }, 7, 7},
        {P_MATCH_DEPTH, 3, [] { return FMatchDepth; }, 3, 3},
        {P_MINUTIAE_COMPARE_RATE, 100, [] { return FMinutiaeCompareRate; }, 128, 100},
        {P_MINUTIAE_COMPARE_RATE, 65, [] { return FMinutiaeCompareRate; }, 83, 64},
        {P_MAX_X_OFFSET_RATE, 50, [] { return FMaxXOffsetRate; }, 64, 50},
        {P_MAX_Y_OFFSET_RATE, 100, [] { return FMaxYOffsetRate; }, 128, 100},
        {P_ONE_WAY_MATCH, 0, [] { return FOneWayMatch; }, 0, 0},
        {P_MATCH_WITH_BO, 5, [] { return FMatchWithBO; }, 1, 1},
        {P_MGDIFF, 16, [] { return FMGDiff; }, 16, 16},
        {P_ENROLL_THRESHOLD, 25, [] { return FEnrollThreshold; }, 25, 25},
        {P_EASY_ENROLL, 2, [] { return FEasyEnroll; }, 2, 2},
        {P_EXTRACT_SKELETON, 1, [] { return FExtractSkeleton; }, 1, 1},
        {P_MATCHING_SPEED_UP, 2, [] { return g_JumpedAlign; }, 2, 2},
        {P_SENSOR_PIXELS, 160, [] { return FSenserPixels; }, 160, 160},
    };
    for (const Row& r : rows) {
        // The switches are global, so each row starts from a reset and cannot see what the row
        // before it set.
        ResetMatcherSwitches();
        SetParameter(r.id, r.value);
        EXPECT_EQ(r.global(), r.stored) << "id " << r.id << " value " << r.value;
        // No row expects -7, so a GetParameter that writes nothing is noticed.
        int32_t got = -7;
        GetParameter(r.id, &got);
        EXPECT_EQ(got, r.readBack) << "id " << r.id;
    }
}

TEST_F(Switches, ValuesAtLoad)
{
    const struct {
        int32_t id, value;
    } atLoad[] = {{0, 45}, {3, 15}, {4, 12}, {5, 12}, {6, 6}, {7, 6}, {8, 3}, {10, 10}, {12, 64}, {13, 1},
                  {14, 1}, {15, 1}, {23, 0}, {24, 24}, {25, 1}, {26, 12}, {27, 50}, {34, 50}, {35, 78},
                  {38, 1}, {39, 0}, {40, 4}};
    for (auto a : atLoad) {
        int32_t got = -1;
        GetParameter(a.id, &got);
        EXPECT_EQ(got, a.value) << "id " << a.id;
    }
    EXPECT_TRUE(FRestoreID);
    EXPECT_FALSE(FIgnoreZeroReference);
    EXPECT_EQ(FXYTHESHOLD, 24);
    // The stored form in 128ths; it reads back as 83 * 100 / 128 = 64.
    EXPECT_EQ(FMinutiaeCompareRate, 83);
}

TEST_F(Switches, XYThresholdFollowsBothAxes)
{
    // The combined threshold is the sum of both axes and is refreshed whichever one is set: 10 +
    // 12 = 22 with Y still at its load value, then 10 + 20 = 30.
    SetParameter(P_X_THRESHOLD, 10);
    EXPECT_EQ(FXYTHESHOLD, 22);
    SetParameter(P_Y_THRESHOLD, 20);
    EXPECT_EQ(FXYTHESHOLD, 30);
}

TEST_F(Switches, IgnoredIds)
{
    // For an id outside the table SetParameter does nothing and GetParameter leaves the output
    // variable alone, so the caller's -5 survives.
    for (int32_t id : {37, 41, -1, 1000}) {
        SetParameter(id, 99);
        int32_t v = -5;
        GetParameter(id, &v);
        EXPECT_EQ(v, -5) << id;
    }
    EXPECT_EQ(FRefFilter, 0);
}

TEST_F(Switches, AcceptableRotation)
{
    // Differences up to 15 steps pass. When matching is not one-way, a probe turned by half a
    // circle (120 steps) is accepted with the same margin, so 105 is the first value to pass again
    // and 104 fails.
    const struct {
        bool oneWay;
        int d;
        bool ok;
    } cases[] = {{true, 15, true}, {true, 16, false}, {true, 100, false}, {true, 110, false},
                 {false, 100, false}, {false, 110, true}, {false, 105, true}, {false, 104, false}};
    for (auto c : cases) {
        FOneWayMatch = c.oneWay;
        EXPECT_EQ(AcceptableRotation(c.d), c.ok) << c.oneWay << " " << c.d;
    }
}

namespace {

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only be used in a function returning
// void. After a failed decode the caller still gets a feature, and the test is marked as failed.
TFeature Decode(const Bytes& b)
{
    TFeature f{};
    EXPECT_GT(DecompressFeaturesIdentify(b.data(), int32_t(b.size()), &f), 0);
    return f;
}

}  // namespace

// Pair scores: an anchor pair far away scores 82; the pair under test adds its own.
TEST_F(Switches, PairScores)
{
    LibrarySwitches();
    // The expected value is what the tested pair adds to the anchor's 82, and 0 means the two do
    // not pair at all. Direction still pairs at 6 steps and not at 7; position does not at 13
    // pixels. Differing types still pair, but for 36 instead of 82.
    struct Case {
        const char* name;
        M probe;
        int32_t pair;
    } cases[] = {
        {"perfect", {100, 100, 40, 1}, 82},
        {"dx 3", {103, 100, 40, 1}, 67 + 8},
        {"dy 3", {100, 103, 40, 1}, 67 + 8},
        {"dG 4", {100, 100, 40, 1, 10, 104}, 71 + 8},
        {"dC 2", {100, 100, 40, 1, 12}, 71 + 8},
        {"dD 6", {100, 100, 46, 1}, 67 + 8},
        {"dD 7", {100, 100, 47, 1}, 0},
        {"dX 13", {113, 100, 40, 1}, 0},
        {"dY 13", {100, 113, 40, 1}, 0},
        {"types differ", {100, 100, 40, 2}, 36},
        {"probe type unknown", {100, 100, 40, 0}, 73},
    };
    const TFeature r0 = Decode(MakeFeature({{100, 100, 40, 1}, {200, 300, 80, 1}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CalcScore marks paired minutiae in the enrolled feature while it works, so every case
        // gets its own copy of the decoded set.
        TFeature r = r0;
        std::vector<M> pm = {c.probe, {200, 300, 80, 1}};
        const TFeature v = Decode(MakeFeature(pm));
        TMatchDetail md{};
        // A normaliser of 16 leaves the summed pair scores as they are.
        EXPECT_EQ(CalcScore(&r, &v, &md, 16), 82 + c.pair);
        // The anchor pair always counts, so a refused test pair leaves a count of 1.
        EXPECT_EQ(md.MCount, c.pair ? 2 : 1);
        for (int i = 0; i < r.M.Count; ++i)
            EXPECT_LT(r.M.Items[i].T, 0x80);    // pairing marks do not outlive the call
    }
}

TEST_F(Switches, DetailRotationThresholdOverridesDirectionTolerance)
{
    LibrarySwitches();
    // The first minutia's direction is 9 steps off: too far for the library's tolerance, but
    // within the 10 given as the second member of the match parameter.
    TFeature r = Decode(MakeFeature({{100, 100, 40, 1}, {200, 300, 80, 1}}));
    const TFeature v = Decode(MakeFeature({{100, 100, 49, 1}, {200, 300, 80, 1}}));
    TMatchParameter mp{10, 10};
    TMatchDetail md{};
    md.MatchParameter = &mp;
    EXPECT_EQ(CalcScore(&r, &v, &md, 16), 82 + 64 + 8);
    // Clearing the detail also drops the pointer to the match parameter, so the switch's own
    // tolerance applies again and only the second pair scores.
    md = TMatchDetail{};
    EXPECT_EQ(CalcScore(&r, &v, &md, 16), 82);
}

// Which enrolled minutia each probe minutia pairs with, on sets made directly (positions
// no template could carry): the band of a probe minutia starts where the enrolled Y
// reaches vy - 12 and ends before the first enrolled Y past vy + 12, in the set's own
// order, and the X tolerance holds for differences beyond 16 bits.
TEST_F(Switches, PairingBandKeepsItsRules)
{
    LibrarySwitches();
    // Positions are stored in 16 bits, so two valid X values can differ by more than 16 bits hold:
    // 20000 and -20000 are 40000 apart. Computed in 16 bits that would wrap to -25536 and wrongly
    // fall within a tolerance of 32767.
    auto minutia = [](int x, int y) {
        TMinutia m{};
        m.X = int16_t(x);
        m.Y = int16_t(y);
        m.D = 40;
        m.T = 1;
        m.C = 10;
        m.G = 100;
        return m;
    };
    struct Case {
        const char* name;
        std::vector<TMinutia> enrolled;
        TMinutia probe;
        int xTolerance;
        int pairedWith;     // enrolled index, -1 none
    };
    // With 20 between neighbours and a Y tolerance of 12, at most one enrolled minutia is in reach
    // of a probe placed on the column. A probe at Y 260 can only meet index 13.
    std::vector<TMinutia> column;   // 20 minutiae 20 apart in Y
    for (int i = 0; i < 20; ++i)
        column.push_back(minutia(100 + (i % 3), 20 * i));
    // The two short lists show that the order of the set matters. A first Y of 500 is past 100 +
    // 12 and ends the band before the perfect partner behind it is seen, whereas a first Y of 60
    // is below 100 - 12 and is just stepped over.
    const Case cases[] = {
        {"fourteenth of twenty", column, minutia(101, 260), 12, 13},
        {"last of twenty", column, minutia(100, 380), 12, 19},
        {"band ends at the first Y past it", {minutia(100, 500), minutia(100, 100)}, minutia(100, 100), 12, -1},
        {"band starts past lower Ys", {minutia(100, 60), minutia(100, 100)}, minutia(100, 100), 12, 1},
        {"X apart by more than 16 bits", {minutia(-20000, 100)}, minutia(20000, 100), 32767, -1},
        {"X apart by 30000 within the tolerance", {minutia(-15000, 100)}, minutia(15000, 100), 32767, 0},
        {"X apart by 13", {minutia(87, 100)}, minutia(100, 100), 12, -1},
        {"negative tolerance", {minutia(100, 100)}, minutia(100, 100), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the X tolerance varies; Y keeps the 12 it has at load, which LibrarySwitches does
        // not touch.
        SetParameter(P_X_THRESHOLD, c.xTolerance);
        TFeature r{}, v{};
        r.M.Count = uint8_t(c.enrolled.size());
        // The minutiae go straight into the feature because the template encoder is bypassed here;
        // Count has to agree with the number copied.
        std::copy(c.enrolled.begin(), c.enrolled.end(), r.M.Items);
        v.M.Count = 1;
        v.M.Items[0] = c.probe;
        TMatchDetail md{};
        CalcScore(&r, &v, &md, 16);
        if (c.pairedWith < 0) {
            EXPECT_EQ(md.MCount, 0);
        } else {
            ASSERT_EQ(md.MCount, 1);
            EXPECT_EQ(md.RMID[0], c.pairedWith);
        }
    }
}

namespace {

// Y grows by 13 with each minutia, so the list is already in ascending Y. X, direction, type,
// curvature and density repeat with different periods, which keeps the minutiae distinguishable.
std::vector<M> Spread(int n)
{
    std::vector<M> ms;
    for (int i = 0; i < n; ++i)
        ms.push_back({40 + (i * 53) % 180, 30 + i * 13, (i * 47 + 5) % 240, 1 + i % 2, 10 + i % 3, 100 + i % 5});
    return ms;
}

// The probe as the enrolled finger turned by `rot` steps about (cx, cy) and moved by
// (sx, sy), its minutiae in ascending Y.
std::vector<M> Turned(const std::vector<M>& ms, int rot, int cx, int cy, int sx, int sy)
{
    std::vector<M> out;
    // A full circle is 240 steps, so one step is 1.5 degrees and 60 steps are a quarter turn.
    const double a = 2 * 3.14159265358979 * rot / 240;
    for (M m : ms) {
        const double x = m.x - cx, y = m.y - cy;
        // The turned position is rounded to whole pixels, so a true partner can lie slightly off
        // and has to be found through the tolerances.
        m.x = int(std::lround(cx + x * std::cos(a) - y * std::sin(a))) + sx;
        m.y = int(std::lround(cy + x * std::sin(a) + y * std::cos(a))) + sy;
        m.d = (m.d + rot) % 240;
        out.push_back(m);
    }
    // Turning changes the order of the minutiae, and pairing walks a band of ascending Y, so the
    // set must be sorted again. The probe index of a minutia therefore differs from its enrolled
    // index.
    std::stable_sort(out.begin(), out.end(), [](const M& p, const M& q) { return p.y < q.y; });
    return out;
}

}  // namespace

TEST_F(Switches, PerfectPairAndNormalisers)
{
    LibrarySwitches();
    for (int n : {1, 2, 10, 30}) {
        SCOPED_TRACE(n);
        const Bytes t = MakeFeature(Spread(n));
        Exact a(t), b(t);
        int32_t score = -1;
        TMatchDetail md{};
        const bool ok = FPVerify(a.p, a.n, b.p, b.n, &score, &md);
        // 73 with positions, 25 without (a single minutia).
        const int32_t expected = n == 1 ? (25 + 3) * 16 / 25 : n * 82 * 16 / 73;
        EXPECT_EQ(md.Similar, expected);
        EXPECT_EQ(md.MCount, n);
        EXPECT_EQ(ok, expected >= 45);
        // The score is written only on success; after a refusal the caller's -1 is still there,
        // while the detail holds the similarity in both cases.
        EXPECT_EQ(score, ok ? expected : -1);
        EXPECT_EQ(md.Rotation, 0);
        EXPECT_EQ(md.dx, 0);
        EXPECT_EQ(md.dy, 0);
        EXPECT_EQ(md.MatchIndex, -1);
    }
}

TEST_F(Switches, TurnedAndShiftedProbeIsFound)
{
    LibrarySwitches();
    const std::vector<M> en = Spread(16);
    // 233 is a turn of 7 steps the other way, which takes the rotation across the wrap at 240.
    for (int rot : {0, 7, 20, 233}) {
        SCOPED_TRACE(rot);
        const std::vector<M> pr = Turned(en, rot, 120, 150, 15, -10);
        Exact a(MakeFeature(en)), b(MakeFeature(pr));
        TMatchDetail md{};
        int32_t score = 0;
        EXPECT_TRUE(FPVerify(a.p, a.n, b.p, b.n, &score, &md));
        EXPECT_EQ(md.Rotation, rot);
        // Two of the sixteen may be lost to rounding without failing the test.
        EXPECT_GE(md.MCount, 14);
        // Each reported pair names the probe minutia made from the enrolled one.
        const TFeature r = Decode(MakeFeature(en));
        const TFeature v = Decode(MakeFeature(pr));
        // RMID indexes the enrolled set and VMID the re-sorted probe, so partners are recognised
        // by their properties: the direction must differ by exactly the turn and the curvature
        // must be the same.
        for (int i = 0; i < md.MCount; ++i) {
            const TMinutia& e = r.M.Items[md.RMID[i]];
            const TMinutia& p = v.M.Items[md.VMID[i]];
            EXPECT_EQ(p.D, (e.D + rot) % 240);
            EXPECT_EQ(p.C, e.C);
        }
        // The shift is the difference between the two base minutiae as stored, and the centre of
        // the turn is the probe's base.
        const TMinutia& eb = r.M.Items[md.RBase];
        const TMinutia& pb = v.M.Items[md.VBase];
        EXPECT_EQ(md.dx, pb.X - eb.X);
        EXPECT_EQ(md.dy, pb.Y - eb.Y);
        EXPECT_EQ(md.cx, pb.X);
    }
}

// Inside a probe scope the probe's turned copies are kept and the search skips probe
// minutiae with no enrolled minutia near enough: every score and match record is the
// one the verify gives without the scope, whatever the switches. The sets hold look-alike
// clusters, turned and moved copies, minutiae of unknown type, directions near the wrap
// and positions far outside the image.
TEST_F(Switches, ProbeScopeChangesNoResult)
{
    // The seed is fixed, but no expected numbers are pinned: the reference results are computed
    // from the same sets in the same run, so it does not matter that standard libraries may draw
    // different values.
    std::mt19937 rng(907);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto randomSet = [&](int n, int span) {
        std::vector<M> ms;
        for (int i = 0; i < n; ++i)
            ms.push_back({uni(0, span), uni(0, span), uni(0, 239), uni(0, 2), uni(5, 15), uni(90, 110)});
        std::stable_sort(ms.begin(), ms.end(), [](const M& p, const M& q) { return p.y < q.y; });
        return ms;
    };
    auto jitter = [&](std::vector<M> ms, int pos, int dir) {
        for (M& m : ms) {
            m.x += uni(-pos, pos);
            m.y += uni(-pos, pos);
            // Adding 240 first keeps the remainder from going negative: direction 0 moved by -8
            // becomes 232.
            m.d = (m.d + uni(-dir, dir) + 240) % 240;
        }
        std::stable_sort(ms.begin(), ms.end(), [](const M& p, const M& q) { return p.y < q.y; });
        return ms;
    };
    std::vector<std::vector<M>> enrolled;
    for (int n : {1, 2, 9, 25, 40, 60})
        enrolled.push_back(randomSet(n, 200));
    std::vector<M> cluster;     // look-alikes in a small area: long bands, many candidates
    for (int i = 0; i < 30; ++i)
        cluster.push_back({100 + uni(-10, 10), 100 + uni(-10, 10), 238 + uni(0, 4), 1, 10, 100});
    std::stable_sort(cluster.begin(), cluster.end(), [](const M& p, const M& q) { return p.y < q.y; });
    enrolled.push_back(cluster);
    enrolled.push_back({{-3000, -3000, 10, 1}, {5, 5, 10, 1}, {3000, 3000, 10, 1}});
    std::vector<std::vector<M>> probes;
    for (const auto& e : enrolled) {
        // Every enrolled set yields two probes: one turned and moved, to be found by search, and
        // one left in place with more spread in direction. With the unrelated set added below,
        // that makes 17 probes against 8 enrolled sets.
        probes.push_back(jitter(Turned(e, uni(0, 239), 100, 100, uni(-40, 40), uni(-40, 40)), 3, 4));
        probes.push_back(jitter(e, 2, 8));
    }
    probes.push_back(randomSet(35, 300));
    std::vector<Bytes> stored, probeBytes;
    for (const auto& e : enrolled)
        stored.push_back(MakeFeature(e));
    for (const auto& p : probes)
        probeBytes.push_back(MakeFeature(p));

    struct Setting {
        const char* name;
        std::function<void()> apply;
        int rotationThreshold;      // a match parameter's override, -1 none
    };
    const Setting settings[] = {
        {"at load", [] {}, -1},
        {"library", [] { LibrarySwitches(); }, -1},
        {"direction override", [] { LibrarySwitches(); }, 30},
        {"wide position tolerance", [] { LibrarySwitches(); SetParameter(P_X_THRESHOLD, 40); SetParameter(P_Y_THRESHOLD, 3); }, -1},
        {"no tolerance", [] { SetParameter(P_X_THRESHOLD, 0); SetParameter(P_DIR_THESHOLD, 0); }, -1},
        {"types unfiltered", [] { LibrarySwitches(); SetParameter(P_TYPE_FILTER, 0); SetParameter(P_MATCH_DEPTH, 40); }, -1},
        {"ids kept", [] { LibrarySwitches(); FRestoreID = false; }, -1},
        {"singular points scored", [] { LibrarySwitches(); SetParameter(P_CALC_SP_SCORE, 1); }, -1},
        {"first match ends", [] { LibrarySwitches(); SetParameter(P_CALC_COMPLETE, 0); }, -1},
    };
    struct Result {
        bool ok;
        int32_t score;
        TMatchDetail md;
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        // The apply functions set only a few switches each, so without this reset one setting
        // would leak into the next.
        ResetMatcherSwitches();
        setting.apply();
        // Lives outside run on purpose: the detail stores its address, and the records are
        // compared as raw bytes, so both runs must point to the same object.
        TMatchParameter mp{10, uint8_t(setting.rotationThreshold < 0 ? 0 : setting.rotationThreshold)};
        auto run = [&](const Bytes& e, const Bytes& p) {
            Exact a(e), b(p);
            Result out{};
            out.score = -1;
            // The records are compared with memcmp, which also looks at padding bytes, so these
            // must start out equal.
            std::memset(&out.md, 0, sizeof out.md);
            out.md.MatchParameter = setting.rotationThreshold < 0 ? nullptr : &mp;
            out.ok = FPVerify(a.p, a.n, b.p, b.n, &out.score, &out.md);
            return out;
        };
        // Filled before any scope exists, probe by probe with the enrolled sets inside. The result
        // for probe p and enrolled set j is at p * 8 + j, which k + j follows below.
        std::vector<Result> alone;
        for (const Bytes& p : probeBytes)
            for (const Bytes& e : stored)
                alone.push_back(run(e, p));
        // Each probe twice in a row, so the second round reads the kept copies.
        size_t k = 0;
        int matched = 0;
        for (const Bytes& p : probeBytes) {
            // One scope per probe: it ends with the loop body, so copies kept for one probe are
            // gone before the next one starts.
            FPProbeScope scope;
            for (int round = 0; round < 2; ++round)
                for (size_t j = 0; j < stored.size(); ++j) {
                    const Result in = run(stored[j], p);
                    const Result& ref = alone[k + j];
                    EXPECT_EQ(in.ok, ref.ok) << k + j;
                    EXPECT_EQ(in.score, ref.score) << k + j;
                    EXPECT_EQ(std::memcmp(&in.md, &ref.md, sizeof in.md), 0) << k + j;
                    matched += ref.md.MCount > 0;
                }
            k += stored.size();
        }
        // Guards against an empty comparison: if nothing paired, all records would agree without
        // showing anything.
        EXPECT_GT(matched, int(stored.size()));     // the sets do pair
    }
}

TEST_F(Switches, MatchDepthEndsTheBaseSearch)
{
    // Ten look-alike minutiae come first in the probe; the true partners after them.
    std::vector<M> probe;
    // These ten share direction and type with the enrolled minutiae, so each is a plausible base
    // for the search, but none has a second partner 60 below it.
    for (int k = 0; k < 10; ++k)
        probe.push_back({20 + 25 * k, 30, 0, 1});
    probe.push_back({100, 300, 0, 1});
    probe.push_back({100, 360, 0, 1});
    Exact a(MakeFeature({{100, 100, 0, 1}, {100, 160, 0, 1}})), b(MakeFeature(probe));
    // The depth limits how many probe candidates are tried as a base. Up to 10 the search sees
    // only look-alikes and stays at one pair, 81 * 16 / 72 = 18; the eleventh is the true partner,
    // which brings in the second pair and gives 36.
    const struct {
        int depth, similar;
    } cases[] = {{10, 81 * 16 / 72}, {11, 2 * 81 * 16 / 72}, {1, 81 * 16 / 72}};
    for (auto c : cases) {
        SetParameter(P_MATCH_DEPTH, c.depth);
        TMatchDetail md{};
        // The return value is ignored because 18 and 36 are both below the threshold of 45; only
        // the similarity in the detail matters here.
        FPVerify(a.p, a.n, b.p, b.n, nullptr, &md);
        EXPECT_EQ(md.Similar, c.similar) << c.depth;
    }
}

TEST_F(Switches, UndecodableTemplatesFail)
{
    const Bytes t = MakeFeature(Spread(10));
    Exact good(t);
    // One missing byte is enough to make the template undecodable. It is tried on both sides, and
    // the score must keep its -3 each time.
    Bytes cut(t.begin(), t.end() - 1);
    Exact bad(cut);
    int32_t score = -3;
    EXPECT_FALSE(FPVerify(bad.p, bad.n, good.p, good.n, &score, nullptr));
    EXPECT_FALSE(FPVerify(good.p, good.n, bad.p, bad.n, &score, nullptr));
    EXPECT_EQ(score, -3);
}

TEST_F(Switches, BlockFieldVerifyOnTheSameFinger)
{
    LibrarySwitches();
    // A field with a gradient of orientations so that the cells differ.
    VFFeatures f;
    std::memset(&f, 0, sizeof f);
    f.G = 100;
    f.M.Count = 1;
    f.M.Items[0] = {72, 72, vfmtEnd, 10, 10, 100};
    f.BO.Width = 8;
    f.BO.Height = 9;
    // 255 marks a cell without an orientation. Rows are VF_MAX_BO_SIZE apart whatever the width,
    // so the loop below must index with that stride and not with 8.
    std::memset(f.BO.Pixels, 255, sizeof f.BO.Pixels);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 8; ++x)
            f.BO.Pixels[y * VF_MAX_BO_SIZE + x] = uint8_t((x * 9 + y * 4) % 120);
    Bytes t(VF_MAX_FEATURE_SIZE);
    // The buffer starts at the maximum size and is cut to the length the encoder returns, so that
    // Exact holds just the template.
    t.resize(size_t(VFCompressFeatures(&f, t.data())));
    Exact a(t), b(t);
    TSkeletonMatchParameter param{};
    TMatchDetail md{};
    int32_t score = -1;
    EXPECT_TRUE(FPVerifyBO(a.p, a.n, b.p, b.n, &score, &md, &param));
    EXPECT_GE(score, 45);
    EXPECT_EQ(md.Rotation, 0);
    EXPECT_EQ(md.dx, 0);
    EXPECT_EQ(md.dy, 0);
    ASSERT_NE(param.v, nullptr);
    // The 8 x 9 field gives one pseudo-minutia for each cell that is not on its rim: (8 - 2) * (9
    // - 2) = 42.
    EXPECT_EQ(param.v->M.Count, 6 * 7);
    EXPECT_EQ(param.v->M.Items[0].X, 24);
    // The pseudo-minutia next to the real one is a "bifurcation".
    int bif = 0;
    for (int i = 0; i < param.v->M.Count; ++i)
        bif += param.v->M.Items[i].T == 2;
    EXPECT_EQ(bif, 1);
    // FPVerifyBO leaves the decoded probe in param.v, so the parameter has to be released here.
    ReleaseSkeletonMatchParameter(&param);
}

TEST_F(Switches, ShiftMovesBlocksByRoundedCells)
{
    TFeature f{};
    f.M.Count = 1;
    f.M.Items[0] = {50, 60, 0, 0, 1, 0, 0};
    f.Bound = {{50, 60}, {50, 60}};
    f.BO.Width = 4;
    f.BO.Height = 4;
    std::memset(f.BO.Pixels, 255, sizeof f.BO.Pixels);
    f.BO.Pixels[2 * VF_MAX_BO_SIZE + 3] = 17;
    ShiftXY(&f, 24, -8, true);      // 24 -> 2 cells left, -8 -> 1 cell down
    // The shift is subtracted: 50 - 24 = 26 and 60 + 8 = 68. The marked cell moves with it from
    // column 3, row 2 to column 1, row 3, and the field shrinks to 2 columns and grows to 5 rows.
    EXPECT_EQ(f.M.Items[0].X, 26);
    EXPECT_EQ(f.M.Items[0].Y, 68);
    EXPECT_EQ(f.Bound.p0.x, 26);
    EXPECT_EQ(f.BO.Pixels[3 * VF_MAX_BO_SIZE + 1], 17);
    EXPECT_EQ(f.BO.Width, 2);
    EXPECT_EQ(f.BO.Height, 5);
}

TEST_F(Switches, BlockFieldAndSingularPointTerms)
{
    LibrarySwitches();
    TFeature r{}, v{};
    for (TFeature* f : {&r, &v}) {
        f->BO.Width = 3;
        f->BO.Height = 3;
        std::memset(f->BO.Pixels, 255, sizeof f->BO.Pixels);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                f->BO.Pixels[y * VF_MAX_BO_SIZE + x] = 10;
    }
    EXPECT_EQ(CompareBO(&r, &v), 0);    // off unless asked for
    FMatchWithBO = true;
    // Nine equal cells give 16 each, and the sum is divided by 16.
    EXPECT_EQ(CompareBO(&r, &v), 9);
    v.BO.Pixels[0] = 25;                // 15 apart: 1 instead of 16
    v.BO.Pixels[1] = 127;               // not an orientation: passed
    // Seven cells still agree fully, one gives 1 and one is passed over: 113 / 16 = 7.
    EXPECT_EQ(CompareBO(&r, &v), (7 * 16 + 1) / 16);
    // Overwrites the two changed cells as well, so all nine now differ by 30 and the result turns
    // negative.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            v.BO.Pixels[y * VF_MAX_BO_SIZE + x] = 40;
    EXPECT_EQ(CompareBO(&r, &v), -4);
    EXPECT_EQ(CalcScore(&r, &v, nullptr, 16), 0);   // a disagreeing field scores nothing
    // Switched off so that the singular-point scores below are measured without the field term,
    // since the two fields still disagree.
    FMatchWithBO = false;

    r.SP.Count = v.SP.Count = 1;
    r.SP.Items[0] = {100, 100, 1, 50};
    // Neither feature has minutiae, so the score is the singular-point term alone. An exact match
    // gives 16 and a 3-pixel offset gives 16 * 48 / 54 = 14. Another type, 13 pixels or 7
    // direction steps give nothing.
    const struct {
        TSingularPoint p;
        int32_t score;
    } cases[] = {{{100, 100, 1, 50}, 16}, {{103, 100, 1, 50}, 16 * 48 / 54}, {{100, 100, 2, 50}, 0},
                 {{100, 113, 1, 50}, 0}, {{100, 100, 1, 57}, 0}};
    FCalcSPScore = true;
    for (auto c : cases) {
        v.SP.Items[0] = c.p;
        EXPECT_EQ(CalcScore(&r, &v, nullptr, 16), c.score);
    }
}
