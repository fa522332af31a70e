// Smart verify: the staged score of an enrolled template against a probe.
#include "FPSmartVerify.h"

#include <cstring>

#include "FPMergeEnroll.h"
#include "RoroImageAlgorithm.h"
#include "VFContext.h"
#include "VFFtCoD.h"
#include "VFFtMat.h"
#include "VFinger.h"
#include "mem.h"

namespace {

inline int32_t mod240(int32_t v) { return ((v % 240) + 240) % 240; }

// Phases of the element passes.
constexpr int32_t kPhaseLine = -1;
constexpr int32_t kPhaseSkeleton = 0;
constexpr int32_t kPhaseBonus = 1;

// Marks an overlap pixel of the probe skeleton.
constexpr uint8_t kOverlapMark = 200;

// The working state of one call.
struct SmartState {
    const uint8_t* enroll = nullptr;
    int32_t enrollLength = 0;
    const uint8_t* probe = nullptr;
    int32_t probeLength = 0;
    TMatchDetail* md = nullptr;     // the caller's record (may be null)
    bool detail = true;             // someone reads what only fills the record
    bool attack = false;
    bool all = true;

    VFContext* ctx = nullptr;       // private copy, threshold 1
    VFMatchData* lineData = nullptr;    // the line matcher's working set, kept for every match
    VFMatchDetailsEx* vmd = nullptr;
    int32_t threshold = 1;
    int32_t genMaxRotation = 10;
    int32_t minLineLength = 6;
    int32_t symmetrical = vfsmNever;

    int32_t max = 0;
    bool needMd = true;

    TSkeletonMatchParameter param{};

