// The merge enroll press by press over the scripted core: every press result reached by
// a scripted series, the slot bookkeeping after dropped records, the two settled choices
// (redundancy start, a full list of quality 255).
#include <gtest/gtest.h>

#include <vector>

#include "ScriptedAlgorithm.h"
#include "mem.h"

namespace {

using scripted::Press;

class EnrollPress : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        ASSERT_EQ(kest_init(13728, 16, 15, &ctx_), 0);
        d_ = static_cast<DrovanContext*>(ctx_);
    }
    void TearDown() override {
        kest_enroll_free(etx_);
    }
    void Start(int bound) { ASSERT_EQ(kest_enroll_init(ctx_, bound, &etx_), 0); }
    TEnrollContext* E() { return static_cast<P_EnrollContext*>(etx_)->enroll_ctx; }
    int Feed(const Press& p) {
        std::vector<uint8_t> f = scripted::Frame(p, d_->width, d_->height);
        return kest_enroll_update(etx_, f.data());
    }
    std::vector<int> FeedAll(const std::vector<Press>& ps) {
        std::vector<int> r;
        for (const Press& p : ps) r.push_back(Feed(p));
        return r;
    }
    // Press ids of the templates the context's slots refer to, in slot order.
    std::vector<int> SlotIds() {
        std::vector<int> ids;
        for (int i = 0; i < E()->m_PreIdx; ++i) ids.push_back(E()->m_PreTemplate[i][1]);
        return ids;
    }
    void* ctx_ = nullptr;
    void* etx_ = nullptr;
    DrovanContext* d_ = nullptr;
};

// Distinct fingers at spread places: no pair ever matches.
Press Lone(int i) { return Press{static_cast<uint8_t>(16 * (i + 1)), 120, static_cast<uint8_t>(i * 30), 0}; }

TEST_F(EnrollPress, PoorPressIsRefusedAndNotCounted) {
    Start(3);
    EXPECT_EQ(Feed({0x10, 109, 0, 0}), -1);
    EXPECT_EQ(E()->m_TryCount, 0);
    EXPECT_EQ(E()->m_PreIdx, 0);
    EXPECT_EQ(Feed({0x10, 110, 0, 0}), 1);
    EXPECT_EQ(E()->m_TryCount, 1);
}

TEST_F(EnrollPress, UnmatchedPressesCompleteAtTheImageCountThenStop) {
    Start(0);
    std::vector<Press> ps;
    for (int i = 0; i < 16; ++i) ps.push_back(Lone(i));
    std::vector<int> expect(15, 1);
    expect.push_back(2);
    EXPECT_EQ(FeedAll(ps), expect);
    EXPECT_EQ(E()->m_SelectCount, 0);
    // Nothing selected: the head stays the empty feature and every candidate follows.
    uint8_t out[16 * 4096];
    int len = 0;
    EXPECT_EQ(Feed(Lone(3)), -6);
    int32_t kept = E()->m_EnrollTemplateSize;
    EXPECT_EQ(kept, 7 + 16 * 4);
    ASSERT_EQ(kest_enroll_final(etx_, out, &len), 0);
    etx_ = nullptr;
    EXPECT_EQ(len, kept);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), std::vector<uint8_t>(EMPTY_FEATURE, EMPTY_FEATURE + 7));
}

TEST_F(EnrollPress, SimilarPromotedPressAnswers3) {
    Start(0);
    scripted::S().score[{0x10, 0x11}] = 95;
    scripted::S().score[{0x10, 0x12}] = 95;
    EXPECT_EQ(FeedAll({{0x10, 120, 0, 0}, {0x11, 120, 0, 40}}), (std::vector<int>{1, 1}));
    EXPECT_EQ(E()->m_SelectCount, 2);   // base chosen, the other promoted
    EXPECT_EQ(Feed({0x12, 120, 0, 80}), 3);
    EXPECT_EQ(Feed({0x13, 120, 0, 120}), 1);   // 60: promoted, no alarm
    EXPECT_EQ(E()->m_SelectCount, 4);
}

TEST_F(EnrollPress, PromotedCandidateIsPlacedBeforeItsCopyJoinsTheMergeTemplate) {
    Start(0);
    scripted::S().placeMark = 0xEE;
    EXPECT_EQ(FeedAll({{0x10, 120, 0, 0}, {0x11, 120, 0, 40}, {0x12, 120, 0, 80}}), (std::vector<int>{1, 1, 1}));
    ASSERT_EQ(E()->m_SelectCount, 3);
    // Head, then the base (not placed) and the two promoted presses with their mark.
    const uint8_t* merged = E()->MergeTemplate;
    EXPECT_EQ(merged[7 + 3], 0);
    EXPECT_EQ(merged[7 + 4 + 3], 0xEE);
    EXPECT_EQ(merged[7 + 8 + 3], 0xEE);
}

