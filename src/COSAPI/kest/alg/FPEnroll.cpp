// Feature-level enroll and template learning.
#include "FPEnroll.h"

#include <cstring>

#include "FPSmartVerify.h"
#include "RoroImageAlgorithm.h"
#include "VFContext.h"
#include "VFFtCoD.h"
#include "VFFtMat.h"
#include "mem.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
// The remainder in C++ keeps the sign of the dividend, hence the second step: -10 gives -10, then
// 230.
inline int32_t mod240(int32_t v) { return ((v % 240) + 240) % 240; }
// Turns a rotation in 0..239 into its size regardless of sense: 230 becomes 10, the same as a turn
// of 10 the other way.
inline int32_t fold(int32_t rotation) { return rotation >= 120 ? 240 - rotation : rotation; }

// R packs two 4-bit counters: the reference count in the low half and the age in the high half, so
// 0x23 is age 2 with 3 references. makeR masks the count but does not limit either value, so
// callers clamp both to 0..15 first.
inline int32_t refCount(uint8_t R) { return R & 0x0F; }
inline int32_t ageOf(uint8_t R) { return R >> 4; }
inline uint8_t makeR(int32_t ref, int32_t age) { return uint8_t((age << 4) | (ref & 0x0F)); }

// Keeps a matcher switch at a value for one scope.
template <typename T>
class SwitchGuard {
public:
    // The guard keeps a reference, so the switch must outlive it. The destructor puts the old
    // value back on every way out of the scope, including break and early return.
    SwitchGuard(T& s, T value) : s_(s), saved_(s) { s_ = value; }
    ~SwitchGuard() { s_ = saved_; }
    SwitchGuard(const SwitchGuard&) = delete;
    SwitchGuard& operator=(const SwitchGuard&) = delete;

private:
    T& s_;
    T saved_;
};

int32_t genMaximalRotation()
{
    const VFContext* c = GetVFContext();
    // Without a context the limit falls back to 10 steps of the 240-step circle.
    return c ? c->GenMaximalRotation : 10;
}

// The directions of a reference minutia and of the new image's aligned one, merged by
// their weights on the 240-step circle: the reference moves towards the new direction
// along the shorter way by the new image's share.
uint8_t mergeDirection(int32_t d, int32_t dNew, int32_t ref, int32_t refv)
{
    // Example: d = 230, dNew = 10 with equal weights of 1. The difference wraps to 20, half of it
    // is 10, and 230 + 10 wraps to 0, midway along the shorter arc. A plain average would give
    // 120, the opposite side.
    int32_t diff = mod240(dNew - d);
    if (diff > 120)
        diff -= 240;
    return uint8_t(mod240(d + diff * refv / (ref + refv)));
}

// The element list of an enrolled template; elements were checked by its walk.
struct ArrayView {
    // The count starts at -1, so loops over a view with no element list do not run. The pointer
    // refers into the template itself and becomes stale once elements are moved or removed.
    uint8_t* first = nullptr;
    int32_t count = -1;
    int32_t countPos = -1;  // offset of the count byte
};

ArrayView arrayOf(uint8_t* feat, int32_t length)
{
    ArrayView v;
    v.first = FPGetArrayFeature(feat, length, &v.count);
    // The count is the single byte directly before the first element; FPRemoveFeature decrements
    // it through this offset.
    if (v.first)
        v.countPos = int32_t(v.first - feat) - 1;
    return v;
}

uint8_t* elementAt(uint8_t* feat, int32_t length, int32_t i, int32_t* n)
{
    return FPGetArrayElement(feat, length, i, n);
}

TFPMap* elementMap(uint8_t* feat, int32_t length, int32_t i, int32_t* n = nullptr)
{
    int32_t len = 0;
    uint8_t* e = elementAt(feat, length, i, &len);
    if (n)
        *n = len;
    // The map returned lies inside the template, so writing through it changes the stored element
    // in place. It is null when either the element or its map cannot be found.
    return e ? FPGetMapInfo(e, len) : nullptr;
}

// A smart verify with `all` clear and the scar variant off; the detail of a match.
bool placedMatch(const uint8_t* enroll, int32_t enrollLength, const uint8_t* probe, int32_t probeLength,
                 TMatchDetail* md, int32_t* score = nullptr)
{
    *md = TMatchDetail{};
    md->attack_flag = false;
    int32_t s = 0;
    // The score is handed out even when the match fails, which lets BridgeMap apply a threshold of
    // its own and disregard the returned verdict.
    const bool ok = FPSmartVerify_(enroll, enrollLength, probe, probeLength, &s, md, false);
    if (score)
        *score = s;
    return ok;
}

}  // namespace

// ---- Small helpers -------------------------------------------------------------------------

int32_t AlignBO(int32_t dx)
{
    if (dx % 16 == 0)
        return dx;
    // Rounds away from zero to a multiple of 16: 17 becomes 32 and -5 becomes -16. Since the
    // division truncates towards zero, one more step in the direction of the sign is added.
    return (dx / 16 + (dx > 0 ? 1 : -1)) * 16;
}

bool XYDuplicate(const TFeature* r, int32_t x, int32_t y)
{
    for (int32_t i = 0; i < r->M.Count; ++i) {
        const TMinutia& m = r->M.Items[i];
        // The list is read as sorted by ascending Y: items above the band are skipped, and the
        // first one below it ends the search without looking at the rest.
        if (m.Y < y - FYTHESHOLD)
            continue;
        if (m.Y > y + FYTHESHOLD)
            return false;
        if (iabs(m.X - x) <= FXTHESHOLD)
            return true;
    }
    return false;
}

bool MemberOfArray(const uint8_t* arr, int32_t arrSize, uint8_t member)
{
    for (int32_t i = 0; i < arrSize; ++i)
        if (arr[i] == member)
            return true;
    return false;
}

int32_t MinOfArray(const uint8_t* arr, int32_t arrSize)
{
    // The <= makes the last of several equal minima win: {5, 3, 3} gives 2. An empty array also
    // gives 0, so the caller has to make sure there is at least one entry.
    int32_t at = 0;
    for (int32_t i = 1; i < arrSize; ++i)
        if (arr[i] <= arr[at])
            at = i;
    return at;
}

int32_t MaxIndexArray(const int32_t* array, int32_t count)
{
    // Starting from -1 means entries of -1 are never chosen, which is how FPEnroll marks those
    // already visited. The first of equal maxima wins, and -1 is returned when nothing is left.
    int32_t at = -1, best = -1;
    for (int32_t i = 0; i < count; ++i)
        if (array[i] > best) {
            best = array[i];
            at = i;
        }
    return at;
}

