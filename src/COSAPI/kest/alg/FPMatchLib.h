// Templates, the minutia-table matcher and its switches.
//
// A template is a compressed feature (VFFtCoD.h) that may carry an extension. When bit
// 0x10 of the feature's format byte is set, the byte right after the feature is the
// extension byte, followed by the sections its bits announce, always in this order:
//
//   0x01  a second compressed feature, then one training byte per minutia (the main
//         feature's first, then the second feature's)
//   0x02  width byte, height byte, then height rows of ceil(width / 8) bytes: the
//         half-resolution skeleton at one bit per pixel, most significant bit first
//   0x08  the 8-byte map record (TFPMap)
//   0x04  a count byte (0..255), then that many complete templates
//
// Shapes in use: a plain feature; a single-image template (extension byte 0x0A,
// skeleton and map); an enrolled template (extension byte 0x04, only the array, whose
// elements are single-image templates). The extension travels inside stored templates,
// so this layout is a storage format.
//
// Templates come back from files: every reader here takes the number of bytes it may
// read and refuses a template whose sections would run past them.
//
// The minutia-table matcher takes every compatible pair of an enrolled and a probe
// minutia as a base, turns and shifts the probe so that the base minutiae coincide and
// counts how many probe minutiae then find a partner. The matcher switches are
// process-wide globals set by id through SetParameter.
#ifndef KEST_FPMATCHLIB_H
#define KEST_FPMATCHLIB_H

#include <cstdint>
#include <cstdlib>

#include "VFContext.h"
#include "VFFtCoD.h"
#include "VFinger.h"

// ---- Records -----------------------------------------------------------------------------

constexpr int32_t FP_MAX_MINUTIA_COUNT = 80;
constexpr int32_t FP_MAX_SP_COUNT = 4;
constexpr int32_t FP_MAX_ARRAY_COUNT = 255;
constexpr uint8_t FP_MAP_NOT_PLACED = 255;
// A single-image template fits in this many bytes; callers size their buffers by it.
constexpr int32_t FP_MAX_SINGLE_TEMPLATE_SIZE = 32768;

enum VFFeatureExtension : uint8_t {
    VFFEATEX_HAS_SECOND_FEATURE = 0x01,
    VFFEATEX_HAS_SKELETON = 0x02,
    VFFEATEX_HAS_MULTIPLE_FEATURE = 0x04,
    VFFEATEX_HAS_MAP = 0x08,
};

#pragma pack(push, 1)
// Stored as 8 little-endian bytes; the host is little-endian, so the record is read
// and written in place.
struct TFPMap {
    int16_t X;      // element centre in the enrolled template's common frame
    int16_t Y;
    uint8_t D;      // rotation relative to that frame, 240 steps; 255 = not placed
    uint8_t Q;      // extraction quality
    uint8_t R;      // use counter, raised by matches up to 255
    uint8_t A;      // kept by template learning
};
#pragma pack(pop)
static_assert(sizeof(TFPMap) == 8, "stored record");

struct TPoint {
    int16_t x;
    int16_t y;
};

struct TRect {
    TPoint p0;
    TPoint p1;
};

struct TMinutia {
    int16_t X;
    int16_t Y;
    uint8_t D;      // direction 0..239
    uint8_t C;      // curvature
    uint8_t T;      // type in the low bits; 0x80 marks "paired" during one scoring
    uint8_t G;
    uint8_t R;      // training byte; referenced when any of its low four bits is set
};

struct TMinutiae {
    uint8_t Count;
    TMinutia Items[FP_MAX_MINUTIA_COUNT];
};

struct TSingularPoint {
    int32_t X;
    int32_t Y;
    uint8_t T;
    uint8_t D;
};

struct TSingularPoints {
    uint8_t Count;
    TSingularPoint Items[FP_MAX_SP_COUNT];
};

struct TBlockedOrients {
    int32_t Width;
    int32_t Height;
    uint8_t Pixels[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];   // row stride 28, 255 = none
};