TEST_F(EnrollPress, ResetPutsSelectedImagesBackAmongTheCandidates) {
    Start(0);
    EXPECT_EQ(FeedAll({{0x10, 120, 0, 0}, {0x11, 120, 0, 40}, {0x20, 120, 0, 80}}), (std::vector<int>{1, 1, 1}));
    ASSERT_EQ(E()->m_SelectCount, 2);
    ASSERT_EQ(E()->m_CandidateCount, 1);
    EXPECT_EQ(findDuplicateCheckIndex(E(), 0), 0);
    EXPECT_EQ(findDuplicateCheckIndex(E(), 1), 2);
    EXPECT_EQ(findDuplicateCheckIndex(E(), 2), 3);
    EXPECT_EQ(findDuplicateCheckIndex(E(), 3), -1);
    ResetSelectCandidate(E());
    EXPECT_EQ(E()->m_SelectCount, 0);
    ASSERT_EQ(E()->m_CandidateCount, 3);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(E()->Candidate[i]->m_feat[1]);
        EXPECT_EQ(E()->Candidate[i]->m_idx, i);
    }
    EXPECT_EQ(ids, (std::vector<int>{0x20, 0x10, 0x11}));
    EXPECT_EQ(E()->m_EnrollTemplateSize, 0);
    EXPECT_EQ(std::vector<uint8_t>(E()->MergeTemplate, E()->MergeTemplate + 7),
              std::vector<uint8_t>(EMPTY_FEATURE, EMPTY_FEATURE + 7));
    // The next press selects a base again and appends to the empty head.
    EXPECT_EQ(Feed({0x12, 120, 0, 120}), 1);
    EXPECT_GE(E()->m_SelectCount, 2);
    EXPECT_GT(E()->m_EnrollTemplateSize, 7);
}

TEST(EnrollRecords, CloneAndMapRecord) {
    const uint8_t bytes[] = {1, 2, 3};
    uint8_t* copy = FPCloneData(bytes, 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 3), std::vector<uint8_t>(bytes, bytes + 3));
    VFFree(copy);
    EXPECT_EQ(FPCloneData(bytes, 0), nullptr);
    uint8_t image[4] = {};
    TFPData* r = FPData_NewMap(image, 2, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_image, image);
    EXPECT_EQ(r->m_width, 2);
    EXPECT_EQ(r->m_feat, nullptr);
    VFFree(r);
}

TEST_F(EnrollPress, DuplicateCandidateDropsTheOlderOfEqualQuality) {
    Start(0);
    scripted::S().score[{0x20, 0x21}] = 1200;
    std::vector<TFPData_Lite*> dropped;
    E()->m_Owner = &dropped;
    E()->EnrollStatusCallback = [](void* owner, int32_t status, TFPData_Lite* rec) {
        if (status == 103) static_cast<std::vector<TFPData_Lite*>*>(owner)->push_back(rec);
    };
    EXPECT_EQ(FeedAll({{0x10, 120, 0, 0}, {0x11, 120, 0, 0}, {0x20, 120, 0, 0}, {0x21, 120, 0, 0}}),
              (std::vector<int>{1, 1, 1, -7}));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(E()->m_CandidateCount, 1);
    EXPECT_EQ(E()->Candidate[0]->m_feat[1], 0x21);
    EXPECT_EQ(E()->m_PreIdx, 3);
    // The dropped press's slot is gone; the later one moved forward.
    EXPECT_EQ(SlotIds(), (std::vector<int>{0x10, 0x11, 0x21}));
    // The next press is compared for redundancy with the newest kept press, not with the
    // buffer of the dropped one.
    E()->m_RedundantCheckStart = 3;
    scripted::S().log.clear();
    Feed({0x30, 120, 0, 0});
    ASSERT_FALSE(scripted::S().log.empty());
    EXPECT_EQ(scripted::S().log[0], std::make_pair(0x30, 0x21));
}

