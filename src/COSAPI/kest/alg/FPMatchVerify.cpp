// The matcher switches and the minutia-table matcher (FPVerify and its block-field
// variant FPVerifyBO).
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FPMatchLib.h"
#include "RoroImageAlgorithm.h"
#include "VFFtMat.h"
#include "mem.h"

// ---- Switches (values at load) -------------------------------------------------------------

int32_t FSTHESHOLD = 45;
uint8_t FSPDiff = 4;
bool FSPTypeFilter = false;
// Directions run 0 to 239 for a full turn, so 15 allows 22.5 degrees either way.
// AcceptableRotation and ProbeFilter both read it and have to agree on its meaning.
uint8_t FANGELTOR = 15;
int16_t FXTHESHOLD = 12;
int16_t FYTHESHOLD = 12;
uint8_t FDTHESHOLD = 6;
uint8_t FCTHESHOLD = 6;
uint8_t FCDiff = 3;
int32_t FSPCanWin = 100;
// Caps how many probe minutiae are tried as a base for one enrolled minutia. ProbeFilter hands out
// candidates in probe order, so a lower value drops the later ones; 0 or below leaves no bases and
// so no match.
int32_t FMatchDepth = 10;
bool FCalcSPScore = false;
// Held in 128ths, not in percent, like the other Percent rows of the table. Setting 65 stores 65 *
// 128 / 100 = 83, and GetParameter gives 83 * 100 / 128 = 64 back, because both divisions
// truncate.
int32_t FMinutiaeCompareRate = 83;
bool FOneWayMatch = true;
// When false, FPVerifyByFeature stops at the first base pair whose score reaches FSTHESHOLD, so
// the score it reports is a passing one but need not be the best.
bool FCalcComplete = true;
bool FTypeFilter = true;
uint8_t FDInfoThs = 7;
uint8_t FXYInfoThs = 20;
bool SPFilter = false;
bool FXScanWinFilter = false;
bool FYScanWinFilter = false;
bool FMinusUnmatchMinutiae = false;
bool FMatchWithT = true;
// Turning this on makes CompareBO take part in CalcScore and also takes FPVerifyByFeature off the
// kept probe copies, since those carry no block field.
bool FMatchWithBO = false;
int32_t FMinutiaeGThreshold = 24;
bool FMGFilter = true;
int32_t FMGDiff = 12;
int32_t FEnrollThreshold = 50;
int32_t FMinusBOThreshold = 60;
int32_t FHeavyImgThreshold = 87;
int32_t FLightImgThreshold = 94;
int32_t FSpoofThreshold = 13;
int32_t FMinEnroll = 3;
int32_t FSenserPixels = 192;
int32_t FMaxXOffsetRate = 64;
int32_t FMaxYOffsetRate = 100;
bool FAdjustMinutiae = true;
int32_t FRefFilter = 0;
int32_t FEasyEnroll = 1;
bool FExtractSkeleton = false;
int32_t g_JumpedAlign = 4;
// Turned probe copies are sorted again, so pair indices refer to the sorted copy. With this on,
// each copy carries the original index in R and the reported pairs are mapped back to it.
bool FRestoreID = true;
bool FIgnoreZeroReference = false;
bool FMergeBO = true;
// Derived: the sum of FXTHESHOLD and FYTHESHOLD, here 12 + 12. SetParameter recomputes it when
// either changes, so code that writes those two directly has to update it as well.
int16_t FXYTHESHOLD = 24;
int32_t FVerMCnt = 0;
bool FVerMCntCompare = false;
int32_t FXScanWin = 0;
int32_t FYScanWin = 0;
int32_t FIdentifyPhase = 0;
bool FGenIncludeTrainingData = false;

namespace {

// Says how wide the variable behind a switch is and how a value converts on the way in and out.
// Percent is an int32_t that holds 128ths.
enum class Kind { I32, I16, U8, Flag, Percent };

// The target is untyped, so kind has to name the real type of the variable; a wrong kind would
// make store write past a one- or two-byte variable.
struct Switch {
    int32_t id;
    Kind kind;
    void* target;
    // Has to equal the initialiser of the variable itself. For a Percent row it is the stored
    // 128ths value, which is why ResetMatcherSwitches does not pass it through store.
    int32_t atLoad;
};

// One row per id; 37 has no switch behind it.
const Switch kSwitches[] = {
    {P_MATCH_THRESHOLD, Kind::I32, &FSTHESHOLD, 45},
    {P_SP_DIFFERENT, Kind::U8, &FSPDiff, 4},
    {P_SP_TYPE_FILTER, Kind::Flag, &FSPTypeFilter, 0},
    {P_ANGEL_TORLERANT, Kind::U8, &FANGELTOR, 15},
    {P_X_THRESHOLD, Kind::I16, &FXTHESHOLD, 12},
    {P_Y_THRESHOLD, Kind::I16, &FYTHESHOLD, 12},
    {P_DIR_THESHOLD, Kind::U8, &FDTHESHOLD, 6},
    {P_CURVACTURE_THESHOLD, Kind::U8, &FCTHESHOLD, 6},
    {P_CURVACTURE_DIFFERENT, Kind::U8, &FCDiff, 3},
    {P_SP_SCAN_WIN, Kind::I32, &FSPCanWin, 100},
    {P_MATCH_DEPTH, Kind::I32, &FMatchDepth, 10},
    {P_CALC_SP_SCORE, Kind::Flag, &FCalcSPScore, 0},
    {P_MINUTIAE_COMPARE_RATE, Kind::Percent, &FMinutiaeCompareRate, 83},
    {P_ONE_WAY_MATCH, Kind::Flag, &FOneWayMatch, 1},
    {P_CALC_COMPLETE, Kind::Flag, &FCalcComplete, 1},
    {P_TYPE_FILTER, Kind::Flag, &FTypeFilter, 1},
    {P_DINFO_THRESHOLD, Kind::U8, &FDInfoThs, 7},
    {P_XYINFO_THRESHOLD, Kind::U8, &FXYInfoThs, 20},
    {P_SP_FILTER, Kind::Flag, &SPFilter, 0},
    {P_XSCAN_FILTER, Kind::Flag, &FXScanWinFilter, 0},
    {P_YSCAN_FILTER, Kind::Flag, &FYScanWinFilter, 0},
    {P_MINUS_UNMATCH_MINUTIAE, Kind::Flag, &FMinusUnmatchMinutiae, 0},
    {P_MATCH_WITH_T, Kind::Flag, &FMatchWithT, 1},
    {P_MATCH_WITH_BO, Kind::Flag, &FMatchWithBO, 0},
    {P_MINUTIAE_G_THRESHOLD, Kind::I32, &FMinutiaeGThreshold, 24},
    {P_MGFILTER, Kind::Flag, &FMGFilter, 1},
    {P_MGDIFF, Kind::I32, &FMGDiff, 12},
    {P_ENROLL_THRESHOLD, Kind::I32, &FEnrollThreshold, 50},
    {P_MINUS_BO_THRESHOLD, Kind::I32, &FMinusBOThreshold, 60},
    {P_HEAVY_IMG_THRESHOLD, Kind::I32, &FHeavyImgThreshold, 87},
    {P_LIGHT_IMG_THRESHOLD, Kind::I32, &FLightImgThreshold, 94},
    {P_SPOOFING_THRESHOLD, Kind::I32, &FSpoofThreshold, 13},
    {P_MIN_ENROLL, Kind::I32, &FMinEnroll, 3},
    {P_SENSOR_PIXELS, Kind::I32, &FSenserPixels, 192},
    {P_MAX_X_OFFSET_RATE, Kind::Percent, &FMaxXOffsetRate, 64},
    {P_MAX_Y_OFFSET_RATE, Kind::Percent, &FMaxYOffsetRate, 100},
    {P_ADJUST_MINUTIAE, Kind::Flag, &FAdjustMinutiae, 1},
    {P_EASY_ENROLL, Kind::I32, &FEasyEnroll, 1},
    {P_EXTRACT_SKELETON, Kind::Flag, &FExtractSkeleton, 0},
    {P_MATCHING_SPEED_UP, Kind::I32, &g_JumpedAlign, 4},
};

// Linear search over the table. Ids without a row give null, which SetParameter and GetParameter
// both turn into a silent no-op.
const Switch* findSwitch(int32_t id)
{
    for (const Switch& s : kSwitches)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Narrow kinds keep just the low bits of the value: 300 sent to a U8 switch is stored as 44. Flags
// take any nonzero value as true.
void store(const Switch& s, int32_t value)
{
    switch (s.kind) {
    case Kind::I32: *static_cast<int32_t*>(s.target) = value; break;
    // The product is formed in 64 bits so that a large value cannot overflow before the division.
    case Kind::Percent: *static_cast<int32_t*>(s.target) = int32_t(int64_t(value) * 128 / 100); break;
    case Kind::I16: *static_cast<int16_t*>(s.target) = int16_t(value); break;
    case Kind::U8: *static_cast<uint8_t*>(s.target) = uint8_t(value); break;
    case Kind::Flag: *static_cast<bool*>(s.target) = value != 0; break;
    }
}

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
// Rounded fixed-point product back to pixels (sine and cosine are x 16384).
inline int32_t R14(int32_t v) { return (v + (v > 0 ? 8192 : -8192)) / 16384; }
// The C++ remainder keeps the sign of its left operand, so a negative difference needs the second
// step: -10 gives -10, then 230.
inline int32_t mod240(int32_t v) { return ((v % 240) + 240) % 240; }

// Zeroing MCount and Similar matters for the scoring, which records a pairing when its score is
// above Similar. A value left from an earlier verify would hide the new pairs.
void clearDetail(TMatchDetail* md)
{
    // MatchParameter and attack_flag are the caller's settings, not results: they
    // survive the clearing.
    TMatchParameter* mp = md->MatchParameter;
    const bool attack = md->attack_flag;
    std::memset(md, 0, sizeof(*md));
    md->MatchParameter = mp;
    md->attack_flag = attack;
}

}  // namespace

void SetParameter(int32_t id, int32_t value)
{
    const Switch* s = findSwitch(id);
    if (!s)
        return;
    store(*s, value);
    // Runs after the store so that the sum sees the new value.
    if (id == P_X_THRESHOLD || id == P_Y_THRESHOLD)
        FXYTHESHOLD = int16_t(FXTHESHOLD + FYTHESHOLD);
}

void GetParameter(int32_t id, int32_t* value)
{
    const Switch* s = findSwitch(id);
    // For an unknown id *value stays as the caller left it, so a caller that needs to tell the
    // cases apart should preset it.
    if (!s || !value)
        return;
    switch (s->kind) {
    case Kind::I32: *value = *static_cast<int32_t*>(s->target); break;
    case Kind::Percent: *value = int32_t(int64_t(*static_cast<int32_t*>(s->target)) * 100 / 128); break;
    case Kind::I16: *value = *static_cast<int16_t*>(s->target); break;
    case Kind::U8: *value = *static_cast<uint8_t*>(s->target); break;
    case Kind::Flag: *value = *static_cast<bool*>(s->target) ? 1 : 0; break;
    }
}

void ResetMatcherSwitches()
{
    for (const Switch& s : kSwitches) {
        if (s.kind == Kind::Percent)
            *static_cast<int32_t*>(s.target) = s.atLoad;   // the values at load are stored values
        else
            store(s, s.atLoad);
    }
    // These have no row in kSwitches, so the loop above does not reach them. A new switch without
    // an id needs its own line here, or it will keep its last value across a reset.
    FRefFilter = 0;
    FRestoreID = true;
    FIgnoreZeroReference = false;
    FMergeBO = true;
    FXYTHESHOLD = 24;
    FVerMCnt = 0;
    FVerMCntCompare = false;
    FXScanWin = 0;
    FYScanWin = 0;
    FIdentifyPhase = 0;
    FGenIncludeTrainingData = false;
}

// ---- Helpers --------------------------------------------------------------------------------------

bool AcceptableRotation(int32_t d)
{
    // Expects d as a folded difference from 0 to 120, where 120 is half a turn.
    if (FOneWayMatch)
        return d <= FANGELTOR;
    // Two-way matching also takes a probe turned nearly upside down. With a tolerance of 15, d
    // passes from 0 to 15 and from 105 to 120.
    return d <= FANGELTOR || 120 - d <= FANGELTOR;
}

bool PreTest()
{
    return true;
}

// Subtracts (dx, dy), so a caller moves a point from b to t by passing b - t. Minutia coordinates
// are narrowed back to 16 bits, while singular points and the bound are moved in their own types.
// Order by Y is kept as long as no coordinate wraps.
void ShiftXY(TFeature* f, int32_t dx, int32_t dy, bool withBO)
{
    for (int32_t i = 0; i < f->M.Count; ++i) {
        f->M.Items[i].X = int16_t(f->M.Items[i].X - dx);
        f->M.Items[i].Y = int16_t(f->M.Items[i].Y - dy);
    }
    for (int32_t i = 0; i < f->SP.Count && i < FP_MAX_SP_COUNT; ++i) {
        f->SP.Items[i].X -= dx;
        f->SP.Items[i].Y -= dy;
    }
    FPMatchOffsetRect(&f->Bound, dx, dy);
    if (!withBO || f->BO.Height <= 0)
        return;
    // The block field can move by whole 16-pixel cells, so the shift is rounded to the nearest
    // cell, halves away from zero: 7 gives 0, 8 gives 1 and -8 gives -1.
    const int32_t sx = (dx + (dx > 0 ? 8 : -8)) / 16;
    const int32_t sy = (dy + (dy > 0 ? 8 : -8)) / 16;
    if (sx == 0 && sy == 0)
        return;
    // The move goes through a second grid because source and target cells overlap. Cells with
    // nothing moved into them keep VF_NO_ORIENTATION, and cells pushed over the edge are dropped.
    uint8_t grid[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];
    std::memset(grid, VF_NO_ORIENTATION, sizeof(grid));
    const int32_t h = f->BO.Height < VF_MAX_BO_SIZE ? f->BO.Height : VF_MAX_BO_SIZE;
    const int32_t w = f->BO.Width < VF_MAX_BO_SIZE ? f->BO.Width : VF_MAX_BO_SIZE;
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            const int32_t ni = i - sy, nj = j - sx;
            if (ni >= 0 && ni < VF_MAX_BO_SIZE && nj >= 0 && nj < VF_MAX_BO_SIZE)
                grid[ni * VF_MAX_BO_SIZE + nj] = f->BO.Pixels[i * VF_MAX_BO_SIZE + j];
        }
    std::memcpy(f->BO.Pixels, grid, sizeof(grid));
    auto clamp = [](int32_t v) { return v < 0 ? 0 : (v > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : v); };
    // A positive shift moves content towards the origin and shrinks the extent by the same number
    // of cells. A negative one grows it, up to the size of the array.
    f->BO.Height = clamp(f->BO.Height - sy);
    f->BO.Width = clamp(f->BO.Width - sx);
}

