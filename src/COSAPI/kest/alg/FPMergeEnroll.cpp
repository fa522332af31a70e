/*
 * Builds one enrolled fingerprint template from a series of presses. Each press is extracted and
 * gated on quality and minutia count, then joins a candidate list. Once two candidates agree well
 * enough, one becomes the base, and candidates that match the growing merge template move to the
 * selected list. When enough presses are kept, or the tries run out, a final merge commits the
 * enrolled template, and later presses are appended directly to it. FPInitEnrollContext must come
 * first, and FPFreeEnrollContext releases the records, slots and template.
 */
#include "FPMergeEnroll.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FPMatchLib.h"
#include "VFContext.h"
#include "VFFtCoD.h"
#include "VFinger.h"
#include "mem.h"

// Read when a context is created, to derive its similarity and duplicate thresholds, and again at
// each redundancy check, so it has to be set before FPInitEnrollContext. A later change reaches
// only the redundancy check.
int32_t g_ConfidentScore = 0;
// Counts near-identical presses in a row. It is one counter for the whole process, not per
// context, and creating any context sets it back to 0.
int32_t g_ContinousRedundantCount = 0;
int32_t g_max_enroll_count = 0;


namespace {

// Kept presses that belong to no record: those appended after the enrolment completed.
// Their buffers are owned by the context through this mark.
constexpr uint8_t kSlotOwnedByContext = 1;

// One mark per press slot, parallel to m_PreTemplate and m_PreLen. A mark of 0 means the slot is
// empty or its buffer belongs to a record, so the slot itself must not free it.
struct SlotMarks {
    uint8_t owner[FP_ENROLL_MAX_IMAGES];
};

// The slot marks live behind the merge template, in the same allocation, so the record
// layout of the context stays as the callers know it.
SlotMarks* Marks(TEnrollContext* ctx) {
    // The address depends on m_MergeCapacity, so neither that value nor the MergeTemplate pointer
    // may change after creation. The struct holds only bytes, so any offset is suitably aligned.
    return reinterpret_cast<SlotMarks*>(ctx->MergeTemplate + ctx->m_MergeCapacity);
}

void Notify(TEnrollContext* ctx, int32_t status, TFPData_Lite* rec) {
    if (ctx->EnrollStatusCallback) ctx->EnrollStatusCallback(ctx->m_Owner, status, rec);
}

// Calls the same callback as Notify, but stays silent unless ProcResultCallback is set as well.
void NotifyBoth(TEnrollContext* ctx, int32_t status, TFPData_Lite* rec) {
    if (ctx->EnrollStatusCallback && ctx->ProcResultCallback) ctx->EnrollStatusCallback(ctx->m_Owner, status, rec);
}

// Folds a rotation onto 0 to 120 so that turns in either direction compare against one limit: 5
// stays 5, and 235 becomes 240 - 235 = 5.
int32_t Fold(int32_t rotation) { return rotation >= 120 ? 240 - rotation : rotation; }

// Takes the slot that refers to `buf` out of the press order; later slots move forward.
void DropSlot(TEnrollContext* ctx, const uint8_t* buf) {
    // Slots are found by pointer identity, and an unknown buffer changes nothing. m_PreIdx is not
    // touched here, so the caller has to lower it.
    SlotMarks* marks = Marks(ctx);
    for (int32_t i = 0; i < FP_ENROLL_MAX_IMAGES; ++i) {
        if (ctx->m_PreTemplate[i] != buf) continue;
        for (int32_t j = i; j + 1 < FP_ENROLL_MAX_IMAGES; ++j) {
            ctx->m_PreTemplate[j] = ctx->m_PreTemplate[j + 1];
            ctx->m_PreLen[j] = ctx->m_PreLen[j + 1];
            marks->owner[j] = marks->owner[j + 1];
        }
        // The shift leaves the last entry duplicated, so it is reset to the empty state; otherwise
        // two slots would refer to one buffer.
        ctx->m_PreTemplate[FP_ENROLL_MAX_IMAGES - 1] = nullptr;
        ctx->m_PreLen[FP_ENROLL_MAX_IMAGES - 1] = -1;
        marks->owner[FP_ENROLL_MAX_IMAGES - 1] = 0;
        return;
    }
}

// Releases a record together with its press slot. The record must already be out of the Candidate
// list, because its pointer is dead afterwards.
void DropRecord(TEnrollContext* ctx, TFPData_Lite* rec) {
    DropSlot(ctx, rec->m_feat);
    FPData_Free(rec);
}

// Length of the merge template as stored: a size of 0 means the bare EMPTY_FEATURE head.
int32_t MergeLength(int32_t size) { return size > 0 ? size : EMPTY_FEATURE_SIZE; }

bool AppendToMerge(TEnrollContext* ctx, const uint8_t* feat, int32_t len) {
    int32_t size = ctx->m_EnrollTemplateSize;
    // The new size goes to a local first and reaches the context only on success, so a refused
    // append leaves m_EnrollTemplateSize unchanged.
    if (!ctx->services->append(ctx->MergeTemplate, MergeLength(ctx->m_EnrollTemplateSize), ctx->m_MergeCapacity, feat,
                               len, &size))
        return false;
    ctx->m_EnrollTemplateSize = size;
    return true;
}

// Builds the enrolled template in a scratch copy and commits it only when every step
// fits, so a failed merge leaves the context as it was.
int32_t FinalMerge(TEnrollContext* ctx) {
    const TEnrollServices* sv = ctx->services;
    uint8_t* feats[2 * FP_ENROLL_MAX_IMAGES];
    int32_t lens[2 * FP_ENROLL_MAX_IMAGES];
    int32_t n = 0;
    // Selected records come first and candidates after them, so the generalized template is
    // computed from every kept record. Both lists together fit the arrays of twice
    // FP_ENROLL_MAX_IMAGES.
    for (int32_t i = 0; i < ctx->m_SelectCount; ++i, ++n) {
        feats[n] = ctx->Select[i]->m_feat;
        lens[n] = ctx->Select[i]->m_feat_size;
    }
    for (int32_t i = 0; i < ctx->m_CandidateCount; ++i, ++n) {
        feats[n] = ctx->Candidate[i]->m_feat;
        lens[n] = ctx->Candidate[i]->m_feat_size;
    }
    uint8_t* super = static_cast<uint8_t*>(VFCAlloc(FP_ENROLL_PRESS_BUFFER, 1));
    uint8_t* work = static_cast<uint8_t*>(VFCAlloc(static_cast<size_t>(ctx->m_MergeCapacity), 1));
    int32_t L = 0;
    // The short-circuit order matters: the merge runs only if both buffers exist, and the reported
    // length is checked before anything is copied from super.
    bool ok = super && work && sv->easy_enroll(feats, lens, n, super, &L) && L > 0 && L <= FP_ENROLL_PRESS_BUFFER;
    int32_t size = ctx->m_EnrollTemplateSize;
    if (ok) {
        std::memcpy(work, ctx->MergeTemplate, static_cast<size_t>(size > 7 ? size : 7));
        // With nothing selected the size is 0 and there is no array part to move, so the result is
        // made of the candidates appended below.
        if (size > 0) {
            // The generalized template replaces the 7-byte head, and the array part moves up
            // behind it. With size 1007 and L 400, the 1000 bytes after the head move to offset
            // 400 and the new size is 1007 + 400 - 7 = 1400.
            const int32_t arrayPart = size - 7;
            if (L + arrayPart > ctx->m_MergeCapacity) {
                ok = false;
            } else {
                // The ranges can overlap, hence memmove. It has to run before super is copied in,
                // which would otherwise overwrite the start of the array part.
                std::memmove(work + L, work + 7, static_cast<size_t>(arrayPart));
                std::memcpy(work, super, static_cast<size_t>(L));
                work[0] |= 0x10;
                size += L - 7;
            }
        }
    }
    // Selected records entered the merge template when they were chosen, so only the remaining
    // candidates still need appending. The first one that does not fit ends the loop and cancels
    // the commit.
    for (int32_t i = 0; ok && i < ctx->m_CandidateCount; ++i) {
        int32_t next = size;
        ok = sv->append(work, MergeLength(size), ctx->m_MergeCapacity, ctx->Candidate[i]->m_feat, ctx->Candidate[i]->m_feat_size,
                        &next);
        size = next;
    }
    if (ok) {
        std::memcpy(ctx->MergeTemplate, work, static_cast<size_t>(size > 7 ? size : 7));
        ctx->m_EnrollTemplateSize = size;
        ctx->m_Already_Enroll = true;
    }
    VFFree(super);
    VFFree(work);
    return ok ? 2 : -3;
}

// Decides whether enough presses are kept to finish. By count, a few selected records suffice once
// the minimum is kept. Otherwise the selected ones alone must reach the minimum, or the kept ones
// the maximum: with limits 12 and 15, either 12 selected or 8 selected plus 7 candidates will do.
bool Ready(const TEnrollContext* ctx) {
    const int32_t kept = ctx->m_CandidateCount + ctx->m_SelectCount;
    if (ctx->m_EnrollPolicy == feEnrollByCount)
        return ctx->m_SelectCount >= ctx->m_SelectCountThreshold && kept >= ctx->m_MinEnrollCount;
    return (ctx->m_SelectCount >= ctx->m_MinEnrollCount || kept >= ctx->m_MaxEnrollCount) &&
           kept >= ctx->m_MinEnrollCount;
}

}  // namespace

