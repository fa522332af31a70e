// The minutiae-line matcher: scores one compressed feature set (the test) against
// another (the sample).
//
// Every pair of minutiae of a set becomes a line carrying its length and the two angles
// between the line and the minutiae's own directions; none of the three changes when the
// finger is rotated or shifted. Lines of the two sets that agree are paired; the pairs
// vote for a rotation (240 bins) and, once the sample is rotated, for a translation (two
// 840-bin histograms); the sample is moved onto the test, pairs that still agree in
// position are kept, conflicting pairs are thinned out, and the summed pair
// similarities are normalised into one score.
//
// Integer arithmetic only. Angles in 1/240 of a turn. The sample's features are moved
// in place; the test's are never changed, so one prepared test can be matched against
// many samples (VFPrepareMatching once, VFExecuteMatching per sample).
//
// Feature bytes come from the host's template store: every entry point takes the number
// of bytes it may read, and a feature running past them is refused (-3000).
#ifndef KEST_VFFTMAT_H
#define KEST_VFFTMAT_H

#include <cstdint>

#include "VFContext.h"
#include "VFinger.h"

constexpr int32_t VF_ANGLE_STEPS = 240;
constexpr int32_t VF_THIST_SIZE = 840;      // translation bins; bin = translation + 420
constexpr int32_t VF_THIST_OFFSET = 420;
// Maximal rotation value that prepares a test without touching the allowed-rotation table.
constexpr int32_t VF_KEEP_ALLOWED_ROTATION = -255;

// ---- Match details ---------------------------------------------------------------------
// The caller picks the record by the value it stores in Size (the record's byte size).

constexpr int32_t VF_MAX_MATCHED_PAIRS = 200;

struct VFMatchDetails {
    uint32_t Size;          // 20, 344 or 3556
    int32_t Similarity;
    int32_t Rotation;       // 0..239, applied to the sample
    int32_t TranslationX;   // applied to the sample after the rotation
    int32_t TranslationY;
};

struct VFMatchedMinutiae {
    int32_t Count;
    int16_t Test[VF_MAX_MINUTIA_COUNT];     // index in the test's minutia list
    int16_t Sample[VF_MAX_MINUTIA_COUNT];   // index in the sample's minutia list
};

struct VFMatchDetailsEx : VFMatchDetails {
    VFMatchedMinutiae MM;
};

struct VFMatchedPair {
    int16_t TestEnd1, TestEnd2, SampleEnd1, SampleEnd2;
    uint8_t Similarity;
    uint8_t TypeEqual1, TypeEqual2;
    uint8_t CAbsDif1, CAbsDif2;
    uint8_t GAbsDif1, GAbsDif2;
};

struct VFMatchedPairs {
    int32_t Count;
    VFMatchedPair Items[VF_MAX_MATCHED_PAIRS];
};

struct VFMatchDetailsEx2 : VFMatchDetailsEx {
    VFMatchedPairs MP;
    int32_t BOSimilarity;   // per mille
    uint8_t GlobalGAbsDif;
};

constexpr uint32_t VF_MATCH_DETAILS_SIZE = 20;
constexpr uint32_t VF_MATCH_DETAILS_EX_SIZE = 344;
constexpr uint32_t VF_MATCH_DETAILS_EX2_SIZE = 3556;
static_assert(sizeof(VFMatchDetails) == VF_MATCH_DETAILS_SIZE, "record layout");
static_assert(sizeof(VFMatchDetailsEx) == VF_MATCH_DETAILS_EX_SIZE, "record layout");
static_assert(sizeof(VFMatchDetailsEx2) == VF_MATCH_DETAILS_EX2_SIZE, "record layout");

// ---- Working set -------------------------------------------------------------------------

// Scratch line of the line search: two minutiae by index, End1 earlier in the list.
struct VFBasicLine {
    int32_t Length;
    int32_t End1;
    int32_t End2;
};

// Ends point into the owning set's minutia list, so moving the minutiae moves the lines.
struct VFLine {
    int32_t Length;
    VFMinutia* End1;
    VFMinutia* End2;
    int32_t Orient;     // 0..119
    int32_t A1;         // direction End1 -> End2 minus End1.D, mod 240
    int32_t A2;         // direction End2 -> End1 minus End2.D, mod 240
};

struct VFFeaturesData {
    VFFeatures Features;
    VFLine* AllLines;                       // ascending Length
    int32_t AllLineCount;
    int32_t AllLineCapacity;
    VFLine** Lines[VF_ANGLE_STEPS];         // bucket per A1, each in ascending Length
    int32_t LineCounts[VF_ANGLE_STEPS];
    int32_t LineCapacities[VF_ANGLE_STEPS];
    int32_t MaxLineLength;
    int32_t CX, CY;                         // centre of the minutiae's bounding box
    bool HasTypes, HasCurvatures, HasGs, HasBlockedOrientations, HasGlobalG;
};

struct VFLineSortData {
    VFBasicLine* Lines;
    int32_t LinesLength;                    // capacity
    int32_t LineCount;
    int32_t* Counts;                        // per length
    int32_t CountsLength;                   // capacity
};

struct VFLinePair {
    VFLine* Test;
    VFLine* Sample;
    uint8_t Similarity;
};

