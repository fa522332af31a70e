// Feature-level enroll and the learning operations: the merge of one template into
// another, the greedy super template, the stale-minutia kickout, and the operations on
// the per-image array of an enrolled template.
#include <gtest/gtest.h>

#include <algorithm>

#include "../container/Templates.h"
#include "FPEnroll.h"
#include "FPSmartVerify.h"
#include "RealTemplates.h"

using namespace realcore;

namespace {

// Zeroing the whole struct first matters: the minutia count, the singular points and the flags
// start at 0, and the loop appends by raising M.Count from there. The list is copied without a
// bound check, so a caller must keep it within the room of M.Items.
TFeature Feature(const std::vector<TMinutia>& ms)
{
    TFeature f;
    std::memset(&f, 0, sizeof f);
    f.G = 100;
    std::memset(f.BO.Pixels, 255, sizeof f.BO.Pixels);
    for (const TMinutia& m : ms)
        f.M.Items[f.M.Count++] = m;
    return f;
}

// Fields are filled by position, so the order has to follow TMinutia: direction is the third
// value, type the fifth and R the last. R packs two numbers: the tests below read its low four
// bits as the reference count and use the high four bits as the age that makes a minutia stale.
TMinutia Mn(int x, int y, int d, int t = 1, uint8_t r = 0)
{
    return TMinutia{int16_t(x), int16_t(y), uint8_t(d), 10, uint8_t(t), 100, r};
}

Bytes Compressed(const TFeature& f)
{
    Bytes out(VF_MAX_FEATURE_SIZE);
    // A result of zero or less becomes an empty vector; cast straight to size_t, a negative code
    // would ask for an enormous buffer.
    const int32_t n = CompressFeaturesIdentify(&f, out.data());
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// Looks for the exact position, without tolerance, and gives the first hit or nullptr. The pointer
// leads into f, so it holds only while f lives and its minutiae are not reordered.
const TMinutia* Find(const TFeature& f, int x, int y)
{
    for (int i = 0; i < f.M.Count; ++i)
        if (f.M.Items[i].X == x && f.M.Items[i].Y == y)
            return &f.M.Items[i];
    return nullptr;
}

TEST(FeatureHelpers, AlignBORoundsAwayFromZeroToTheBlockGrid)
{
    // Both signs are covered because plain integer division truncates toward zero: 17 has to go up
    // to 32 and -17 down to -32, while exact multiples such as 16 and -16 stay put.
    const int cases[][2] = {{0, 0}, {5, 16}, {16, 16}, {17, 32}, {-1, -16}, {-5, -16}, {-16, -16}, {-17, -32}};
    for (const auto& c : cases)
        EXPECT_EQ(AlignBO(c[0]), c[1]) << c[0];
}

TEST(FeatureHelpers, ArrayPicks)
{
    const uint8_t bytes[] = {7, 3, 9, 3, 4};
    EXPECT_EQ(MinOfArray(bytes, 5), 3);     // the last of the equal smallest
    const int32_t ints[] = {-1, 4, 2, 4};
    EXPECT_EQ(MaxIndexArray(ints, 4), 1);   // the first of the equal largest
    // An array with nothing but -1 has no largest entry to name, so the answer is -1 and not index
    // 0.
    const int32_t none[] = {-1, -1};
    EXPECT_EQ(MaxIndexArray(none, 2), -1);
    EXPECT_TRUE(MemberOfArray(bytes, 5, 9));
    // The 9 sits at index 2, just outside the two entries searched, so the length argument is what
    // limits the search.
    EXPECT_FALSE(MemberOfArray(bytes, 2, 9));
}

class Merge : public ::testing::Test {
protected:
    // As a fixture member the guard is built before each test body and destroyed after it, also
    // when an ASSERT leaves the body early.
    kesttest::SwitchGuard switches_;
};

// The base pair is (40, 50) in the reference and (45, 50) in the new feature. The reference moves
// 16 to x 56, so new minutiae move 56 - 45 = 11, and (45, 90) lands at (56, 90). The base pair
// counts once, which gives 2 + 1 = 3 minutiae.
TEST_F(Merge, NewBaseToTheRightShiftsTheReferenceByABlock)
{
    TFeature r = Feature({Mn(40, 50, 30), Mn(100, 80, 60, 2)});
    const Bytes feat2 = Compressed(Feature({Mn(45, 50, 30), Mn(45, 90, 90)}));
    TMatchDetail md{};
    // RBase and VBase are indices into the reference's and the new feature's minutiae. MCount
    // stays 0 here, so the two features are tied together by the base pair alone.
    md.RBase = 0;
    md.VBase = 0;
    int32_t count = 0;
    FPMerge(&r, feat2.data(), int32_t(feat2.size()), &md, &count, false);
    EXPECT_EQ(count, 3);
    EXPECT_NE(Find(r, 56, 50), nullptr);    // 5 pixels to the right: the reference moves 16
    EXPECT_NE(Find(r, 116, 80), nullptr);
    const TMinutia* added = Find(r, 56, 90);
    ASSERT_NE(added, nullptr);
    // A minutia taken over from the new feature starts with no references; only a later match can
    // raise its count.
    EXPECT_EQ(added->R, 0);
    EXPECT_EQ(md.dx, 0);
    EXPECT_EQ(md.dy, 0);
}

// Directions run on a circle of 240 steps, so 10 and 230 are 20 apart, not 220, and a plain
// average of 120 would point the opposite way. The reference weighs its count plus one against 1
// for the new minutia: with count 2 it moves 20 / 4 = 5 steps, from 10 to 5.
TEST_F(Merge, MatchedDirectionsMeetOnTheShorterWayByTheirWeights)
{
    struct Case {
        int d, dNew;
        uint8_t refR;   // reference count of the reference minutia
        int want;
    };
    const Case cases[] = {
        {10, 230, 0, 0},    // equal weights: half of the 20 steps back across 0
        {230, 10, 0, 0},
        {10, 230, 2, 5},    // weight 3 against 1: a quarter of the way
        {100, 110, 0, 105},
    };
    for (const Case& c : cases) {
        // The first minutia is the same in both features, so the base asks for no shift and no
        // rotation. The second one therefore stays at (130, 100), where Find looks for it, and
        // only its direction can change.
        TFeature r = Feature({Mn(100, 100, 0), Mn(130, 100, c.d, 1, c.refR)});
        const Bytes feat2 = Compressed(Feature({Mn(100, 100, 0), Mn(130, 100, c.dNew)}));
        TMatchDetail md{};
        md.RBase = 0;
        md.VBase = 0;
        // One matched pair besides the base: index 1 of the reference with index 1 of the new
        // feature.
        md.MCount = 1;
        md.RMID[0] = 1;
        md.VMID[0] = 1;
        FPMerge(&r, feat2.data(), int32_t(feat2.size()), &md, nullptr, false);
        const TMinutia* m = Find(r, 130, 100);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->D, c.want) << c.d << " and " << c.dNew;
        // The count sits in the low four bits and stops at 15, since one more would spill into the
        // high four bits. The mask keeps those high bits out of the comparison.
        EXPECT_EQ(m->R & 0x0F, std::min(c.refR + 1, 15));
    }
}

// The reference brings 78 minutiae and the new feature ten at y 300, far below the lattice that
// ends at y 145, so 88 would be due and 80 are kept. Of 3 + 3 singular points four are kept.
TEST_F(Merge, StopsAtEightyMinutiaeAndFourSingularPoints)
{
    std::vector<TMinutia> many;
    for (int i = 0; i < 78; ++i)
        many.push_back(Mn(20 + (i % 13) * 25, 20 + (i / 13) * 25, 30));
    TFeature r = Feature(many);
    r.SP.Count = 3;
    for (int i = 0; i < 3; ++i)
        r.SP.Items[i] = TSingularPoint{60 + 80 * i, 60, 1, 0};
    // The first minutia repeats the reference's first one and serves as the base, which makes the
    // shift zero and leaves the ten others as real additions.
    TFeature v = Feature({Mn(20, 20, 30)});
    for (int i = 0; i < 10; ++i)
        v.M.Items[v.M.Count++] = Mn(30 + 30 * i, 300, 30);
    v.SP.Count = 3;
    for (int i = 0; i < 3; ++i)
        v.SP.Items[i] = TSingularPoint{60 + 80 * i, 320, 3, 0};
    const Bytes feat2 = Compressed(v);
    TMatchDetail md{};
    md.RBase = 0;
    md.VBase = 0;
    FPMerge(&r, feat2.data(), int32_t(feat2.size()), &md, nullptr, false);
    EXPECT_EQ(r.M.Count, 80);
    EXPECT_EQ(r.SP.Count, 4);
}

// The tolerance applies to each axis on its own and includes 12 itself: (28, 8) is exactly 12 and
// 12 from (40, 20) and counts as a duplicate, while 13 on one axis is enough to rule it out.
TEST(FeatureHelpers, DuplicatePositionsWithinTheTolerance)
{
    kesttest::SwitchGuard switches;
    const TFeature r = Feature({Mn(40, 20, 0), Mn(100, 50, 0), Mn(10, 90, 0)});
    EXPECT_TRUE(XYDuplicate(&r, 110, 60));     // 10 and 10 away: within 12
    EXPECT_FALSE(XYDuplicate(&r, 113, 50));
    EXPECT_FALSE(XYDuplicate(&r, 100, 63));
    EXPECT_TRUE(XYDuplicate(&r, 28, 8));
}

// Three minutiae are stale, fewer than the limit of 5, so all of them go without a look at
// distances. The one with 0x10 also has no references, but its age is too low to make it a
// candidate, and it stays.
TEST(Kickout, FewCandidatesAreAllDeleted)
{
    TMinutiae m{};
    const uint8_t stale = 0x30, confirmed = 0x01;
    const uint8_t rs[] = {confirmed, stale, confirmed, stale, stale, 0x10};
    for (uint8_t r : rs) {
        const int i = m.Count;
        m.Items[m.Count++] = Mn(10 * i, 10 * i, 0, 1, r);
    }
    EXPECT_EQ(KickoutMinutiae(&m, 5), 3);
    ASSERT_EQ(m.Count, 3);
    for (int i = 0; i < m.Count; ++i)
        EXPECT_NE(m.Items[i].R, stale);
}

// There are 24 stale minutiae, so the limit of 30 is not what stops the deletion at 16. The
// crowded group has 20 members, ten at distances 3 to 12 and ten at 14 to 18, and 20 - 16 = 4 of
// them remain next to the four lonely ones.
TEST(Kickout, ManyCandidatesLoseTheMostCrowdedButNoLonelyOne)
{
    TMinutiae m{};
    // Ten confirmed minutiae, each with stale neighbours at growing distances, and four
    // stale ones far from everything.
    for (int i = 0; i < 10; ++i)
        m.Items[m.Count++] = Mn(40 * i + 10, 10, 0, 1, 0x01);
    for (int i = 0; i < 10; ++i) {
        m.Items[m.Count++] = Mn(40 * i + 10, 10 + 3 + i, 0, 1, 0x20);
        m.Items[m.Count++] = Mn(40 * i + 10, 10 + 14 + i / 2, 0, 1, 0x20);
    }
    for (int i = 0; i < 4; ++i)
        m.Items[m.Count++] = Mn(40 * i + 10, 200, 0, 1, 0x20);
    EXPECT_EQ(KickoutMinutiae(&m, 30), 16);
    int lonely = 0, crowdedLeft = 0;
    for (int i = 0; i < m.Count; ++i) {
        if (m.Items[i].Y == 200)
            ++lonely;
        else if (m.Items[i].R == 0x20)
            ++crowdedLeft;
    }
    EXPECT_EQ(lonely, 4);
    EXPECT_EQ(crowdedLeft, 4);
    // The closest neighbours went first: none of the 3-pixel ones is left.
    for (int i = 0; i < m.Count; ++i) {
        // The confirmed minutiae all lie at y 10 in the same columns, so Y - 10 is the distance to
        // the confirmed neighbour. At least 14 means that the whole group at 3 to 12 has gone.
        if (m.Items[i].R == 0x20 && m.Items[i].Y != 200) {
            EXPECT_GE(m.Items[i].Y - 10, 14);
        }
    }
}

// With no candidate to delete, the call ages references instead and returns 0 although it changed
// the set. The two entries with high bits 2 lose one reference and their age, 0x21 to 0x00 and
// 0x22 to 0x01; 0x13 is left alone.
TEST(Kickout, NothingStaleUnreferencesTheOldest)
{
    TMinutiae m{};
    const uint8_t rs[] = {0x21, 0x13, 0x22};
    for (uint8_t r : rs) {
        const int i = m.Count;
        m.Items[m.Count++] = Mn(50 * i, 0, 0, 1, r);
    }
    EXPECT_EQ(KickoutMinutiae(&m, 4), 0);
    EXPECT_EQ(m.Items[0].R, 0x00);
    EXPECT_EQ(m.Items[1].R, 0x13);
    EXPECT_EQ(m.Items[2].R, 0x01);
}

TEST(AdjustThresholdTable, BracketsOfBothSensorSizes)
{
    kesttest::SwitchGuard switches;
    struct Case {
        int s0, ths, sensor, want;
    };
    // The same score falls into different brackets by sensor size: 145 halves the threshold of 40
    // to 20 at 192 pixels and drops it to 0 at 128. Low scores raise it, as 70 at 192 gives 56.
    const Case cases[] = {
        {105, 40, 192, 40}, {105, 40, 128, 40}, {145, 40, 192, 20}, {145, 40, 128, 0}, {160, 40, 192, 0},
        {155, 40, 192, 12}, {141, 40, 128, 16}, {135, 40, 192, 24}, {125, 40, 128, 24}, {115, 40, 192, 32},
        {95, 40, 192, 40},  {85, 40, 128, 56},  {70, 40, 192, 56},
    };
    for (const Case& c : cases) {
        // AdjustThreshold takes the sensor size from this parameter and not from an argument, so
        // it has to be set before each call.
        SetParameter(P_SENSOR_PIXELS, c.sensor);
        EXPECT_EQ(AdjustThreshold(c.s0, c.ths), c.want) << c.s0 << " at " << c.sensor;
    }
}

class EasyEnroll : public LibraryFixture {};

TEST_F(EasyEnroll, UnrelatedInputsGiveTheEmptyFeatureOnlyWhenAllowed)
{
    // Endings against bifurcations: no minutia pair can even be a base.
    const Bytes a = Compressed(Feature({Mn(40, 40, 10, 1), Mn(90, 60, 50, 1), Mn(60, 120, 100, 1)}));
    const Bytes b = Compressed(Feature({Mn(40, 40, 10, 2), Mn(90, 60, 50, 2), Mn(60, 120, 100, 2)}));
    uint8_t* feats[] = {const_cast<uint8_t*>(a.data()), const_cast<uint8_t*>(b.data())};
    const int32_t lens[] = {int32_t(a.size()), int32_t(b.size())};
    // The 0xEE fill makes writes visible. The same fill below shows that a refused enroll leaves
    // the output buffer untouched.
    Bytes out(4096, 0xEE);
    int32_t size = 0;
    SetParameter(P_EASY_ENROLL, 2);
    ASSERT_TRUE(FPEasyEnroll(feats, lens, 2, out.data(), 4096, &size, nullptr, false));
    EXPECT_EQ(size, EMPTY_FEATURE_SIZE);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + EMPTY_FEATURE_SIZE, EMPTY_FEATURE));

    SetParameter(P_EASY_ENROLL, 1);
    Bytes untouched(4096, 0xEE);
    EXPECT_FALSE(FPEasyEnroll(feats, lens, 2, untouched.data(), 4096, &size, nullptr, false));
    EXPECT_EQ(untouched, Bytes(4096, 0xEE));
    // A single input is refused too, as there is nothing to merge it with.
    EXPECT_FALSE(FPEasyEnroll(feats, lens, 1, untouched.data(), 4096, &size, nullptr, false));
    SetParameter(P_EASY_ENROLL, 2);
}