// Works backwards: for each output cell it turns the cell centre back into the source field and
// copies the cell found there. Going forward from source cells would leave holes where rounding
// skips an output cell.
void TransferBO(TBlockedOrients* out, const TBlockedOrients* in, int32_t bx, int32_t by, int32_t rotation,
                int32_t dx, int32_t dy)
{
    std::memset(out->Pixels, VF_NO_ORIENTATION, sizeof(out->Pixels));
    out->Width = out->Height = 0;
    const int32_t r = mod240(rotation);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    for (int32_t j = 0; j < VF_MAX_BO_SIZE; ++j)
        for (int32_t k = 0; k < VF_MAX_BO_SIZE; ++k) {
            // create_rotate_table passes base minus target as dx and dy, so u and w are the
            // offsets of this output cell's centre from the target point. The two lines below
            // apply the inverse of the minutia rotation to them.
            const int32_t u = dx - bx + 8 + 16 * k;
            const int32_t w = dy - by + 8 + 16 * j;
            const int32_t sx = (bx + R14(s * w + c * u)) / 16;
            const int32_t sy = (by + R14(c * w - s * u)) / 16;
            if (sx < 0 || sx >= VF_MAX_BO_SIZE || sy < 0 || sy >= VF_MAX_BO_SIZE)
                continue;
            // The bounds test uses the array size, not the width and height of the source, so
            // cells beyond the source's extent have to hold VF_NO_ORIENTATION or they would be
            // carried over.
            const uint8_t src = in->Pixels[sy * VF_MAX_BO_SIZE + sx];
            if (src == VF_NO_ORIENTATION)
                continue;
            // An orientation has no head or tail and repeats after 120, half a turn: 110 turned by
            // 20 gives 130 and is stored as 10. The value 127 passes through unturned.
            out->Pixels[j * VF_MAX_BO_SIZE + k] = src == 127 ? 127 : uint8_t(((src + r) % 240) % 120);
            if (j + 1 > out->Height)
                out->Height = j + 1;
            if (k + 1 > out->Width)
                out->Width = k + 1;
        }
}

// Turns the whole probe about one base so that the base's direction becomes dir, then shifts it so
// that the base lands on (tx, ty). An index k at or above M.Count selects singular point k -
// M.Count as the base, which has to exist.
void create_rotate_table(const TFeature* v, int32_t k, int32_t dir, TFeature* out, bool restore, bool withBO,
                         int32_t tx, int32_t ty)
{
    int32_t bx, by, bd;
    if (k < v->M.Count) {
        bx = v->M.Items[k].X;
        by = v->M.Items[k].Y;
        bd = v->M.Items[k].D;
    } else {
        const TSingularPoint& sp = v->SP.Items[k - v->M.Count];
        bx = sp.X;
        by = sp.Y;
        bd = sp.D;
    }
    // The turn needed to bring the base to dir, wrapped to 0 to 239: dir 10 with a base at 230
    // gives -220 and so 20.
    const int32_t d0 = mod240(dir - bd);
    const int32_t c = vfCosX2E14[d0], s = vfSinX2E14[d0];
    out->G = v->G;
    out->M.Count = v->M.Count;
    for (int32_t i = 0; i < v->M.Count; ++i) {
        TMinutia m = v->M.Items[i];
        // Has to happen before the sort below, since afterwards nothing else tells where a minutia
        // stood in the probe. The scoring reads R of the enrolled side alone, so overwriting it in
        // the copy does not affect scores.
        if (restore)
            m.R = uint8_t(i);
        m.D = uint8_t((m.D + d0) % 240);
        // The base is the centre of the turn and keeps its position exactly, and a zero turn moves
        // nothing.
        if (i != k && d0 != 0) {
            const int32_t x = m.X - bx, y = m.Y - by;
            m.X = int16_t(bx + R14(x * c - y * s));
            m.Y = int16_t(by + R14(x * s + y * c));
        }
        out->M.Items[i] = m;
    }
    out->CIDX = uint8_t(k);
    // Turning changes the Y order, and the band search of CalcScore needs rising Y. The address of
    // CIDX is passed just for a minutia base, as a singular point has no place in this table.
    SortTMinutiae(&out->M, k < v->M.Count ? &out->CIDX : nullptr);
    out->SP.Count = v->SP.Count;
    for (int32_t i = 0; i < v->SP.Count && i < FP_MAX_SP_COUNT; ++i) {
        TSingularPoint p = v->SP.Items[i];
        p.D = uint8_t((p.D + d0) % 240);
        const int32_t x = p.X - bx, y = p.Y - by;
        p.X = bx + R14(x * c - y * s);
        p.Y = by + R14(x * s + y * c);
        out->SP.Items[i] = p;
    }
    out->CX = int16_t(tx);
    out->CY = int16_t(ty);
    // TransferBO already places the field at its final position, which is why the shift at the end
    // of this function is told to leave the block field alone.
    if (withBO && v->BO.Height > 0 && v->BO.Width > 0) {
        TransferBO(&out->BO, &v->BO, bx, by, d0, bx - tx, by - ty);
    } else {
        out->BO.Width = out->BO.Height = 0;
    }
    // Built from the turned but unshifted positions; the ShiftXY below moves it together with the
    // points. A probe without minutiae starts from the zero rectangle.
    out->Bound = TRect{};
    for (int32_t i = 0; i < out->M.Count; ++i) {
        const TMinutia& m = out->M.Items[i];
        if (i == 0)
            out->Bound = TRect{{m.X, m.Y}, {m.X, m.Y}};
        else
            ExtendBound(&out->Bound, m.X, m.Y);
    }
    out->Map = v->Map;
    ShiftXY(out, bx - tx, by - ty, false);
}