struct VFPairData {
    VFLinePair* Pairs;
    int32_t PairsLength;                    // capacity
    int32_t PairCount;
    VFLinePair** SelPairs;
    int32_t SelPairsLength;
    int32_t SelPairCount;
    VFLinePair** FinalPairs;
    int32_t FinalPairsLength;
    int32_t FinalPairCount;
    uint8_t* BackupSimilarities;            // capacity FinalPairsLength
    uint8_t AllowedRotation[VF_ANGLE_STEPS];
    int32_t RHist[VF_ANGLE_STEPS];
    int32_t TXHist[VF_THIST_SIZE];
    int32_t TYHist[VF_THIST_SIZE];
    int32_t TXMin, TXMax, TYMin, TYMax;     // bins that received votes
};

struct VFRotationScratch;                   // the rotation votes' layout of a sample (VFFtMat.cpp)

// Working set of one verification; arrays grow on demand and stay until VFFreeMatchData.
struct VFMatchData {
    VFFeaturesData Test;
    VFFeaturesData Sample;
    VFFeaturesData TestFromSample;          // the unmoved sample, for symmetrical matching
    VFLineSortData LineSortData;
    VFPairData PairData;
    VFRotationScratch* RotationScratch;     // made by the first match on the working set
};

// ---- Entry points ----------------------------------------------------------------------

// A zero-filled working set, or null when memory is short.
VFMatchData* VFCreateMatchData();
// Releases every array and the record (null is accepted).
void VFFreeMatchData(VFMatchData* md);

// Decodes and prepares the test. 0, or -4 (null), -5 (a parameter that would divide by
// zero), -2 (memory) or the decoder's code.
int32_t VFPrepareMatching(VFMatchData* md, const uint8_t* features, int32_t length, int32_t maximalRotation,
                          const VFMatchingParams* params);
// Matches a sample against the prepared test. With params->ReturnSimilarity the
// similarity; otherwise 0 when it reaches `threshold` and -1 when not. Negative codes:
// -4, -5 (also a details record whose Size is not 20, 344 or 3556), -2, the decoder's.
int32_t VFExecuteMatching(VFMatchData* md, const uint8_t* features, int32_t length, int32_t threshold,
                          const VFMatchingParams* params, VFMatchDetails* details);
// VFPrepareMatching then VFExecuteMatching; the first negative code is returned.
int32_t VFPerformMatching(VFMatchData* md, const uint8_t* testFeatures, int32_t testLength,
                          const uint8_t* sampleFeatures, int32_t sampleLength, int32_t maximalRotation,
                          int32_t threshold, const VFMatchingParams* params, VFMatchDetails* details);

// Removes pairs of close minutiae that point at each other (a scar or crease read as two
// ridge ends); returns the number removed.
int32_t EraseScareFakeMinutiae(VFFeatures* features);

// One match on a context: a null context means vfDefaultContext (-3 when there is none);
// -1000 for a context in identification mode; -2 when the working set cannot be made.
// Otherwise VFPerformMatching with the context's MaximalRotation, MatchingThreshold and
// MatchingParams. The context holds the working set in MatchData only during the call.
int32_t VFVerify(const uint8_t* g_features, int32_t g_length, const uint8_t* features2, int32_t length2,
                 VFMatchDetails* md, VFContext* context);

// Between Begin and End, VFExecuteMatching keeps the decoding and the lines of its last
// sample, so a series of tests matched against one sample prepares that sample once.
// Scopes nest; the kept sample is released when the outermost one closes. Single-threaded.
void VFSampleScopeBegin();
void VFSampleScopeEnd();
// A working set for VFVerifyIn kept from the first call inside a sample scope until the
// outermost scope closes, so the matches of one identify grow their arrays once; null
// outside a scope or when memory is short.
VFMatchData* VFSampleScopeMatchData();

// VFVerify on a working set the caller keeps for a series of matches (null: a new one per
// call, as VFVerify). Each match starts from the state VFCreateMatchData gives; only the
// grown arrays are kept, so the result is VFVerify's.
int32_t VFVerifyIn(VFMatchData* data, const uint8_t* g_features, int32_t g_length, const uint8_t* features2,
                   int32_t length2, VFMatchDetails* md, VFContext* context);

// ---- Building blocks (exposed for tests and the template layer) --------------------------

// Allowed rotations for a maximal rotation m (clamped to -120..120): within m either way
// for m >= 0, within |m| of 0 or of a half turn for m < 0.
void VFFillAllowedRotation(uint8_t allowed[VF_ANGLE_STEPS], int32_t maximalRotation);
// Normalises a raw score by the line counts (sampleLineCount -1: old-school) and the
// per-mille weight k.
int32_t VFNormalizeSimilarity(int32_t x, int32_t testLineCount, int32_t sampleLineCount,
                              int32_t lineCountThreshold, int32_t k);
// Thins out pairs that share a line: fills FinalPairs from SelPairs. 0, -4 or -2.
int32_t VFEliminateFalsePairs(VFPairData* pd, int32_t mode);
// Compares two blocked orientation fields over their common area: *v of *w.
void VFCompareBlockedOrientations(const VFBlockedOrients* a, const VFBlockedOrients* b, int32_t* v, int32_t* w);
// Scales the minutiae by rx, ry (1/1024) and turns their directions accordingly.
void VFScaleFeatures(VFFeatures* f, int32_t rx, int32_t ry);

#endif