struct TFeature {
    uint8_t G;
    TMinutiae M;
    TSingularPoints SP;
    TBlockedOrients BO;
    int16_t CX;
    int16_t CY;
    uint8_t CIDX;
    TRect Bound;
    TFPMap Map;
};

// Per-call matcher override: RotationThreshold replaces FDTHESHOLD as the direction
// tolerance of the pairing.
struct TMatchParameter {
    int32_t MatchDeep;
    uint8_t RotationThreshold;
};

// The match detail record; callers own it and copy it as a whole.
struct TMatchDetail {
    uint8_t RMID[FP_MAX_MINUTIA_COUNT];     // matched enrolled minutiae
    uint8_t VMID[FP_MAX_MINUTIA_COUNT];     // the probe minutia paired with each
    union {
        uint8_t RSPID[4];
        int32_t ox;                         // skeleton offset of the best overlap (x)
    } RData;
    union {
        uint8_t VSPID[4];
        int32_t oy;                         // skeleton offset of the best overlap (y)
    } VData;
    uint8_t RBase;
    uint8_t VBase;
    int32_t Similar;
    int32_t MCount;
    int32_t SPcount;
    int32_t Rotation;       // probe direction minus enrolled direction, 0..239
    int32_t dx;             // probe base minus enrolled base, full resolution
    int32_t dy;
    int32_t cx;             // probe base position
    int32_t cy;
    int32_t MatchIndex;     // array element that gave the result; -1 none
    TMatchParameter* MatchParameter;
    bool QuickMatch;
    bool attack_flag;
};

// ---- Matcher switches ----------------------------------------------------------------------

enum ParamType : int32_t {
    P_MATCH_THRESHOLD = 0,
    P_SP_DIFFERENT = 1,
    P_SP_TYPE_FILTER = 2,
    P_ANGEL_TORLERANT = 3,
    P_X_THRESHOLD = 4,
    P_Y_THRESHOLD = 5,
    P_DIR_THESHOLD = 6,
    P_CURVACTURE_THESHOLD = 7,
    P_CURVACTURE_DIFFERENT = 8,
    P_SP_SCAN_WIN = 9,
    P_MATCH_DEPTH = 10,
    P_CALC_SP_SCORE = 11,
    P_MINUTIAE_COMPARE_RATE = 12,
    P_ONE_WAY_MATCH = 13,
    P_CALC_COMPLETE = 14,
    P_TYPE_FILTER = 15,
    P_DINFO_THRESHOLD = 16,
    P_XYINFO_THRESHOLD = 17,
    P_SP_FILTER = 18,
    P_XSCAN_FILTER = 19,
    P_YSCAN_FILTER = 20,
    P_MINUS_UNMATCH_MINUTIAE = 21,
    P_MATCH_WITH_T = 22,
    P_MATCH_WITH_BO = 23,
    P_MINUTIAE_G_THRESHOLD = 24,
    P_MGFILTER = 25,
    P_MGDIFF = 26,
    P_ENROLL_THRESHOLD = 27,
    P_MINUS_BO_THRESHOLD = 28,
    P_HEAVY_IMG_THRESHOLD = 29,
    P_LIGHT_IMG_THRESHOLD = 30,
    P_SPOOFING_THRESHOLD = 31,
    P_MIN_ENROLL = 32,
    P_SENSOR_PIXELS = 33,
    P_MAX_X_OFFSET_RATE = 34,
    P_MAX_Y_OFFSET_RATE = 35,
    P_ADJUST_MINUTIAE = 36,
    P_REF_FILTER = 37,
    P_EASY_ENROLL = 38,
    P_EXTRACT_SKELETON = 39,
    P_MATCHING_SPEED_UP = 40,
};