// Returns null without services or when an allocation fails. The requested count is clamped to 1
// up to FP_ENROLL_MAX_IMAGES, which keeps the press slots within their arrays. Counters and lists
// not set here rely on VFCAlloc returning zeroed memory.
TEnrollContext* FPInitEnrollContext(int32_t max_enroll_count, const TEnrollServices* services) {
    if (!services) return nullptr;
    TEnrollContext* ctx = static_cast<TEnrollContext*>(VFCAlloc(1, sizeof(TEnrollContext)));
    if (!ctx) return nullptr;
    int32_t n = max_enroll_count < FP_ENROLL_MAX_IMAGES ? max_enroll_count : FP_ENROLL_MAX_IMAGES;
    if (n < 1) n = 1;
    ctx->m_MergeCapacity = n * FP_ENROLL_PRESS_BUFFER;
    ctx->MergeTemplate = static_cast<uint8_t*>(VFCAlloc(static_cast<size_t>(ctx->m_MergeCapacity) + sizeof(SlotMarks), 1));
    if (!ctx->MergeTemplate) {
        VFFree(ctx);
        return nullptr;
    }
    std::memcpy(ctx->MergeTemplate, EMPTY_FEATURE, sizeof(EMPTY_FEATURE));
    for (int32_t i = 0; i < FP_ENROLL_MAX_IMAGES; ++i) ctx->m_PreLen[i] = -1;
    ctx->services = services;
    ctx->VFctx = GetVFContext();
    ctx->m_ExtractThreshold = 110;
    ctx->m_MinMinutiaeCount = 0;
    ctx->m_MaxCandidateCount = 15;
    ctx->m_SelectCountThreshold = 2;
    ctx->m_GeneralizationThreshold = 28;
    ctx->m_MaxEnrollRotation = 10;
    ctx->m_EnrollProgressThreshold = 54000;
    // Allows half as many tries again as there are images, rounded down: 15 images give 22 tries.
    ctx->m_MaxEnrollTry = n * 3 / 2;
    ctx->m_MinEnrollCount = 12;
    ctx->m_MaxEnrollCount = n;
    ctx->m_ExtractSkeleton = 1;
    ctx->m_EnrollPolicy = feEnrollByQuality;
    ctx->m_ImageRatio = 512;
    ctx->m_SimilarityThreshold = g_ConfidentScore;
    // One and a half times the confident score, with the half rounded down: 100 gives 150, and 101
    // gives 151.
    ctx->m_DuplicateThreshold = g_ConfidentScore / 2 + g_ConfidentScore;
    ctx->m_RedundantInputThreshold = 25;
    ctx->m_RedundantCheckStart = 4;
    ctx->m_RedundantContinousBound = 3;
    ctx->m_RedundantIncreaseCounter = true;
    g_ContinousRedundantCount = 0;
    return ctx;
}

