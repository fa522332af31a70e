// The one matching entry of the library: an enrolled template and a probe template in,
// one score out.
//
// The score is built in stages. The line matcher compares the probe with the enrolled
// template as a whole and a confident score is taken at once. Otherwise, when the
// enrolled template carries the per-image array, every element is scored by the line
// matcher and by the skeleton overlap comparison in three phases: phase -1 (line score
// of each element), phase 0 (skeleton score of each element and the choice of the best
// one) and phase 1 (a bonus from the other elements whose own alignment agrees with the
// best element's). The best element's score is then reduced for matched probe minutiae
// that lie outside the overlap of the two images, and the result is clamped at 0.
//
// All line matching runs on a private copy of the current matching context with a
// threshold of 1, so the shared context is never changed.
#ifndef KEST_FPSMARTVERIFY_H
#define KEST_FPSMARTVERIFY_H

#include <cstdint>

#include "FPMatchLib.h"

// Most elements an enrolled template's array can hold; the per-element tables are sized
// by the actual count.
constexpr int32_t FP_SMART_VERIFY_MAX_ELEMENTS = FP_MAX_ARRAY_COUNT;

// Scores `probe` against `enroll` (each with the number of bytes that may be read).
// `score` and `md` may be null. With a record, its MatchIndex names the array element
// that gave the result (-1 none) and the record receives that element's alignment, or
// the minutia-table detail of the whole template. Returns true when the score is at
// least 1. Returns false without writing the score when no working context can be made.
bool FPSmartVerify(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                   int32_t* score, TMatchDetail* md);
// `all` clear skips the whole-template comparison (its score counts as 0) and scores
// only elements whose map record is placed.
bool FPSmartVerify_(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                    int32_t* score, TMatchDetail* md, bool all);
// The score FPSmartVerify gives with a record, for a caller that reads no record: the
// comparison runs as with one (the record's presence steers the element alignment), but
// the minutia-table passes that only fill the record are left out.
bool FPSmartVerifyScore(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                        int32_t* score);

// The best element's score after the overlap check: `max` of the element, its skeleton
// score, the matched probe minutiae and how many of them lie inside the overlap of the
// two images. Minutiae outside pull the score towards the skeleton share (score / 8);
// exactly one inside leaves only that share.
int32_t FPOverlapPenalty(int32_t max, int32_t skeletonScore, int32_t matched, int32_t inside);

// Rewrites an enrolled template of the early array format (elements without map record)
// into the current one: every element gets the map extension with an unplaced record.
// Accepts only version 65, a base feature with an array but without map bit. `*length`
// is the template's length in, the new length out; `capacity` is the buffer's size.
// True when converted; on false the template is unchanged.
bool FPConvertTemplate(uint8_t* enroll, int32_t* length, int32_t capacity, int32_t version);

#endif