TEST_F(EasyEnroll, PressesOfOneFingerMergeIntoAWiderSuperTemplate)
{
    std::vector<Bytes> presses = {Single(0, 21), Single(0, 22), Single(0, 23), Single(0, 24)};
    std::vector<uint8_t*> feats;
    std::vector<int32_t> lens;
    int32_t most = 0;
    for (Bytes& p : presses) {
        // The pointers lead into the vectors in presses, so neither presses nor its elements may
        // be resized until the enroll and the comparisons below are done.
        feats.push_back(p.data());
        lens.push_back(int32_t(p.size()));
        int32_t m = 0;
        FPFeatureSize(p.data(), int32_t(p.size()), &m, nullptr, nullptr);
        most = std::max(most, m);
    }
    Bytes out(16 * 4096);
    int32_t size = 0, mcount = 0;
    // Without the empty fallback success means that at least two presses merged.
    SetParameter(P_EASY_ENROLL, 1);
    ASSERT_TRUE(FPEasyEnroll(feats.data(), lens.data(), 4, out.data(), int32_t(out.size()), &size, &mcount, true));
    SetParameter(P_EASY_ENROLL, 2);
    // The merged template must keep at least three quarters of the minutiae of the richest press;
    // with 40 in that press, 30 would do.
    EXPECT_GE(mcount, most * 3 / 4);
    // The array keeps every input as it came.
    for (int i = 0; i < 4; ++i) {
        int32_t n = 0;
        const uint8_t* e = FPGetArrayElement(out.data(), size, i, &n);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Bytes(e, e + n), presses[size_t(i)]);
    }
    // The super template matches a further press of the finger.
    const Bytes probe = Single(0, 25);
    // The buffer is far larger than the template, so it is cut to the reported size before helpers
    // that go by the vector's length read it.
    out.resize(size_t(size));
    EXPECT_GT(LineScore(Plain(out), probe), 46);
}