int32_t UnReference(TMinutiae* M)
{
    // Finds the greatest age among referenced minutiae, then takes one reference from each of that
    // age and resets the age: 0x52 becomes 0x01. A minutia dropping to zero references becomes a
    // possible candidate for KickoutMinutiae. With no referenced minutiae nothing changes.
    int32_t maxAge = -1;
    for (int32_t i = 0; i < M->Count; ++i)
        if (refCount(M->Items[i].R) != 0 && ageOf(M->Items[i].R) > maxAge)
            maxAge = ageOf(M->Items[i].R);
    int32_t changed = 0;
    for (int32_t i = 0; i < M->Count; ++i) {
        uint8_t& R = M->Items[i].R;
        if (refCount(R) != 0 && ageOf(R) == maxAge) {
            R = makeR(refCount(R) - 1, 0);
            ++changed;
        }
    }
    return changed;
}

// Distance from a to the nearest minutia that is not a candidate, within 24 pixels on each
// axis; 255 when there is none. Kept out of line: gcc 12 at -O3 vectorises the caller's loop
// with this inlined and reports a false -Wstringop-overflow on the vector tail.
__attribute__((noinline)) static uint8_t NearestOtherDistance(const TMinutiae* M, const uint8_t* cand, int32_t n, const TMinutia& a)
{
    int32_t best = 255;
    for (int32_t j = 0; j < M->Count; ++j) {
        // The minutia being measured is itself a candidate, so this test also keeps it from
        // finding itself at distance 0.
        if (MemberOfArray(cand, n, uint8_t(j)))
            continue;
        const TMinutia& b = M->Items[j];
        if (iabs(a.X - b.X) > 24 || iabs(a.Y - b.Y) > 24)
            continue;
        const int32_t d = VFComputeDistance(a.X, a.Y, b.X, b.Y);
        if (d < best)
            best = d;
    }
    return uint8_t(best);
}

int32_t KickoutMinutiae(TMinutiae* M, int32_t MaxKickout)
{
    // One call deletes at most 16 minutiae, whatever the caller asks for. Candidates are the
    // unreferenced ones of the greatest age; referenced minutiae are not deleted here.
    const int32_t limit = MaxKickout < 16 ? MaxKickout : 16;
    int32_t maxAge = 0;
    for (int32_t i = 0; i < M->Count; ++i)
        if (refCount(M->Items[i].R) == 0 && ageOf(M->Items[i].R) > maxAge)
            maxAge = ageOf(M->Items[i].R);
    uint8_t cand[FP_MAX_MINUTIA_COUNT];
    int32_t n = 0;
    for (int32_t i = 0; i < M->Count && n < FP_MAX_MINUTIA_COUNT; ++i)
        if (refCount(M->Items[i].R) == 0 && ageOf(M->Items[i].R) == maxAge)
            cand[n++] = uint8_t(i);

    uint8_t chosen[FP_MAX_MINUTIA_COUNT];
    int32_t nChosen = 0;
    // With fewer candidates than the limit all of them go. Otherwise those closest to a minutia
    // that stays go first, as they add the least coverage.
    if (n < limit) {
        for (int32_t k = 0; k < n; ++k)
            chosen[nChosen++] = cand[k];
    } else if (limit > 0) {
        uint8_t dist[FP_MAX_MINUTIA_COUNT];
        for (int32_t k = 0; k < n; ++k)
            dist[k] = NearestOtherDistance(M, cand, n, M->Items[cand[k]]);
        for (int32_t t = 0; t < limit; ++t) {
            const int32_t k = MinOfArray(dist, n);
            // 255 marks a candidate already taken or one with no neighbour in range. Reaching it
            // ends the choice, so isolated minutiae survive here and fewer than the limit may be
            // deleted.
            if (dist[k] == 255)
                break;
            dist[k] = 255;
            chosen[nChosen++] = cand[k];
        }
    }
    // Highest index first, so the indexes still to delete stay valid.
    for (int32_t i = 1; i < nChosen; ++i)
        for (int32_t j = i; j > 0 && chosen[j - 1] < chosen[j]; --j) {
            const uint8_t t = chosen[j];
            chosen[j] = chosen[j - 1];
            chosen[j - 1] = t;
        }
    for (int32_t i = 0; i < nChosen; ++i)
        DeleteTMinutiae(M, chosen[i]);
    // When nothing could be deleted, the oldest referenced minutiae lose a reference instead, so
    // repeated calls can eventually find candidates. The return value counts deletions only, so it
    // is 0 in this case.
    if (nChosen == 0)
        UnReference(M);
    return nChosen;
}

// ---- Merging -------------------------------------------------------------------------------