    // Array stage.
    int32_t count = 0;
    const uint8_t* first = nullptr;     // first element
    int32_t firstLeft = 0;              // bytes from `first` to the template's end
    int32_t* lineScore = nullptr;
    // Per element, the matched probe minutiae of its line match (phase -1), as
    // takeMatchedMinutiae takes them: the count, then FP_MAX_MINUTIA_COUNT slots.
    int16_t* lineMatched = nullptr;
    int16_t* skScore = nullptr;
    TMatchDetail** stored = nullptr;    // per-element alignment of the quick search
    // The elements as a walk of the array finds them, with their maps: walked once per
    // comparison as far as a pass first needs them, read by every later pass.
    struct Placed {
        const uint8_t* p;
        int32_t n;
        const TFPMap* map;
    };
    Placed elements[256];               // the array's count is one byte
    int32_t placed = 0;
    const uint8_t* walkAt = nullptr;    // the next element to walk
    int32_t walkLeft = 0;
    bool walkEnded = false;             // an element did not walk, or all are walked
    int32_t best = -1;
    const uint8_t* bestElement = nullptr;
    int32_t bestLength = 0;
    TMatchDetail bestMd{};
    int32_t phase0Result = 0;
    int16_t matched[FP_MAX_MINUTIA_COUNT] = {};
    int32_t matchedCount = 0;
    int32_t highest = NEURAL_NO_BEST;
    bool raised = false;
    VFFeatures* probeFeatures = nullptr;    // decoded probe, moved into the common frame
    uint8_t scar[VF_MAX_MINUTIA_COUNT] = {};
    TFPMap probeMap{};
};

bool lineMatch(SmartState& s, const uint8_t* e, int32_t n)
{
    std::memset(s.vmd, 0, sizeof(*s.vmd));
    s.vmd->Size = VF_MATCH_DETAILS_EX_SIZE;
    const int32_t r = VFVerifyIn(s.lineData, e, n, s.probe, s.probeLength, s.vmd, s.ctx);
    if (r < 0) {
        s.vmd->Similarity = 0;
        return false;
    }
    return true;
}

void takeMatchedMinutiae(SmartState& s)
{
    const int32_t n = s.vmd->MM.Count;
    s.matchedCount = n < 0 ? 0 : (n > FP_MAX_MINUTIA_COUNT ? FP_MAX_MINUTIA_COUNT : n);
    for (int32_t i = 0; i < s.matchedCount; ++i)
        s.matched[i] = s.vmd->MM.Sample[i];
}

int16_t* lineMatchedOf(SmartState& s, int32_t i)
{
    return s.lineMatched + size_t(i) * (FP_MAX_MINUTIA_COUNT + 1);
}

// Keeps what takeMatchedMinutiae would take from element i's line match.
void keepLineMatched(SmartState& s, int32_t i)
{
    const int32_t n = s.vmd->MM.Count;
    const int32_t count = n < 0 ? 0 : (n > FP_MAX_MINUTIA_COUNT ? FP_MAX_MINUTIA_COUNT : n);
    int16_t* kept = lineMatchedOf(s, i);
    kept[0] = int16_t(count);
    for (int32_t k = 0; k < count; ++k)
        kept[k + 1] = s.vmd->MM.Sample[k];
}

// takeMatchedMinutiae after element i's line match, without matching again: the match
// starts from the zero state with the same context, so it gives what phase -1 kept.
void takeLineMatched(SmartState& s, int32_t i)
{
    const int16_t* kept = lineMatchedOf(s, i);
    s.matchedCount = kept[0];
    std::memcpy(s.matched, kept + 1, size_t(s.matchedCount) * sizeof(int16_t));
}

// Element i of the array with its length; elements were checked by the walk of the
// whole template.
struct Element {
    const uint8_t* p;
    int32_t n;
};

bool nextElement(const uint8_t*& p, int32_t& left, Element& out)
{
    const int32_t n = FPFeatureSize(p, left, nullptr, nullptr, nullptr);
    if (n <= 0)
        return false;
    out = {p, n};
    p += n;
    left -= n;
    return true;
}

const TFPMap* mapOf(const Element& e) { return FPGetMapInfo(e.p, e.n); }

// Element i of the array, walked on first use; null past the elements (the walk of the
// array stops at the first element that does not walk).
const SmartState::Placed* placedAt(SmartState& s, int32_t i)
{
    while (s.placed <= i) {
        Element e{};
        if (s.walkEnded || s.placed >= s.count || s.placed >= 256 || !nextElement(s.walkAt, s.walkLeft, e)) {
            s.walkEnded = true;
            return nullptr;
        }
        s.elements[s.placed++] = {e.p, e.n, mapOf(e)};
    }
    return &s.elements[i];
}

// One pass over the elements. Returns true when the pass was left early (as phase 0).
bool elementPass(SmartState& s, int32_t phase)
{
    int32_t b = 0;      // base rotation: map A of element 0
    if (const SmartState::Placed* e0 = s.count > 0 ? placedAt(s, 0) : nullptr)
        if (e0->map)
            b = e0->map->A;
    const TFPMap* bestMap = s.bestElement ? FPGetMapInfo(s.bestElement, s.bestLength) : nullptr;
    for (int32_t i = 0; i < s.count; ++i) {
        const SmartState::Placed* placed = placedAt(s, i);
        if (!placed)
            break;
        const Element e{placed->p, placed->n};
        const TFPMap* map = placed->map;
        if (!map || i == s.best || (!s.all && map->D == FP_MAP_NOT_PLACED))
            continue;

        if (phase == kPhaseBonus) {
            s.param.etest = const_cast<TFPMap*>(map);
            s.vmd->Similarity = 0;
            s.param.align_rotation = s.bestMd.Rotation;
            s.param.max_rotation = s.genMaxRotation;
            s.param.vm = nullptr;
            if (bestMap && bestMap->D != FP_MAP_NOT_PLACED && map->D != FP_MAP_NOT_PLACED) {
                s.param.vm = s.probeFeatures ? &s.probeFeatures->M : nullptr;
                s.param.align_rotation = mod240(s.bestMd.Rotation - bestMap->D + map->D);
                s.param.max_rotation = s.genMaxRotation / 2;
            }
            s.param.md = s.stored[i];
        } else {
            if (phase == kPhaseLine) {
                const bool ok = lineMatch(s, e.p, e.n);
                keepLineMatched(s, i);
                if (s.attack && ok && s.vmd->MM.Count > 0) {
                    int32_t scarred = -1;
                    for (int32_t k = 0; k < s.vmd->MM.Count && k < VF_MAX_MINUTIA_COUNT; ++k) {
                        const int32_t v = s.vmd->MM.Sample[k];
                        if (v >= 0 && v < VF_MAX_MINUTIA_COUNT && s.scar[v])
                            ++scarred;
                    }
                    const int32_t n = s.vmd->MM.Count;
                    s.vmd->Similarity = (n - scarred / 2) * s.vmd->Similarity / n;
                }
                if (s.vmd->Similarity >= g_ConfidentScore && !s.attack) {
                    // Early accept: the line score alone is confident.
                    s.max = s.vmd->Similarity;
                    s.bestMd = TMatchDetail{};
                    // Past a confident score the alignment only goes into the record.
                    if (s.detail)
                        FPVerify(e.p, e.n, s.probe, s.probeLength, nullptr, &s.bestMd);
                    s.best = i;
                    s.bestElement = e.p;
                    s.bestLength = e.n;
                    takeMatchedMinutiae(s);
                    // It raised the running maximum like any other best element.
                    s.raised = true;
                    return true;
                }
                s.lineScore[i] = s.vmd->Similarity;
            } else {
                s.vmd->Similarity = s.lineScore[i];
            }
            s.param.align_rotation =
                (s.md && map->D != FP_MAP_NOT_PLACED) ? mod240(int32_t(map->D) - b) : 255;
            s.param.md = nullptr;
        }

        TMatchDetail tmp{};
        tmp.MatchIndex = -1;
        // Without a probe skeleton no skeleton comparison has a result.
        int32_t sk = s.param.vimg_2d ? NeuralMatch(e.p, e.n, s.probe, s.probeLength, &tmp, &s.param, phase)
                                     : NEURAL_NO_RESULT;
        if (phase == kPhaseBonus) {
            // The stored alignment is the element's; the parameter only borrowed it.
            s.param.md = nullptr;
        } else if (s.param.md) {
            VFFree(s.stored[i]);
            s.stored[i] = s.param.md;
            s.param.md = nullptr;
        }
        if (sk == NEURAL_NO_RESULT)
            continue;
        if (phase == kPhaseBonus) {
            if (sk > s.skScore[i])
                sk = s.skScore[i];
        } else if (sk >= NEURAL_NO_BEST && sk > s.skScore[i]) {
            s.skScore[i] = int16_t(sk > INT16_MAX ? INT16_MAX : sk);
        }
        if (sk > s.highest)
            s.highest = sk;
        s.vmd->Similarity += sk / 8;

        if (s.vmd->Similarity > s.max) {
            if (phase != kPhaseBonus) {
                s.best = i;
                s.bestElement = e.p;
                s.bestLength = e.n;
                if (s.vmd->Similarity > 0 && s.vmd->Similarity > sk && !tmp.QuickMatch) {
                    // Refine the alignment around the minutia-table match. A refinement
                    // that finds nothing keeps the first search's result.
                    TMatchDetail quick = tmp;
                    s.param.md = nullptr;
                    const int32_t q = NeuralMatchQuick(e.p, e.n, s.probe, s.probeLength, &quick, 2, &s.param,
                                                       kPhaseSkeleton);
                    if (s.param.md) {
                        VFFree(s.stored[i]);
                        s.stored[i] = s.param.md;
                        s.param.md = nullptr;
                    }
                    if (q != NEURAL_NO_RESULT) {
                        s.vmd->Similarity += q / 8 - sk / 8;
                        sk = q;
                        tmp = quick;
                        if (sk >= NEURAL_NO_BEST)
                            s.skScore[i] = int16_t(sk > INT16_MAX ? INT16_MAX : sk);
                    }
                }
                s.bestMd = tmp;
                if (phase == kPhaseLine) {
                    takeMatchedMinutiae(s);
                } else if (s.lineScore[i] > 0) {
                    takeLineMatched(s, i);
                } else {
                    s.matchedCount = 0;
                }
            }
            s.max = s.vmd->Similarity;
            s.raised = true;
        }
        if (s.max >= g_ConfidentScore)
            return true;
    }
    return false;
}

// Marks the probe skeleton pixels that the best element's footprint covers; the count.
int32_t markOverlap(SmartState& s)
{
    if (!s.param.vimg_2d || !s.bestElement)
        return 0;
    TMatchDetail a = s.bestMd;
    int32_t fw = 0, fh = 0;
    uint8_t** fp = GenSkeletonImage(s.bestElement, s.bestLength, &fw, &fh, &a, true, nullptr);
    if (!fp)
        return 0;
    const int32_t ox = s.bestMd.RData.ox, oy = s.bestMd.VData.oy;
    int32_t count = 0;
    for (int32_t y = oy > 0 ? oy : 0; y < s.param.vh; ++y) {
        const int32_t fy = y - oy;
        if (fy >= fh - 1)
            break;
        for (int32_t x = ox > 0 ? ox : 0; x < s.param.vw; ++x) {
            const int32_t fx = x - ox;
            if (fx >= fw - 1)
                break;
            if (fp[fy][fx] <= 63) {
                s.param.vimg_2d[y][x] = kOverlapMark;
                ++count;
            }
        }
    }
    FreeSkeletonImage(fp);
    SkeletonProbeChanged(s.param.renders);
    return count;
}

// Returns true when the phases stop here.
bool phaseEnd0(SmartState& s)
{
    if (s.best < 0)
        return true;
    const TFPMap* bestMap = FPGetMapInfo(s.bestElement, s.bestLength);
    if (bestMap && bestMap->D != FP_MAP_NOT_PLACED) {
        CenterLocation(&s.bestMd, bestMap, &s.probeMap, s.param.vw, s.param.vh);
        if (s.probeFeatures)
            MappingMinutiae(&s.probeFeatures->M, &s.probeMap, s.param.vw, s.param.vh);
    }
    if (s.md) {
        *s.md = s.bestMd;
        s.md->MatchIndex = s.best;
        s.needMd = false;
    }
    if (s.max <= s.threshold / 2 || s.max >= g_ConfidentScore)
        return true;

    const int32_t overlap = markOverlap(s);
    if (s.matchedCount > 0 && overlap > s.minLineLength * s.minLineLength && s.symmetrical == vfsmNever) {
        VFFeatures* v = static_cast<VFFeatures*>(VFAlloc(sizeof(VFFeatures)));
        if (v && VFDecompressFeatures(s.probe, s.probeLength, v) > 0) {
            int32_t inside = 0;
            for (int32_t k = 0; k < s.matchedCount; ++k) {
                const int32_t idx = s.matched[k];
                if (idx < 0 || idx >= v->M.Count)
                    continue;
                const int32_t x = v->M.Items[idx].X / 2, y = v->M.Items[idx].Y / 2;
                if (x >= 0 && x < s.param.vw && y >= 0 && y < s.param.vh && s.param.vimg_2d[y][x] == kOverlapMark)
                    ++inside;
            }
            s.max = FPOverlapPenalty(s.max, s.skScore[s.best], s.matchedCount, inside);
        }
        VFFree(v);
    }
    s.phase0Result = s.max;
    s.max = NEURAL_NO_BEST;
    return false;
}

void arrayStage(SmartState& s, const uint8_t* arrayStart, int32_t count)
{
    s.count = count;
    s.first = arrayStart;
    s.firstLeft = s.enrollLength - int32_t(arrayStart - s.enroll);
    const size_t n = size_t(count > 0 ? count : 1);
    s.lineScore = static_cast<int32_t*>(VFCAlloc(n, sizeof(int32_t)));
    s.lineMatched = static_cast<int16_t*>(VFCAlloc(n * (FP_MAX_MINUTIA_COUNT + 1), sizeof(int16_t)));
    s.skScore = static_cast<int16_t*>(VFCAlloc(n, sizeof(int16_t)));
    s.stored = static_cast<TMatchDetail**>(VFCAlloc(n, sizeof(TMatchDetail*)));
    s.probeFeatures = static_cast<VFFeatures*>(VFCAlloc(1, sizeof(VFFeatures)));
    if (!s.lineScore || !s.lineMatched || !s.skScore || !s.stored || !s.probeFeatures)
        return;
    if (VFDecompressFeatures(s.probe, s.probeLength, s.probeFeatures) <= 0) {
        VFFree(s.probeFeatures);
        s.probeFeatures = nullptr;
    }
    if (const TFPMap* pm = FPGetMapInfo(s.probe, s.probeLength))
        s.probeMap = *pm;
    if (s.attack && s.probeFeatures)
        CheckScar(&s.probeFeatures->M, s.scar);
    s.walkAt = s.first;
    s.walkLeft = s.firstLeft;

    for (int32_t phase = kPhaseLine; phase <= kPhaseBonus; ++phase) {
        const bool early = elementPass(s, phase);
        if (early || phase == kPhaseSkeleton) {
            if (phaseEnd0(s))
                break;
        } else if (phase == kPhaseBonus) {
            s.max = s.max == NEURAL_NO_BEST ? s.phase0Result : s.max + s.phase0Result;
        }
    }
    if (!s.raised && s.highest < 0)
        s.max += s.highest / 8;
}

void releaseArrayStage(SmartState& s)
{
    if (s.stored)
        for (int32_t i = 0; i < s.count; ++i)
            VFFree(s.stored[i]);
    VFFree(s.stored);
    VFFree(s.lineScore);
    VFFree(s.lineMatched);
    VFFree(s.skScore);
    VFFree(s.probeFeatures);
    s.stored = nullptr;
    s.lineScore = nullptr;
    s.lineMatched = nullptr;
    s.skScore = nullptr;
    s.probeFeatures = nullptr;
}

void skeletonStage(SmartState& s)
{
    int32_t ext = 0;
    const int32_t total = FPFeatureSize(s.enroll, s.enrollLength, nullptr, nullptr, &ext);
    if (total <= 0 || ext <= 0)
        return;
    const uint8_t flags = s.enroll[total - ext];

    int32_t w = 0, h = 0;
    s.param.vimg_2d = GenSkeletonImage(s.probe, s.probeLength, &w, &h, nullptr, false, &s.param.vbad_count);
    if (s.param.vimg_2d) {
        s.param.vw = w;
        s.param.vh = h;
        if (s.attack)
            Dilation(s.param.vimg_2d, w, h, 1);
        else
            Dilation2(s.param.vimg_2d, w, h, 1);
    } else {
        std::memset(&s.param, 0, sizeof(s.param));
    }
    s.param.max_rotation = s.genMaxRotation;
    s.param.attack_flag = s.attack;
    // Every element is turned about the same few minutiae in each phase: keep the renders
    // for this comparison (the enrolled template stays put until it returns).
    if (s.param.vimg_2d)
        s.param.renders = NewSkeletonRenderCache();

    if (!(flags & VFFEATEX_HAS_MULTIPLE_FEATURE)) {
        s.param.align_rotation = 255;
        s.param.md = nullptr;
        const int32_t sk = s.param.vimg_2d ? NeuralMatch(s.enroll, s.enrollLength, s.probe, s.probeLength, s.md,
                                                         &s.param, kPhaseSkeleton)
                                           : NEURAL_NO_RESULT;
        if (sk > 0)
            s.needMd = false;
        s.max += sk / 8;
    } else {
        int32_t count = 0;
        const uint8_t* a = FPGetArrayFeature(const_cast<uint8_t*>(s.enroll), s.enrollLength, &count);
        if (a) {
            arrayStage(s, a, count);
            releaseArrayStage(s);
        }
    }
    ReleaseSkeletonMatchParameter(&s.param);
}

}  // namespace