// Gives 0 when block matching is off, so CalcScore can call it without asking. Just the area both
// fields cover is compared, taken from the smaller height and width.
int32_t CompareBO(const TFeature* a, const TFeature* b)
{
    if (!FMatchWithBO)
        return 0;
    const int32_t h = a->BO.Height < b->BO.Height ? a->BO.Height : b->BO.Height;
    const int32_t w = a->BO.Width < b->BO.Width ? a->BO.Width : b->BO.Width;
    int32_t sum = 0;
    for (int32_t y = 0; y < h && y < VF_MAX_BO_SIZE; ++y)
        for (int32_t x = 0; x < w && x < VF_MAX_BO_SIZE; ++x) {
            const int32_t p = a->BO.Pixels[y * VF_MAX_BO_SIZE + x], q = b->BO.Pixels[y * VF_MAX_BO_SIZE + x];
            // Cells with a value above 120 in either field, 127 among them, add neither reward nor
            // penalty.
            if (p > 120 || q > 120)
                continue;
            const int32_t d = AbsDirDiff(p, q);
            // Equal directions add 16, a difference of 15 still adds 1, and from 16 on the cell
            // costs 8.
            sum += d <= 15 ? 16 - d : -8;
        }
    // Division truncates towards zero, so a sum from -15 to -1 becomes 0. CalcScore rejects a
    // negative result outright, which therefore takes a sum of -16 or lower.
    return sum / 16;
}

// How one enrolled minutia pairs with one probe minutia under the switches, which do not
// change during one scoring.
struct PairRules {
    // tol decides whether two directions are close enough, while dMax is the constant that enters
    // the score. They differ when the caller's MatchParameter sets its own RotationThreshold, so a
    // pair with dD above dMax can still be accepted.
    int32_t cMax, dMax, gMax, xMax, yMax, tol;
    bool ignoreZero, positions;

    // Takes one snapshot of the switches per scoring. The values are listed in the order the
    // fields are declared, so reordering either list breaks the other without a compiler error for
    // the int32_t members.
    static PairRules now(int32_t tol, bool positions)
    {
        return {FCTHESHOLD, FDTHESHOLD, FMinutiaeGThreshold, FXTHESHOLD, FYTHESHOLD, tol, FIgnoreZeroReference,
                positions};
    }

    // The pair's score; 0 or below where the pair is out of tolerance or the enrolled
    // minutia is taken or ignored (only a score above 0 ever pairs).
    int32_t score(const TMinutia& rm, const TMinutia& vm) const
    {
        const int32_t dX = iabs(int32_t(rm.X) - vm.X);
        // The test on T also skips enrolled minutiae that are already paired: CalcScore sets bit
        // 0x80 in T, so a type of 1 reads as 129 here.
        if (dX > xMax || rm.T > 8)
            return 0;
        if (ignoreZero && !(rm.R & 0x0F))
            return 0;
        const int32_t dC = iabs(int32_t(rm.C) - vm.C);
        int32_t dD = iabs(int32_t(rm.D) - vm.D);     // AbsDirDiff
        if (dD > 120)
            dD = 240 - dD;
        const int32_t dG = iabs(int32_t(rm.G) - vm.G);
        if (dC > cMax || dD > tol || dG > gMax)
            return 0;
        const int32_t dY = iabs(int32_t(rm.Y) - vm.Y);
        // With the switches at load a perfect pair gets 6 + 6 + 24 / 2 = 24, plus 2 * (12 + 12) =
        // 48 for the position, 72 in all. That is the normaliser FPVerifyByFeature computes, so
        // the two formulas have to change together.
        int32_t score = cMax + dMax + (gMax - dG) / 2 - dC - dD;
        if (positions)
            score += 2 * (xMax + yMax - dX - dY);
        score = int16_t(score);
        // A type of 0 on either side leaves the score unchanged. Equal types add an eighth, 72
        // becoming 81, and different types halve it, 72 becoming 36.
        if (rm.T != 0 && vm.T != 0)
            score = (rm.T == vm.T) ? score + score / 8 : score / 2;
        return score;
    }
};

// Greedy one-to-one pairing: the probe minutiae are taken in order and each gets the best enrolled
// minutia still free. The result depends on that order, and both tables have to be sorted by
// rising Y. The enrolled table is marked while this runs and restored before returning, so it
// cannot be shared with another scoring at the same time.
int32_t CalcScore(TFeature* r, const TFeature* v, TMatchDetail* md, int32_t normaliser)
{
    if (normaliser == 0)
        return 0;
    uint8_t rmid[FP_MAX_MINUTIA_COUNT], vmid[FP_MAX_MINUTIA_COUNT];
    int32_t pairs = 0;
    // Position counts when both sides have at least two minutiae. With a single one on either side
    // the base pair coincides by construction, so its position says nothing.
    const bool positions = r->M.Count >= 2 && v->M.Count >= 2;
    const int32_t tol = (md && md->MatchParameter) ? md->MatchParameter->RotationThreshold : FDTHESHOLD;
    const int32_t b = CompareBO(r, v);
    // Block fields that disagree on balance reject the alignment before any minutia is marked, so
    // nothing has to be undone here.
    if (b < 0)
        return 0;
    // The switches do not change during one scoring.
    const PairRules rules = PairRules::now(tol, positions);
    const int32_t yMax = rules.yMax;
    int32_t sum = 0, start = 0;
    for (int32_t iv = 0; iv < v->M.Count; ++iv) {
        const TMinutia& vm = v->M.Items[iv];
        // The lower edge of the Y band moves forward and does not go back, which is correct
        // because the probe's Y values rise as well. An unsorted table would lose pairs here.
        while (start < r->M.Count && r->M.Items[start].Y < vm.Y - yMax)
            ++start;
        int32_t bestScore = 0, bestAt = -1;
        for (int32_t j = start; j < r->M.Count && r->M.Items[j].Y <= vm.Y + yMax; ++j) {
            const int32_t score = rules.score(r->M.Items[j], vm);
            // Strictly greater, starting from 0: a score of 0 or below does not pair, and of equal
            // scores the first enrolled minutia wins. scoreTurned has to break ties the same way.
            if (score > bestScore) {
                bestScore = score;
                bestAt = j;
            }
        }
        if (bestAt >= 0 && pairs < FP_MAX_MINUTIA_COUNT) {
            // Marks the enrolled minutia as taken for the rest of this scoring. The loop at the
            // end removes the marks, which is why types must leave this bit free on entry.
            r->M.Items[bestAt].T |= 0x80;
            rmid[pairs] = uint8_t(bestAt);
            vmid[pairs] = uint8_t(iv);
            ++pairs;
            sum += bestScore;
        }
    }
    // One perfect pair of equal type gives 81 * 16 / 72 = 18 with the switches at load. Two give
    // 36 and three give 54, so three such pairs pass a threshold of 45.
    int32_t result = sum * 16 / normaliser + b / 16;
    if (FCalcSPScore) {
        // The highest value the bracket in the formula below can reach, 24 + 6 + 24 = 54 at load,
        // so a singular point that fits exactly adds 16.
        const int32_t spNorm = 2 * FXTHESHOLD + FDTHESHOLD + 2 * FYTHESHOLD;
        for (int32_t i = 0; i < v->SP.Count && i < FP_MAX_SP_COUNT && spNorm > 0; ++i) {
            const TSingularPoint& vp = v->SP.Items[i];
            int32_t best = 0;
            // Enrolled singular points are not marked as used, so one of them may serve several
            // probe points.
            for (int32_t j = 0; j < r->SP.Count && j < FP_MAX_SP_COUNT; ++j) {
                const TSingularPoint& rp = r->SP.Items[j];
                if (rp.T != vp.T)
                    continue;
                const int32_t dD = AbsDirDiff(rp.D, vp.D);
                const int32_t dX = iabs(rp.X - vp.X), dY = iabs(rp.Y - vp.Y);
                if (dD > FDTHESHOLD || dX > FXTHESHOLD || dY > FYTHESHOLD)
                    continue;
                const int32_t s = 16 * (2 * (FXTHESHOLD + FYTHESHOLD - dX - dY) + FDTHESHOLD - dD) / spNorm;
                if (s > best)
                    best = s;
            }
            result += best;
        }
    }
    // Records the pairs when this alignment beats the best one so far. The VMID values are
    // positions in the turned and sorted probe and mean nothing once that copy is overwritten,
    // unless RestoreID has mapped them.
    if (md && md->Similar < result) {
        md->MCount = pairs;
        std::memcpy(md->RMID, rmid, size_t(pairs));
        std::memcpy(md->VMID, vmid, size_t(pairs));
        md->Similar = result;
    }
    for (int32_t j = 0; j < r->M.Count; ++j)
        r->M.Items[j].T &= 0x7F;
    return result;
}

// Replaces positions in the sorted copy by the original indices that create_rotate_table left in
// R. It has to run once per recorded pairing, while the copy still exists; a second run would map
// indices that are already original.
void RestoreID(TMatchDetail* md, const TFeature* turned)
{
    for (int32_t i = 0; i < md->MCount && i < FP_MAX_MINUTIA_COUNT; ++i)
        if (md->VMID[i] < turned->M.Count)
            md->VMID[i] = turned->M.Items[md->VMID[i]].R;
}

// ---- Probe scope ----------------------------------------------------------------------------------