void FPMerge(TFeature* r, const uint8_t* feat2, int32_t len2, TMatchDetail* md, int32_t* mcount, bool learning)
{
    // Merges a probe into r in steps that depend on their order: align the probe to the base pair,
    // combine the pairs, age the unpaired, make room, append new minutiae, then shift and sort.
    // With learning set, enrolled positions and attributes stay fixed and only references, ages
    // and additions change. A failed check returns before r is touched.
    if (!r || !feat2 || !md)
        return;
    TFeature* work = static_cast<TFeature*>(VFCAlloc(2, sizeof(TFeature)));
    if (!work)
        return;
    TFeature* v = work;
    TFeature* test = work + 1;
    int32_t ext = 0;
    if (DecompressFeaturesIdentifyEx(feat2, len2, v, &ext) <= 0 || md->RBase >= r->M.Count ||
        md->VBase >= v->M.Count) {
        VFFree(work);
        return;
    }
    // The pair count comes from the match detail and indexes arrays of FP_MAX_MINUTIA_COUNT
    // entries, so it is limited to that range before use.
    const int32_t pairs = md->MCount < 0 ? 0 : (md->MCount > FP_MAX_MINUTIA_COUNT ? FP_MAX_MINUTIA_COUNT : md->MCount);
    // The rectangle starts inverted, with its low corner at 1024 and its high corner at 0, so its
    // real extent comes from the paired minutiae alone.
    TRect area{{1024, 1024}, {0, 0}};

    if (!learning) {
        const TMinutia& rb = r->M.Items[md->RBase];
        const TMinutia& vb = v->M.Items[md->VBase];
        // A shift is made only on an axis where the probe's base lies beyond the reference's. For
        // Y of 50 against 40 the offset is -AlignBO(10) = -16, a whole multiple of 16.
        const int32_t offsy = vb.Y > rb.Y ? -AlignBO(vb.Y - rb.Y) : 0;
        const int32_t offsx = vb.X > rb.X ? -AlignBO(vb.X - rb.X) : 0;
        ShiftXY(r, offsx, offsy, true);
    }
    // Read after the shift, which may have moved the base. The probe is then turned about its own
    // base onto this position and direction, so that test and r share one coordinate frame.
    const TMinutia rb = r->M.Items[md->RBase];
    create_rotate_table(v, md->VBase, rb.D, test, false, true, rb.X, rb.Y);

    for (int32_t k = 0; k < pairs; ++k) {
        if (md->RMID[k] >= r->M.Count || md->VMID[k] >= test->M.Count)
            continue;
        TMinutia& mr = r->M.Items[md->RMID[k]];
        const TMinutia& mt = test->M.Items[md->VMID[k]];
        // A count of n stands for n + 1 observations, as the first sighting is not counted. With
        // counts 2 and 0 the weights are 3 and 1, so X values 100 and 108 merge to (300 + 108) / 4
        // = 102, and the new count is 3.
        const int32_t ref = refCount(mr.R) + 1, refv = refCount(mt.R) + 1, tot = ref + refv;
        const int32_t age = ageOf(mr.R);
        // The count saturates at 15 to fit its half of the byte, and being seen again makes the
        // minutia one step younger.
        mr.R = makeR(tot - 1 < 15 ? tot - 1 : 15, age > 0 ? age - 1 : 0);
        if (!learning) {
            mr.X = int16_t((mr.X * ref + mt.X * refv) / tot);
            mr.Y = int16_t((mr.Y * ref + mt.Y * refv) / tot);
            mr.C = uint8_t((mr.C * ref + mt.C * refv) / tot);
            mr.G = uint8_t((mr.G * ref + mt.G * refv) / tot);
            mr.D = mergeDirection(mr.D, mt.D, ref, refv);
            // Only the low seven bits are compared. A zero on the reference side takes the probe's
            // value, while two different nonzero values cancel to 0.
            const uint8_t tr = mr.T & 0x7F, tt = mt.T & 0x7F;
            if (tr == 0)
                mr.T = tt;
            else if (tt != 0 && tr != tt)
                mr.T = 0;
        }
        ExtendBound(&area, mr.X, mr.Y);
        ExtendBound(&r->Bound, mr.X, mr.Y);
    }

    uint8_t rmid[FP_MAX_MINUTIA_COUNT], vmid[FP_MAX_MINUTIA_COUNT];
    std::memcpy(rmid, md->RMID, sizeof(rmid));
    std::memcpy(vmid, md->VMID, sizeof(vmid));
    // Referenced minutiae that found no partner grow one step older, up to 15. Unreferenced ones
    // are left out here; FPLearning ages those after the merge.
    for (int32_t i = 0; i < r->M.Count; ++i) {
        uint8_t& R = r->M.Items[i].R;
        if (refCount(R) == 0 || MemberOfArray(rmid, pairs, uint8_t(i)))
            continue;
        const int32_t age = ageOf(R);
        R = makeR(refCount(R), age < 15 ? age + 1 : 15);
    }

    if (learning) {
        // The excess is what the list would hold beyond its limit if every unpaired probe minutia
        // were added. Deleting shifts the indexes in r, so this must come after the last use of
        // rmid; vmid refers to test and stays valid.
        const int32_t n = r->M.Count + test->M.Count - pairs - FP_MAX_MINUTIA_COUNT;
        if (n > 0)
            KickoutMinutiae(&r->M, n);
    }

    // Both start at 0 and so record only negative coordinates, which the shift near the end has to
    // remove.
    int32_t minX = 0, minY = 0;
    if (r->M.Count <= FP_MAX_MINUTIA_COUNT - 1) {
        for (int32_t i = 0; i < test->M.Count; ++i) {
            const TMinutia& m = test->M.Items[i];
            const TPoint pt{m.X, m.Y};
            // A probe minutia is added only if it has no pair, has no near neighbour in r and lies
            // outside the rectangle spanned by the pairs. Inside that rectangle both images
            // overlap, and an unpaired minutia there was not confirmed by the other image.
            if (MemberOfArray(vmid, pairs, uint8_t(i)) || XYDuplicate(r, m.X, m.Y) || ptInRect(&area, &pt))
                continue;
            if (m.X < minX)
                minX = m.X;
            if (m.Y < minY)
                minY = m.Y;
            ExtendBound(&r->Bound, m.X, m.Y);
            TMinutia added = m;
            // Additions begin with no references and age 0, dropping whatever count the probe
            // carried, so they must be matched again before they count as referenced.
            added.R = 0;
            r->M.Items[r->M.Count++] = added;
            if (r->M.Count > FP_MAX_MINUTIA_COUNT - 1)
                break;
        }
    }

    const int32_t spStart = r->SP.Count < FP_MAX_SP_COUNT ? r->SP.Count : FP_MAX_SP_COUNT;
    const int32_t spTest = test->SP.Count < FP_MAX_SP_COUNT ? test->SP.Count : FP_MAX_SP_COUNT;
    for (int32_t i = 0; i < spStart; ++i)
        for (int32_t j = 0; j < spTest; ++j) {
            TSingularPoint& t = test->SP.Items[j];
            const TSingularPoint& p = r->SP.Items[i];
            // A singular point of the same type close to one in r is marked with type 255, which
            // the next loop skips, so it is not stored twice.
            if (t.T == p.T && iabs(t.X - p.X) < FXYTHESHOLD && iabs(t.Y - p.Y) < FXYTHESHOLD)
                t.T = 255;
        }
    for (int32_t j = 0; j < spTest && r->SP.Count <= FP_MAX_SP_COUNT - 1; ++j)
        if (test->SP.Items[j].T != 255)
            r->SP.Items[r->SP.Count++] = test->SP.Items[j];

    if (FMergeBO && !learning) {
        const int32_t h = r->BO.Height > test->BO.Height ? r->BO.Height : test->BO.Height;
        const int32_t w = r->BO.Width > test->BO.Width ? r->BO.Width : test->BO.Width;
        r->BO.Height = h > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : h;
        r->BO.Width = w > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : w;
        // Only cells holding 255 are filled, so a value already in the reference grid wins over
        // the probe's. The loop covers the full array, not just the merged height and width.
        for (int32_t i = 0; i < VF_MAX_BO_SIZE * VF_MAX_BO_SIZE; ++i)
            if (r->BO.Pixels[i] == 255 && test->BO.Pixels[i] != 255)
                r->BO.Pixels[i] = test->BO.Pixels[i];
    }

    int32_t offsx = 0, offsy = 0;
    // Done after all additions because each of them can lower the minimum. A minimum of -5 gives
    // an offset of -16, keeping the shift on the 16-pixel grid.
    if (FAdjustMinutiae && (minX != 0 || minY != 0)) {
        offsx = AlignBO(minX);
        offsy = AlignBO(minY);
        ShiftXY(r, offsx, offsy, true);
    }
    // The translation of the match is overwritten with the shift just applied, or with zeros if
    // there was none.
    md->dx = offsx;
    md->dy = offsy;
    // Averaging and appending disturb the Y order that XYDuplicate and FPClip rely on. After
    // sorting, the reference indexes in md no longer name the same minutiae, so a detail serves
    // for one merge only.
    SortTMinutiae(&r->M, nullptr);
    if (mcount)
        *mcount = r->M.Count;
    VFFree(work);
}