TEST(TrimExtraData, CutsTheExtensionOff)
{
    Bytes single = kesttest::MakeSingle(kesttest::MakeFeature({{40, 40, 10, 1}}), Bytes(2, 0), 16, 1);
    // Measured before the cut, so that the bytes kept and the bytes cut can be checked to add up
    // to it.
    const int32_t featureOnly = FPFeatureSize(single.data(), int32_t(single.size()), nullptr, nullptr, nullptr);
    int32_t size = int32_t(single.size()), trimmed = 0;
    ASSERT_TRUE(FPTrimExtraData(single.data(), &size, &trimmed));
    EXPECT_EQ(size + trimmed, featureOnly);
    EXPECT_EQ(single[0] & vfffExtension, 0);
    // The first call cleared the extension flag, so a second one finds nothing to trim and says
    // so.
    EXPECT_FALSE(FPTrimExtraData(single.data(), &size, &trimmed));
}

// ---- Operations on the per-image array ---------------------------------------------------------

Bytes Element(int x, uint8_t r, uint8_t d = 0)
{
    // The x of the first minutia serves as the element's name tag: Xs reads it back after an
    // operation to show which elements are left and in which order.
    Bytes e = kesttest::MakeSingle(kesttest::MakeFeature({{x, 40, 10, 1}, {x + 30, 70, 80, 2}}), Bytes(2, 0), 16,
                                   1, 60, d);
    // The use counter is written into the finished bytes through the map record, so the element's
    // size does not depend on r.
    FPGetMapInfo(e.data(), int32_t(e.size()))->R = r;
    return e;
}