namespace {

// A probe copy turned about one base minutia, before the shift that puts the base on an
// enrolled minutia: its minutiae and, eight lanes to a row, their X, Y and direction
// bucket (D / 8), padded with zeros.
struct TurnedView {
    // This pointer and the three lane pointers point into vectors of ProbeWork. Making another
    // copy may reallocate those vectors, so a view is good until the next call of view, turn or
    // reset.
    const TMinutia* items;
    int32_t count;
    const int16_t* xs;
    const int16_t* ys;
    const int16_t* dq;
    bool sortedY;           // Y never falls along the copy
    // Lowest and highest Y of the unshifted copy. FPVerifyByFeature uses them to tell beforehand
    // whether a shift would leave the 16-bit range.
    int16_t yMin, yMax;
    // Position of the base in the probe, which a turn about that base does not change. The shift
    // for an enrolled minutia e is this minus e's position.
    int32_t baseX, baseY;
};

// Where the probe minutiae can meet one enrolled table: a grid of cells, each with one
// byte per direction bucket, set where some enrolled minutia that may still pair lies
// within the position tolerances of a point of the cell and within the direction
// tolerance of a direction of the bucket. A probe minutia whose byte is clear has no
// enrolled minutia to pair with, so the search skips it without changing the score.
class TableGrid {
public:
    // One bucket spans eight directions; a direction byte shifted right by 3 gives 0 to 31.
    static constexpr int32_t kBuckets = 32;
    // 2047 cells of 32 bytes take 65504 bytes, and the extra clear cell after them ends at byte
    // 65535.
    static constexpr int32_t kMaxCells = 2047;      // every byte index fits in 16 bits

    // False when the table cannot take the quick scoring (its order or marks are not
    // the ones the search relies on, or it lies too far apart).
    bool build(const TFeature* r, int32_t tol, int32_t xMax, int32_t yMax, bool ignoreZero)
    {
        const int32_t n = r->M.Count;
        if (xMax < 0 || yMax < 0 || n > FP_MAX_MINUTIA_COUNT)
            return false;
        int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
        bool any = false;
        for (int32_t j = 0; j < n; ++j) {
            const TMinutia& m = r->M.Items[j];
            if (m.T & 0x80)
                return false;           // the pairing mark would be cleared by a scoring
            if (j > 0 && m.Y < r->M.Items[j - 1].Y)
                return false;
            // Minutiae that PairRules::score would refuse anyway do not widen the area, but they
            // still have to pass the order and mark tests above.
            if (!usable(m, ignoreZero))
                continue;
            if (!any || m.X < x0)
                x0 = m.X;
            if (!any || m.X > x1)
                x1 = m.X;
            if (!any || m.Y < y0)
                y0 = m.Y;
            if (!any || m.Y > y1)
                y1 = m.Y;
            any = true;
        }
        // Widened by the tolerances, the area holds each position from which a probe minutia could
        // reach some usable enrolled one. Outside it nothing can pair.
        x0 -= xMax;
        x1 += xMax;
        y0 -= yMax;
        y1 += yMax;
        // Without usable minutiae the area is empty, with width and height 0, so hits lets no
        // probe minutia through.
        if (!any) {
            x0 = y0 = 0;
            x1 = y1 = -1;
        }
        // hits compares against one step outside each edge in signed 16-bit lanes, so those values
        // have to fit as well.
        if (x0 - 1 < -32768 || y0 - 1 < -32768 || x1 + 1 > 32767 || y1 + 1 > 32767)
            return false;
        ox_ = x0;
        oy_ = y0;
        w_ = x1 - x0 + 1;
        h_ = y1 - y0 + 1;
        // Starts with cells of 8 pixels and doubles the side until the count fits. An area of 216
        // by 216 gives 27 * 27 = 729 cells at once; 400 by 400 gives 2500, too many, and goes to
        // 16-pixel cells, 25 * 25 = 625.
        shift_ = 3;
        for (;; ++shift_) {
            cw_ = (w_ + (1 << shift_) - 1) >> shift_;
            ch_ = (h_ + (1 << shift_) - 1) >> shift_;
            if (cw_ * ch_ <= kMaxCells)
                break;
        }
        // One cell past the grid proper. It is not marked by this build, so lanes outside the area
        // can read it and get 0 without a branch.
        dummy_ = cw_ * ch_ * kBuckets;
        // Only the cells the last build marked hold set bytes: clearing them clears all.
        for (const int32_t at : marked_)
            std::memset(cells_.data() + at, 0, kBuckets);
        marked_.clear();
        if (cells_.size() < size_t(dummy_ + kBuckets))
            cells_.resize(size_t(dummy_ + kBuckets), 0);
        // Where the band of each lowest Y starts, for tables of a usual height.
        yLow_ = n > 0 ? r->M.Items[0].Y : 0;
        yHigh_ = n > 0 ? r->M.Items[n - 1].Y : -1;
        bandStart_.clear();
        // The limit bounds the memory for the lookup. Taller tables leave it empty, and bandStart
        // then steps through the minutiae instead.
        if (yHigh_ - yLow_ < 4096) {
            bandStart_.resize(size_t(yHigh_ - yLow_ + 1));
            for (int32_t y = yLow_, j = 0; y <= yHigh_; ++y) {
                while (r->M.Items[j].Y < y)
                    ++j;
                bandStart_[size_t(y - yLow_)] = uint8_t(j);
            }
        }
        if (!any)
            return true;
        // The table depends on the tolerance alone, so successive builds with the same one reuse
        // it.
        if (buckets_.empty() || tol != bucketsTol_) {
            // Per enrolled direction, the direction buckets holding a probe direction
            // within the tolerance.
            buckets_.assign(size_t(256 * kBuckets), 0);
            for (int32_t e = 0; e < 256; ++e)
                for (int32_t d = 0; d < 256; ++d) {
                    int32_t dD = iabs(e - d);
                    // The same fold as in PairRules::score, including differences above 240 that
                    // turn negative and pass. If the two ever differ, the grid would hide pairs
                    // the full scoring finds.
                    if (dD > 120)
                        dD = 240 - dD;
                    if (dD <= tol)
                        buckets_[size_t(e * kBuckets + (d >> 3))] = 1;
                }
            bucketsTol_ = tol;
        }
        // Marks each cell touched by the tolerance box of the minutia. A cell is set even if just
        // part of it is in reach, so a set byte means a pair is possible and a clear one rules it
        // out.
        for (int32_t j = 0; j < n; ++j) {
            const TMinutia& m = r->M.Items[j];
            if (!usable(m, ignoreZero))
                continue;
            const uint8_t* buckets = buckets_.data() + m.D * kBuckets;
            // The origin is the smallest usable X less the tolerance, so the difference is not
            // negative and the shift acts as a division by the cell side.
            const int32_t cx0 = (m.X - xMax - ox_) >> shift_, cx1 = (m.X + xMax - ox_) >> shift_;
            const int32_t cy0 = (m.Y - yMax - oy_) >> shift_, cy1 = (m.Y + yMax - oy_) >> shift_;
            for (int32_t cy = cy0; cy <= cy1; ++cy)
                for (int32_t cx = cx0; cx <= cx1; ++cx) {
                    const int32_t at = (cy * cw_ + cx) * kBuckets;
                    // Noted before the cell is marked: if the list cannot grow, no set byte is
                    // left that the next build would miss. A cell shared by several minutiae is
                    // listed more than once, which just clears it again.
                    marked_.push_back(at);
                    mark(cells_.data() + at, buckets);
                }
        }
        return true;
    }

    // Sets bit i of the result for each of the eight minutiae from `from` on whose byte
    // is set, the copy shifted by (dx, dy) as ShiftXY would.
    uint32_t hits(const TurnedView& t, int32_t from, int32_t dx, int32_t dy) const
    {
        // Fewer than eight may remain at the end of the copy. The load still reads eight, which
        // the zero padding of the lanes covers, and the lane mask then drops the extras.
        const int32_t lanes = t.count - from < 8 ? t.count - from : 8;
#if defined(__SSE2__)
        const __m128i x = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.xs + from)),
                                        _mm_set1_epi16(int16_t(dx)));
        const __m128i y = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.ys + from)),
                                        _mm_set1_epi16(int16_t(dy)));
        const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        __m128i in = _mm_cmplt_epi16(lane, _mm_set1_epi16(int16_t(lanes)));
        in = _mm_and_si128(in, _mm_cmpgt_epi16(x, _mm_set1_epi16(int16_t(ox_ - 1))));
        in = _mm_and_si128(in, _mm_cmplt_epi16(x, _mm_set1_epi16(int16_t(ox_ + w_))));
        in = _mm_and_si128(in, _mm_cmpgt_epi16(y, _mm_set1_epi16(int16_t(oy_ - 1))));
        in = _mm_and_si128(in, _mm_cmplt_epi16(y, _mm_set1_epi16(int16_t(oy_ + h_))));
        if (_mm_movemask_epi8(in) == 0)
            return 0;
        const __m128i count = _mm_cvtsi32_si128(shift_);
        // Lanes outside the area give meaningless cell numbers here; the blend with dummy_ below
        // replaces them before anything is read.
        const __m128i cx = _mm_srl_epi16(_mm_sub_epi16(x, _mm_set1_epi16(int16_t(ox_))), count);
        const __m128i cy = _mm_srl_epi16(_mm_sub_epi16(y, _mm_set1_epi16(int16_t(oy_))), count);
        __m128i at = _mm_add_epi16(_mm_mullo_epi16(cy, _mm_set1_epi16(int16_t(cw_))), cx);
        // A shift by 5 multiplies by the 32 bytes of a cell, and the direction bucket picks the
        // byte within it. The sums fit 16 unsigned bits because of kMaxCells.
        at = _mm_add_epi16(_mm_slli_epi16(at, 5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.dq + from)));
        at = _mm_or_si128(_mm_and_si128(in, at), _mm_andnot_si128(in, _mm_set1_epi16(int16_t(dummy_))));
        const uint8_t* c = cells_.data();
        // The extract returns the lane without sign, so offsets above 32767 work as indices. The
        // cells hold 0 or 1, so each shifted byte becomes exactly one bit.
        return uint32_t(c[_mm_extract_epi16(at, 0)]) | uint32_t(c[_mm_extract_epi16(at, 1)]) << 1 |
               uint32_t(c[_mm_extract_epi16(at, 2)]) << 2 | uint32_t(c[_mm_extract_epi16(at, 3)]) << 3 |
               uint32_t(c[_mm_extract_epi16(at, 4)]) << 4 | uint32_t(c[_mm_extract_epi16(at, 5)]) << 5 |
               uint32_t(c[_mm_extract_epi16(at, 6)]) << 6 | uint32_t(c[_mm_extract_epi16(at, 7)]) << 7;