void FPFreeEnrollContext(TEnrollContext* ctx) {
    if (!ctx) return;
    // Records free their own feature buffers, and the slots that alias them carry mark 0, so the
    // slot loop below frees only buffers without a record and nothing is freed twice.
    for (int32_t i = 0; i < ctx->m_SelectCount; ++i) FPData_Free(ctx->Select[i]);
    for (int32_t i = 0; i < ctx->m_CandidateCount; ++i) FPData_Free(ctx->Candidate[i]);
    SlotMarks* marks = Marks(ctx);
    for (int32_t i = 0; i < FP_ENROLL_MAX_IMAGES; ++i)
        if (marks->owner[i] == kSlotOwnedByContext) VFFree(ctx->m_PreTemplate[i]);
    // The slot marks share this allocation, so it can go only after the loop above has read them.
    VFFree(ctx->MergeTemplate);
    VFFree(ctx);
}

// On success the record takes over feat, and FPData_Free releases it. On failure feat still
// belongs to the caller.
TFPData_Lite* FPData_New(int32_t width, int32_t height, uint8_t* feat, int32_t feat_size, int32_t qty, int32_t idx) {
    TFPData_Lite* r = static_cast<TFPData_Lite*>(VFCAlloc(1, sizeof(TFPData_Lite)));
    if (!r) return nullptr;
    r->m_feat = feat;
    r->m_feat_size = feat_size;
    r->m_qty = static_cast<uint8_t>(qty);
    r->m_idx = static_cast<uint8_t>(idx);
    r->m_width = static_cast<uint8_t>(width);
    r->m_height = static_cast<uint8_t>(height);
    return r;
}