// Lists the elements in array order by the x that Element gave their first minutia. Each one is
// decompressed on its own, so a damaged boundary between elements would show up here as well.
std::vector<int> Xs(const Bytes& t)
{
    std::vector<int> xs;
    int32_t count = 0;
    FPGetArrayFeature(const_cast<uint8_t*>(t.data()), int32_t(t.size()), &count);
    for (int i = 0; i < count; ++i) {
        int32_t n = 0;
        const uint8_t* e = FPGetArrayElement(const_cast<uint8_t*>(t.data()), int32_t(t.size()), i, &n);
        TFeature f{};
        DecompressFeaturesIdentify(e, n, &f);
        xs.push_back(f.M.Items[0].X);
    }
    return xs;
}

// A missing element gives -1, which cannot be mistaken for a counter, as those run from 0 to 255.
int32_t Ref(Bytes& t, int i)
{
    int32_t n = 0;
    uint8_t* e = FPGetArrayElement(t.data(), int32_t(t.size()), i, &n);
    return e ? FPGetMapInfo(e, n)->R : -1;
}

// The record lies inside t: writing through the pointer changes the template, and resizing t makes
// the pointer invalid.
TFPMap* ElementMap(Bytes& t, int i)
{
    int32_t n = 0;
    uint8_t* e = FPGetArrayElement(t.data(), int32_t(t.size()), i, &n);
    return e ? FPGetMapInfo(e, n) : nullptr;
}