#else
        uint32_t bits = 0;
        for (int32_t i = 0; i < lanes; ++i) {
            // Narrowed to 16 bits to give the same position as the vector code and ShiftXY.
            const int32_t x = int16_t(t.xs[from + i] - dx), y = int16_t(t.ys[from + i] - dy);
            if (x < ox_ || x >= ox_ + w_ || y < oy_ || y >= oy_ + h_)
                continue;
            const int32_t at = (((y - oy_) >> shift_) * cw_ + ((x - ox_) >> shift_)) * kBuckets + t.dq[from + i];
            bits |= uint32_t(cells_[size_t(at)]) << i;
        }
        return bits;
#endif
    }

    // The first index from `start` on whose Y is not below `low`, as the band search
    // advances it.
    int32_t bandStart(const TFeature* r, int32_t start, int32_t low) const
    {
        const int32_t rc = r->M.Count;
        if (bandStart_.empty()) {
            while (start < rc && r->M.Items[start].Y < low)
                ++start;
            return start;
        }
        // Below the lowest Y the band starts at 0, above the highest it is empty and starts at the
        // count; in between the lookup answers directly. The result is not allowed to fall behind
        // start.
        const int32_t first = low <= yLow_ ? 0 : low > yHigh_ ? rc : bandStart_[size_t(low - yLow_)];
        return first > start ? first : start;
    }

private:
    // Combines with OR because the reach of several enrolled minutiae may overlap in one cell.
    static void mark(uint8_t* cell, const uint8_t* buckets)
    {
#if defined(__SSE2__)
        for (int32_t b = 0; b < kBuckets; b += 16) {
            __m128i* c = reinterpret_cast<__m128i*>(cell + b);
            _mm_storeu_si128(c, _mm_or_si128(_mm_loadu_si128(c),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(buckets + b))));
        }
#else
        for (int32_t b = 0; b < kBuckets; ++b)
            cell[b] |= buckets[b];
#endif
    }

    // Mirrors the tests on the enrolled minutia in PairRules::score. A condition added there may
    // be left out here at the cost of speed, but one added here alone would lose pairs.
    static bool usable(const TMinutia& m, bool ignoreZero) { return m.T <= 8 && !(ignoreZero && !(m.R & 0x0F)); }

    std::vector<uint8_t> cells_;        // all clear but for the cells in marked_
    std::vector<int32_t> marked_;
    // 256 rows, one per enrolled direction byte, of kBuckets bytes each.
    std::vector<uint8_t> buckets_;
    int32_t bucketsTol_ = -1;
    std::vector<uint8_t> bandStart_;    // per Y from yLow_ to yHigh_
    int32_t yLow_ = 0, yHigh_ = -1;
    // The area's origin and size are in pixels, cw_ and ch_ count cells, shift_ is the base-2
    // logarithm of the cell side, and dummy_ is a byte offset into cells_.
    int32_t ox_ = 0, oy_ = 0, w_ = 0, h_ = 0, shift_ = 2, cw_ = 0, ch_ = 0, dummy_ = 0;
};

// CalcScore of the table r against a turned probe copy shifted by (dx, dy), for a table
// whose grid is built, no block field and no singular-point score: only the probe
// minutiae the grid lets through are searched. The copy must keep its Y order under the
// shift.
int32_t scoreTurned(const TFeature* r, const TableGrid& grid, const TurnedView& t, int32_t dx, int32_t dy,
                    TMatchDetail* md, int32_t normaliser, int32_t tol)
{
    // Gives the same score and pairs as CalcScore under the stated conditions, so a change to the
    // pairing or tie rule of one has to be made in both. Unlike CalcScore it leaves the enrolled
    // table untouched. The normaliser must not be 0; the caller checks that.
    uint8_t rmid[FP_MAX_MINUTIA_COUNT], vmid[FP_MAX_MINUTIA_COUNT];
    // Takes the place of the 0x80 mark in T. Two words hold 128 flags, so FP_MAX_MINUTIA_COUNT may
    // not exceed that.
    uint64_t used[2] = {0, 0};      // enrolled minutiae paired so far
    int32_t pairs = 0;
    const int32_t rc = r->M.Count;
    const bool positions = rc >= 2 && t.count >= 2;
    const PairRules rules = PairRules::now(tol, positions);
    const int32_t yMax = rules.yMax;
    int32_t sum = 0, start = 0;
    for (int32_t from = 0; from < t.count; from += 8) {
        uint32_t bits = grid.hits(t, from, dx, dy);
        while (bits) {
            // Takes the lowest set bit first, which keeps the probe order within the group of
            // eight. Greedy pairing gives other results in another order.
            const int32_t iv = from + __builtin_ctz(bits);
            bits &= bits - 1;
            TMinutia vm = t.items[iv];
            vm.X = int16_t(vm.X - dx);
            vm.Y = int16_t(vm.Y - dy);
            // The probe minutiae come in Y order, so the band start only moves forward.
            start = grid.bandStart(r, start, vm.Y - yMax);
            // First enrolled minutia whose Y is above vm.Y + yMax, so the loop below covers the
            // same inclusive band as CalcScore.
            const int32_t end = grid.bandStart(r, start, vm.Y + yMax + 1);
            int32_t bestScore = 0, bestAt = -1;
            for (int32_t j = start; j < end; ++j) {
                const int32_t score = rules.score(r->M.Items[j], vm);
                if (score > bestScore && !(used[j >> 6] >> (j & 63) & 1)) {
                    bestScore = score;
                    bestAt = j;
                }
            }
            if (bestAt >= 0 && pairs < FP_MAX_MINUTIA_COUNT) {
                used[bestAt >> 6] |= uint64_t(1) << (bestAt & 63);
                rmid[pairs] = uint8_t(bestAt);
                vmid[pairs] = uint8_t(iv);
                ++pairs;
                sum += bestScore;
            }
        }
    }
    const int32_t result = sum * 16 / normaliser;
    if (md && md->Similar < result) {
        md->MCount = pairs;
        std::memcpy(md->RMID, rmid, size_t(pairs));
        std::memcpy(md->VMID, vmid, size_t(pairs));
        md->Similar = result;
    }
    return result;
}

// The probe of the open scope: its bytes, its decoding and its copies turned about each
// base minutia to each direction, before the shift that puts the base on the enrolled
// minutia (a shift moves every minutia alike, so it keeps their order).
class ProbeWork {
public:
    // Kept turned copies stop growing past this many minutiae.
    static constexpr size_t kPoolBudget = size_t(1) << 19;

    // The decoded probe of these bytes, or null when the bytes do not decode.
    const TFeature* probe(const uint8_t* verify, int32_t length)
    {
        // The probe is recognised by its full bytes, not by its address, so a reused buffer with
        // other content is decoded afresh. All kept copies belong to the old probe and go with it.
        if (!same(verify, length)) {
            reset();
            bytes_.assign(verify, verify + length);
            // Set before decoding, so bytes that do not decode are remembered too and a repeated
            // call returns null without trying again.
            valid_ = true;
            int32_t ext = 0;
            decoded_ = DecompressFeaturesIdentifyEx(verify, length, &v_, &ext) > 0;
        }
        return decoded_ ? &v_ : nullptr;
    }

    // The kept copy turned about base minutia k to direction dir, made when missing;
    // false when the kept copies are over budget.
    bool view(int32_t k, int32_t dir, bool restore, TurnedView* out, TFeature* scratch)
    {
        // Each base has 240 directions and each of those two variants. Base 2, direction 10 with
        // restoring gives (2 * 240 + 10) * 2 + 1 = 981.
        const size_t key = (size_t(k) * 240 + size_t(mod240(dir))) * 2 + (restore ? 1 : 0);
        if (slots_.empty())
            slots_.assign(size_t(v_.M.Count) * 240 * 2, -1);
        int32_t at = slots_[key];
        if (at < 0) {
            // Over budget, copies already kept stay usable; just new ones are refused. The caller
            // then goes through turn, which builds the copy in place without keeping it.
            if (pool_.size() + v_.M.Count > kPoolBudget)
                return false;
            at = keep(k, dir, restore, scratch);
            slots_[key] = at;
        }
        const Turned& t = turned_[size_t(at)];
        out->items = pool_.data() + t.at;
        out->count = v_.M.Count;
        out->xs = lanes_.data() + t.lanesAt;
        out->ys = out->xs + t.stride;
        out->dq = out->ys + t.stride;
        out->sortedY = t.sortedY;
        out->yMin = t.yMin;
        out->yMax = t.yMax;
        out->baseX = v_.M.Items[k].X;
        out->baseY = v_.M.Items[k].Y;
        return true;
    }

    // One grid for the last table built. reset leaves it alone, since it depends on the enrolled
    // side and not on the probe.
    TableGrid& grid() { return grid_; }