void FPData_Free(TFPData_Lite* fp) {
    if (!fp) return;
    VFFree(fp->m_feat);
    VFFree(fp);
}

int32_t ReadExtractResult(int32_t in_qty, const uint8_t* feat, int32_t len, TEnrollContext* ctx) {
    // Only the low byte of the quality counts, the same byte FPData_New stores. A value of 366 is
    // judged as 366 - 256 = 110 and just passes a threshold of 110.
    if ((in_qty & 255) < ctx->m_ExtractThreshold) return mergeImgBadImage;
    if (ctx->services->minutia_count(feat, len) < ctx->m_MinMinutiaeCount) return mergeImgFeatureLow;
    return mergeImgOK;
}

// Returns the index of the lowest quality. The strict comparison gives ties to the earlier
// candidate, and an empty list or one with every quality at 255 yields -1.
int32_t ChooseBadCandidate(TFPData_Lite** candidate, int32_t count) {
    int32_t best = 255, idx = -1;
    for (int32_t i = 0; i < count; ++i)
        if (candidate[i]->m_qty < best) {
            best = candidate[i]->m_qty;
            idx = i;
        }
    return idx;
}

// Takes a candidate out of the list without freeing it, so the caller must hold its pointer
// beforehand. Removing index 1 of 4 reports the given status for it, then 105 for the records now
// at 1 and 2, then 104 for the vacated index 3.
void RemoveCandidate(int32_t idx, int32_t status, TEnrollContext* ctx) {
    if (idx < 0 || idx >= ctx->m_CandidateCount) return;
    TFPData_Lite* removed = ctx->Candidate[idx];
    Notify(ctx, status, removed);
    for (int32_t i = idx; i + 1 < ctx->m_CandidateCount; ++i) {
        ctx->Candidate[i] = ctx->Candidate[i + 1];
        ctx->Candidate[i]->m_idx = static_cast<uint8_t>(i);
        Notify(ctx, 105, ctx->Candidate[i]);
    }
    ctx->m_CandidateCount--;
    ctx->Candidate[ctx->m_CandidateCount] = nullptr;
    // A temporary record describes the vacated position. It lives on the stack, so the callback
    // must not keep its address.
    TFPData_Lite info{};
    info.m_width = removed->m_width;
    info.m_height = removed->m_height;
    info.m_idx = static_cast<uint8_t>(ctx->m_CandidateCount);
    Notify(ctx, 104, &info);
}

