/*
 * Carries out enrolment, extraction, matching and learning through a replaceable table of
 * algorithm functions. An image is resampled if its format needs it, then either fed to the merge
 * enroll or extracted into a probe. The probe is scored by verify: tvdr_verify leaves the decision
 * to JudgeScore, while ozw_verify compares with the shared threshold itself and may then teach the
 * template. Both decisions change process-wide state, so calls must not overlap.
 */
#include "fp_base.h"

#include <cstring>

#include "FPEnroll.h"
#include "FPMatchLib.h"
#include "OzWT.h"
#include "kest_core.h"
#include "mem.h"

int32_t g_MinMinutiaeCount = 16;
int32_t g_MinEnrollCount = 0;
int32_t g_EnrollProgressThreshold = 54000;
uint8_t g_RedundantInputThreshold = 25;

namespace {
const KestAlgorithm* g_algorithm = nullptr;
}

// Keeps only the pointer, so the table must outlive its use.
void KestSetAlgorithm(const KestAlgorithm* a) { g_algorithm = a; }
const KestAlgorithm* KestGetAlgorithm() { return g_algorithm ? g_algorithm : KestRealAlgorithm(); }

int ozw_connect(DrovanContext* ptx) {
    const KestAlgorithm* a = KestGetAlgorithm();
    if (!a->connect) return -3;
    return a->connect(ptx) == 0 ? 0 : -3;
}

TEnrollContext* tvdr_enroll_initial(int enroll_max, int enroll_min, int redundant_continous_bound,
                                    DrovanContext* drovan) {
    g_max_enroll_count = enroll_max;
    g_MinEnrollCount = enroll_min;
    TEnrollContext* ctx = FPInitEnrollContext(enroll_max, &KestGetAlgorithm()->enroll);
    if (!ctx) return nullptr;
    ctx->m_ExtractThreshold = 110;
    ctx->m_DuplicateThreshold = 1000;
    ctx->m_SelectCountThreshold = 0;
    ctx->m_RedundantCheckStart = 4;
    ctx->m_MaxCandidateCount = ctx->m_MaxEnrollCount;   // the caller's count, capped at 64
    ctx->m_MinEnrollCount = enroll_min;
    ctx->m_MinMinutiaeCount = g_MinMinutiaeCount;
    ctx->m_EnrollProgressThreshold = g_EnrollProgressThreshold;
    ctx->m_ExtractSkeleton = 1;
    ctx->m_RedundantInputThreshold = g_RedundantInputThreshold;
    ctx->drovan = drovan;
    ctx->m_RedundantContinousBound = redundant_continous_bound;
    return ctx;
}

// Returns the merge enroll's code, or -5 when resampling or the buffer allocation fails. For dpi
// 363 the image grows in place, for example from 144 x 64 = 9216 to 176 x 78 = 13728 bytes.
int32_t get_enroll_operation(link_feature* enroll_feature, uint8_t* image, TEnrollContext* ctx) {
    DrovanContext* d = ctx->drovan;
    if (d->dpi == 363 && !KestGetAlgorithm()->resample(image, d->raw_width, d->raw_height, d->width, d->height)) return -5;
    const int32_t code = FPMergeEnroll_Lite(image, d->width, d->height, ctx);
    // Code 2 means the context holds a merged template to copy out. The buffer stays with
    // enroll_feature and is reused if already present.
    if (code == 2) {
        if (!enroll_feature->feature)
            enroll_feature->feature = static_cast<uint8_t*>(VFCAlloc(KEST_ENROLL_BUFFER, 1));
        if (!enroll_feature->feature) return -5;
        std::memcpy(enroll_feature->feature, ctx->MergeTemplate, static_cast<size_t>(ctx->m_EnrollTemplateSize));
        enroll_feature->feature_size = ctx->m_EnrollTemplateSize;
    }
    return code;
}

int ozw_enroll(link_feature* enroll_feature, uint8_t* image, int32_t* enroll_cnt, TEnrollContext* ctx) {
    const int32_t code = get_enroll_operation(enroll_feature, image, ctx);
    // An enrolment press ends a run of matches, so the next match takes the smaller threshold
    // step.
    g_second_match = false;
    *enroll_cnt = ctx->m_TryCount;
    return code;
}

int ozw_enroll_free(TEnrollContext* ctx) {
    if (ctx) FPFreeEnrollContext(ctx);
    return 0;
}

// The buffer in *feature stays allocated on -5 and -109 too, so the caller must free it after a
// failure as well; -2 leaves it null.
int32_t get_template_operation(uint8_t** feature, int32_t* size, int32_t* quality, uint8_t* image,
                               DrovanContext* drovan) {
    *feature = static_cast<uint8_t*>(VFCAlloc(KEST_TEMPLATE_BUFFER, 1));
    if (!*feature) return -2;
    if (drovan->dpi == 363 &&
        !KestGetAlgorithm()->resample(image, drovan->raw_width, drovan->raw_height, drovan->width, drovan->height))
        return -5;
    *size = 0;
    *quality = KestGetAlgorithm()->extract(drovan->width, drovan->height, image, *feature, KEST_TEMPLATE_BUFFER, size);
    // Extraction itself failing (it only does for missing arguments) must not read as a
    // written template.
    if (*quality < 0 || *size <= 0) return -5;
    // The template is already written here; with the default limit, quality 110 passes and 109
    // does not.
    if (*quality < drovan->extract_th) return -109;
    return 0;
}