extern int32_t FSTHESHOLD;
extern uint8_t FSPDiff;
extern bool FSPTypeFilter;
extern uint8_t FANGELTOR;
extern int16_t FXTHESHOLD;
extern int16_t FYTHESHOLD;
extern uint8_t FDTHESHOLD;
extern uint8_t FCTHESHOLD;
extern uint8_t FCDiff;
extern int32_t FSPCanWin;
extern int32_t FMatchDepth;
extern bool FCalcSPScore;
extern int32_t FMinutiaeCompareRate;    // stored x 128 / 100
extern bool FOneWayMatch;
extern bool FCalcComplete;
extern bool FTypeFilter;
extern uint8_t FDInfoThs;
extern uint8_t FXYInfoThs;
extern bool SPFilter;
extern bool FXScanWinFilter;
extern bool FYScanWinFilter;
extern bool FMinusUnmatchMinutiae;
extern bool FMatchWithT;
extern bool FMatchWithBO;
extern int32_t FMinutiaeGThreshold;
extern bool FMGFilter;
extern int32_t FMGDiff;
extern int32_t FEnrollThreshold;
extern int32_t FMinusBOThreshold;
extern int32_t FHeavyImgThreshold;
extern int32_t FLightImgThreshold;
extern int32_t FSpoofThreshold;
extern int32_t FMinEnroll;
extern int32_t FSenserPixels;
extern int32_t FMaxXOffsetRate;         // stored x 128 / 100
extern int32_t FMaxYOffsetRate;         // stored x 128 / 100
extern bool FAdjustMinutiae;
extern int32_t FRefFilter;              // no id sets it
extern int32_t FEasyEnroll;
extern bool FExtractSkeleton;
extern int32_t g_JumpedAlign;           // skeleton overlap row step
// Switches without an id of their own.
extern bool FRestoreID;
extern bool FIgnoreZeroReference;
extern bool FMergeBO;
extern int16_t FXYTHESHOLD;             // kept equal to FXTHESHOLD + FYTHESHOLD
extern int32_t FVerMCnt;
extern bool FVerMCntCompare;
extern int32_t FXScanWin;
extern int32_t FYScanWin;
extern int32_t FIdentifyPhase;
extern bool FGenIncludeTrainingData;

// The current matching context override; nothing in the library sets it.
extern VFContext* g_context;

// Ids 12, 34 and 35 are percentages stored as value x 128 / 100. Unknown ids and 37 do
// nothing.
void SetParameter(int32_t id, int32_t value);
// Reads a switch (12, 34, 35 as stored x 100 / 128); unknown ids leave *value alone.
void GetParameter(int32_t id, int32_t* value);
// Puts every switch back to its value at load (for tests and a library restart).
void ResetMatcherSwitches();

// ---- Sizing and locating ---------------------------------------------------------------------
// Each takes the template's first byte and the number of bytes that may be read.

// Total length including the extension, or the codec's negative code (-3000 also for
// sections that run past `length`). The outputs (each may be null) are written only on
// success: minutia count, singular-point count, extension length.
int32_t FPFeatureSize(const uint8_t* Feature, int32_t length, int32_t* MCount, int32_t* SPCount,
                      int32_t* ExtraSize);
int32_t SkeletonLength(int32_t width, int32_t height);
// The map record inside the template; null without an extension or a map.
TFPMap* FPGetMapInfo(uint8_t* feat, int32_t length);
const TFPMap* FPGetMapInfo(const uint8_t* feat, int32_t length);
// The first array element and the element count; null with count -1 without an array.
// The pointer returned may lie at the end of the buffer for an empty array.
uint8_t* FPGetArrayFeature(uint8_t* feat, int32_t length, int32_t* array_size);
// Element ith (from 0) and, through elementLength (may be null), its length; null when
// it does not exist or does not fit in `length`.
uint8_t* FPGetArrayElement(uint8_t* feat, int32_t length, int32_t ith, int32_t* elementLength = nullptr);
// The skeleton bit plane and its size; null without a skeleton section.
const uint8_t* FPGetSkeletonBits(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height);