// Rates how well b supports a as the base. Weak scores are returned as they are, and a strong
// score with too much rotation becomes 0. Otherwise twice the minutia count of a is added: score
// 40 with 30 minutiae gives 100. The bonus depends on a alone, so swapping the arguments can
// change the result.
int32_t MergeScore(const TFPData_Lite* a, const TFPData_Lite* b, TEnrollContext* ctx) {
    TEnrollMatch m{};
    m.MatchIndex = -1;
    int32_t score = ctx->services->match(a->m_feat, a->m_feat_size, b->m_feat, b->m_feat_size, &m);
    if (m.MCount == 0) return 0;
    if (score < ctx->m_GeneralizationThreshold) return score;
    if (Fold(m.Rotation) > ctx->m_MaxEnrollRotation) return 0;
    return score + 2 * ctx->services->minutia_count(a->m_feat, a->m_feat_size);
}

// Sums the scores of each candidate against the others and returns the index with the highest sum,
// or -1 if no sum exceeds the generalization threshold. Ties stay with the earlier candidate.
int32_t SelectBaseImage(TEnrollContext* ctx) {
    int32_t best = ctx->m_GeneralizationThreshold, base = -1;
    for (int32_t j = 0; j < ctx->m_CandidateCount; ++j) {
        int32_t sum = 0;
        for (int32_t k = 0; k < ctx->m_CandidateCount; ++k) {
            if (k == j) continue;
            const int32_t ms = MergeScore(ctx->Candidate[j], ctx->Candidate[k], ctx);
            // Quality adds 0 to 3 points per supporting match, so it mainly separates close sums:
            // a quality of 200 adds 3.
            if (ms > 0) sum += ms + ctx->Candidate[j]->m_qty / 64;
        }
        if (sum > best) {
            best = sum;
            base = j;
        }
    }
    return base;
}

// Tries to move one candidate to the selected list and returns its old position, or -1 if it
// stays. A negative pos means the last candidate. The merge template needs at least one selected
// record, since the match must point to one.
int32_t SelectImageFromCandidate(int32_t pos, TEnrollContext* ctx, bool* similarity_alarm) {
    if (ctx->m_CandidateCount <= 0) return -1;
    if (pos < 0) pos = ctx->m_CandidateCount - 1;
    if (pos >= ctx->m_CandidateCount) return -1;
    if (similarity_alarm) *similarity_alarm = false;
    TFPData_Lite* cand = ctx->Candidate[pos];
    TEnrollMatch m{};
    m.MatchIndex = -1;
    const int32_t score =
        ctx->services->match(ctx->MergeTemplate, ctx->m_EnrollTemplateSize, cand->m_feat, cand->m_feat_size, &m);
    // Records enter the merge template and Select in the same order, so MatchIndex can serve as an
    // index into Select.
    const bool matchedValid = m.MatchIndex >= 0 && m.MatchIndex < ctx->m_SelectCount;
    int32_t dd = m.Rotation;
    if (matchedValid) {
        const int32_t D = ctx->services->map_dir(ctx->Select[m.MatchIndex]->m_feat, ctx->Select[m.MatchIndex]->m_feat_size);
        // A map direction of 255 is not used, and the raw match rotation then stands for the angle
        // check.
        if (D != 255) dd = CheckDir(D - m.Rotation);
    }
    const int32_t diff = Fold(dd);
    // The alarm reports strong similarity on its own, so it may be set even though the candidate
    // is then rejected for its rotation.
    if (score > ctx->m_SimilarityThreshold) {
        if (similarity_alarm) *similarity_alarm = true;
        NotifyBoth(ctx, 110, cand);
    }
    if (score < ctx->m_GeneralizationThreshold || diff > ctx->m_MaxEnrollRotation || !matchedValid) return -1;
    // The candidate is placed before its template is copied into the merge template, so
    // the copy carries the placement. A candidate that no longer fits stays a candidate,
    // with its template as it was.
    TFPData_Lite* matched = ctx->Select[m.MatchIndex];
    uint8_t* saved = static_cast<uint8_t*>(VFAlloc(static_cast<size_t>(cand->m_feat_size)));
    if (!saved) return -1;
    std::memcpy(saved, cand->m_feat, static_cast<size_t>(cand->m_feat_size));
    ctx->services->place(&m, matched, cand);
    const bool appended = AppendToMerge(ctx, cand->m_feat, cand->m_feat_size);
    if (!appended) std::memcpy(cand->m_feat, saved, static_cast<size_t>(cand->m_feat_size));
    VFFree(saved);
    if (!appended) return -1;
    // The match is relative to the matched record, so that record's own placement is added to
    // chain back to the base. An offset of -5 against a record at 12 gives 7.
    cand->m_dir = static_cast<uint8_t>(CheckDir(m.Rotation + matched->m_dir));
    cand->m_dx = static_cast<int16_t>(m.dx + matched->m_dx);
    cand->m_dy = static_cast<int16_t>(m.dy + matched->m_dy);
    // Removal comes before m_idx is rewritten, so the 101 notification still carries the candidate
    // position; 106 then reports the new position in Select.
    RemoveCandidate(pos, 101, ctx);
    cand->m_idx = static_cast<uint8_t>(ctx->m_SelectCount);
    ctx->Select[ctx->m_SelectCount++] = cand;
    NotifyBoth(ctx, 106, cand);
    return pos;
}