int32_t verify(const uint8_t* feature1, int32_t length1, const uint8_t* feature2, int32_t length2, int32_t* score,
               TEnrollMatch* md) {
    if (!feature1 || !feature2 || !score) return -5;
    *score = KestGetAlgorithm()->enroll.match(feature1, length1, feature2, length2, md);
    return *score > 0 ? 0 : 1;
}

int tvdr_verify(DrovanContext* drovan, link_feature* enroll_feature, uint8_t* verify_feature, int32_t verify_len) {
    // Cleared first, so a failed comparison or a miss leaves 0 rather than the previous score.
    g_score = 0;
    if (!enroll_feature || !enroll_feature->feature || !verify_feature) return -5;
    // Only the score decides here: no match record is asked for.
    int32_t score = 0;
    const int32_t r = verify(enroll_feature->feature, enroll_feature->feature_size, verify_feature, verify_len, &score,
                             nullptr);
    // A score of 0 returns here, before JudgeScore, and so leaves the threshold alone.
    if (r != 0) return r;
    const bool match = JudgeScore(score, drovan);
    if (match) g_score = score;
    return match ? 0 : 1;
}

int32_t do_learning(DrovanContext* drovan, uint8_t* enroll, int32_t* size, int32_t capacity, uint8_t* feature,
                    int32_t feature_len, TMatchDetail* md) {
    int32_t asize = 0;
    FPGetArrayFeature(enroll, *size, &asize);
    if (asize >= drovan->learing_array_max) {
        const int32_t idx = FPChooseEliminateIdx(enroll, *size, 0);
        if (idx == -101) return -14;
        if (idx < 0) return -13;
        if (!FPRemoveFeature(enroll, size, idx)) return -12;
        --asize;
        // Later elements move down by one: if element 2 is dropped, a match at 5 is now at 4.
        if (idx < md->MatchIndex) --md->MatchIndex;
    }
    // Still full if the array held more than the limit: with 27 elements and a limit of 25, one is
    // dropped, none is added and the result is 0.
    if (asize >= drovan->learing_array_max) return 0;
    return FPAddFeatureEx(enroll, size, capacity, feature, feature_len, md) ? 0 : -12;
}

int ozw_verify(DrovanContext* drovan, link_feature* enroll_feature, int32_t* FN, uint8_t* image,
               int32_t* NeedLearning) {
    if (!FN || *FN <= 0 || !enroll_feature || !enroll_feature->feature || !image) return -5;
    uint8_t* probe = nullptr;
    int32_t size = 0, quality = 0;
    if (get_template_operation(&probe, &size, &quality, image, drovan) != 0) {
        VFFree(probe);
        return -109;
    }
    // The comparisons would all be the same one (one enrolled template), so it runs once.
    TMatchDetail md{};
    md.MatchIndex = -1;
    TEnrollMatch m{};
    m.MatchIndex = -1;
    m.detail = &md;
    int32_t max_score = 0, match_idx = 0, score = 0;
    if (verify(enroll_feature->feature, enroll_feature->feature_size, probe, size, &score, &m) == 0 && score > 0) {
        max_score = score;
        match_idx = 1;
    }
    g_score = max_score;
    // Judged before dyth moves the threshold. Unlike tvdr_verify, this ignores an open image
    // bracket and also feeds a score of 0 to dyth: against 60 with a floor of 46, -60 / 8 = -7
    // gives 67.
    const int result = max_score < g_matching_threshold ? 1 : 0;
    g_matching_threshold = dyth(g_matching_threshold, max_score, &g_second_match, drovan);
    if (result == 0) {
        uint8_t* t = enroll_feature->feature;
        int32_t len = enroll_feature->feature_size;
        const int32_t array_size = FPCountByDir(t, len, &md);
        // CanLearning sees the threshold dyth has just set: a score of 80 that lowers it from 48
        // to a floor of 46 already counts as being at the floor.
        const bool learning_fg = (array_size <= 11 && max_score > 54 && g_second_match) ||
                                 CanLearning(max_score, g_matching_threshold, drovan);
        // Done on every match, learned from or not, and before the total is taken for the
        // comparison with enroll_learn.
        FPIncreaseRef(t, len, &md);
        FPRecordDir(t, len, probe, size, &md);
        const int32_t ref_count = FPCountTotalRef(t, len);
        if (NeedLearning) *NeedLearning = 1;
        if (ref_count >= 0 && ref_count < drovan->enroll_learn && learning_fg) {
            int32_t learned = len;
            if (do_learning(drovan, t, &learned, len + KEST_LEARNING_ROOM, probe, size, &md) == 0 && learned > 0)
                enroll_feature->feature_size = learned;
        }
    }
    VFFree(probe);
    *FN = match_idx;
    return result;
}