// ---- Building ----------------------------------------------------------------------------------
// Builders write at feat + *feat_size; the caller's buffer must hold what they append
// (FPAppendFeature checks a capacity).

void AddSkeletonFeature(uint8_t* feat, const uint8_t* bit_skeleton, int32_t width, int32_t height,
                        uint32_t* feat_size);
// Appends the array section of `size` templates (each PreLen[i] bytes, checked with
// FPFeatureSize). False, with nothing written, when a template does not walk cleanly,
// size is outside 0..255 or the result would exceed capacity.
bool CompressMultipleFeature(uint8_t* feat, int32_t capacity, const uint8_t* const* PreFeat,
                             const int32_t* PreLen, int32_t size, int32_t* feat_size);
// EMPTY_FEATURE followed by the array; the total length, or -5 when refused.
int32_t FPPackFeatures(uint8_t* feat, int32_t capacity, const uint8_t* const* PreFeat, const int32_t* PreLen,
                       int32_t size);
// Appends the whole template new_feat to the array of feat (a plain feature is turned
// into the enrolled shape first). False for a null or malformed template, a template
// with an extension other than the array, a full array (255) or too little capacity.
// *feat_size (may be null) receives the new total length.
bool FPAppendFeature(uint8_t* feat, int32_t length, int32_t capacity, const uint8_t* new_feat,
                     int32_t new_length, int32_t* feat_size);
int32_t CompressFeaturesIdentify(const TFeature* f, uint8_t* features);
int32_t CompressFeaturesIdentifyEx(const TFeature* f, uint8_t* features, int32_t* SizeExt);

// ---- Reading -------------------------------------------------------------------------------------

// Decode the main feature into f (with szExt given, the second feature's minutiae are
// merged in with their training bytes). Returns the bytes read: the main feature plus
// what DecompressTFeatureEx consumed (*szExt). A template with an extension must walk
// cleanly to its end within `length`; f is changed only on success.
int32_t DecompressFeaturesIdentify(const uint8_t* features, int32_t length, TFeature* f);
int32_t DecompressFeaturesIdentifyEx(const uint8_t* features, int32_t length, TFeature* f, int32_t* szExt);
// `features` points at the extension byte. Returns what it consumed (see the layout),
// 0 for a second feature that does not belong to f, -3000 for bytes past `length`.
int32_t DecompressTFeatureEx(const uint8_t* features, int32_t length, TFeature* f, bool merge);

// ---- Conversions and helpers ---------------------------------------------------------------------

void FeatureToVFFeatures(VFFeatures* target, const TFeature* source);
void VFFeaturesToFeature(TFeature* target, const VFFeatures* source);
void AssignM(TMinutia* target, const VFMinutia* source);
bool ExtractTrainingData(TFeature* f, TFeature* fex, uint8_t* ref);
void SortTMinutiae(TMinutiae* M, uint8_t* newIdx);
int32_t DeleteTMinutiae(TMinutiae* m, int32_t idx);
void CheckScar(const VFMinutiae* pMinutiae, uint8_t* scar_flag);
bool ThreeMinutiaeOneLine(const VFMinutia* m1, const VFMinutia* m2, const VFMinutia* m3, int32_t threshold);
int32_t FPCountByDir(const uint8_t* feat, int32_t length, const TMatchDetail* md);
uint8_t GetRealRotation(const uint8_t* enroll, int32_t length, const TMatchDetail* md);
int32_t DirType(uint8_t dir);
uint8_t GetT(uint8_t T0, const TSingularPoints* SP);
uint8_t GetSPT(const TSingularPoints* SP);
VFContext* GetVFContext();

bool ptInRect(const TRect* r, const TPoint* p);
int32_t RectWidth(const TRect* r);
int32_t RectHeight(const TRect* r);
int32_t RectArea(const TRect* r);
void FPMatchOffsetRect(TRect* r, int32_t dx, int32_t dy);
void ExtendBound(TRect* r, int32_t x, int32_t y);
bool IntersetRect(const TRect* a, const TRect* b, TRect* ret);
void Swap(int16_t* a, int16_t* b);
void SwapB(uint8_t* a, uint8_t* b);
void SwapM(TMinutia* a, TMinutia* b);