bool FPTrimExtraData(uint8_t* Feature, int32_t* Size, int32_t* TrimSize)
{
    if (!Feature || !Size)
        return false;
    int32_t ext = 0;
    if (FPFeatureSize(Feature, *Size, nullptr, nullptr, &ext) <= 0 || ext <= 0)
        return false;
    // Clearing the flag and shortening the size must go together, or the header would announce an
    // extension that is no longer counted. The bytes themselves stay in the buffer. A template
    // without an extension returns false and is left as it was.
    Feature[0] &= uint8_t(~vfffExtension);
    *Size -= ext;
    if (TrimSize)
        *TrimSize = ext;
    return true;
}

bool FPEasyEnroll(uint8_t* const* PreFeat, const int32_t* PreLen, int32_t count, uint8_t* Feat, int32_t capacity,
                  int32_t* Size, int32_t* MCount, bool NeedArray)
{
    if (count <= 1 || !PreFeat || !PreLen || !Feat)
        return false;
    if (count > FP_MAX_ARRAY_COUNT)
        count = FP_MAX_ARRAY_COUNT;
    const int32_t maxRotation = genMaximalRotation();
    // The merge reads the pairs in the order of the turned probe, so the match must not
    // map them back to the probe's own order.
    SwitchGuard<bool> noRestore(FRestoreID, false);

    TFeature* work = static_cast<TFeature*>(VFCAlloc(2, sizeof(TFeature)));
    bool* used = static_cast<bool*>(VFCAlloc(size_t(count), sizeof(bool)));
    if (!work || !used) {
        VFFree(work);
        VFFree(used);
        return false;
    }
    TFeature* r = work;
    TFeature* best = work + 1;
    int32_t bestRefs = 0;
    // Each input is tried as the starting point and grown greedily; the result that absorbed the
    // most inputs is kept. On equal counts the earliest start wins.
    for (int32_t b = 0; b < count; ++b) {
        std::memset(r, 0, sizeof(*r));
        if (DecompressFeaturesIdentify(PreFeat[b], PreLen[b], r) <= 0)
            continue;
        std::memset(used, 0, size_t(count) * sizeof(bool));
        used[b] = true;
        int32_t refs = 1;
        for (;;) {
            int32_t pick = -1;
            TMatchDetail pickMd{};
            for (int32_t i = 0; i < count; ++i) {
                if (used[i])
                    continue;
                TMatchDetail md{};
                // Matching runs against the merged feature rather than the starting image, so an
                // input rejected in one round can still match after another has extended the area.
                // Each round uses up one input, which bounds the loop.
                FPVerifyByFeature(r, PreFeat[i], PreLen[i], nullptr, &md);
                // The rotation is folded first, so 235 is judged as a turn of 5 and not rejected
                // as a large one.
                if (md.Similar < FEnrollThreshold || fold(md.Rotation) > maxRotation || md.MCount <= 0)
                    continue;
                if (pick < 0 || md.Similar > pickMd.Similar) {
                    pick = i;
                    pickMd = md;
                }
            }
            if (pick < 0)
                break;
            FPMerge(r, PreFeat[pick], PreLen[pick], &pickMd, nullptr, false);
            used[pick] = true;
            ++refs;
        }
        if (refs > bestRefs) {
            bestRefs = refs;
            *best = *r;
        }
    }
    VFFree(used);

    int32_t size = 0;
    bool ok = true;
    // A count of 1 means nothing was merged. That is a failure unless FEasyEnroll is 2, in which
    // case the empty feature serves as the main part and the inputs can still be attached as
    // elements.
    if (bestRefs <= 1) {
        ok = FEasyEnroll == 2 && capacity >= EMPTY_FEATURE_SIZE;
        if (ok) {
            std::memcpy(Feat, EMPTY_FEATURE, EMPTY_FEATURE_SIZE);
            size = EMPTY_FEATURE_SIZE;
        }
    } else {
        uint8_t* out = static_cast<uint8_t*>(VFAlloc(VF_MAX_FEATURE_SIZE));
        size = out ? CompressFeaturesIdentify(best, out) : -2;
        // Compression goes to a scratch buffer so the result can be measured against the capacity
        // before the caller's buffer is written.
        ok = size > 0 && size <= capacity;
        if (ok) {
            std::memcpy(Feat, out, size_t(size));
            FPTrimExtraData(Feat, &size, nullptr);
        }
        VFFree(out);
    }
    VFFree(work);
    // All inputs go into the element list, including those the merge did not absorb. If this step
    // fails, Feat has already been overwritten, while Size and MCount stay unset.
    if (ok && NeedArray)
        ok = CompressMultipleFeature(Feat, capacity, PreFeat, PreLen, count, &size);
    if (!ok)
        return false;
    if (Size)
        *Size = size;
    if (MCount) {
        int32_t m = 0;
        FPFeatureSize(Feat, size, &m, nullptr, nullptr);
        *MCount = m;
    }
    return true;
}