    // create_rotate_table(probe, k, dir, out, restore, false, tx, ty) for a base minutia k.
    void turn(int32_t k, int32_t dir, TFeature* out, bool restore, int32_t tx, int32_t ty)
    {
        const TMinutia& b = v_.M.Items[k];
        const size_t key = (size_t(k) * 240 + size_t(mod240(dir))) * 2 + (restore ? 1 : 0);
        if (slots_.empty())
            slots_.assign(size_t(v_.M.Count) * 240 * 2, -1);
        int32_t at = slots_[key];
        if (at < 0) {
            if (pool_.size() + v_.M.Count > kPoolBudget) {
                create_rotate_table(&v_, k, dir, out, restore, false, tx, ty);
                return;
            }
            at = keep(k, dir, restore, out);
            slots_[key] = at;
        }
        {
            const Turned& t = turned_[size_t(at)];
            out->G = v_.G;
            out->M.Count = v_.M.Count;
            std::memcpy(out->M.Items, pool_.data() + t.at, size_t(v_.M.Count) * sizeof(TMinutia));
            out->CIDX = t.cidx;
            out->SP = t.sp;
            // The kept copies carry no block field, so this route is closed while FMatchWithBO is
            // on; FPVerifyByFeature sees to that.
            out->BO.Width = out->BO.Height = 0;
            out->Bound = t.bound;
            out->Map = v_.Map;
        }
        out->CX = int16_t(tx);
        out->CY = int16_t(ty);
        // The kept copy has the base at its own place in the probe; this moves it onto the target
        // just as the end of create_rotate_table does.
        ShiftXY(out, b.X - tx, b.Y - ty, false);
    }

    // slots_ holds indices into turned_, which holds offsets into pool_ and lanes_, so all four
    // have to be emptied together. Clearing bytes_ and valid_ makes the next probe call decode
    // again.
    void reset()
    {
        valid_ = decoded_ = false;
        bytes_.clear();
        slots_.clear();
        turned_.clear();
        pool_.clear();
        lanes_.clear();
    }

private:
    struct Turned {
        // Offsets rather than pointers, because the vectors move when they grow.
        int32_t at;
        int32_t lanesAt;
        int32_t stride;
        uint8_t cidx;
        bool sortedY;
        int16_t yMin, yMax;
        TSingularPoints sp;
        TRect bound;
    };

    // Turns the probe about base minutia k into `out` (unshifted) and keeps the copy.
    int32_t keep(int32_t k, int32_t dir, bool restore, TFeature* out)
    {
        const TMinutia& b = v_.M.Items[k];
        // Giving the base's own position as the target makes the final shift zero, so one copy
        // serves every enrolled minutia with this direction.
        create_rotate_table(&v_, k, dir, out, restore, false, b.X, b.Y);
        Turned t{};
        t.at = int32_t(pool_.size());
        t.cidx = out->CIDX;
        t.sp = out->SP;
        t.bound = out->Bound;
        const int32_t n = out->M.Count;
        // Rounds up to a multiple of eight: 13 minutiae take 16 lanes. hits loads whole groups of
        // eight and relies on this.
        t.stride = (n + 7) & ~7;
        t.lanesAt = int32_t(lanes_.size());
        t.sortedY = true;
        t.yMin = t.yMax = n > 0 ? out->M.Items[0].Y : 0;
        lanes_.resize(lanes_.size() + size_t(3 * t.stride), 0);
        // Taken after the resize, which may have moved the lanes.
        int16_t* xs = lanes_.data() + t.lanesAt;
        for (int32_t i = 0; i < n; ++i) {
            const TMinutia& m = out->M.Items[i];
            xs[i] = m.X;
            xs[t.stride + i] = m.Y;
            // Has to be the same division into buckets that TableGrid::build uses for its cells.
            xs[2 * t.stride + i] = int16_t(m.D >> 3);
            if (i > 0 && m.Y < out->M.Items[i - 1].Y)
                t.sortedY = false;
            t.yMin = m.Y < t.yMin ? m.Y : t.yMin;
            t.yMax = m.Y > t.yMax ? m.Y : t.yMax;
        }
        pool_.insert(pool_.end(), out->M.Items, out->M.Items + n);
        turned_.push_back(t);
        return int32_t(turned_.size() - 1);
    }

    bool same(const uint8_t* verify, int32_t length) const
    {
        return valid_ && bytes_.size() == size_t(length) && std::memcmp(bytes_.data(), verify, size_t(length)) == 0;
    }

    // True while bytes_ holds a probe, whether or not it decoded; decoded_ tells the two apart.
    bool valid_ = false;
    bool decoded_ = false;
    std::vector<uint8_t> bytes_;
    TFeature v_{};
    std::vector<int32_t> slots_;        // per base, direction and index restoring: a turned copy
    std::vector<Turned> turned_;
    std::vector<TMinutia> pool_;
    std::vector<int16_t> lanes_;        // per kept copy: X, Y and D / 8, each padded to eight
    TableGrid grid_;
};

// Scopes may nest. The outermost one creates the work object and the last end deletes it.
int32_t g_probeScopes = 0;
// Null outside a scope and also when its allocation failed; verifying then decodes and turns the
// probe each time, with the same result but more slowly.
ProbeWork* g_probeWork = nullptr;

}  // namespace

void FPProbeScopeBegin()
{
    if (g_probeScopes++ == 0)
        g_probeWork = new (std::nothrow) ProbeWork;
    VFSampleScopeBegin();
}

void FPProbeScopeEnd()
{
    // An end without a begin does nothing at all, so the sample scope is not closed once too
    // often.
    if (g_probeScopes <= 0)
        return;
    VFSampleScopeEnd();
    if (--g_probeScopes == 0) {
        delete g_probeWork;
        g_probeWork = nullptr;
    }
}

// ---- Minutia-table verify -----------------------------------------------------------------------

namespace {

// The probe minutiae a base enrolled minutia may pair with as the base of a turn, in
// probe order and at most FMatchDepth of them: same type, near curvature and ridge
// count, and an acceptable turn. The switches do not change during one verify.
class ProbeFilter {
public:
    // Spreads curvature, direction, ridge count and type into separate byte arrays so that bases
    // can test sixteen minutiae at once. The values are copied here, so the filter does not follow
    // later changes to the probe.
    explicit ProbeFilter(const TFeature* v) : v_(v), n_(v->M.Count < FP_MAX_MINUTIA_COUNT ? v->M.Count : FP_MAX_MINUTIA_COUNT)
    {
#if defined(__SSE2__)
        std::memset(c_, 0, sizeof(c_));
        std::memset(d_, 0, sizeof(d_));
        std::memset(g_, 0, sizeof(g_));
        std::memset(t_, 0, sizeof(t_));
        for (int32_t k = 0; k < n_; ++k) {
            const TMinutia& p = v->M.Items[k];
            c_[k] = p.C;
            d_[k] = p.D;
            g_[k] = p.G;
            t_[k] = p.T;
        }
#endif
    }

    // The caller's array needs room for FP_MAX_MINUTIA_COUNT indices. The vector code has to
    // accept exactly what MinutiaPairAllowed accepts, as that call decides on the other route.
    int32_t bases(const TMinutia& e, uint8_t* out) const
    {
        const int32_t depth = FMatchDepth;
        if (depth <= 0)
            return 0;
        int32_t count = 0;
#if defined(__SSE2__)
        if (v_->M.Count <= FP_MAX_MINUTIA_COUNT) {
            if (FTypeFilter && e.T == 0)
                return 0;
            // Has to be ruled out before the limit is cut to a byte, where -1 would become 255 and
            // accept everything.
            if (FMGFilter && FMGDiff < 0)
                return 0;
            const __m128i ec = _mm_set1_epi8(char(e.C)), ed = _mm_set1_epi8(char(e.D));
            const __m128i eg = _mm_set1_epi8(char(e.G)), et = _mm_set1_epi8(char(e.T));
            const __m128i cMax = _mm_set1_epi8(char(FCDiff));
            // No two bytes differ by more than 255, so a larger limit changes nothing and is
            // capped to fit.
            const __m128i gMax = _mm_set1_epi8(char(FMGDiff > 255 ? 255 : FMGDiff));
            const __m128i tor = _mm_set1_epi8(char(FANGELTOR));
            // Rewrites 120 - d <= tolerance as d >= 120 - tolerance, 105 at load, and stops at 0
            // because the lanes are unsigned.
            const __m128i torBack = _mm_set1_epi8(char(FANGELTOR >= 120 ? 0 : 120 - FANGELTOR));
            const __m128i k120 = _mm_set1_epi8(char(120)), k240 = _mm_set1_epi8(char(240));
            for (int32_t from = 0; from < n_; from += 16) {
                auto load = [from](const uint8_t* a) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + from));
                };
                // Saturating subtraction gives 0 for the direction that would go negative, so
                // joining both gives the absolute difference of unsigned bytes.
                auto absDiff = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
                // SSE2 compares bytes as signed, so unsigned "not above" is tested by whether the
                // minimum of the two is a itself.
                auto notAbove = [](__m128i a, __m128i lim) { return _mm_cmpeq_epi8(_mm_min_epu8(a, lim), a); };
                __m128i ok = notAbove(absDiff(load(c_), ec), cMax);
                if (FTypeFilter)
                    ok = _mm_and_si128(ok, _mm_cmpeq_epi8(load(t_), et));
                if (FMGFilter)
                    ok = _mm_and_si128(ok, notAbove(absDiff(load(g_), eg), gMax));
                // AbsDirDiff: d above 120 folds to 240 - d, which is below 0 past 240.
                const __m128i d = absDiff(load(d_), ed);
                const __m128i folds = _mm_xor_si128(notAbove(d, k120), _mm_set1_epi8(char(-1)));
                const __m128i past = _mm_xor_si128(notAbove(d, k240), _mm_set1_epi8(char(-1)));
                const __m128i dd = _mm_or_si128(_mm_and_si128(folds, _mm_sub_epi8(k240, d)), _mm_andnot_si128(folds, d));
                // A difference past 240 folds to a negative number, which the scalar test takes as
                // within tolerance; in unsigned lanes it has to be let through explicitly.
                __m128i turn = _mm_or_si128(past, notAbove(dd, tor));
                if (!FOneWayMatch)
                    turn = _mm_or_si128(turn, _mm_cmpeq_epi8(_mm_max_epu8(dd, torBack), dd));
                ok = _mm_and_si128(ok, turn);
                uint32_t bits = uint32_t(_mm_movemask_epi8(ok));
                // Drops the padding lanes after the last minutia. Their zero bytes could otherwise
                // pass as a matching candidate.
                if (n_ - from < 16)
                    bits &= (uint32_t(1) << (n_ - from)) - 1;
                while (bits) {
                    out[count++] = uint8_t(from + __builtin_ctz(bits));
                    if (count >= depth)
                        return count;
                    bits &= bits - 1;
                }
            }
            return count;
        }
