// Feature-level enroll and template learning.
//
// Merging works on decoded templates (TFeature): FPMerge folds one single-image
// template into a reference, FPEasyEnroll greedily builds a super template from a set
// of presses and FPEnroll does the same pairwise. The learning operations let an
// enrolled template evolve after successful verifications: FPLearning merges a probe
// into the super template, the array operations add, remove, count and place the
// per-image elements of an enrolled template.
//
// The R byte of a TMinutia carries two counters used only here: the low nibble is the
// reference count (how many further images confirmed the minutia, 0..15), the high
// nibble its age (raised when a merge does not confirm it, lowered when one does).
//
// Every template argument comes with the number of bytes that may be read; operations
// that grow a template take the capacity of its buffer and refuse to pass it.
#ifndef KEST_FPENROLL_H
#define KEST_FPENROLL_H

#include <cstdint>

#include "FPMatchLib.h"

// ---- Small helpers -------------------------------------------------------------------------

// dx rounded away from zero to a multiple of 16 (the block grid).
int32_t AlignBO(int32_t dx);
// True when r has a minutia within FXTHESHOLD / FYTHESHOLD of (x, y); r's minutiae are
// scanned in their order, assumed ascending in Y.
bool XYDuplicate(const TFeature* r, int32_t x, int32_t y);
bool MemberOfArray(const uint8_t* arr, int32_t arrSize, uint8_t member);
// Index of the smallest byte; among equal smallest values the last.
int32_t MinOfArray(const uint8_t* arr, int32_t arrSize);
// Index of the first largest value greater than -1; -1 when none.
int32_t MaxIndexArray(const int32_t* array, int32_t count);
// Deletes up to min(MaxKickout, 16) unconfirmed minutiae of the greatest age, the most
// crowded first; falls back to UnReference when none is deleted. The number deleted.
int32_t KickoutMinutiae(TMinutiae* M, int32_t MaxKickout);
// Lowers the reference count of the oldest referenced minutiae; how many changed.
int32_t UnReference(TMinutiae* M);

// ---- Merging -------------------------------------------------------------------------------

// Folds the template feat2 into r along the match detail md (pairs RMID / VMID, the
// latter indexing feat2's minutiae as turned onto r and sorted by Y, base pair RBase /
// VBase). Learning mode keeps r's positions and directions. md->dx, md->dy receive the
// final shift of r; *mcount (may be null) its minutia count.
void FPMerge(TFeature* r, const uint8_t* feat2, int32_t len2, TMatchDetail* md, int32_t* mcount, bool learning);
// Super template of `count` single-image templates into Feat (capacity bytes). With
// NeedArray all inputs follow as the per-image array. False when fewer than two inputs
// are given, no two merge while FEasyEnroll is not 2, or the result does not fit.
bool FPEasyEnroll(uint8_t* const* PreFeat, const int32_t* PreLen, int32_t count, uint8_t* Feat, int32_t capacity,
                  int32_t* Size, int32_t* MCount, bool NeedArray);
// Pairwise enroll (FPEasyEnroll with array while FEasyEnroll is set).
bool FPEnroll(uint8_t* const* PreFeat, const int32_t* PreLen, int32_t count, uint8_t* Feat, int32_t capacity,
              int32_t* Size, int32_t* MCount);
// Cuts the extension off a template: clears its extension bit, *Size (in: length) loses
// the extension, *TrimSize receives it. False without an extension.
bool FPTrimExtraData(uint8_t* Feature, int32_t* Size, int32_t* TrimSize);

// ---- Learning ------------------------------------------------------------------------------

// Merges VerifyFeat into the super template EnrollFeat (learning mode) and rewrites it
// with its learning data. *Size: the template's length in, the new total out; the
// rewrite must fit `capacity`. *SizeLearning (may be null) receives the learning data's
// length. False, with EnrollFeat unchanged, when the two do not match well enough.
bool FPLearning(uint8_t* EnrollFeat, int32_t capacity, const uint8_t* VerifyFeat, int32_t verifyLength,
                int32_t* Size, int32_t* SizeLearning);

// The array operations. *feat_size / *length: the template's length in, the new one out.
// With md->MatchIndex -2 the element is appended without placement; otherwise the
// element it matched (or a fresh smart verify) places new_feat's map, which is written
// into new_feat before it is appended. False when it does not fit or the array is full.
bool FPAddFeatureEx(uint8_t* feat, int32_t* feat_size, int32_t capacity, uint8_t* new_feat, int32_t new_length,
                    TMatchDetail* md);
bool FPAddFeature(uint8_t* feat, int32_t* feat_size, int32_t capacity, uint8_t* new_feat, int32_t new_length);
// Places every unplaced element that new_feat (placed) matches, and from there onward.
void BridgeMap(uint8_t* enrollfeat, int32_t length, const uint8_t* new_feat, int32_t new_length,
               int32_t gen_threshold);
bool FPRemoveFeature(uint8_t* feat, int32_t* length, int32_t ith);
// Replaces the matched element by `verify` when that element was never placed by
// learning or has a lower quality. True when replaced.
bool FPSmartLearning(uint8_t* enroll, int32_t* length, int32_t capacity, uint8_t* verify, int32_t verifyLength,
                     TMatchDetail* md);
// Element to drop from a full array; -100 none qualifies, -101 too few uses recorded,
// -102 no array.
int32_t FPChooseEliminateIdx(const uint8_t* enroll, int32_t length, int32_t best_idx);
// Sum of the elements' use counters; -1 without array.
int32_t FPCountTotalRef(const uint8_t* enroll, int32_t length);
// Counts one use of element md->MatchIndex and moves a well-used element forward
// (md->MatchIndex follows it). The index given, -1 when invalid.
int32_t FPIncreaseRef(uint8_t* enroll, int32_t length, TMatchDetail* md);
// Records the direction of the last verification in element 0's map. 0, or -1 when no
// element matches (md->MatchIndex then -2).
int32_t FPRecordDir(uint8_t* enroll_feat, int32_t length, const uint8_t* verify_feat, int32_t verifyLength,
                    TMatchDetail* md);

// True when any per-image template of EnrollFeat2 (an enrolled template with only the
// array in its extension) matches EnrollFeat1; md (may be null) receives that match.
bool FPDuplicateCheck(const uint8_t* EnrollFeat1, int32_t length1, const uint8_t* EnrollFeat2, int32_t length2,
                      TMatchDetail* md);

// ---- Hybrid verification and clipping ------------------------------------------------------

// Line match with a threshold that depends on the minutia-table score.
bool FPHybridVerify(const uint8_t* EnrollFeat, int32_t enrollLength, const uint8_t* VerifyFeat, int32_t verifyLength,
                    int32_t* score);
int32_t AdjustThreshold(int32_t s0, int32_t ths);
// The enrolled feature cut to the area of the verify image; new_enroll must hold
// VF_MAX_FEATURE_SIZE bytes. Returns new_enroll, or enroll itself when the two do not
// match well enough (then *newLength is enrollLength).
const uint8_t* FPClip(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                      uint8_t* new_enroll, int32_t* newLength);

#endif