bool FPEnroll(uint8_t* const* PreFeat, const int32_t* PreLen, int32_t count, uint8_t* Feat, int32_t capacity,
              int32_t* Size, int32_t* MCount)
{
    if (FEasyEnroll > 0)
        return FPEasyEnroll(PreFeat, PreLen, count, Feat, capacity, Size, MCount, true);
    if (count <= 1 || !PreFeat || !PreLen || !Feat)
        return false;
    constexpr int32_t kSlot = 4096;
    // Inputs beyond the first 64 are ignored, which matches the size of the len, refs and order
    // arrays.
    int32_t n = count < 64 ? count : 64;
    uint8_t* slots = static_cast<uint8_t*>(VFCAlloc(size_t(n), kSlot));
    TFeature* f = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!slots || !f) {
        VFFree(slots);
        VFFree(f);
        return false;
    }
    int32_t len[64], refs[64];
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i) {
        // One null, unreadable or oversized input fails the whole enrolment, unlike FPEasyEnroll,
        // which skips a start it cannot decode. The size read from the feature is used for the
        // copy instead of the caller's length.
        const int32_t m = PreFeat[i] ? FPFeatureSize(PreFeat[i], PreLen[i], nullptr, nullptr, nullptr) : -1;
        ok = m >= 1 && m <= kSlot;
        if (ok) {
            std::memcpy(slots + size_t(i) * kSlot, PreFeat[i], size_t(m));
            len[i] = m;
            refs[i] = 1;
        }
    }
    {
        SwitchGuard<bool> noRestore(FRestoreID, false);
        // Each round picks the feature that agrees best with all others, merges its best partner
        // into it and removes that partner, so n falls by one until no pair is good enough.
        while (ok && n > 1) {
            int32_t order[64];
            std::memcpy(order, refs, sizeof(int32_t) * size_t(n));
            int32_t winner = -1, partner = -1, winnerSum = 0;
            TMatchDetail winnerMd{};
            for (int32_t visit = 0; visit < n; ++visit) {
                // Features are visited from most to fewest references, and since a later one needs
                // a strictly larger sum, ties go to the feature that has already absorbed more
                // inputs.
                const int32_t i = MaxIndexArray(order, n);
                if (i < 0)
                    break;
                order[i] = -1;
                int32_t sum = 0, bestJ = -1, bestScore = -1;
                TMatchDetail bestMd{};
                for (int32_t j = 0; j < n; ++j) {
                    if (j == i)
                        continue;
                    TMatchDetail md{};
                    int32_t s = 0;
                    FPSmartVerify(slots + size_t(i) * kSlot, len[i], slots + size_t(j) * kSlot, len[j], &s, &md);
                    // A match resting on one pair or none fixes no reliable alignment, so its
                    // score counts as zero.
                    if (md.MCount <= 1)
                        s = 0;
                    sum += s;
                    if (s > bestScore) {
                        bestScore = s;
                        bestJ = j;
                        bestMd = md;
                    }
                }
                if (sum > 0 && sum > winnerSum) {
                    winnerSum = sum;
                    winner = i;
                    partner = bestJ;
                    winnerMd = bestMd;
                }
            }
            // The sum is averaged over the n - 1 other features: with four features scoring 0, 60
            // and 90 against the winner, the average is 50. Falling below the threshold, or having
            // fewer than three pairs, ends the merging.
            if (winner < 0 || partner < 0 || winnerMd.MCount < 3 || winnerSum / (n - 1) < FEnrollThreshold)
                break;
            uint8_t* ws = slots + size_t(winner) * kSlot;
            std::memset(f, 0, sizeof(*f));
            // Decoded as the minutia-table match decoded it, so the pairs of the detail
            // name the same minutiae.
            if (DecompressFeaturesIdentify(ws, len[winner], f) <= 0)
                break;
            FPMerge(f, slots + size_t(partner) * kSlot, len[partner], &winnerMd, nullptr, false);
            uint8_t* out = static_cast<uint8_t*>(VFAlloc(kSlot * 2));
            const int32_t m = out ? CompressFeaturesIdentifyEx(f, out, nullptr) : -2;
            // The winner's slot is replaced only by a result that fits; otherwise it keeps its
            // last good state and the loop ends.
            if (m > 0 && m <= kSlot) {
                std::memcpy(ws, out, size_t(m));
                len[winner] = m;
            }
            VFFree(out);
            if (m <= 0 || m > kSlot)
                break;
            refs[winner] += refs[partner];
            // The slots after the partner move down to close the gap, which may move the winner
            // too. Its index is not used again in this round and is chosen afresh in the next.
            for (int32_t k = partner; k + 1 < n; ++k) {
                std::memcpy(slots + size_t(k) * kSlot, slots + size_t(k + 1) * kSlot, kSlot);
                len[k] = len[k + 1];
                refs[k] = refs[k + 1];
            }
            --n;
        }
    }
    // The switch ends up on here, whatever value the guard has just restored.
    FRestoreID = true;
    if (ok) {
        int32_t w = 0;
        for (int32_t i = 1; i < n; ++i)
            if (refs[i] > refs[w])
                w = i;
        // The chosen feature must combine at least FMinEnroll inputs, or all of them when fewer
        // were given: five inputs with a minimum of 3 need 3 references. If several have the most,
        // the lowest index is taken.
        const int32_t need = count < FMinEnroll ? count : FMinEnroll;
        ok = refs[w] >= need && len[w] <= capacity;
        if (ok) {
            std::memcpy(Feat, slots + size_t(w) * kSlot, size_t(len[w]));
            int32_t m = 0;
            const int32_t total = FPFeatureSize(Feat, len[w], &m, nullptr, nullptr);
            if (Size)
                *Size = total;
            if (MCount)
                *MCount = m;
        }
    }
    VFFree(slots);
    VFFree(f);
    return ok;
}

// ---- Learning ------------------------------------------------------------------------------

bool FPLearning(uint8_t* EnrollFeat, int32_t capacity, const uint8_t* VerifyFeat, int32_t verifyLength,
                int32_t* Size, int32_t* SizeLearning)
{
    if (!EnrollFeat || !VerifyFeat || !Size)
        return false;
    TFeature* r = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!r)
        return false;
    int32_t ext = 0;
    if (DecompressFeaturesIdentifyEx(EnrollFeat, *Size, r, &ext) <= 0) {
        VFFree(r);
        return false;
    }
    TMatchDetail md{};
    {
        // Both switches are off for this match alone. FRestoreID has to be off because FPMerge
        // reads the pairs in the order of the turned probe.
        SwitchGuard<bool> noZero(FIgnoreZeroReference, false);
        FRestoreID = false;
        FPVerifyByFeature(r, VerifyFeat, verifyLength, nullptr, &md);
        FRestoreID = true;
    }
    // A weak match leaves the template untouched, since merging a wrong probe would plant foreign
    // minutiae in it.
    bool ok = md.MCount > 2 && md.Similar >= FEnrollThreshold;
    if (ok) {
        FPMerge(r, VerifyFeat, verifyLength, &md, nullptr, true);
        int32_t iref = 0;
        // Complements the ageing in FPMerge, which covers referenced minutiae only. Those just
        // added with R = 0 leave this loop with age 1.
        for (int32_t i = 0; i < r->M.Count; ++i) {
            uint8_t& R = r->M.Items[i].R;
            if (refCount(R) != 0) {
                ++iref;
            } else {
                const int32_t age = ageOf(R);
                R = makeR(0, age < 15 ? age + 1 : 15);
            }
        }
        // At 60 minutiae or more, a quarter of the unreferenced ones are offered for removal: 64
        // with 40 referenced gives 24 / 4 = 6.
        if (r->M.Count >= 60)
            KickoutMinutiae(&r->M, (r->M.Count - iref) / 4);
        // With more than 44 referenced minutiae the oldest lose a reference, so stale ones can in
        // time drop out.
        if (iref > 44)
            UnReference(&r->M);
        uint8_t* out = static_cast<uint8_t*>(VFAlloc(size_t(VF_MAX_FEATURE_SIZE) * 2 + 2 * FP_MAX_MINUTIA_COUNT));
        int32_t learn = 0;
        const int32_t n = out ? CompressFeaturesIdentifyEx(r, out, &learn) : -2;
        // The template and its size are replaced together, and only if the result fits, so a
        // failure here leaves the old template usable.
        ok = n > 0 && n <= capacity;
        if (ok) {
            std::memcpy(EnrollFeat, out, size_t(n));
            *Size = n;
            if (SizeLearning)
                *SizeLearning = learn;
        }
        VFFree(out);
    }
    VFFree(r);
    return ok;
}