#endif
        for (int32_t k = 0; k < v_->M.Count; ++k) {
            const TMinutia& p = v_->M.Items[k];
            if (!MinutiaPairAllowed(p, e))
                continue;
            out[count++] = uint8_t(k);
            if (count >= depth || count >= FP_MAX_MINUTIA_COUNT)
                break;
        }
        return count;
    }

private:
    const TFeature* v_;
    int32_t n_;
#if defined(__SSE2__)
    // The 16 spare bytes keep the last full load within the array.
    alignas(16) uint8_t c_[FP_MAX_MINUTIA_COUNT + 16], d_[FP_MAX_MINUTIA_COUNT + 16];
    alignas(16) uint8_t g_[FP_MAX_MINUTIA_COUNT + 16], t_[FP_MAX_MINUTIA_COUNT + 16];
#endif
};

}  // namespace


// Tries alignments: for each enrolled minutia it takes the candidate probe minutiae, turns and
// shifts the probe so that the two coincide, scores the rest and keeps the best. The return value
// says whether the best reached FSTHESHOLD; *score is written just in that case, so a miss leaves
// it as it was. The enrolled table is marked and restored during scoring and must not be in use
// elsewhere.
bool FPVerifyByFeature(TFeature* enroll, const uint8_t* verify, int32_t verifyLength, int32_t* score,
                       TMatchDetail* md)
{
    if (!enroll || !verify)
        return false;
    // One block for two features, the probe and the working copy; freeing v releases both.
    TFeature* v = static_cast<TFeature*>(VFCAlloc(2, sizeof(TFeature)));
    if (!v)
        return false;
    TFeature* turned = v + 1;
    // Inside a probe scope the probe's decoding and turned copies are kept; the block
    // field is turned with the minutiae only outside it.
    ProbeWork* work = nullptr;
    // The kept work grows vectors and may run out of memory. That must not fail the verify, so the
    // work is dropped and the probe is decoded directly below.
    try {
        if (g_probeWork && !FMatchWithBO && verifyLength > 0) {
            const TFeature* kept = g_probeWork->probe(verify, verifyLength);
            if (!kept) {
                VFFree(v);
                return false;
            }
            *v = *kept;
            work = g_probeWork;
        }
    } catch (const std::bad_alloc&) {
        g_probeWork->reset();
        work = nullptr;
    }
    int32_t ext = 0;
    if (!work && DecompressFeaturesIdentifyEx(verify, verifyLength, v, &ext) <= 0) {
        VFFree(v);
        return false;
    }
    int32_t normaliser = FCTHESHOLD + FDTHESHOLD + FMinutiaeGThreshold / 2;
    // Has to use the same condition as the position term of the scoring. At load this makes 24 +
    // 48 = 72.
    if (enroll->M.Count > 1 && v->M.Count > 1)
        normaliser += 2 * (FXTHESHOLD + FYTHESHOLD);
    if (normaliser == 0) {
        VFFree(v);
        return false;
    }
    if (md) {
        clearDetail(md);
        md->MatchIndex = -1;
    }
    // Inside a probe scope the table's grid lets the scoring skip the probe minutiae
    // that have nothing to pair with, and reads the kept copies without shifting them.
    bool quick = false;
    const int32_t tol = (md && md->MatchParameter) ? md->MatchParameter->RotationThreshold : FDTHESHOLD;
    // scoreTurned knows no singular points, so that option keeps the full scoring. If build
    // refuses the table, turned copies are still reused, just scored by CalcScore.
    if (work && !FCalcSPScore) {
        try {
            quick = work->grid().build(enroll, tol, FXTHESHOLD, FYTHESHOLD, FIgnoreZeroReference);
        } catch (const std::bad_alloc&) {
            quick = false;
        }
    }
    int32_t best = 0;
    bool done = false;
    const ProbeFilter filter(v);
    uint8_t bases[FP_MAX_MINUTIA_COUNT];
    for (int32_t j = 0; j < enroll->M.Count && !done; ++j) {
        const TMinutia e = enroll->M.Items[j];
        // Such a minutia cannot pair in the scoring either, so it is no use as a base.
        if (FIgnoreZeroReference && !(e.R & 0x0F))
            continue;
        const int32_t based = filter.bases(e, bases);
        for (int32_t b = 0; b < based; ++b) {
            const int32_t k = bases[b];
            const TMinutia& p = v->M.Items[k];
            TurnedView view{};
            bool viewed = false;
            if (quick) {
                try {
                    viewed = work->view(k, e.D, FRestoreID, &view, turned);
                } catch (const std::bad_alloc&) {
                    // Gives up the kept work for the rest of this verify; work and quick have to
                    // go together, since quick alone would use a null pointer.
                    work->reset();
                    work = nullptr;
                    quick = false;
                }
            }
            // Meaningful just when a view was made; otherwise the view is all zeros and these are
            // not used.
            const int32_t dx = view.baseX - e.X, dy = view.baseY - e.Y;
            if (viewed && !(view.sortedY && view.yMin - dy >= -32768 && view.yMax - dy <= 32767))
                viewed = false;     // the shift would wrap a coordinate and break the Y order
            int32_t s = 0;
            if (viewed) {
                s = scoreTurned(enroll, work->grid(), view, dx, dy, md, normaliser, tol);
            } else {
                bool kept = false;
                if (work) {
                    try {
                        // Here turned is filled from the kept copy, so CalcScore gets the same
                        // table that create_rotate_table would build.
                        work->turn(k, e.D, turned, FRestoreID, e.X, e.Y);
                        kept = true;
                    } catch (const std::bad_alloc&) {
                        work->reset();
                        work = nullptr;
                        quick = false;
                    }
                }
                if (!kept)
                    create_rotate_table(v, k, e.D, turned, FRestoreID, FMatchWithBO, e.X, e.Y);
                s = CalcScore(enroll, turned, md, normaliser);
            }
            // Strict like the test on md->Similar in the scoring. Both start at 0, so md's pairs
            // and the base recorded below belong to the same alignment, and of equal scores the
            // first stays.
            if (s <= best)
                continue;
            if (md) {
                md->RBase = uint8_t(j);
                md->VBase = uint8_t(k);
                // Probe direction minus enrolled direction, the opposite of the turn applied to
                // the probe: 20 against 230 gives -210 and so 30.
                md->Rotation = mod240(int32_t(p.D) - e.D);
                md->dx = p.X - e.X;
                md->dy = p.Y - e.Y;
                md->cx = p.X;
                md->cy = p.Y;
                // Done right away, since the next base overwrites the turned copy that the indices
                // refer to.
                if (FRestoreID) {
                    if (viewed) {
                        for (int32_t i = 0; i < md->MCount && i < FP_MAX_MINUTIA_COUNT; ++i)
                            if (md->VMID[i] < view.count)
                                md->VMID[i] = view.items[md->VMID[i]].R;
                    } else {
                        RestoreID(md, turned);
                    }
                }
            }
            best = s;
            if (s >= FSTHESHOLD) {
                if (score)
                    *score = s;
                // Leaves both loops: break ends the candidates, done ends the enrolled minutiae.
                if (!FCalcComplete) {
                    done = true;
                    break;
                }
            }
        }
    }
    VFFree(v);
    return best >= FSTHESHOLD;
}

// Decodes the enrolled bytes and hands them to FPVerifyByFeature. False can mean no match, null
// input, undecodable bytes or lack of memory; the caller cannot tell which.
bool FPVerify(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
              int32_t* score, TMatchDetail* md)
{
    if (!enroll || !verify)
        return false;
    TFeature* r = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!r)
        return false;
    bool ok = false;
    if (DecompressFeaturesIdentify(enroll, enrollLength, r) > 0)
        ok = FPVerifyByFeature(r, verify, verifyLength, score, md);
    VFFree(r);
    return ok;
}

// Differs from FPVerify in the decoder used for the enrolled side; the extra value that decoder
// returns is not used.
bool FPVerifyEx(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                int32_t* score, TMatchDetail* md)
{
    if (!enroll || !verify)
        return false;
    TFeature* r = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!r)
        return false;
    int32_t ext = 0;
    bool ok = false;
    if (DecompressFeaturesIdentifyEx(enroll, enrollLength, r, &ext) > 0)
        ok = FPVerifyByFeature(r, verify, verifyLength, score, md);
    VFFree(r);
    return ok;
}

// ---- Block-field variant ------------------------------------------------------------------------

int32_t FeatToBOMinutiae(const uint8_t* feat, int32_t length, TFeature* out, TBlockedOrients* bo)
{
    // Turns the inner cells of the block field into pseudo-minutiae. Gives -1 on failure and
    // otherwise the largest X produced, which is 0 for a field without inner cells.
    TFeature* f = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!f)
        return -1;
    if (DecompressFeaturesIdentify(feat, length, f) <= 0) {
        VFFree(f);
        return -1;
    }
    std::memset(out, 0, sizeof(*out));
    out->G = f->G;
    out->BO = f->BO;
    int32_t maxX = 0;
    // Leaves out the border cells. Cell (j, k) gets index (j - 1) * (Width - 2) + k - 1, and
    // CalcScoreVBO finds cells by that index, so no inner cell may be skipped, not even one
    // without an orientation.
    for (int32_t j = 1; j < f->BO.Height - 1; ++j)
        for (int32_t k = 1; k < f->BO.Width - 1; ++k) {
            if (out->M.Count >= FP_MAX_MINUTIA_COUNT)
                break;
            TMinutia& m = out->M.Items[out->M.Count++];
            // The centre of the 16-pixel cell; the first inner cell sits at 24.
            m.X = int16_t(16 * k + 8);
            m.Y = int16_t(16 * j + 8);
            m.D = f->BO.Pixels[j * VF_MAX_BO_SIZE + k];
            // Type 2 marks a cell with a real minutia within 8 pixels of its centre in both axes,
            // type 1 a cell without one.
            m.T = 1;
            for (int32_t i = 0; i < f->M.Count; ++i)
                if (iabs(f->M.Items[i].X - m.X) <= 8 && iabs(f->M.Items[i].Y - m.Y) <= 8) {
                    m.T = 2;
                    break;
                }
            if (m.X > maxX)
                maxX = m.X;
        }
    if (bo)
        *bo = f->BO;
    VFFree(f);
    return maxX;
}

