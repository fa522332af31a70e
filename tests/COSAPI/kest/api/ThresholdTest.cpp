// The dynamic match threshold and the identify decision over one captured image.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OzWT.h"
#include "drovan_util.h"

namespace {

DrovanContext Format(int area) {
    DrovanContext d{};
    EXPECT_TRUE(init_helper(area, 16, 15, &d));
    return d;
}

struct DythCase {
    int threshold, score;
    bool flagIn;
    int expected;
    bool flagOut;
};

TEST(Dyth, SequencesOfTheFloorAndCeiling) {
    const DrovanContext d = Format(13728);   // floor 46, ceiling 68
    const DythCase cases[] = {
        {46, 60, false, 46, true},    // first match: flag set, already at the floor
        {46, 30, false, 48, false},   // below the floor: raised by 2
        {48, 47, false, 47, false},   // near miss lowers by 1
        {51, 100, true, 46, true},    // second match: largest step 6, floor 46
        {46, 0, true, 51, false},     // -46 / 8 truncates to -5
        {68, 0, false, 68, false},    // the ceiling holds
        {60, 50, true, 59, true},     // near miss keeps the flag
        {60, 62, true, 58, true},     // second match: 2 / 8 is 0, lower bound 2
        {50, 200, false, 47, true},   // first match: step capped at 3
    };
    for (const DythCase& c : cases) {
        bool flag = c.flagIn;
        EXPECT_EQ(dyth(c.threshold, c.score, &flag, &d), c.expected) << c.threshold << " " << c.score;
        EXPECT_EQ(flag, c.flagOut) << c.threshold << " " << c.score;
    }
}

TEST(Dyth, LearningDecisions) {
    const DrovanContext d = Format(10752);   // floor 46, learning 68..150
    EXPECT_FALSE(IsUnderAttack(46, &d));
    EXPECT_TRUE(IsUnderAttack(47, &d));
    EXPECT_TRUE(CanLearning(68, 46, &d));
    EXPECT_TRUE(CanLearning(150, 46, &d));
    EXPECT_FALSE(CanLearning(67, 46, &d));
    EXPECT_FALSE(CanLearning(151, 46, &d));
    EXPECT_FALSE(CanLearning(100, 50, &d));
}

// The right finger scores just above the floor; two other fingers score low but
// positive. Matched one by one, the low scores raise the threshold past the right
// finger when they come first.
std::vector<bool> Identify(const std::vector<int>& scores, bool bracket, int* thresholdAfter) {
    static DrovanContext d;
    d = Format(13728);
    g_matching_threshold = d.match_low;
    g_second_match = false;
    if (bracket) BeginImageDecision(&d);
    std::vector<bool> out;
    for (int s : scores) out.push_back(JudgeScore(s, &d));
    if (bracket) EndImageDecision();
    *thresholdAfter = g_matching_threshold;
    return out;
}

TEST(IdentifyDecision, CandidateOrderDoesNotChangeTheAnswer) {
    std::vector<int> scores = {10, 12, 48};   // two other fingers, then the right one
    int firstThreshold = 0;
    const std::vector<bool> first = Identify(scores, true, &firstThreshold);
    EXPECT_EQ(first, (std::vector<bool>{false, false, true}));
    std::sort(scores.begin(), scores.end());
    do {
        int th = 0;
        std::vector<bool> got = Identify(scores, true, &th);
        for (size_t i = 0; i < scores.size(); ++i) EXPECT_EQ(got[i], scores[i] == 48);
        EXPECT_EQ(th, firstThreshold);   // moved once, with the best score
    } while (std::next_permutation(scores.begin(), scores.end()));
    EXPECT_EQ(firstThreshold, 46);
}

TEST(IdentifyDecision, WithoutABracketEachComparisonMovesTheThreshold) {
    int th = 0;
    // This is the fault the bracket exists for: the right finger loses after two low scores.
    EXPECT_EQ(Identify({10, 12, 48}, false, &th), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Identify({48, 10, 12}, false, &th), (std::vector<bool>{true, false, false}));
}

TEST(IdentifyDecision, ClosingAnImageWithoutScoresLeavesTheThreshold) {
    DrovanContext d = Format(25600);
    g_matching_threshold = 50;
    g_second_match = true;
    BeginImageDecision(&d);
    EndImageDecision();
    EXPECT_EQ(g_matching_threshold, 50);
    EXPECT_TRUE(g_second_match);
    EXPECT_FALSE(ImageDecisionOpen());
}

}  // namespace