void BridgeMap(uint8_t* enrollfeat, int32_t length, const uint8_t* new_feat, int32_t new_length,
               int32_t gen_threshold)
{
    int32_t w = 0, h = 0;
    const TFPMap* from = FPGetMapInfo(new_feat, new_length);
    // The feature to start from must itself be placed, as every position found below is derived
    // from its map.
    if (!from || from->D == FP_MAP_NOT_PLACED || !GetSkeleton(new_feat, new_length, &w, &h, nullptr))
        return;
    const ArrayView a = arrayOf(enrollfeat, length);
    for (int32_t i = 0; i < a.count; ++i) {
        int32_t n = 0;
        uint8_t* e = elementAt(enrollfeat, length, i, &n);
        TFPMap* map = e ? FPGetMapInfo(e, n) : nullptr;
        if (!map || map->D != FP_MAP_NOT_PLACED)
            continue;
        TMatchDetail md{};
        int32_t score = 0;
        // The placed feature takes the enrolled side and the unplaced element the probe side, so
        // the detail describes the element relative to a known position, as CenterLocation is
        // given them.
        placedMatch(new_feat, new_length, e, n, &md, &score);
        if (score < gen_threshold)
            continue;
        CenterLocation(&md, from, map, w, h);
        // Placed now, so the walk from there can never come back to it.
        BridgeMap(enrollfeat, length, e, n, gen_threshold);
    }
}

bool FPAddFeatureEx(uint8_t* feat, int32_t* feat_size, int32_t capacity, uint8_t* new_feat, int32_t new_length,
                    TMatchDetail* md)
{
    if (!feat || !feat_size || !new_feat)
        return false;
    const int32_t length = *feat_size;
    bool placed = false;
    // A MatchIndex of -2 is what FPRecordDir leaves after finding no match, so the search is not
    // repeated and the feature is appended unplaced.
    if (!md || md->MatchIndex != -2) {
        TMatchDetail detail{};
        int32_t refIndex = -1;
        if (md && md->MatchIndex >= 0) {
            const TFPMap* m = elementMap(feat, length, md->MatchIndex);
            // The caller's match is reused only if the element it names has a position; otherwise
            // a fresh match looks for another anchor.
            if (m && m->D != FP_MAP_NOT_PLACED) {
                refIndex = md->MatchIndex;
                detail = *md;
            }
        }
        if (refIndex < 0 && placedMatch(feat, length, new_feat, new_length, &detail) && detail.MatchIndex >= 0)
            refIndex = detail.MatchIndex;
        TFPMap* newMap = FPGetMapInfo(new_feat, new_length);
        if (refIndex >= 0 && newMap) {
            int32_t n = 0, w = 0, h = 0;
            uint8_t* e = elementAt(feat, length, refIndex, &n);
            const TFPMap* em = e ? FPGetMapInfo(e, n) : nullptr;
            if (em && GetSkeleton(e, n, &w, &h, nullptr)) {
                // The map inside new_feat is filled before the append, so the stored element
                // carries its position. The caller's buffer therefore changes even if the append
                // then fails.
                CenterLocation(&detail, em, newMap, w, h);
                placed = true;
            }
        }
    }
    int32_t size = length;
    if (!FPAppendFeature(feat, length, capacity, new_feat, new_length, &size))
        return false;
    *feat_size = size;
    if (placed) {
        const VFContext* c = GetVFContext();
        // The new feature may overlap elements that had no placed neighbour until now, so
        // placement is spread from it through the whole list.
        BridgeMap(feat, size, new_feat, new_length, c ? c->GeneralizationThreshold : 0);
    }
    return true;
}

bool FPAddFeature(uint8_t* feat, int32_t* feat_size, int32_t capacity, uint8_t* new_feat, int32_t new_length)
{
    return FPAddFeatureEx(feat, feat_size, capacity, new_feat, new_length, nullptr);
}

bool FPRemoveFeature(uint8_t* feat, int32_t* length, int32_t ith)
{
    if (!feat || !length)
        return false;
    const int32_t total = FPFeatureSize(feat, *length, nullptr, nullptr, nullptr);
    const ArrayView a = arrayOf(feat, *length);
    if (total <= 0 || !a.first || ith < 0 || ith >= a.count)
        return false;
    int32_t n = 0;
    uint8_t* e = elementAt(feat, *length, ith, &n);
    if (!e)
        return false;
    // Everything behind the element moves down, including any data after the list. With a total of
    // 1000 and an element of 150 bytes at offset 400, the 450 bytes from offset 550 move to 400.
    std::memmove(e, e + n, size_t(total - int32_t(e - feat) - n));
    // The count byte lies before the elements, so the move has not displaced it. Later elements
    // now have an index one lower.
    feat[a.countPos]--;
    *length = total - n;
    return true;
}

bool FPSmartLearning(uint8_t* enroll, int32_t* length, int32_t capacity, uint8_t* verify, int32_t verifyLength,
                     TMatchDetail* md)
{
    if (!enroll || !length || !verify)
        return false;
    TMatchDetail detail{};
    // A given MatchIndex is taken without matching again, so it must still refer to the current
    // element order.
    if (md && md->MatchIndex >= 0)
        detail = *md;
    else if (!placedMatch(enroll, *length, verify, verifyLength, &detail) || detail.MatchIndex < 0)
        return false;
    int32_t n = 0, w = 0, h = 0;
    uint8_t* e = elementAt(enroll, *length, detail.MatchIndex, &n);
    const TFPMap* em = e ? FPGetMapInfo(e, n) : nullptr;
    TFPMap* vm = FPGetMapInfo(verify, verifyLength);
    const int32_t vlen = FPFeatureSize(verify, verifyLength, nullptr, nullptr, nullptr);
    // The element is replaced only if its A is 0 or its Q is lower than the new feature's, so a
    // stored element with nonzero A gives way only to a higher Q.
    if (!em || !vm || vlen <= 0 || !(em->A == 0 || em->Q < vm->Q))
        return false;
    // Replacing must not lose the element when the new one would not fit.
    if (int64_t(*length) - n + vlen > capacity)
        return false;
    // The new position is worked out while the old element is still in place, because em points
    // into the template and goes stale with the removal.
    if (GetSkeleton(e, n, &w, &h, nullptr))
        CenterLocation(&detail, em, vm, w, h);
    // Set before the append so that the stored element carries it; from then on only a higher Q
    // can replace this element.
    vm->A = 1;
    if (!FPRemoveFeature(enroll, length, detail.MatchIndex))
        return false;
    int32_t size = *length;
    if (!FPAppendFeature(enroll, *length, capacity, verify, verifyLength, &size))
        return false;
    *length = size;
    return true;
}