// Counterpart of create_rotate_table for pseudo-minutiae: turns about base k and puts it on (tx,
// ty) in one step. The result may be shorter than the input and is not sorted, which CalcScoreVBO
// does not need.
void RotateBOFeature(const TFeature* v, int32_t k, int32_t dir, TFeature* out, const TBlockedOrients* vbo,
                     int32_t tx, int32_t ty)
{
    (void)vbo;      // the pseudo-minutiae already carry the probe's block field
    const TMinutia& base = v->M.Items[k];
    const int32_t d0 = mod240(dir - base.D);
    const int32_t c = vfCosX2E14[d0], s = vfSinX2E14[d0];
    out->G = v->G;
    out->M.Count = 0;
    for (int32_t i = 0; i < v->M.Count; ++i) {
        const TMinutia& m = v->M.Items[i];
        // Values above 239 are not directions, so such cells are left out here rather than when
        // the table is built, where the index has to stay regular.
        if (m.D > 239)
            continue;
        const int32_t x = m.X - base.X, y = m.Y - base.Y;
        const int32_t nx = tx + R14(x * c - y * s);
        const int32_t ny = ty + R14(x * s + y * c);
        // The first cell centre is at 24, so this keeps points from 12 on, 12 pixels before it.
        // The far side is cut in CalcScoreVBO by maxX.
        if (nx <= 11 || ny <= 11)
            continue;
        TMinutia& o = out->M.Items[out->M.Count++];
        o = m;
        o.X = int16_t(nx);
        o.Y = int16_t(ny);
        o.D = uint8_t(((m.D + d0) % 240) % 120);
    }
}

// Needs no search: the position of a turned cell gives the index of the enrolled cell beneath it.
// gridWidth and gridHeight count inner cells, without the border.
int32_t CalcScoreVBO(const TFeature* r, const TFeature* v, TMatchDetail* md, int32_t normaliser, int32_t base,
                     int32_t maxX, int32_t gridWidth, int32_t gridHeight)
{
    if (normaliser == 0 || gridWidth <= 0 || gridHeight <= 0)
        return 0;
    int32_t sum = 0, count = 0;
    for (int32_t i = 0; i < v->M.Count; ++i) {
        const TMinutia& m = v->M.Items[i];
        if (m.X > maxX)
            continue;
        // Positions below 32 belong to inner cell 0, 32 to 47 to cell 1, 48 to 63 to cell 2, and
        // so on, clamped to the last cell below.
        int32_t cx = m.X < 32 ? 0 : (m.X - 32) / 16 + 1;
        int32_t cy = m.Y < 32 ? 0 : (m.Y - 32) / 16 + 1;
        if (cx > gridWidth - 1)
            cx = gridWidth - 1;
        if (cy > gridHeight - 1)
            cy = gridHeight - 1;
        const int32_t idx = cy * gridWidth + cx;
        if (idx >= r->M.Count)
            continue;   // the enrolled field is smaller than the probe's
        const TMinutia& e = r->M.Items[idx];
        // Cells count when their directions are equal; there is no tolerance here.
        if (e.D != m.D)
            continue;
        // With base 24 an exact hit gives 72. Being off by 8 in both axes gives 72 - 32 = 40,
        // which becomes 45 for equal types and 20 for different ones.
        const int32_t l = base + 48 - 2 * iabs(int32_t(m.X) - e.X) - 2 * iabs(int32_t(m.Y) - e.Y);
        sum += e.T == m.T ? l + l / 8 : l / 2;
        ++count;
    }
    const int32_t score = sum * 16 / normaliser;
    // Records the count and score but no pair lists, so RMID and VMID stay empty for this variant.
    if (md && md->Similar < score) {
        md->MCount = count;
        md->Similar = score;
    }
    return score;
}

// Aligns the two block fields by their pseudo-minutiae in the same base-pair fashion as
// FPVerifyByFeature. A param keeps the probe's table between calls, and once it is filled verify
// is no longer read, so one param must be used with one probe.
bool FPVerifyBO(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                int32_t* score, TMatchDetail* md, TSkeletonMatchParameter* param)
{
    if (!enroll || !verify)
        return false;
    TFeature* work = static_cast<TFeature*>(VFCAlloc(3, sizeof(TFeature)));
    TBlockedOrients* localBo = static_cast<TBlockedOrients*>(VFCAlloc(1, sizeof(TBlockedOrients)));
    if (!work || !localBo) {
        VFFree(work);
        VFFree(localBo);
        return false;
    }
    TFeature* r = work;
    TFeature* turned = work + 1;
    const int32_t rMaxX = FeatToBOMinutiae(enroll, enrollLength, r, nullptr);
    // The probe's pseudo-minutiae depend only on the probe: built once per parameter.
    TFeature* v = param ? param->v : nullptr;
    TBlockedOrients* vbo = param ? param->vbo : nullptr;
    bool ok = rMaxX >= 0;
    if (ok && (!v || !vbo)) {
        if (param) {
            // These stay allocated in param after a successful call; freeing them is up to its
            // owner.
            param->v = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
            param->vbo = static_cast<TBlockedOrients*>(VFCAlloc(1, sizeof(TBlockedOrients)));
            v = param->v;
            vbo = param->vbo;
        } else {
            v = work + 2;
            vbo = localBo;
        }
        ok = v && vbo && FeatToBOMinutiae(verify, verifyLength, v, vbo) >= 0;
        // Clearing the pointers after a failed build lets the next call try again instead of using
        // freed memory.
        if (!ok && param) {
            VFFree(param->v);
            VFFree(param->vbo);
            param->v = nullptr;
            param->vbo = nullptr;
        }
    }
    int32_t best = 0;
    if (ok) {
        if (md)
            clearDetail(md);
        const int32_t B = FCTHESHOLD + FDTHESHOLD + FMinutiaeGThreshold / 2;
        const int32_t normaliser = 2 * (FXTHESHOLD + FYTHESHOLD) + B;
        // Takes every second enrolled cell as a base, which halves the work; neighbouring cells
        // lead to similar alignments.
        for (int32_t j = 0; j < r->M.Count; j += 2) {
            const TMinutia& e = r->M.Items[j];
            int32_t tried = 0;
            for (int32_t k = 0; k < v->M.Count; ++k) {
                const TMinutia& p = v->M.Items[k];
                if (p.T != e.T)
                    continue;
                // At most half of the probe's cells are tried per enrolled base, so 100 cells
                // allow 50 tries. Cells of another type do not use up a try.
                if (tried >= v->M.Count / 2)
                    break;
                ++tried;
                RotateBOFeature(v, k, e.D, turned, vbo, e.X, e.Y);
                const int32_t s = CalcScoreVBO(r, turned, md, normaliser, B, rMaxX + 12, vbo->Width - 2,
                                               vbo->Height - 2);
                if (s <= best)
                    continue;
                best = s;
                if (md) {
                    md->RBase = uint8_t(j);
                    md->VBase = uint8_t(k);
                    md->Rotation = mod240(int32_t(p.D) - e.D);
                    md->dx = p.X - e.X;
                    md->dy = p.Y - e.Y;
                    md->cx = p.X;
                    md->cy = p.Y;
                }
            }
        }
        // Unlike FPVerifyByFeature this reports the best score even when it misses the threshold,
        // provided both sides decoded.
        if (score)
            *score = best;
    }
    VFFree(work);
    VFFree(localBo);
    return ok && best >= FSTHESHOLD;
}

// ---- Unmatched cells ----------------------------------------------------------------------------

int32_t CountUnmatch(const TFeature* a, const TFeature* b, const TRect* area)
{
    // 64 cells of 32 pixels cover 2048 pixels per axis from the widened area's corner. Minutiae
    // further out are left out of the count.
    constexpr int32_t kCells = 64;
    const int32_t x0 = area->p0.x - 16, y0 = area->p0.y - 16;
    const int32_t x1 = area->p1.x + 16, y1 = area->p1.y + 16;
    uint8_t maps[2][kCells * kCells] = {};
    auto hasBO = [](const TFeature* f, int32_t x, int32_t y) {
        const int32_t bx = x / 16, by = y / 16;
        return x >= 0 && y >= 0 && bx < f->BO.Width && by < f->BO.Height && bx < VF_MAX_BO_SIZE &&
               by < VF_MAX_BO_SIZE && f->BO.Pixels[by * VF_MAX_BO_SIZE + bx] != VF_NO_ORIENTATION;
    };
    const TFeature* fs[2] = {a, b};
    for (int32_t n = 0; n < 2; ++n)
        for (int32_t i = 0; i < fs[n]->M.Count; ++i) {
            const TMinutia& m = fs[n]->M.Items[i];
            // Stopping here relies on the minutiae being sorted by rising Y.
            if (m.Y > y1)
                break;
            if (m.Y < y0 || m.X < x0 || m.X > x1)
                continue;
            // With block matching on, a minutia counts just where both fields have an orientation,
            // so parts seen by one side alone do not add differences.
            if (FMatchWithBO && !(hasBO(a, m.X, m.Y) && hasBO(b, m.X, m.Y)))
                continue;
            const int32_t cx = (m.X - x0) / 32, cy = (m.Y - y0) / 32;
            if (cx < kCells && cy < kCells)
                maps[n][cy * kCells + cx] = 1;
        }
    int32_t count = 0;
    // Counts cells occupied on one side but not on the other. With a in cells 1 and 2 and b in
    // cells 2 and 3 the result is 2; several minutiae in one cell count once.
    for (int32_t i = 0; i < kCells * kCells; ++i)
        count += maps[0][i] != maps[1][i];
    return count;
}