namespace {

bool smartVerify(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                 int32_t* score, TMatchDetail* md, bool all, bool detail)
{
    // Every element is verified against the same probe.
    FPProbeScope scope;
    SmartState s;
    s.detail = detail;
    s.enroll = enroll;
    s.enrollLength = enrollLength;
    s.probe = probe;
    s.probeLength = probeLength;
    s.md = md;
    s.attack = md && md->attack_flag;
    s.all = all;
    if (md)
        md->MatchIndex = -1;

    const VFContext* current = GetVFContext();
    s.ctx = VFCreateContext();
    if (!s.ctx)
        return false;
    if (current)
        *s.ctx = *current;
    s.ctx->MatchData = nullptr;     // the copy never owns the shared working set
    s.ctx->IdentifyStarted = 0;

    // The line matcher's working set is the probe scope's, kept for every comparison of
    // an identify (without one each match makes its own).
    s.lineData = VFSampleScopeMatchData();
    s.vmd = static_cast<VFMatchDetailsEx*>(VFCAlloc(1, sizeof(VFMatchDetailsEx)));
    if (s.vmd && enroll && probe && enrollLength > 0 && probeLength > 0) {
        VFSetParameter(vfpMatchingThreshold, 1, s.ctx);
        VFGetParameter(vfpMatchingThreshold, &s.threshold, s.ctx);
        s.genMaxRotation = s.ctx->GenMaximalRotation;
        s.minLineLength = s.ctx->MatchingParams.MinLineLength;
        s.symmetrical = s.ctx->MatchingParams.SymmetricalMatching;

        bool confident = false;
        if (all) {
            if (lineMatch(s, enroll, enrollLength))
                s.max = s.vmd->Similarity;
            confident = s.vmd->Similarity >= g_ConfidentScore;
        }
        if (!confident && (enroll[0] & vfffExtension))
            skeletonStage(s);

        if (s.md && s.needMd && s.detail) {
            s.md->MatchParameter = nullptr;
            FPVerify(enroll, enrollLength, probe, probeLength, nullptr, s.md);
        }
    } else {
        s.max = 0;
    }
    VFFree(s.vmd);
    VFFreeContext(s.ctx);

    const int32_t result = s.max > 0 ? s.max : 0;
    if (score)
        *score = result;
    return result >= s.threshold;
}

}  // namespace