int32_t FPChooseEliminateIdx(const uint8_t* enroll, int32_t length, int32_t best_idx)
{
    uint8_t* feat = const_cast<uint8_t*>(enroll);
    const ArrayView a = arrayOf(feat, length);
    if (!a.first)
        return -102;
    // Directions are compared with the best element's D, or with 0 when best_idx is 0, negative or
    // has no map.
    int32_t fd = 0;
    if (best_idx > 0)
        if (const TFPMap* m = elementMap(feat, length, best_idx))
            fd = m->D;
    int32_t sum = 0, farCount = 0, farIdx = -1, nearIdx = -1;
    for (int32_t i = 0; i < a.count; ++i) {
        const TFPMap* m = elementMap(feat, length, i);
        if (!m)
            continue;
        sum += m->R;
        if (i == best_idx)
            continue;
        // Elements more than 15 steps from the reference direction form the far group, the others
        // the near one. In each group the first element with R below 2 is remembered, and the best
        // element itself is never proposed.
        if (AbsDirDiff(fd, m->D) > 15) {
            ++farCount;
            if (farIdx < 0 && m->R < 2)
                farIdx = i;
        } else if (nearIdx < 0 && m->R < 2) {
            nearIdx = i;
        }
    }
    // Until the R values add up to 50 there is too little use to judge by, and -101 is returned
    // instead of an index.
    if (sum < 50)
        return -101;
    // A far element may go only if there are more than five of them. With candidates far 2 and
    // near 4, six far elements give 2, but five give 4.
    if (farCount <= 5)
        farIdx = -1;
    if (farIdx >= 0 && (nearIdx < 0 || farIdx < nearIdx))
        return farIdx;
    // -100 means the array has been used enough but no eligible element has R below 2.
    return nearIdx >= 0 ? nearIdx : -100;
}

int32_t FPCountTotalRef(const uint8_t* enroll, int32_t length)
{
    uint8_t* feat = const_cast<uint8_t*>(enroll);
    const ArrayView a = arrayOf(feat, length);
    if (!a.first)
        return -1;
    int32_t sum = 0;
    // Elements without a map add nothing to the sum, while a template without an element list
    // gives -1, so 0 and -1 mean different things.
    for (int32_t i = 0; i < a.count; ++i)
        if (const TFPMap* m = elementMap(feat, length, i))
            sum += m->R;
    return sum;
}

int32_t FPIncreaseRef(uint8_t* enroll, int32_t length, TMatchDetail* md)
{
    if (!enroll || !md)
        return -1;
    const ArrayView a = arrayOf(enroll, length);
    const int32_t idx = md->MatchIndex;
    if (!a.first || idx < 0 || idx >= a.count)
        return -1;
    int32_t n = 0;
    uint8_t* e = elementAt(enroll, length, idx, &n);
    TFPMap* map = e ? FPGetMapInfo(e, n) : nullptr;
    // The counter is one byte and stops at 255; going on would wrap it to 0 and make the most used
    // element look unused.
    if (!map || map->R == 255)
        return idx;
    map->R++;
    if (map->R <= 2)
        return idx;
    const uint8_t r = map->R;
    // Moves the element in front of the first one with a smaller R. With R values 5, 3, 2, 3 and a
    // match on the last, its R becomes 4 and the order becomes 5, 4, 3, 2.
    for (int32_t j = 0; j < idx; ++j) {
        int32_t jn = 0;
        uint8_t* je = elementAt(enroll, length, j, &jn);
        const TFPMap* jm = je ? FPGetMapInfo(je, jn) : nullptr;
        if (!jm || jm->R >= r)
            continue;
        uint8_t* moving = static_cast<uint8_t*>(VFAlloc(size_t(n)));
        // The increased R stays even when there is no memory for the move; only the order is left
        // as it was.
        if (!moving)
            return idx;
        std::memcpy(moving, e, size_t(n));
        // Shifting the elements in between up by n overwrites the matched element's old place,
        // hence the copy taken first. The total size does not change.
        std::memmove(je + n, je, size_t(e - je));
        std::memcpy(je, moving, size_t(n));
        VFFree(moving);
        // The detail follows the element to its new index, while the return value is still the
        // index before the move.
        md->MatchIndex = j;
        break;
    }
    return idx;
}

int32_t FPRecordDir(uint8_t* enroll_feat, int32_t length, const uint8_t* verify_feat, int32_t verifyLength,
                    TMatchDetail* md)
{
    if (!enroll_feat || !md)
        return -1;
    const TFPMap* matched = md->MatchIndex >= 0 ? elementMap(enroll_feat, length, md->MatchIndex) : nullptr;
    // A stored match is enough only if its element has a position; otherwise a new match against
    // the probe is needed, and md is replaced by its detail.
    if (!matched || matched->D == FP_MAP_NOT_PLACED) {
        TMatchDetail detail{};
        if (!verify_feat || !placedMatch(enroll_feat, length, verify_feat, verifyLength, &detail) ||
            detail.MatchIndex < 0) {
            // FPAddFeatureEx reads -2 as a search already done without success and skips its own.
            md->MatchIndex = -2;
            return -1;
        }
        *md = detail;
        matched = elementMap(enroll_feat, length, md->MatchIndex);
        if (!matched) {
            md->MatchIndex = -2;
            return -1;
        }
    }
    TFPMap* first = elementMap(enroll_feat, length, 0);
    // The result is kept in A of the first element, whichever element matched. If the first
    // element has no map, nothing is stored and the call still returns 0.
    if (first)
        first->A = uint8_t(CheckDir(int32_t(matched->D) - md->Rotation));
    return 0;
}

bool FPDuplicateCheck(const uint8_t* EnrollFeat1, int32_t length1, const uint8_t* EnrollFeat2, int32_t length2,
                      TMatchDetail* md)
{
    if (md)
        md->attack_flag = false;
    if (!EnrollFeat1 || !EnrollFeat2)
        return false;
    int32_t ext = 0;
    const int32_t total = FPFeatureSize(EnrollFeat2, length2, nullptr, nullptr, &ext);
    // The first extension byte holds flags, and a template is accepted only if none other than
    // VFFEATEX_HAS_MULTIPLE_FEATURE is set. A template without an extension has no elements to
    // compare and counts as no duplicate.
    if (total <= 0 || ext <= 0 || (EnrollFeat2[total - ext] & ~VFFEATEX_HAS_MULTIPLE_FEATURE) != 0)
        return false;
    uint8_t* feat2 = const_cast<uint8_t*>(EnrollFeat2);
    const ArrayView a = arrayOf(feat2, length2);
    for (int32_t i = 0; i < a.count; ++i) {
        int32_t n = 0;
        const uint8_t* e = elementAt(feat2, length2, i, &n);
        // The first matching element ends the search, so md describes that match and not
        // necessarily the best one. Its MatchIndex does not come from this loop over the second
        // template.
        if (e && FPSmartVerify(EnrollFeat1, length1, e, n, nullptr, md))
            return true;
    }
    return false;
}

