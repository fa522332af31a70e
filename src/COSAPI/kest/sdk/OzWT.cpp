/*
 * Decides whether a score is a match and adapts the threshold to the scores seen. JudgeScore
 * compares, then either lets dyth move the threshold at once or, inside a bracket, only remembers
 * the best score for EndImageDecision to apply. The state is process-wide and has no lock here, so
 * callers must serialise.
 */
#include "OzWT.h"

int32_t g_matching_threshold = 46;
bool g_second_match = false;
int32_t g_score = 0;
int32_t g_abort = 0;

int32_t dyth(int32_t threshold, int32_t score, bool* second_match, const DrovanContext* drovan) {
    // Step for a first match or a near miss. A score from match_low up to just under the threshold
    // gives a quotient of 0 or less, which is raised to 1: at threshold 60 a score of 50 lowers it
    // to 59.
    int32_t ratio = 16, lower = 1, upper = 3;
    if (score >= threshold) {
        if (*second_match) {
            ratio = 8;
            lower = 2;
            upper = 6;
        } else {
            *second_match = true;
        }
    } else if (score < drovan->match_low) {
        *second_match = false;
        // A score below the floor raises the threshold by up to 12: 10 against 60 gives -50 / 8 =
        // -6, so 66.
        ratio = 8;
        lower = -12;
        upper = 0;
    }
    int32_t penalty = (score - threshold) / ratio;   // truncates toward zero
    if (penalty < lower)
        penalty = lower;
    else if (penalty > upper)
        penalty = upper;
    // Score 100 against 60 gives 40 / 16 = 2, so 58; a second one gives 42 / 8 = 5, so 53.
    int32_t next = threshold - penalty;
    if (next < drovan->match_low) next = drovan->match_low;
    if (next > drovan->match_high) next = drovan->match_high;
    return next;
}

bool IsUnderAttack(int32_t current_threshold, const DrovanContext* drovan) {
    return current_threshold != drovan->match_low;
}

bool CanLearning(int32_t score, int32_t matching_threshold, const DrovanContext* drovan) {
    return drovan->learning_low <= score && score <= drovan->learning_high &&
           !IsUnderAttack(matching_threshold, drovan);
}

namespace {
// One captured image matched against many templates: the threshold its candidates are
// judged against and the best score they reached.
struct ImageDecision {
    bool open = false;
    int32_t threshold = 0;
    int32_t best = 0;
    const DrovanContext* drovan = nullptr;
};
ImageDecision g_image;
}  // namespace

bool JudgeScore(int32_t score, const DrovanContext* drovan) {
    if (g_image.open) {
        if (score > g_image.best) g_image.best = score;
        return score >= g_image.threshold;
    }
    const bool match = score >= g_matching_threshold;
    g_matching_threshold = dyth(g_matching_threshold, score, &g_second_match, drovan);
    return match;
}

void BeginImageDecision(const DrovanContext* drovan) {
    // Closing first lets the previous image's best score move the threshold before the snapshot
    // below is taken.
    if (g_image.open) EndImageDecision();
    g_image.open = true;
    g_image.threshold = g_matching_threshold;
    g_image.best = 0;
    g_image.drovan = drovan;
}

void EndImageDecision() {
    if (!g_image.open) return;
    g_image.open = false;
    // Like a single comparison without a positive score, an image whose candidates all
    // scored 0 leaves the threshold where it was.
    if (g_image.best > 0 && g_image.drovan)
        g_matching_threshold = dyth(g_matching_threshold, g_image.best, &g_second_match, g_image.drovan);
}

bool ImageDecisionOpen() { return g_image.open; }

int32_t get_abort_operation() {
    g_abort = 1;
    return 0;
}

int ozw_abort() { return get_abort_operation(); }
