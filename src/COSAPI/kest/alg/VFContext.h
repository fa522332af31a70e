// The parameter context of extraction and line matching: every setting, its default,
// the matching modes that preset whole families of settings, and the numbered
// parameter interface (general ids below 10000, extraction 10000..19999, matching
// 20000..29999).
#ifndef KEST_VFCONTEXT_H
#define KEST_VFCONTEXT_H

#include <cstdint>

#include "VFinger.h"
#include "var.h"

typedef int32_t VFBool;

enum VFReturnedImage : int32_t {
    vfriNone = 0, vfriBinarized = 1, vfriSkeletonized = 2, vfriGray = 3
};
enum VFFalsePairElimination : int32_t { vffpeNone = 0, vffpeSimple = 1, vffpeComplex = 2 };
enum VFSymmetricalMatching : int32_t { vfsmNever = 0, vfsmAlways = 1, vfsmAuto = 2 };
enum VFMultiscaleMatching : int32_t { vfmmNever = 0, vfmmX = 1, vfmmY = 2, vfmmXY = 3 };

constexpr int32_t VF_MATCHING_SPEED_LOW = 0;
constexpr int32_t VF_MATCHING_SPEED_HIGH = 256;
constexpr int32_t VF_K1_COUNT = 8;
constexpr int32_t VF_K2_COUNT = 4;
constexpr int32_t VF_MODE_COUNT = 21;

struct VFExtractionParams {
    VFBool Crop;
    uint8_t CropWhiteThreshold;
    VFBool UareU4KTweaks;
    uint8_t UareU4KEdgesMinWhite;
    int32_t UareU4KEdgesWindow;
    int32_t UareU4KEdgesPercent;
    int32_t UareU4KEdgesSmoothWindow;
    VFBool WienerFirst;
    VFBool OneMorePuttyFirst;
    int32_t NormalizationSmoothingWindow;
    int32_t NormalizationWindow;
    uint8_t NormalizationTwoThreshold;
    VFBool OneMorePuttySecond;
    VFBool OldSchoolOrients;
    int32_t OrientsWindow;
    uint8_t OrientsMinModule;
    int32_t BadAreaWindow;
    uint8_t BadAreaMinCoherence;
    int32_t BadAreaSPDistance;
    uint8_t BlockGDMaxThresholdK;
    uint8_t BlockNoiseTopThreshold;
    uint8_t GDMaxThresholdK;
    uint8_t NoiseTopThreshold;
    int32_t SPCurvatureWindow;
    int32_t SPDirectionRadius;
    VFBool UseGImage;
    int32_t GImageWindow;
    int32_t GImageSmoothingWindow;
    int32_t BinarizationWindow1;
    int32_t BinarizationWindow2;
    int32_t BinarizationWindow3;
    uint8_t BinarizationThreshold1;
    uint8_t BinarizationThreshold2;
    VFBool OldSchoolOrientFiltering;
    int32_t OrientFilteringWindow;
    int32_t OrientFilteringIterations;
    VFBool OldSchoolFilteringOrients;
    int32_t FilteringOrientsWindow;
    uint8_t FilteringMaxCoherence;
    uint8_t FilteringMinCoherence;
    uint8_t FilteringMaxNoise;
    uint8_t FilteringMinNoise;
    int32_t FilteringNecessaryIterations;    // 0..7
    int32_t FilteringAdditionalIterations;   // 0..7 - FilteringNecessaryIterations
    int32_t SkeletonizationMaxIterations;
    int32_t LinesEliminationTraceLength;
    int32_t LinesEliminationMinLength;
    int32_t LinesEliminationWindow;
    uint8_t LinesEliminationDirDiff;
    int32_t EyesEliminationTraceLength;
    uint8_t EyesEliminationDir1;
    uint8_t EyesEliminationDir2;
    uint8_t EyesEliminationDir3;
    uint8_t EyesEliminationDir4;
    uint8_t EyesEliminationDir5;
    int32_t EyesEliminationLength1;
    int32_t EyesEliminationLength2;
    int32_t EyesEliminationLength3;
    int32_t EyesEliminationLengthT;
    uint8_t EyesEliminationDirDiff;
    int32_t LineTraceLength;
    int32_t EndMinLength;
    int32_t BranchMinLength;
    int32_t CurvatureWindow;
    int32_t BadMinutiaeDistance;
    int32_t BadMinutiaeCount;
    int32_t BadMinutiaeEndsDistance;
    int32_t BadMinutiaeBifurcationsDistance;
    uint8_t BadMinutiaeDirDiff;
    int32_t BadMinutiaeEdgeDistance;
    uint8_t MinCoherence;
    uint8_t MaxNoise;
    VFBool ExtractBlockedOrientations;
    VFBool ExtractSingularPoints;
    VFBool ExtractCurvatures;
    VFBool ExtractGs;
    VFBool ReturnQuality;
    int32_t ReturnedImage;                   // VFReturnedImage
    int32_t MaxImageDimension;
    int32_t MinImageDimension;
    int32_t StretchRatio;                    // in 1/1024 (1024 = 100 %)
    VFBool ExtractNoiseCleaning;
    uint8_t* ReturnOrientImage;              // caller-owned, width x height, or null
    uint8_t* IgnoreBlocks;                   // caller-owned block mask, or null
};