TEST(ArrayOps, RemoveClosesTheGap)
{
    const Bytes e1 = Element(20, 0);
    Bytes t = kesttest::MakeEnrolled({Element(10, 0), e1, Element(30, 0)});
    int32_t len = int32_t(t.size());
    // Index 3 is one past the last of three elements; it and -1 are refused, and the exact length
    // check further down also shows that neither call shortened the template.
    EXPECT_FALSE(FPRemoveFeature(t.data(), &len, 3));
    EXPECT_FALSE(FPRemoveFeature(t.data(), &len, -1));
    ASSERT_TRUE(FPRemoveFeature(t.data(), &len, 1));
    EXPECT_EQ(size_t(len), t.size() - e1.size());
    // Removal only shortens len; the vector still has its old size with leftover bytes at the end,
    // which must go before Xs uses t.size().
    t.resize(size_t(len));
    EXPECT_EQ(Xs(t), (std::vector<int>{10, 30}));
    Bytes plain = kesttest::MakeFeature({{40, 40, 10, 1}});
    int32_t plainLen = int32_t(plain.size());
    EXPECT_FALSE(FPRemoveFeature(plain.data(), &plainLen, 0));
}

TEST(ArrayOps, UseCountersMoveAWellUsedElementForward)
{
    Bytes t = kesttest::MakeEnrolled({Element(10, 5), Element(20, 1), Element(30, 2)});
    const int32_t len = int32_t(t.size());
    EXPECT_EQ(FPCountTotalRef(t.data(), len), 8);
    TMatchDetail md{};
    md.MatchIndex = 2;
    // The return value is the place the element had, and md gets its new one. The counter of
    // element 30 goes from 2 to 3, passes the 1 of element 20 and stays behind the 5 of element
    // 10, so it moves from index 2 to 1.
    EXPECT_EQ(FPIncreaseRef(t.data(), len, &md), 2);
    EXPECT_EQ(md.MatchIndex, 1);
    EXPECT_EQ(Xs(t), (std::vector<int>{10, 30, 20}));
    EXPECT_EQ(Ref(t, 1), 3);
    EXPECT_EQ(FPCountTotalRef(t.data(), len), 9);
    // Not ahead of an element used more often.
    EXPECT_EQ(FPIncreaseRef(t.data(), len, &md), 1);
    EXPECT_EQ(md.MatchIndex, 1);
    EXPECT_EQ(Ref(t, 1), 4);
    md.MatchIndex = 3;
    EXPECT_EQ(FPIncreaseRef(t.data(), len, &md), -1);
    // The counter is one byte and has to stay at 255; wrapping to 0 would turn the most used
    // element into the least used.
    ElementMap(t, 0)->R = 255;
    md.MatchIndex = 0;
    FPIncreaseRef(t.data(), len, &md);
    EXPECT_EQ(Ref(t, 0), 255);
    Bytes plain = kesttest::MakeFeature({{40, 40, 10, 1}});
    EXPECT_EQ(FPCountTotalRef(plain.data(), int32_t(plain.size())), -1);
}

TEST(ArrayOps, ChoiceOfTheElementToDrop)
{
    Bytes plain = kesttest::MakeFeature({{40, 40, 10, 1}});
    EXPECT_EQ(FPChooseEliminateIdx(plain.data(), int32_t(plain.size()), 0), -102);
    Bytes few = kesttest::MakeEnrolled({Element(10, 20), Element(20, 1), Element(30, 20)});
    // The negative codes tell the refusals apart: -102 for a template without an array, -101 here,
    // where the counters add up to only 41, and -100 below, where the lowest counter is 5. With
    // 30, 1 and 25 the element with counter 1 is offered.
    EXPECT_EQ(FPChooseEliminateIdx(few.data(), int32_t(few.size()), 0), -101);
    Bytes near = kesttest::MakeEnrolled({Element(10, 30), Element(20, 1), Element(30, 25)});
    EXPECT_EQ(FPChooseEliminateIdx(near.data(), int32_t(near.size()), 0), 1);
    Bytes used = kesttest::MakeEnrolled({Element(10, 30), Element(20, 5), Element(30, 25)});
    EXPECT_EQ(FPChooseEliminateIdx(used.data(), int32_t(used.size()), 0), -100);
    // Six elements turned away from the direction of element 0 form a class of their own
    // and offer their first rarely used one; five do not.
    std::vector<Bytes> elements = {Element(9, 15, 0)};
    // The turned elements take indices 1 to 6, and the one with counter 0 is at index 3, the
    // expected answer. The last element, counter 1, points the same way as element 0.
    for (int i = 0; i < 6; ++i)
        elements.push_back(Element(10 + i, uint8_t(i == 2 ? 0 : 15), 60));
    elements.push_back(Element(40, 1, 0));
    Bytes six = kesttest::MakeEnrolled(elements);
    EXPECT_EQ(FPChooseEliminateIdx(six.data(), int32_t(six.size()), 0), 3);
    // Dropping one leaves five turned elements, too few for a class. The unused one, now at index
    // 2, is passed over, and the choice falls on index 6, the rarely used element in the direction
    // of element 0.
    elements.erase(elements.begin() + 1);
    Bytes five = kesttest::MakeEnrolled(elements);
    EXPECT_EQ(FPChooseEliminateIdx(five.data(), int32_t(five.size()), 0), 6);
}