// ---- Hybrid verification and clipping ------------------------------------------------------

int32_t AdjustThreshold(int32_t s0, int32_t ths)
{
    // The higher the score s0, the lower the threshold the other matcher has to reach. Sensors of
    // 128 pixels use their own factors and reach a threshold of 0 at 143, others at 160.
    const bool small = FSenserPixels == 128;
    int32_t k = 1434;
    if (s0 >= 160)
        return 0;
    if (s0 >= 150) {
        if (small)
            return 0;
        k = 307;
    } else if (s0 >= 143) {
        return small ? 0 : ths / 2;
    } else if (s0 >= 140) {
        if (!small)
            return ths / 2;
        k = 410;
    } else if (s0 >= 130) {
        k = small ? 410 : 614;
    } else if (s0 >= 120) {
        k = small ? 614 : 717;
    } else if (s0 >= 110) {
        k = small ? 717 : 819;
    } else if (s0 >= 100) {
        if (!small)
            return ths;
        k = 1026;
    } else if (s0 >= 90) {
        k = small ? 1229 : 1026;
    } else if (s0 >= 80) {
        k = small ? 1434 : 1229;
    }
    // The factor k is in units of 1/1024, and adding 512 rounds to nearest. For s0 = 85 on a
    // larger sensor k is 1229, about 1.2, so a threshold of 48 gives 59504 / 1024 = 58.
    return (ths * k + 512) / 1024;
}

bool FPHybridVerify(const uint8_t* EnrollFeat, int32_t enrollLength, const uint8_t* VerifyFeat, int32_t verifyLength,
                    int32_t* score)
{
    VFContext* c = GetVFContext();
    int32_t remembered = 0;
    VFGetParameter(vfpMatchingThreshold, &remembered, c);
    // The threshold is lowered to 15 for this one call so that VFVerify reports weaker matches
    // too; the real decision comes at the end. The setting belongs to the shared context, so it
    // must be put back before anything else uses it.
    VFSetParameter(vfpMatchingThreshold, 15, c);
    VFMatchDetails details{};
    details.Size = VF_MATCH_DETAILS_SIZE;
    VFVerify(VerifyFeat, verifyLength, EnrollFeat, enrollLength, &details, c);
    VFSetParameter(vfpMatchingThreshold, uint32_t(remembered), c);

    TMatchDetail md{};
    FPVerify(EnrollFeat, enrollLength, VerifyFeat, verifyLength, nullptr, &md);
    int32_t s0 = md.Similar;
    // The two rotations are compared on the 240-step circle: 238 and 2 differ by 236, which folds
    // to 4.
    int32_t rot = iabs(details.Rotation - md.Rotation);
    if (rot > 120)
        rot = 240 - rot;
    const int32_t dx = iabs(details.TranslationX - md.dx), dy = iabs(details.TranslationY - md.dy);
    if (details.Similarity > 0 && s0 > 55) {
        // When both matchers find nearly the same placement, s0 rises by about a fifth, 80
        // becoming 96, which in turn lowers the threshold.
        if (rot <= 2 && dx <= 3 && dy <= 3)
            s0 = (s0 * 1229 + 512) / 1024;
        // On the small sensor a clear disagreement about the shift weakens s0: beyond 100 it is
        // halved, beyond 50 it is cut to about 0.8, so 100 becomes 80.
        if (FSenserPixels == 128) {
            if (dx > 100 || dy > 100)
                s0 /= 2;
            else if (dx > 50 || dy > 50)
                s0 = (s0 * 819 + 512) / 1024;
        }
    }
    const int32_t threshold = AdjustThreshold(s0, remembered);
    // The reported score is the similarity from VFVerify; s0 only moves the threshold it is
    // compared with.
    if (score)
        *score = details.Similarity;
    return details.Similarity >= threshold;
}

const uint8_t* FPClip(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                      uint8_t* new_enroll, int32_t* newLength)
{
    // The length is set for the unclipped result first, so each early return hands back enroll
    // with a length that fits. The caller must use the returned pointer, not assume new_enroll was
    // filled.
    if (newLength)
        *newLength = enrollLength;
    if (!enroll || !verify || !new_enroll)
        return enroll;
    TMatchDetail md{};
    FPVerify(enroll, enrollLength, verify, verifyLength, nullptr, &md);
    // Fewer than four pairs is too little to rely on the translation, and clipping with a wrong
    // one would discard good minutiae.
    if (md.MCount < 4)
        return enroll;
    TFeature* work = static_cast<TFeature*>(VFCAlloc(2, sizeof(TFeature)));
    if (!work)
        return enroll;
    TFeature* e = work;
    TFeature* v = work + 1;
    if (DecompressFeaturesIdentify(enroll, enrollLength, e) <= 0 ||
        DecompressFeaturesIdentify(verify, verifyLength, v) <= 0) {
        VFFree(work);
        return enroll;
    }
    // The probe's bounds are widened by 8 on each side to leave room for small placement errors at
    // the edge.
    TRect window = v->Bound;
    window.p0.x = int16_t(window.p0.x - 8);
    window.p0.y = int16_t(window.p0.y - 8);
    window.p1.x = int16_t(window.p1.x + 8);
    window.p1.y = int16_t(window.p1.y + 8);
    TMinutiae kept{};
    for (int32_t i = 0; i < e->M.Count; ++i) {
        const TMinutia& m = e->M.Items[i];
        // Only the translation is applied for the test, not the rotation. The kept minutiae retain
        // their original enrolled coordinates.
        const TPoint p{int16_t(m.X + md.dx), int16_t(m.Y + md.dy)};
        // The items are taken to be in ascending Y order, and dy is the same for all, so nothing
        // after this one can fall inside the window.
        if (p.y > window.p1.y)
            break;
        if (ptInRect(&window, &p))
            kept.Items[kept.Count++] = m;
    }
    e->M = kept;
    // No capacity is passed for new_enroll, so the caller has to provide a buffer large enough for
    // the compressed feature.
    const int32_t n = CompressFeaturesIdentify(e, new_enroll);
    VFFree(work);
    if (n <= 0)
        return enroll;
    if (newLength)
        *newLength = n;
    return new_enroll;
}