bool CheckCandidate(TEnrollContext* ctx) {
    bool any = false;
    for (int32_t i = 0; i < ctx->m_CandidateCount;) {
        if (SelectImageFromCandidate(i, ctx, nullptr) >= 0) {
            any = true;
            // Each accepted candidate enlarges the merge template, so ones rejected earlier may
            // match now and the scan restarts. It ends because every restart has shortened the
            // list by one.
            i = 0;
        } else {
            ++i;
        }
    }
    return any;
}

// Compares the last candidate with the earlier ones and drops one record of the best-matching pair
// above the duplicate threshold. The caller must lower m_PreIdx when this returns true, because a
// slot has gone too.
bool CheckDuplicatedCandidate(TEnrollContext* ctx) {
    const int32_t n = ctx->m_CandidateCount;
    if (n < 2) return false;
    TFPData_Lite* newest = ctx->Candidate[n - 1];
    int32_t best = ctx->m_DuplicateThreshold, victim = -1;
    for (int32_t k = 0; k < n - 1; ++k) {
        TFPData_Lite* older = ctx->Candidate[k];
        const int32_t s = ctx->services->match(older->m_feat, older->m_feat_size, newest->m_feat, newest->m_feat_size,
                                               nullptr);
        if (s > best) {
            best = s;
            // The lower quality loses, and on a tie the older record goes: 180 against 180 keeps
            // the newest.
            victim = older->m_qty > newest->m_qty ? n - 1 : k;
        }
    }
    if (victim < 0) return false;
    TFPData_Lite* rec = ctx->Candidate[victim];
    RemoveCandidate(victim, 103, ctx);
    DropRecord(ctx, rec);
    return true;
}

static int32_t MergeEnrollPress(uint8_t* img, int32_t width, int32_t height, TEnrollContext* ctx);

int32_t FPMergeEnroll_Lite(uint8_t* img, int32_t width, int32_t height, TEnrollContext* ctx) {
    const int32_t result = MergeEnrollPress(img, width, height, ctx);
    // Clearing the pointer in this wrapper covers each return path of the press, so the shared
    // extraction context does not carry it into a later call.
    if (ctx && ctx->VFctx) ctx->VFctx->ExtractionParams.ReturnOrientImage = nullptr;
    return result;
}