TEST(ArrayOps, FullArrayTakesNoFurtherElement)
{
    kesttest::SwitchGuard switches;
    std::vector<Bytes> elements;
    for (int i = 0; i < FP_MAX_ARRAY_COUNT; ++i)
        elements.push_back(Element(10 + i % 50, 0));
    Bytes t = kesttest::MakeEnrolled(elements);
    const Bytes before = t;
    // Spare room is added so that the refusal can only come from the number of elements and not
    // from the size of the buffer.
    t.resize(t.size() + 4096);
    int32_t len = int32_t(before.size());
    Bytes extra = Element(77, 0);
    EXPECT_FALSE(FPAddFeature(t.data(), &len, int32_t(t.size()), extra.data(), int32_t(extra.size())));
    EXPECT_EQ(len, int32_t(before.size()));
    EXPECT_EQ(Bytes(t.begin(), t.begin() + long(before.size())), before);
}

TEST(ArrayOps, RecordedDirectionGoesToTheFirstElement)
{
    Bytes t = kesttest::MakeEnrolled({Element(10, 0, 0), Element(20, 0, 30)});
    TMatchDetail md{};
    md.MatchIndex = 1;
    md.Rotation = 10;
    EXPECT_EQ(FPRecordDir(t.data(), int32_t(t.size()), nullptr, 0, &md), 0);
    // The direction is the matched element's own less the rotation, on the circle of 240: 30 - 10
    // = 20, and below 30 - 50 = -20, which becomes 220.
    EXPECT_EQ(ElementMap(t, 0)->A, 20);
    md.MatchIndex = 1;
    md.Rotation = 50;
    FPRecordDir(t.data(), int32_t(t.size()), nullptr, 0, &md);
    EXPECT_EQ(ElementMap(t, 0)->A, 220);
    // Nothing matched and nothing to match: no element is named.
    md.MatchIndex = -1;
    EXPECT_EQ(FPRecordDir(t.data(), int32_t(t.size()), nullptr, 0, &md), -1);
    // The same -2 handed to FPAddFeatureEx makes it append a press without placing it, as the
    // Learning tests show.
    EXPECT_EQ(md.MatchIndex, -2);
}

TEST(ConvertTemplate, ElementsOfTheEarlyFormatGetAnUnplacedMap)
{
    // Elements with a skeleton but no map record, under a base feature.
    std::vector<Bytes> old;
    for (int x : {10, 20}) {
        Bytes f = kesttest::MakeFeature({{x, 40, 10, 1}});
        // Eight spare bytes give the skeleton room to be appended. The size passed in is the
        // feature's own length; the call advances it, and the vector is then cut to what was
        // really used.
        f.resize(f.size() + 8);
        uint32_t size = uint32_t(f.size() - 8);
        const uint8_t bits[2] = {0x80, 0x00};
        AddSkeletonFeature(f.data(), bits, 16, 1, &size);
        f.resize(size);
        old.push_back(f);
    }
    Bytes t = Enrolled(kesttest::MakeFeature({{50, 50, 20, 2}}), old);
    const Bytes before = t;
    int32_t len = int32_t(t.size());
    t.resize(t.size() + 64);
    // Only the last argument differs between these two calls: 64 is still refused and 65 is
    // accepted. The refusal must leave t and len as they were, since the second call uses them
    // again.
    EXPECT_FALSE(FPConvertTemplate(t.data(), &len, int32_t(t.size()), 64));
    ASSERT_TRUE(FPConvertTemplate(t.data(), &len, int32_t(t.size()), 65));
    // The template grows by exactly one map record for each of its two elements.
    EXPECT_EQ(size_t(len), before.size() + 2 * sizeof(TFPMap));
    t.resize(size_t(len));
    for (int i = 0; i < 2; ++i) {
        TFPMap* m = ElementMap(t, i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->D, FP_MAP_NOT_PLACED);
        EXPECT_EQ(int(m->X), 0);
        EXPECT_EQ(m->Q, 0);
    }
    EXPECT_EQ(Xs(t), (std::vector<int>{10, 20}));
    // Converted once: the elements carry maps now, so a second conversion is refused.
    int32_t again = len;
    t.resize(t.size() + 64);
    EXPECT_TRUE(FPConvertTemplate(t.data(), &again, int32_t(t.size()), 65) == false);
    // Too little room: refused, unchanged.
    Bytes tight = before;
    int32_t tightLen = int32_t(tight.size());
    EXPECT_FALSE(FPConvertTemplate(tight.data(), &tightLen, int32_t(tight.size()), 65));
    EXPECT_EQ(tight, before);
}

class Learning : public LibraryFixture {};

