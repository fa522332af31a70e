// The SDK layer's match decision: the dynamic threshold and the learning decisions.
#ifndef KEST_OZWT_H
#define KEST_OZWT_H

#include <cstdint>

#include "drovan.h"

// Process-wide state of the match decision (shared by every sensor format).
extern int32_t g_matching_threshold;   // 46 at load; kest_init sets the format's floor
extern bool g_second_match;            // the previous thresholded verify matched
extern int32_t g_score;                // score of the last match
extern int32_t g_abort;

// The next threshold after a verify that scored `score` against `threshold`.
int32_t dyth(int32_t threshold, int32_t score, bool* second_match, const DrovanContext* drovan);
bool IsUnderAttack(int32_t current_threshold, const DrovanContext* drovan);
bool CanLearning(int32_t score, int32_t matching_threshold, const DrovanContext* drovan);

// The decision of one thresholded comparison that found a positive score. Inside an
// image bracket the score is judged against the threshold of the bracket's start and only
// the best score is remembered; outside one the threshold moves at once. true: a match.
bool JudgeScore(int32_t score, const DrovanContext* drovan);
// Opens the bracket of one captured image (an open one is closed first).
void BeginImageDecision(const DrovanContext* drovan);
// Closes it: moves the threshold once with the image's best positive score, if any.
void EndImageDecision();
bool ImageDecisionOpen();

int32_t get_abort_operation();
int ozw_abort();

#endif