TEST_F(EnrollPress, RedundantStreakIsRefusedAtTheBoundThenRestarts) {
    Start(3);
    std::vector<Press> ps = {Lone(0), Lone(1), Lone(2), {0x70, 120, 5, 5}};   // four kept
    ps.push_back({0x71, 120, 6, 6});   // redundant 1
    ps.push_back({0x72, 120, 7, 7});   // redundant 2
    ps.push_back({0x73, 120, 8, 8});   // redundant 3: refused
    ps.push_back({0x74, 120, 9, 9});   // the streak restarted: accepted
    const std::vector<int> r = FeedAll(ps);
    EXPECT_EQ(r[6], -8);
    for (int i : {4, 5, 7}) EXPECT_TRUE(r[i] == 1 || r[i] == 3) << i << ": " << r[i];
    EXPECT_EQ(E()->m_TryCount, 7);   // the refused press is taken back out
}

TEST_F(EnrollPress, RedundancyCheckStartsAtTheConfiguredKeptCount) {
    Start(1);   // every redundant press is refused
    // Four identical presses at one spot: none is compared, since fewer than four images
    // are kept before each.
    EXPECT_EQ(FeedAll({{0x10, 120, 5, 5}, {0x11, 120, 5, 5}, {0x12, 120, 5, 5}, {0x13, 120, 5, 5}}),
              (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(Feed({0x14, 120, 5, 5}), -8);
}

TEST_F(EnrollPress, FailedFinalMergeLeavesTheEnrollCollecting) {
    Start(0);
    scripted::S().failMerge = true;
    std::vector<int> r;
    for (int i = 0; i < 16; ++i) r.push_back(Feed(Lone(i)));
    EXPECT_EQ(r.back(), -3);
    EXPECT_FALSE(E()->m_Already_Enroll);
    EXPECT_EQ(E()->m_EnrollTemplateSize, 0);
    uint8_t out[8];
    int len = 0;
    EXPECT_EQ(kest_enroll_final(etx_, out, &len), 1);
}

TEST_F(EnrollPress, FullListOfPerfectQualityDropsTheOldest) {
    Start(0);
    E()->m_MaxCandidateCount = 2;
    std::vector<int> dropped;
    E()->m_Owner = &dropped;
    E()->EnrollStatusCallback = [](void* owner, int32_t status, TFPData_Lite* rec) {
        if (status == 102) static_cast<std::vector<int>*>(owner)->push_back(rec->m_feat[1]);
    };
    EXPECT_EQ(FeedAll({{0x10, 255, 0, 0}, {0x20, 255, 0, 0}, {0x30, 255, 0, 0}}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(dropped, (std::vector<int>{0x10}));
    EXPECT_EQ(E()->m_CandidateCount, 2);
    EXPECT_EQ(SlotIds(), (std::vector<int>{0x20, 0x30}));
    // With a lower quality in the list, that one goes.
    EXPECT_EQ(Feed({0x40, 200, 0, 0}), 1);
    EXPECT_EQ(Feed({0x50, 255, 0, 0}), 1);
    EXPECT_EQ(dropped, (std::vector<int>{0x10, 0x20, 0x40}));
}

TEST_F(EnrollPress, PressesAfterCompletionGrowTheTemplateUntilTheImageCount) {
    Start(0);
    // Same finger throughout at spread places: base, promotions, completion at 15 selected.
    std::vector<int> r;
    for (int i = 0; i < 15; ++i) r.push_back(Feed({static_cast<uint8_t>(0x80 + (i % 16)), 120, static_cast<uint8_t>(i * 30), 0}));
    EXPECT_EQ(r.back(), 2);
    EXPECT_EQ(E()->m_SelectCount, 15);
    const int32_t size = E()->m_EnrollTemplateSize;
    EXPECT_EQ(Feed({0x8F, 120, 250, 90}), 2);
    EXPECT_EQ(E()->m_EnrollTemplateSize, size + 4);
    EXPECT_EQ(Feed({0x8E, 120, 0, 200}), -6);
    uint8_t out[16 * 4096];
    int len = 0;
    ASSERT_EQ(kest_enroll_final(etx_, out, &len), 0);
    etx_ = nullptr;
    EXPECT_EQ(out[0] & 0x10, 0x10);   // super template head with the array behind it
    EXPECT_EQ(len, size + 4);
}

TEST(EnrollChoices, ChooseBadCandidate) {
    TFPData_Lite a{}, b{}, c{};
    TFPData_Lite* list[3] = {&a, &b, &c};
    a.m_qty = 200;
    b.m_qty = 150;
    c.m_qty = 150;
    EXPECT_EQ(ChooseBadCandidate(list, 3), 1);   // first of the lowest
    a.m_qty = b.m_qty = c.m_qty = 255;
    EXPECT_EQ(ChooseBadCandidate(list, 3), -1);
}

}  // namespace