struct VFMatchingParams {
    int32_t MaxLineLength;
    int32_t MaxTestLineCount;
    int32_t MaxSampleLineCount;
    int32_t MinLineLength;
    VFBool OldSchool;
    int32_t MaxTranslationError;
    int32_t MaxRotationError;
    int32_t MinutiaTypeK;
    int32_t MinutiaCurvatureDispersion;
    int32_t MinutiaGDiffMin;
    int32_t MinutiaGDiffRange;
    int32_t LineCountThreshold;
    int32_t K1[VF_K1_COUNT];
    int32_t K2[VF_K2_COUNT];
    VFBool UseTypes;
    VFBool UseCurvatures;
    VFBool UseGs;
    VFBool UseBlockedOrientations;
    VFBool UseGlobalG;
    VFBool NormalizeSimilarity;
    int32_t FalsePairElimination;            // VFFalsePairElimination
    int32_t SymmetricalMatching;             // VFSymmetricalMatching
    int32_t SymmetricalMatchingBottomThreshold;
    int32_t SymmetricalMatchingTopThreshold;
    VFBool MultiscaleMatching;               // VFMultiscaleMatching
    int32_t MultiscaleRMin;                  // 50..200
    int32_t MultiscaleRMax;                  // 50..200
    int32_t MultiscaleRStep;                 // 1..100
    VFBool ReturnSimilarity;
    VFBool EraseScareMinutiae;
};

struct VFMatchData;     // the line matcher's working set

struct VFContext {
    VFExtractionParams ExtractionParams;
    VFMatchingParams MatchingParams;
    int32_t MatchingSpeed;          // 0 low, 256 high
    int32_t MaximalRotation;        // -120..120 direction steps; the sign is parameter 202
    int32_t MatchingThreshold;
    int32_t GenMaximalRotation;     // 0..120
    int32_t GeneralizationThreshold;
    int32_t Mode;                   // an Id of vfModeInfos
    VFMatchData* MatchData;         // only while a verification runs
    VFBool IdentifyStarted;         // always 0 in this library
};

struct VFSpeedInfo {
    int32_t MaxLineLength;
    int32_t K1[VF_K1_COUNT];
    int32_t K2[VF_K2_COUNT];
};

struct VFModeInfo {
    int32_t Id;
    const char* Name;
    VFSpeedInfo LowSpeed;
    VFSpeedInfo HighSpeed;
};

extern const VFModeInfo vfModeInfos[VF_MODE_COUNT];

// Type codes of VFGetParameterType.
enum VFParameterType : int32_t {
    vfptTypeQuery = 0, vfptByte = 1, vfptConstant = 5, vfptBool = 10, vfptInt = 20,
    vfptText = 100, vfptIntArray = 1044, vfptTextArray = 1124,
};

// Parameter ids of the general block that other units name.
enum VFGeneralParameter : int32_t {
    vfpType = 0, vfpName = 10, vfpVersionHigh = 11, vfpVersionLow = 12, vfpCopyright = 13,
    vfpExtractionExtras = 110, vfpMatchingThreshold = 200, vfpMaximalRotation = 201,
    vfpMaximalRotationNegative = 202, vfpMatchingExtras = 210, vfpMatchingSpeed = 220,
    vfpGeneralizationThreshold = 300, vfpGenMaximalRotation = 301, vfpMode = 1000,
    vfpModeCount = 1001, vfpModeIds = 1002, vfpModeNames = 1003,
    // Address parameters: set them with VFSetParameterAddress.
    vfpReturnOrientImage = 10003, vfpIgnoreBlocks = 19101, vfpK1 = 20301, vfpK2 = 20302,
};

// Allocates and resets a context; null when memory is short.
VFContext* VFCreateContext();
// -4 for null; otherwise releases the context, 0.
int32_t VFFreeContext(VFContext* context);
void VFResetContext(VFContext* context);
// -5 for an id not in vfModeInfos; else stores Mode and applies the mode's presets, 0.
int32_t VFSetMode(int32_t value, VFContext* context);
// -5 unless 0 or 256; else stores it and applies the mode's speed entry, 0.
int32_t VFSetMatchingSpeed(uint32_t value, VFContext* context);
// Presets of the context's mode, then its speed parameters.
void VFSetModeParameters(VFContext* context);
void VFSetSpeedParameters(VFContext* context);

// Sets a parameter from a 32-bit value (for ids of 100 and above, a null context means
// vfDefaultContext). Address parameters cannot travel in 32 bits on a 64-bit host: here
// they accept only 0, which clears 10003 and 19101 and is refused (-4) for K1 and K2;
// any other value is refused with -5. Use VFSetParameterAddress for them.
int32_t VFSetParameter(int32_t parameter, uint32_t value, VFContext* context);
// Pointer-width setter of the address parameters 10003, 19101 (stores the pointer) and
// 20301, 20302 (copies 8 or 4 values from the array and returns that count).
// -10 for any other id.
int32_t VFSetParameterAddress(int32_t parameter, const void* value, VFContext* context);
// Reads a parameter into *value: 4 bytes for flags and integers, 1 byte for byte
// parameters, a pointer-sized value for 10003 and 19101, the arrays and texts of the
// general block. Returns 0, or the counts named in the parameter table.
int32_t VFGetParameter(int32_t parameter, void* value, VFContext* context);
int32_t VFGetParameterType(int32_t parameter);

// Builds vfDefaultContext (-2 when memory is short); VFContextUnInit releases it.
int32_t VFContextInit();
void VFContextUnInit();

#endif
