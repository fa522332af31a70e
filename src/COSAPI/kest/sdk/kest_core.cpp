// The library's own algorithm core and its fixed parameter set.
#include "kest_core.h"

#include <cstring>

#include "FPEnroll.h"
#include "FPExtract.h"
#include "FPMatchLib.h"
#include "FPSmartVerify.h"
#include "RoroImageAlgorithm.h"
#include "VFContext.h"
#include "VFFtExt.h"
#include "VFinger.h"
#include "mem.h"
#include "var.h"

// Writes to two places: SetParameter and the g_ globals take no context and so act library-wide,
// while the VFSetParameter table goes into vf_context. The last call therefore decides the
// library-wide values for every later operation, whichever sensor it was made for. ptx must not be
// null; only its image_type is read.
void set_algorithm_parameter(VFContext* vf_context, const DrovanContext* ptx)
{
    SetParameter(P_ANGEL_TORLERANT, 120);
    SetParameter(P_ENROLL_THRESHOLD, 25);
    SetParameter(P_CURVACTURE_THESHOLD, 7);
    SetParameter(P_CURVACTURE_DIFFERENT, 4);
    SetParameter(P_MGDIFF, 16);
    SetParameter(P_MINUTIAE_COMPARE_RATE, 100);
    SetParameter(P_MAX_X_OFFSET_RATE, 100);
    SetParameter(P_MAX_Y_OFFSET_RATE, 100);
    SetParameter(P_EASY_ENROLL, 2);
    SetParameter(P_EXTRACT_SKELETON, 1);
    SetParameter(P_MATCHING_SPEED_UP, 4);

    // The image type changes just two values: the matching threshold (44 for type 3, otherwise 38)
    // and g_ConfidentScore (90 or 80). Everything else is the same for all sensors.
    const bool large = ptx->image_type == 3;    // the 160 x 160 sensor
    struct {
        int32_t id;
        uint32_t value;
    } const params[] = {
        {vfpMode, 800},
        {19002, 1},     // singular points
        {19004, 1},     // G values
        {10600, 1},     // G image
        {20500, vfsmNever},
        {19005, 0},     // no noise cleaning
        {vfpMatchingThreshold, large ? 44u : 38u},
        {10001, 1},     // extraction returns its quality
        {10002, vfriSkeletonized},
        {vfpExtractionExtras, 0},   // blocked orientations and curvatures
        {vfpMaximalRotation, 120},
        {vfpMaximalRotationNegative, 0},
        {11302, 6},     // EndMinLength
        {11303, 6},     // BranchMinLength
        {20102, 6},     // MinLineLength
        {20600, vfmmNever},
        {vfpGenMaximalRotation, 10},
        {vfpGeneralizationThreshold, 32},
        {20002, 1},     // erase facing (scar) minutiae
        {11406, 5},     // BadMinutiaeEdgeDistance
        {10402, 64},    // NormalizationWindow
        {11201, 20},    // EyesEliminationTraceLength
        {10011, 110},   // MinCoherence
        {10512, 68},    // BadAreaMinCoherence
    };
    for (const auto& p : params)
        VFSetParameter(p.id, p.value, vf_context);

    g_MinMinutiaeCount = 0;
    g_SKRatio = 32;
    g_ConfidentScore = large ? 90 : 80;
    g_EnrollProgressThreshold = 17500;
}