// Handles one press. It returns 1 when the press is processed, 2 when enrolment is complete, 3
// when it was selected with a similarity alarm, and a negative code otherwise: -1 bad image, -2
// too few minutiae, -3 merge failed, -5 error, -6 limits reached, -7 duplicate dropped, -8
// repeated presses.
static int32_t MergeEnrollPress(uint8_t* img, int32_t width, int32_t height, TEnrollContext* ctx) {
    if (!ctx || !img) return -5;
    if (ctx->m_TryCount >= ctx->m_MaxEnrollTry || ctx->m_PreIdx >= ctx->m_MaxEnrollCount) return -6;
    const TEnrollServices* sv = ctx->services;
    sv->set_extract_skeleton(ctx->m_ExtractSkeleton);

    // Every press extracts into a buffer of its own; it becomes the buffer of the press's
    // record (or of its slot after completion) and is released with it, so a dropped
    // record can never leave a slot pointing at freed memory.
    uint8_t* work = static_cast<uint8_t*>(VFCAlloc(FP_ENROLL_PRESS_BUFFER, 1));
    if (!work) return -5;
    int32_t len = 0;
    const int32_t q = sv->extract(width, height, img, work, &len);
    if (len <= 0 || len > FP_ENROLL_PRESS_BUFFER) {
        VFFree(work);
        return q < 0 ? -5 : -1;
    }
    // Shrinking only saves memory; if it fails, the larger block stays in use.
    if (uint8_t* shrunk = static_cast<uint8_t*>(VFReAlloc(work, static_cast<size_t>(len)))) work = shrunk;
    switch (ReadExtractResult(q, work, len, ctx)) {
    case mergeImgOK: break;
    case mergeImgBadImage: VFFree(work); return -1;
    case mergeImgFeatureLow: VFFree(work); return -2;
    default: VFFree(work); return -5;
    }

    // Counted only after the quality gates, so a press refused as bad or too sparse does not use
    // up a try.
    ctx->m_TryCount++;
    int32_t result = 1;
    const int32_t s = ctx->m_PreIdx;

    // Redundancy: from the configured number of kept images on, a press is compared with
    // the previous kept one.
    if (s >= ctx->m_RedundantCheckStart && s >= 1 && ctx->m_TryCount < ctx->m_MaxEnrollTry) {
        TEnrollMatch m{};
        m.MatchIndex = -1;
        const int32_t score = sv->match(work, len, ctx->m_PreTemplate[s - 1], ctx->m_PreLen[s - 1], &m);
        const int32_t adx = m.dx < 0 ? -m.dx : m.dx, ady = m.dy < 0 ? -m.dy : m.dy;
        if (score > 0) std::printf("!!!!!!!!!!last_similar_score %d, x=%d, y=%d\n", score, adx, ady);
        if (score >= g_ConfidentScore / 2 && adx < ctx->m_RedundantInputThreshold &&
            ady < ctx->m_RedundantInputThreshold)
            g_ContinousRedundantCount++;
        else
            g_ContinousRedundantCount = 0;
        // With a bound of 3, the first two similar presses continue as normal and the third is
        // refused. Its try is given back and the count starts again at 0.
        if (ctx->m_RedundantContinousBound > 0 && g_ContinousRedundantCount >= ctx->m_RedundantContinousBound) {
            g_ContinousRedundantCount = 0;
            ctx->m_TryCount--;
            VFFree(work);
            return -8;
        }
    }

    if (ctx->m_Already_Enroll) {
        if (!AppendToMerge(ctx, work, len)) {
            VFFree(work);
            return -3;
        }
        ctx->m_PreTemplate[s] = work;
        ctx->m_PreLen[s] = len;
        // No record is created after completion, so the mark is what gets this buffer freed with
        // the context.
        Marks(ctx)->owner[s] = kSlotOwnedByContext;
        ctx->m_PreIdx++;
        return 2;
    }

    if (ctx->m_CandidateCount >= ctx->m_MaxCandidateCount && ctx->m_CandidateCount > 0) {
        int32_t bad = ChooseBadCandidate(ctx->Candidate, ctx->m_CandidateCount);
        // Every quality at 255: the oldest candidate makes room, so the list stays bounded.
        if (bad < 0) bad = 0;
        TFPData_Lite* rec = ctx->Candidate[bad];
        RemoveCandidate(bad, 102, ctx);
        DropRecord(ctx, rec);
        // The evicted record took its slot with it, so the index steps back to the first free
        // slot. During enrolment m_PreIdx equals the number of selected plus candidate records
        // between presses.
        ctx->m_PreIdx--;
    }
    TFPData_Lite* rec = FPData_New(width, height, work, len, q, ctx->m_CandidateCount);
    if (!rec) {
        VFFree(work);
        ctx->m_TryCount--;
        return -5;
    }
    ctx->Candidate[ctx->m_CandidateCount++] = rec;
    ctx->m_PreTemplate[ctx->m_PreIdx] = work;
    ctx->m_PreLen[ctx->m_PreIdx] = len;
    // The record just created owns this buffer; the slot merely refers to it.
    Marks(ctx)->owner[ctx->m_PreIdx] = 0;

    if (ctx->m_SelectCount == 0 && ctx->m_CandidateCount >= 2) {
        const int32_t i = SelectBaseImage(ctx);
        if (i >= 0) {
            TFPData_Lite* base = ctx->Candidate[i];
            sv->set_base_map(base->m_feat, base->m_feat_size);
            // A base that does not fit remains a candidate, and with nothing selected the search
            // runs again on the next press.
            if (AppendToMerge(ctx, base->m_feat, base->m_feat_size)) {
                RemoveCandidate(i, 101, ctx);
                base->m_idx = static_cast<uint8_t>(ctx->m_SelectCount);
                ctx->Select[ctx->m_SelectCount++] = base;
                CheckCandidate(ctx);
            }
        }
    }

    if (ctx->m_CandidateCount >= 1 && ctx->m_SelectCount >= 1) {
        bool alarm = false;
        if (SelectImageFromCandidate(-1, ctx, &alarm) >= 0) {
            if (alarm) result = 3;
            CheckCandidate(ctx);
        } else if (CheckDuplicatedCandidate(ctx)) {
            // The new press is in slot m_PreIdx but not yet counted. With m_PreIdx at 5 there were
            // 6 buffers and 5 remain, so this decrement and the increment below leave it at 5.
            ctx->m_PreIdx--;
            result = -7;
        }
    }

    ctx->m_PreIdx++;
    // Running out of tries forces the merge even if Ready is false. The merge result replaces an
    // earlier 1, 3 or -7.
    if (Ready(ctx) || ctx->m_TryCount >= ctx->m_MaxEnrollTry) result = FinalMerge(ctx);
    return result;
}