// ---- Minutia-table matcher -------------------------------------------------------------------------

struct TSkeletonMatchParameter;

bool AcceptableRotation(int32_t d);
// Whether probe minutia p may pair with enrolled minutia e: the same known type (when
// types are filtered), measures close enough (when they are filtered), curvatures within
// FCDiff and an acceptable turn.
inline bool MinutiaPairAllowed(const TMinutia& p, const TMinutia& e)
{
    if (FTypeFilter && (p.T == 0 || p.T != e.T))
        return false;
    if (FMGFilter && std::abs(int32_t(p.G) - e.G) > FMGDiff)
        return false;
    return std::abs(int32_t(p.C) - e.C) <= FCDiff && AcceptableRotation(AbsDirDiff(p.D, e.D));
}
bool PreTest();
// True when the best base scores at least FSTHESHOLD; the score is written (when score
// is not null) once a base reaches FSTHESHOLD.
bool FPVerify(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
              int32_t* score, TMatchDetail* md);
// The enrolled feature is used as scratch while scoring and comes back unchanged.
bool FPVerifyByFeature(TFeature* enroll, const uint8_t* verify, int32_t verifyLength, int32_t* score,
                       TMatchDetail* md);
bool FPVerifyEx(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                int32_t* score, TMatchDetail* md);
bool FPVerifyBO(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                int32_t* score, TMatchDetail* md, TSkeletonMatchParameter* param);
// Scores a turned probe against the enrolled feature; marks enrolled minutiae while
// it runs and clears the marks before it returns.
int32_t CalcScore(TFeature* r, const TFeature* v, TMatchDetail* md, int32_t normaliser);
int32_t CalcScoreVBO(const TFeature* r, const TFeature* v, TMatchDetail* md, int32_t normaliser, int32_t base,
                     int32_t maxX, int32_t gridWidth, int32_t gridHeight);
void create_rotate_table(const TFeature* v, int32_t k, int32_t dir, TFeature* out, bool restore, bool withBO,
                         int32_t tx, int32_t ty);

// A probe scope: while one is open, the minutia-table verify keeps what it derives from
// the probe alone (its decoding and its turned copies), and the line matcher its sample
// (VFSampleScopeBegin), for the next call with the same probe bytes, so an identify or
// the element passes of one comparison derive it once.
// Scopes nest; the kept work is released when the outermost one closes. Single-threaded,
// like the switches.
void FPProbeScopeBegin();
void FPProbeScopeEnd();
// Opens a probe scope for its own lifetime.
struct FPProbeScope {
    FPProbeScope() { FPProbeScopeBegin(); }
    ~FPProbeScope() { FPProbeScopeEnd(); }
    FPProbeScope(const FPProbeScope&) = delete;
    FPProbeScope& operator=(const FPProbeScope&) = delete;
};
void ShiftXY(TFeature* f, int32_t dx, int32_t dy, bool withBO);
void TransferBO(TBlockedOrients* out, const TBlockedOrients* in, int32_t bx, int32_t by, int32_t rotation,
                int32_t dx, int32_t dy);
int32_t CompareBO(const TFeature* a, const TFeature* b);
// Pseudo-minutiae of the template's block field; the largest x, or -1 when the
// template does not decode.
int32_t FeatToBOMinutiae(const uint8_t* feat, int32_t length, TFeature* out, TBlockedOrients* bo);
void RotateBOFeature(const TFeature* v, int32_t k, int32_t dir, TFeature* out, const TBlockedOrients* vbo,
                     int32_t tx, int32_t ty);
void RestoreID(TMatchDetail* md, const TFeature* turned);
int32_t CountUnmatch(const TFeature* a, const TFeature* b, const TRect* area);

#endif