namespace {

// VFInitialize has to come first because the parameters are written into vfDefaultContext, which
// must exist by then. Returns -3 when initialisation fails or leaves no default context, otherwise
// 0.
int32_t Connect(DrovanContext* ptx)
{
    if (VFInitialize() < 0 || !vfDefaultContext)
        return -3;
    set_algorithm_parameter(vfDefaultContext, ptx);
    return 0;
}

bool Resample(uint8_t* img, int32_t w, int32_t h, int32_t nw, int32_t nh)
{
    return ReSample(img, w, h, nw, nh);
}

// Extraction into a buffer of `capacity` bytes: the extraction itself needs room for
// the largest single-image template, so a smaller buffer gets a copy, or nothing (size
// 0) when the template would not fit.
int32_t ExtractInto(int32_t w, int32_t h, uint8_t* img, uint8_t* feat, int32_t capacity, int32_t* size)
{
    *size = 0;
    // A buffer of at least the largest template size is written directly, without a scratch
    // allocation or a copy.
    if (capacity >= FP_MAX_SINGLE_TEMPLATE_SIZE) {
        uint32_t n = 0;
        const int32_t q = FPExtract(w, h, img, feat, &n);
        *size = int32_t(n);
        return q;
    }
    uint8_t* scratch = static_cast<uint8_t*>(VFAlloc(FP_MAX_SINGLE_TEMPLATE_SIZE));
    if (!scratch)
        return vfeNoMemory;
    uint32_t n = 0;
    const int32_t q = FPExtract(w, h, img, scratch, &n);
    // Both sides are compared as signed 64-bit values. In a plain uint32_t comparison a capacity
    // of -1 would turn into 4294967295 and let every template through.
    if (q >= 0 && n > 0 && int64_t(n) <= capacity) {
        std::memcpy(feat, scratch, n);
        *size = int32_t(n);
    }
    VFFree(scratch);
    // q is returned even when the template did not fit, so a caller of the small-buffer path must
    // also look at the size: a non-negative q with size 0 means nothing was copied.
    return q;
}

// No capacity is passed in, so feat must really have FP_ENROLL_PRESS_BUFFER bytes.
int32_t EnrollExtract(int32_t w, int32_t h, uint8_t* img, uint8_t* feat, int32_t* len)
{
    return ExtractInto(w, h, img, feat, FP_ENROLL_PRESS_BUFFER, len);
}

// Returns -1 when FPFeatureSize finds no template, which keeps that case apart from a template
// with 0 minutiae.
int32_t MinutiaCount(const uint8_t* feat, int32_t len)
{
    int32_t m = 0;
    return FPFeatureSize(feat, len, &m, nullptr, nullptr) > 0 ? m : -1;
}

// A probe handed over without its length (kest_match) is a template this library
// extracted, so it fits the extraction buffer and walks to its own end within it.
int32_t ProbeLength(const uint8_t* probe, int32_t len)
{
    // A positive length is passed on unchanged; zero or a negative one asks for the walk. A failed
    // walk gives 0, and Match hands that on as the probe length.
    if (len > 0)
        return len;
    const int32_t n = FPFeatureSize(probe, FP_MAX_SINGLE_TEMPLATE_SIZE, nullptr, nullptr, nullptr);
    return n > 0 ? n : 0;
}

// m is both input and output: m->detail is read here, so the caller must set it to a buffer or to
// null before the call. The score is returned in either case.
int32_t Match(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength, TEnrollMatch* m)
{
    int32_t score = 0;
    if (!m) {
        // Nobody reads the match detail.
        FPSmartVerifyScore(enroll, enrollLength, probe, ProbeLength(probe, probeLength), &score);
        return score;
    }
    // Zeroed first, so a field the verify leaves alone reaches m as 0 and not as stack garbage.
    TMatchDetail md{};
    FPSmartVerify(enroll, enrollLength, probe, ProbeLength(probe, probeLength), &score, &md);
    {
        m->score = score;
        m->Rotation = md.Rotation;
        m->dx = md.dx;
        m->dy = md.dy;
        m->cx = md.cx;
        m->cy = md.cy;
        m->MCount = md.MCount;
        m->MatchIndex = md.MatchIndex;
        if (m->detail)
            *m->detail = md;
    }
    return score;
}

bool Append(uint8_t* feat, int32_t length, int32_t capacity, const uint8_t* new_feat, int32_t new_len,
            int32_t* feat_size)
{
    return FPAppendFeature(feat, length, capacity, new_feat, new_len, feat_size);
}

// As in EnrollExtract, the output size is fixed: out must have FP_ENROLL_PRESS_BUFFER bytes.
bool EasyEnroll(uint8_t** feats, const int32_t* lens, int32_t count, uint8_t* out, int32_t* size)
{
    return FPEasyEnroll(feats, lens, count, out, FP_ENROLL_PRESS_BUFFER, size, nullptr, false);
}

// Changes the template in place by setting its map's D to 0, the value MapDir then reads back. A
// template without map info is left as it is.
void SetBaseMap(uint8_t* feat, int32_t len)
{
    if (TFPMap* map = FPGetMapInfo(feat, len))
        map->D = 0;
}

// Only the geometry of the match is carried over; MCount and MatchIndex stay 0 in md. The matched
// map is const, so a placement can only be written to the candidate's map. If either template
// lacks a map, nothing changes.
void Place(const TEnrollMatch* m, const TFPData_Lite* matched, TFPData_Lite* cand)
{
    TFPMap* cmap = FPGetMapInfo(cand->m_feat, cand->m_feat_size);
    const TFPMap* mmap = FPGetMapInfo(matched->m_feat, matched->m_feat_size);
    if (!cmap || !mmap)
        return;
    TMatchDetail md{};
    md.Rotation = m->Rotation;
    md.dx = m->dx;
    md.dy = m->dy;
    md.cx = m->cx;
    md.cy = m->cy;
    CenterLocation(&md, mmap, cmap, matched->m_width / 2, matched->m_height / 2);
}

// A template without a map gives the same answer as one whose map is not placed yet, so callers
// need one test for both.
int32_t MapDir(const uint8_t* feat, int32_t len)
{
    const TFPMap* map = FPGetMapInfo(feat, len);
    return map ? map->D : FP_MAP_NOT_PLACED;
}

// Overrides the 1 that set_algorithm_parameter writes for this switch. The setting is library-wide
// and lasts until the next call here or the next Connect.
void ExtractSkeleton(int32_t on)
{
    SetParameter(P_EXTRACT_SKELETON, on);
}

// The initialisers are positional, so their order must follow the fields of KestAlgorithm and of
// its nested operation table. Swapping two entries with the same signature would still compile.
const KestAlgorithm kRealCore{
    Connect,
    Resample,
    ExtractInto,
    {EnrollExtract, MinutiaCount, Match, Append, EasyEnroll, SetBaseMap, Place, MapDir, ExtractSkeleton},
};

}  // namespace

// The table is a constant with static lifetime: callers keep the pointer as long as they like and
// never free it.
const KestAlgorithm* KestRealAlgorithm()
{
    return &kRealCore;
}