TFPData* FPData_NewMap(uint8_t* image, int32_t width, int32_t height) {
    TFPData* r = static_cast<TFPData*>(VFCAlloc(1, sizeof(TFPData)));
    if (!r) return nullptr;
    // Only the pointer is stored, so the image must outlive its use through this record.
    r->m_image = image;
    r->m_width = width;
    r->m_height = height;
    return r;
}

// Returns null for a null source, a size below 1 or a failed allocation. Otherwise the caller owns
// the copy.
uint8_t* FPCloneData(const uint8_t* src, int32_t size) {
    if (!src || size < 1) return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(VFAlloc(static_cast<size_t>(size)));
    if (copy) std::memcpy(copy, src, static_cast<size_t>(size));
    return copy;
}

// Gives the boundaries of the kept records when Select is followed by Candidate. With 5 selected
// and 3 candidates, seq 0, 1 and 2 give 0, 5 and 8.
int32_t findDuplicateCheckIndex(const TEnrollContext* ctx, int32_t seq) {
    switch (seq) {
    case 0: return 0;
    case 1: return ctx->m_SelectCount;
    case 2: return ctx->m_SelectCount + ctx->m_CandidateCount;
    default: return -1;
    }
}

// Undoes the selection so that a new base can be chosen. Selected records go behind the existing
// candidates with new indices, and their press slots stay valid because the feature buffers do not
// move.
void ResetSelectCandidate(TEnrollContext* ctx) {
    for (int32_t i = 0; i < ctx->m_SelectCount && ctx->m_CandidateCount < FP_ENROLL_MAX_IMAGES; ++i) {
        TFPData_Lite* rec = ctx->Select[i];
        rec->m_idx = static_cast<uint8_t>(ctx->m_CandidateCount);
        ctx->Candidate[ctx->m_CandidateCount++] = rec;
        ctx->Select[i] = nullptr;
    }
    ctx->m_SelectCount = 0;
    std::memset(ctx->MergeTemplate, 0, static_cast<size_t>(ctx->m_EnrollTemplateSize));
    // The size 0 stands for the bare EMPTY_FEATURE head, so the head is written back
    // rather than left as zeros the next append could not read.
    std::memcpy(ctx->MergeTemplate, EMPTY_FEATURE, EMPTY_FEATURE_SIZE);
    ctx->m_EnrollTemplateSize = 0;
}