bool FPSmartVerify_(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                    int32_t* score, TMatchDetail* md, bool all)
{
    return smartVerify(enroll, enrollLength, probe, probeLength, score, md, all, true);
}

bool FPSmartVerify(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                   int32_t* score, TMatchDetail* md)
{
    return smartVerify(enroll, enrollLength, probe, probeLength, score, md, true, true);
}

bool FPSmartVerifyScore(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                        int32_t* score)
{
    TMatchDetail unread{};
    return smartVerify(enroll, enrollLength, probe, probeLength, score, &unread, true, false);
}

int32_t FPOverlapPenalty(int32_t max, int32_t skeletonScore, int32_t matched, int32_t inside)
{
    const int32_t outside = matched - inside;
    if (matched <= 0 || outside <= 0)
        return max;
    const int32_t sk = skeletonScore / 8;
    if (inside == 1)
        return sk;
    return max - (max - sk) * outside / matched;
}

bool FPConvertTemplate(uint8_t* enroll, int32_t* length, int32_t capacity, int32_t version)
{
    if (version != 65 || !enroll || !length)
        return false;
    const int32_t len = *length;
    int32_t ext = 0;
    const int32_t total = FPFeatureSize(enroll, len, nullptr, nullptr, &ext);
    if (total <= 0 || !(enroll[0] & vfffExtension) || ext <= 0)
        return false;
    const int32_t base = total - ext;
    if (base <= 0)
        return false;
    const uint8_t flags = enroll[base];
    if (!(flags & VFFEATEX_HAS_MULTIPLE_FEATURE) || (flags & VFFEATEX_HAS_MAP))
        return false;
    int32_t count = 0;
    uint8_t* a = FPGetArrayFeature(enroll, len, &count);
    if (!a)
        return false;
    const int32_t head = int32_t(a - enroll);     // base feature, its sections and the count byte
    const int64_t need = int64_t(total) + int64_t(count) * (int64_t(sizeof(TFPMap)) + 2);
    if (need > capacity)
        return false;
    uint8_t* work = static_cast<uint8_t*>(VFAlloc(size_t(head) + 1024u * size_t(count > 0 ? count : 1) + 1));
    if (!work)
        return false;
    std::memcpy(work, enroll, size_t(head));
    int32_t out = head;
    const uint8_t* p = a;
    int32_t left = total - head;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        int32_t eext = 0;
        const int32_t n = FPFeatureSize(p, left, nullptr, nullptr, &eext);
        // An element that would not fit its share of the work buffer is refused.
        if (n <= 0 || n + 2 + int32_t(sizeof(TFPMap)) > 1024) {
            ok = false;
            break;
        }
        std::memcpy(work + out, p, size_t(n));
        uint8_t* e = work + out;
        if (eext > 0) {
            uint8_t& eflags = e[n - eext];
            // The map sits before an array; elements carry none.
            if (eflags & (VFFEATEX_HAS_MULTIPLE_FEATURE | VFFEATEX_HAS_MAP)) {
                ok = false;
                break;
            }
            eflags |= VFFEATEX_HAS_MAP;
            out += n;
        } else {
            e[0] |= vfffExtension;
            e[n] = VFFEATEX_HAS_MAP;
            out += n + 1;
        }
        const TFPMap unplaced{0, 0, FP_MAP_NOT_PLACED, 0, 0, 0};
        std::memcpy(work + out, &unplaced, sizeof(unplaced));
        out += int32_t(sizeof(unplaced));
        p += n;
        left -= n;
    }
    if (ok && out <= capacity) {
        std::memcpy(enroll, work, size_t(out));
        *length = out;
    } else {
        ok = false;
    }
    VFFree(work);
    return ok;
}