TEST_F(Learning, AddedPressIsPlacedAndPlacesTheElementsItReaches)
{
    Bytes a = Single(0, 31);
    // Any value other than FP_MAP_NOT_PLACED marks the element as placed. The first element thus
    // anchors the others, which can only be placed relative to one that already is.
    MapOf(a)->D = 0;
    const Bytes unplaced = Single(0, 32);
    Bytes t = Enrolled(EmptyHead(), {a, unplaced});
    int32_t len = int32_t(t.size());
    Bytes press = Single(0, 33);
    t.resize(t.size() + press.size());
    ASSERT_TRUE(FPAddFeatureEx(t.data(), &len, int32_t(t.size()), press.data(), int32_t(press.size()), nullptr));
    t.resize(size_t(len));
    ASSERT_NE(ElementMap(t, 2), nullptr);
    EXPECT_NE(ElementMap(t, 2)->D, FP_MAP_NOT_PLACED);
    // Element 1 was unplaced when the press came in, so adding a press also updates the maps of
    // elements already in the array.
    EXPECT_NE(ElementMap(t, 1)->D, FP_MAP_NOT_PLACED);

    // Appended without placement when the caller says so.
    Bytes t2 = Enrolled(EmptyHead(), {a});
    int32_t len2 = int32_t(t2.size());
    Bytes press2 = Single(0, 34);
    t2.resize(t2.size() + press2.size());
    TMatchDetail md{};
    md.MatchIndex = -2;
    ASSERT_TRUE(FPAddFeatureEx(t2.data(), &len2, int32_t(t2.size()), press2.data(), int32_t(press2.size()), &md));
    t2.resize(size_t(len2));
    EXPECT_EQ(ElementMap(t2, 1)->D, FP_MAP_NOT_PLACED);
}

TEST_F(Learning, DuplicateCheckLooksAtEveryArrayElement)
{
    const Bytes enrolled = Single(0, 51);
    const Bytes same = Enrolled(EmptyHead(), {Single(1, 52), Single(0, 53)});
    const Bytes other = Enrolled(EmptyHead(), {Single(1, 52)});
    TMatchDetail md{};
    // Set beforehand so that the check below proves the call clears the flag rather than never
    // touching it.
    md.attack_flag = true;
    EXPECT_TRUE(FPDuplicateCheck(enrolled.data(), int32_t(enrolled.size()), same.data(), int32_t(same.size()), &md));
    EXPECT_FALSE(md.attack_flag);
    EXPECT_FALSE(FPDuplicateCheck(enrolled.data(), int32_t(enrolled.size()), other.data(), int32_t(other.size()),
                                  nullptr));
    // A template whose extension holds more than the array is not looked into.
    const Bytes single = Single(0, 53);
    EXPECT_FALSE(FPDuplicateCheck(enrolled.data(), int32_t(enrolled.size()), single.data(), int32_t(single.size()),
                                  nullptr));
}

TEST_F(Learning, ElementIsReplacedOnlyByABetterOrUnlearnedOne)
{
    Bytes a = Single(0, 61);
    MapOf(a)->D = 0;
    const Bytes b = Single(0, 62);
    Bytes t = Enrolled(EmptyHead(), {Single(1, 60), a});
    int32_t len = int32_t(t.size());
    t.resize(t.size() + 8192);
    Bytes verify = Single(0, 63);
    TMatchDetail md{};
    md.MatchIndex = 1;
    md.dx = 4;
    md.dy = -2;
    md.Rotation = 3;
    // Element 1 was never placed by learning (A 0): the press takes its place at the end.
    ASSERT_TRUE(FPSmartLearning(t.data(), &len, int32_t(t.size()), verify.data(), int32_t(verify.size()), &md));
    // A copy cut to the current length, so that last points into bytes that the second learning
    // call on t cannot change.
    Bytes learned(t.begin(), t.begin() + len);
    int32_t count = 0;
    FPGetArrayFeature(learned.data(), len, &count);
    EXPECT_EQ(count, 2);
    int32_t n = 0;
    uint8_t* last = FPGetArrayElement(learned.data(), len, 1, &n);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Plain(Bytes(last, last + n)), Plain(verify));
    // A went from 0 to 1, which marks the element as placed by learning. From now on only a press
    // of better quality may replace it.
    EXPECT_EQ(FPGetMapInfo(last, n)->A, 1);
    EXPECT_NE(FPGetMapInfo(last, n)->D, FP_MAP_NOT_PLACED);

    // Now placed by learning and of the same quality: a further press is refused.
    Bytes again = b;
    // Equal quality is the edge case: the press must be better, not just as good, so this one is
    // refused and the template keeps its bytes.
    MapOf(again)->Q = FPGetMapInfo(last, n)->Q;
    md.MatchIndex = 1;
    const Bytes before(t.begin(), t.begin() + len);
    EXPECT_FALSE(FPSmartLearning(t.data(), &len, int32_t(t.size()), again.data(), int32_t(again.size()), &md));
    EXPECT_EQ(Bytes(t.begin(), t.begin() + len), before);
}

TEST_F(Learning, HybridVerifyAndClipOnPresses)
{
    const Bytes enrolled = Plain(Single(0, 71));
    const Bytes genuine = Plain(Single(0, 72));
    const Bytes other = Plain(Single(1, 73));
    int32_t score = -1;
    EXPECT_TRUE(FPHybridVerify(enrolled.data(), int32_t(enrolled.size()), genuine.data(), int32_t(genuine.size()),
                               &score));
    EXPECT_GT(score, 0);
    EXPECT_FALSE(
        FPHybridVerify(enrolled.data(), int32_t(enrolled.size()), other.data(), int32_t(other.size()), &score));

    Bytes clipped(VF_MAX_FEATURE_SIZE);
    int32_t clippedLen = 0;
    const uint8_t* r = FPClip(enrolled.data(), int32_t(enrolled.size()), genuine.data(), int32_t(genuine.size()),
                              clipped.data(), &clippedLen);
    // The result is either the caller's buffer or, as at the end of this test, the enrolled
    // pointer itself. Callers have to go on with the returned pointer, and the length is set in
    // both cases.
    ASSERT_EQ(r, clipped.data());
    int32_t before = 0, after = 0;
    FPFeatureSize(enrolled.data(), int32_t(enrolled.size()), &before, nullptr, nullptr);
    FPFeatureSize(clipped.data(), clippedLen, &after, nullptr, nullptr);
    EXPECT_GT(after, 0);
    EXPECT_LE(after, before);
    // A feature with too few minutiae to match: the enrolled feature comes back as it is.
    const Bytes tiny = kesttest::MakeFeature({{40, 40, 10, 1}});
    int32_t tinyLen = 0;
    EXPECT_EQ(FPClip(enrolled.data(), int32_t(enrolled.size()), tiny.data(), int32_t(tiny.size()), clipped.data(),
                     &tinyLen),
              enrolled.data());
    EXPECT_EQ(tinyLen, int32_t(enrolled.size()));
}

TEST_F(Learning, PairwiseEnrollMergesPressesOfOneFinger)
{
    std::vector<Bytes> presses = {Single(0, 81), Single(0, 82), Single(0, 83), Single(0, 84)};
    std::vector<uint8_t*> feats;
    std::vector<int32_t> lens;
    for (Bytes& p : presses) {
        feats.push_back(p.data());
        lens.push_back(int32_t(p.size()));
    }
    SetParameter(P_EASY_ENROLL, 0);
    Bytes out(4096);
    int32_t size = 0, mcount = 0;
    // The result is kept and asserted only after the parameter is set back, because a failing
    // ASSERT leaves the test at once and later tests would run with 0.
    const bool ok = FPEnroll(feats.data(), lens.data(), 4, out.data(), int32_t(out.size()), &size, &mcount);
    SetParameter(P_EASY_ENROLL, 2);
    ASSERT_TRUE(ok);
    EXPECT_GT(mcount, 0);
    EXPECT_EQ(FPFeatureSize(out.data(), size, nullptr, nullptr, nullptr), size);
    EXPECT_TRUE(FRestoreID);
    out.resize(size_t(size));
    EXPECT_GT(LineScore(Plain(out), Single(0, 85)), 46);
}

TEST_F(Learning, SuperTemplateLearnsAGenuinePressOnly)
{
    std::vector<Bytes> presses = {Single(0, 41), Single(0, 42), Single(0, 43)};
    std::vector<uint8_t*> feats;
    std::vector<int32_t> lens;
    for (Bytes& p : presses) {
        feats.push_back(p.data());
        lens.push_back(int32_t(p.size()));
    }
    Bytes super(8192);
    int32_t size = 0;
    ASSERT_TRUE(FPEasyEnroll(feats.data(), lens.data(), 3, super.data(), int32_t(super.size()), &size, nullptr,
                             false));
    super.resize(size_t(size));
    const Bytes before = super;
    // The template was cut to its size only to take the copy; growing it again keeps those bytes
    // and gives learning room to extend the template in place.
    super.resize(8192);

    // Minutiae of unknown type are never a base of the minutia-table match.
    const Bytes other = kesttest::MakeFeature({{40, 40, 10, 0}, {90, 60, 50, 0}, {60, 120, 100, 0}});
    int32_t len = size, learned = 0;
    EXPECT_FALSE(FPLearning(super.data(), int32_t(super.size()), other.data(), int32_t(other.size()), &len, &learned));
    // A refused press changes neither the length nor a byte of the template, so a caller needs no
    // backup of its own.
    EXPECT_EQ(len, size);
    EXPECT_EQ(Bytes(super.begin(), super.begin() + size), before);

    const Bytes genuine = Single(0, 45);
    ASSERT_TRUE(
        FPLearning(super.data(), int32_t(super.size()), genuine.data(), int32_t(genuine.size()), &len, &learned));
    EXPECT_GT(learned, 0);
    EXPECT_EQ(FPFeatureSize(super.data(), len, nullptr, nullptr, nullptr), len);
    // The learning data reads back: some minutiae now carry a reference count.
    TFeature f{};
    int32_t ext = 0;
    ASSERT_GT(DecompressFeaturesIdentifyEx(super.data(), len, &f, &ext), 0);
    int referenced = 0;
    // Only the low four bits count references; each minutia with any adds one, whatever its age
    // bits say.
    for (int i = 0; i < f.M.Count; ++i)
        referenced += (f.M.Items[i].R & 0x0F) != 0;
    EXPECT_GT(referenced, 0);
}

}  // namespace
