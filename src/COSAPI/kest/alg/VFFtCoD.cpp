// Compressed feature codec: writer, row encoder, reader, size walker and accessors.
//
// The reader and the size walker are one routine (walkFeature) that decodes into a
// record or into nothing, so they can never disagree about a feature's length.
#include "VFFtCoD.h"

#include <cstring>

#include "mem.h"

// Packs minutiae, singular points and an orientation grid into bytes and reads them back.
// VFCompressFeatures picks an origin, drops what lies too far from it, then emits the header and
// the optional sections, with encodeRows and VFCompressBOLine coding the grid. On the way back
// walkFeature and readRows move one cursor through the sections in that same order, as a section's
// place depends on those before it. Row writer and row reader must track the same running
// orientation o, because repeat and difference codes are relative to it. Some getters decode a
// whole record; others compute offsets from the header.
const uint8_t EMPTY_FEATURE[EMPTY_FEATURE_SIZE] = {0x00, 0x00, 0x00, 0x08, 0x80, 0x00, 0x00};

namespace {

// With this clamp ox + 2048 stays between 1628 and 2467, inside the 12 bits the header has for it.
constexpr int32_t kOriginMin = -420;
constexpr int32_t kOriginMax = 419;
constexpr uint8_t kPrevNone = 126;      // "no previous orientation" and the literal for 255
// Written for grid values 120..254, so such a cell reads back as 127 and its old value is lost.
// Being above 119, it also makes the next valid cell a literal.
constexpr uint8_t kLiteralInvalid = 127;

// ---- Writer ----------------------------------------------------------------------------

struct Out {
    // The caller's buffer. Out knows no size, so there must be room for the largest feature before
    // the first write.
    uint8_t* p;
    int32_t n = 0;
    void byte(uint32_t v) { p[n++] = uint8_t(v); }
    void word(uint32_t v) { byte(v); byte(v >> 8); byte(v >> 16); byte(v >> 24); }
};

// dx needs no mask because anything above 11 bits is shifted out, while dy and type are masked so
// they cannot spill into their neighbours. For dx 5, dy 3, type 1, d 10 the word is 10485760 +
// 3072 + 256 + 10 = 10489098. Callers pass offsets already held to 0..420.
uint32_t packWord(int32_t dx, int32_t dy, int32_t type, uint8_t d)
{
    return uint32_t(dx) << 21 | (uint32_t(dy) & 0x7FF) << 10 | (uint32_t(type) & 3) << 8 | d;
}

bool rowEmptyFrom(const uint8_t* row, int32_t from, int32_t width)
{
    for (int32_t x = from; x < width; ++x)
        if (row[x] != VF_NO_ORIENTATION)
            return false;
    return true;
}

// Each pass of the inner loop codes one stretch of a row: an empty tail, a gap, a lone odd cell or
// a run of valid orientations. A row filled to its last cell gets no end code, since the reader
// moves on by itself once x reaches the width.
void encodeRows(const VFBlockedOrients& bo, Out& out)
{
    const int32_t w = bo.Width, h = bo.Height;
    int32_t y = 0;
    while (y < h) {
        const uint8_t* row = bo.Pixels + y * VF_MAX_BO_SIZE;
        int32_t x = 0;
        uint8_t o = kPrevNone;
        while (x < w) {
            // The tail is tested before gaps, so a gap found further down is known to be followed
            // by a non-empty cell in this row.
            if (rowEmptyFrom(row, x, w)) {
                int32_t next = y + 1;
                while (next < h && rowEmptyFrom(bo.Pixels + next * VF_MAX_BO_SIZE, 0, w))
                    ++next;
                // Nothing but empty cells remains, so one 0xE0 ends the grid, and the reader
                // leaves the rest at its prefilled value.
                if (next >= h) {
                    out.byte(0xE0);
                    return;
                }
                if (next == y + 1) {
                    out.byte(0xC0);
                } else {
                    // d counts the empty rows after this one. At y 4 with rows 5 and 6 empty and
                    // row 7 in use, next is 7, d is 2 and the code is 0xE2; y becomes 6 here and 7
                    // at the end of the loop. The cap of 31 keeps the code within a byte, and the
                    // empty rows left over are coded on the next pass.
                    int32_t d = next - y - 1;
                    if (d > 31)
                        d = 31;
                    out.byte(0xE0 + uint32_t(d));
                    y += d;
                }
                break;
            }
            int32_t empty = 0;
            while (x + empty < w && row[x + empty] == VF_NO_ORIENTATION)
                ++empty;
            // A gap of one cannot use this form, because 0xC0 + 0 already means end of row; it
            // goes out below as the literal 126. A gap of 33 becomes 0xDF for 32 cells and then a
            // literal.
            if (empty >= 2) {
                if (empty > 32)
                    empty = 32;
                out.byte(0xC0 + uint32_t(empty - 1));
                x += empty;
                // The reader forgets its orientation after a gap too, so the next run must open
                // with a literal.
                o = kPrevNone;
                continue;
            }
            int32_t run = 0;
            while (x + run < w && row[x + run] < 120)
                ++run;
            if (run == 0) {
                o = row[x] == VF_NO_ORIENTATION ? kPrevNone : kLiteralInvalid;
                out.byte(o);
                ++x;
                continue;
            }
            // The run coder takes o by value, so o has to be set to the run's last cell afterwards
            // to match what the reader then holds.
            out.n += VFCompressBOLine(o, run, row + x, out.p + out.n);
            o = row[x + run - 1];
            x += run;
        }
        ++y;
    }
}

// Difference of two orientations folded into -60..59.
int32_t foldedDiff(int32_t to, int32_t from)
{
    int32_t d = to - from;
    if (d < -60)
        d += 120;
    else if (d >= 60)
        d -= 120;
    return d;
}

// ---- Reader ----------------------------------------------------------------------------

struct In {
    const uint8_t* p;
    int32_t len;
    int32_t pos = 0;
    // Compares by subtraction so that a large n cannot overflow pos + n. byte() and word() do no
    // checking of their own, so a has() covering them must come first.
    bool has(int32_t n) const { return n >= 0 && len - pos >= n; }
    uint8_t byte() { return p[pos++]; }
    uint32_t word()
    {
        uint32_t v = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8 | uint32_t(p[pos + 2]) << 16 |
                     uint32_t(p[pos + 3]) << 24;
        pos += 4;
        return v;
    }
};

// One correction is enough here, since o moves by at most 8 down or 7 up per nibble.
inline uint8_t foldOrientation(int32_t o)
{
    if (o < 0)
        o += 120;
    else if (o >= 120)
        o -= 120;
    return uint8_t(o);
}

// Replays the row codes. grid may be null (size walk only).
bool readRows(In& in, int32_t w, int32_t h, uint8_t* grid)
{
    int32_t x = 0, y = 0;
    uint8_t o = kPrevNone;
    auto put = [&](uint8_t v) {
        if (grid)
            grid[y * VF_MAX_BO_SIZE + x] = v;
        ++x;
    };
    while (y < h) {
        if (!in.has(1))
            return false;
        uint8_t code = in.byte();
        if (code < 0x80) {
            o = code;
            put(code == kPrevNone ? VF_NO_ORIENTATION : code);
        } else if (code < 0xA0) {
            // Repeats the previous cell n times. The writer uses this for 2 to 32 cells, but a
            // count of 1 is read as well.
            int32_t n = code - 0x80 + 1;
            if (x + n > w)
                return false;
            uint8_t v = o == kPrevNone ? VF_NO_ORIENTATION : o;
            for (int32_t i = 0; i < n; ++i)
                put(v);
        } else if (code < 0xC0) {
            // n bytes hold 2 * n cells, high nibble first, each nibble being the difference plus
            // 8. From o = 10 the byte 0xAB gives 10 + 2 = 12 and then 12 + 3 = 15.
            int32_t n = code - 0xA0 + 1;
            if (x + 2 * n > w || !in.has(n))
                return false;
            for (int32_t i = 0; i < n; ++i) {
                uint8_t b = in.byte();
                o = foldOrientation(o + (b >> 4) - 8);
                put(o);
                o = foldOrientation(o + (b & 0x0F) - 8);
                put(o);
            }
        } else if (code == 0xC0) {
            x = w;
        } else if (code < 0xE0) {
            int32_t n = code - 0xC0 + 1;
            if (x + n > w)
                return false;
            x += n;     // the grid was filled with "none" beforehand
            o = kPrevNone;
        } else if (code == 0xE0) {
            return true;
        } else {
            // Ends the current row and skips n more; the shared step below adds the last increment
            // of y. The extra 1 in the check stands for the current row.
            int32_t n = code - 0xE0;
            if (y + n + 1 > h)
                return false;
            y += n;
            x = w;
        }
        if (x >= w) {
            ++y;
            x = 0;
            o = kPrevNone;
        }
    }
    return true;
}

// The one walk over a feature: decodes into *f when f is given. Returns the length or
// -3000; writes *mcount / *scount only on success.
int32_t walkFeature(const uint8_t* features, int32_t length, VFFeatures* f, int32_t* mcount, int32_t* scount)
{
    In in{features, length};
    if (!in.has(VF_FEATURE_HEADER_SIZE))
        return vfeBadFeatures;
    uint8_t flags = in.byte();
    if (flags >= 32)
        return vfeBadFeatures;
    uint8_t g = in.byte();
    uint32_t origin = uint32_t(in.byte()) | uint32_t(in.byte()) << 8 | uint32_t(in.byte()) << 16;
    int32_t ox = int32_t((origin >> 12) & 0xFFF) - 2048;
    int32_t oy = int32_t(origin & 0xFFF) - 2048;
    int32_t count = in.byte();
    count |= int32_t(in.byte()) << 8;
    if (count > VF_MAX_MINUTIA_COUNT)
        return vfeBadFeatures;
    const int32_t minutiaSize = (flags & vfffCurvatures) ? 5 : 4;
    // count is at most VF_MAX_MINUTIA_COUNT by now, so the product cannot overflow, and this one
    // check covers every read in the minutia loop.
    if (!in.has(count * minutiaSize))
        return vfeBadFeatures;
    if (f) {
        f->G = g;
        f->M.Count = count;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t w = in.word();
        int32_t t = int32_t((w >> 8) & 3);
        // Two bits can hold 3, but a minutia with that type is refused. The point loop below takes
        // all four values.
        if (t == 3)
            return vfeBadFeatures;
        // 255 stands for "no curvature", the same value the writer tests when it decides whether
        // the section is needed.
        uint8_t c = (flags & vfffCurvatures) ? in.byte() : uint8_t(255);
        if (f) {
            VFMinutia& m = f->M.Items[i];
            m.X = ox + int32_t(w >> 21);
            m.Y = oy + int32_t((w >> 10) & 0x7FF);
            m.T = VFMinutiaType(t);
            m.D = uint8_t(w & 0xFF);
            m.C = c;
            // Stays in place unless the G section at the end of the feature replaces it.
            m.G = 255;
        }
    }
    int32_t points = 0;
    if (flags & vfffSingularPoints) {
        if (!in.has(1))
            return vfeBadFeatures;
        points = in.byte();
        if (points > VF_MAX_SP_COUNT || !in.has(points * 4))
            return vfeBadFeatures;
        for (int32_t i = 0; i < points; ++i) {
            uint32_t w = in.word();
            if (f) {
                VFSingularPoint& s = f->SP.Items[i];
                s.X = ox + int32_t(w >> 21);
                s.Y = oy + int32_t((w >> 10) & 0x7FF);
                s.T = VFSingularPointType((w >> 8) & 3);
                s.D = uint8_t(w & 0xFF);
            }
        }
    }
    if (f)
        f->SP.Count = points;
    int32_t bw = 0, bh = 0;
    if (flags & vfffBlockedOrients) {
        if (!in.has(2))
            return vfeBadFeatures;
        // The bytes hold size minus one, so a stored grid has at least one row and one column.
        bw = in.byte() + 1;
        bh = in.byte() + 1;
        if (bw > VF_MAX_BO_SIZE || bh > VF_MAX_BO_SIZE)
            return vfeBadFeatures;
        // readRows steps over gaps and empty rows without writing, so the whole grid must hold
        // "none" before it starts.
        if (f)
            std::memset(f->BO.Pixels, VF_NO_ORIENTATION, sizeof f->BO.Pixels);
        if (!readRows(in, bw, bh, f ? f->BO.Pixels : nullptr))
            return vfeBadFeatures;
    }
    if (f) {
        f->BO.Width = bw;
        f->BO.Height = bh;
    }
    if (flags & vfffGs) {
        if (!in.has(count))
            return vfeBadFeatures;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t gi = in.byte();
            if (f)
                f->M.Items[i].G = gi;
        }
    }
    if (mcount)
        *mcount = count;
    if (scount && (flags & vfffSingularPoints))
        *scount = points;
    return in.pos;
}

bool formatByteOk(const uint8_t* features, int32_t length) { return length >= 1 && features[0] < 32; }

} // namespace

// Tries a repeat code first, then packed differences, then a plain literal. After o = 10 the cells
// 12, 15, 14, 14 differ by 2, 3, -1, 0 and become 0xA1, 0xAB, 0x78: three bytes for four cells.
// The cells must be valid orientations; o may be above 119, which forces a literal first.
int32_t VFCompressBOLine(uint8_t o, int32_t c, const uint8_t* l, uint8_t* el)
{
    if (!l || !el || c <= 0)
        return 0;
    int32_t n = 0, i = 0;
    while (i < c) {
        if (o <= 119) {
            int32_t same = 0;
            while (i + same < c && same < 32 && l[i + same] == o)
                ++same;
            if (same >= 2) {
                el[n++] = uint8_t(0x80 + same - 1);
                i += same;
                continue;
            }
            // Differences from the predecessor that fit a nibble, two per byte.
            int32_t k = 0;
            int32_t prev = o;
            while (i + k < c && k < 64) {
                int32_t d = foldedDiff(l[i + k], prev);
                if (d < -8 || d > 7)
                    break;
                prev = l[i + k];
                ++k;
            }
            int32_t pairs = k / 2;
            // One pair would cost two bytes, no better than two literals, so at least two pairs
            // are asked for. An odd cell at the end is left for the next pass.
            if (pairs >= 2) {
                el[n++] = uint8_t(0xA0 + pairs - 1);
                prev = o;
                for (int32_t p = 0; p < pairs; ++p) {
                    int32_t d1 = foldedDiff(l[i], prev);
                    int32_t d2 = foldedDiff(l[i + 1], l[i]);
                    el[n++] = uint8_t((d1 + 8) << 4 | (d2 + 8));
                    prev = l[i + 1];
                    i += 2;
                }
                o = l[i - 1];
                continue;
            }
        }
        o = l[i++];
        el[n++] = o;
    }
    return n;
}

int32_t VFCompressFeatures(const VFFeatures* f, uint8_t* features)
{
    if (!f || !features)
        return vfeArgumentNull;
    if (f->M.Count < 0 || f->M.Count > VF_MAX_MINUTIA_COUNT || f->SP.Count < 0 || f->SP.Count > VF_MAX_SP_COUNT ||
        f->BO.Width < 0 || f->BO.Width > VF_MAX_BO_SIZE || f->BO.Height < 0 || f->BO.Height > VF_MAX_BO_SIZE)
        return vfeArgumentOutOfRange;

    // The origin is the smallest coordinate over minutiae and points, clamped.
    int32_t ox = 0, oy = 0;
    // Makes the first item set both coordinates, whatever its sign. With no items the origin stays
    // (0, 0).
    bool any = false;
    auto consider = [&](int32_t x, int32_t y) {
        if (!any || x < ox)
            ox = x;
        if (!any || y < oy)
            oy = y;
        any = true;
    };
    for (int32_t i = 0; i < f->M.Count; ++i)
        consider(f->M.Items[i].X, f->M.Items[i].Y);
    for (int32_t i = 0; i < f->SP.Count; ++i)
        consider(f->SP.Items[i].X, f->SP.Items[i].Y);
    ox = ox < kOriginMin ? kOriginMin : (ox > kOriginMax ? kOriginMax : ox);
    oy = oy < kOriginMin ? kOriginMin : (oy > kOriginMax ? kOriginMax : oy);

    auto inWindow = [&](int32_t x, int32_t y) {
        // Widened to 64 bits because item coordinates are not range checked and the subtraction
        // could overflow 32. If the smallest X is -500, ox is clamped to -420 and that item, at
        // -80, is dropped; with ox 10 an item at X 500 is dropped too.
        int64_t dx = int64_t(x) - ox, dy = int64_t(y) - oy;
        return dx >= 0 && dx <= VF_MAX_FEATURE_OFFSET && dy >= 0 && dy <= VF_MAX_FEATURE_OFFSET;
    };
    // Filtering works on a copy, so the caller's record keeps all its items.
    VFFeatures kept;
    VFCopyFeatures(&kept, f);
    int32_t m = 0;
    for (int32_t i = 0; i < f->M.Count; ++i)
        if (inWindow(f->M.Items[i].X, f->M.Items[i].Y))
            kept.M.Items[m++] = f->M.Items[i];
    kept.M.Count = m;
    int32_t s = 0;
    for (int32_t i = 0; i < f->SP.Count; ++i)
        if (inWindow(f->SP.Items[i].X, f->SP.Items[i].Y))
            kept.SP.Items[s++] = f->SP.Items[i];
    kept.SP.Count = s;

    uint8_t flags = 0;
    // Looks at the kept minutiae, so a dropped one cannot switch on a section. A single value
    // other than 255 is enough to make the section cover them all.
    for (int32_t i = 0; i < m; ++i) {
        if (kept.M.Items[i].C != 255)
            flags |= vfffCurvatures;
        if (kept.M.Items[i].G != 255)
            flags |= vfffGs;
    }
    if (s > 0)
        flags |= vfffSingularPoints;
    // A zero side cannot be stored as size minus one, so such a grid is left out and reads back as
    // 0 x 0.
    if (kept.BO.Width != 0 && kept.BO.Height != 0)
        flags |= vfffBlockedOrients;

    Out out{features};
    out.byte(flags);
    out.byte(kept.G);
    // The origin (0, 0) gives 0x800800, sent low byte first as 00 08 80.
    uint32_t origin = (uint32_t(ox + 2048) & 0xFFF) << 12 | (uint32_t(oy + 2048) & 0xFFF);
    out.byte(origin);
    out.byte(origin >> 8);
    out.byte(origin >> 16);
    out.byte(uint32_t(m));
    out.byte(uint32_t(m) >> 8);
    for (int32_t i = 0; i < m; ++i) {
        const VFMinutia& mi = kept.M.Items[i];
        out.word(packWord(mi.X - ox, mi.Y - oy, mi.T, mi.D));
        if (flags & vfffCurvatures)
            out.byte(mi.C);
    }
    if (flags & vfffSingularPoints) {
        out.byte(uint32_t(s));
        for (int32_t i = 0; i < s; ++i) {
            const VFSingularPoint& sp = kept.SP.Items[i];
            out.word(packWord(sp.X - ox, sp.Y - oy, sp.T, sp.D));
        }
    }
    if (flags & vfffBlockedOrients) {
        out.byte(uint32_t(kept.BO.Width - 1));
        out.byte(uint32_t(kept.BO.Height - 1));
        encodeRows(kept.BO, out);
    }
    if (flags & vfffGs)
        for (int32_t i = 0; i < m; ++i)
            out.byte(kept.M.Items[i].G);
    return out.n;
}

int32_t VFFeatSet(uint8_t g, int32_t mCount, const VFMinutia* m, int32_t spCount, const VFSingularPoint* sp,
                  int32_t boWidth, int32_t boHeight, const uint8_t* bo, uint8_t* features)
{
    // A null grid is accepted when either side is 0. This check runs before the range check, so a
    // negative count with a null array yields the null error.
    if (!features || (!m && mCount != 0) || (!sp && spCount != 0) || (!bo && boWidth != 0 && boHeight != 0))
        return vfeArgumentNull;
    if (mCount < 0 || mCount > VF_MAX_MINUTIA_COUNT || spCount < 0 || spCount > VF_MAX_SP_COUNT || boWidth < 0 ||
        boWidth > VF_MAX_BO_SIZE || boHeight < 0 || boHeight > VF_MAX_BO_SIZE)
        return vfeArgumentOutOfRange;
    VFFeatures f;
    std::memset(&f, 0, sizeof f);
    f.G = g;
    f.M.Count = mCount;
    if (mCount)
        std::memcpy(f.M.Items, m, size_t(mCount) * sizeof(VFMinutia));
    f.SP.Count = spCount;
    if (spCount)
        std::memcpy(f.SP.Items, sp, size_t(spCount) * sizeof(VFSingularPoint));
    f.BO.Width = boWidth;
    f.BO.Height = boHeight;
    // Spreads packed rows out to the fixed stride of VF_MAX_BO_SIZE that encodeRows expects. Cells
    // outside the given size stay 0, which is a valid orientation, but the encoder does not look
    // past Width and Height.
    if (boWidth && boHeight)
        for (int32_t y = 0; y < boHeight; ++y)
            std::memcpy(f.BO.Pixels + y * VF_MAX_BO_SIZE, bo + y * boWidth, size_t(boWidth));
    return VFCompressFeatures(&f, features);
}

int32_t VFDecompressFeatures(const uint8_t* features, int32_t length, VFFeatures* f)
{
    if (!features || !f)
        return vfeArgumentNull;
    // Decoding into a temporary keeps *f as it was when the bytes turn out bad halfway.
    VFFeatures tmp;
    int32_t r = walkFeature(features, length, &tmp, nullptr, nullptr);
    if (r < 0)
        return r;
    VFCopyFeatures(f, &tmp);
    // The temporary's cells are set only when the grid section was present. The copy takes the
    // full square, so cells outside Width x Height arrive as "none".
    if (tmp.BO.Width && tmp.BO.Height)
        std::memcpy(f->BO.Pixels, tmp.BO.Pixels, sizeof tmp.BO.Pixels);
    return r;
}

int32_t VFFeatureSize(const uint8_t* features, int32_t length, int32_t* mcount, int32_t* scount)
{
    if (!features)
        return vfeArgumentNull;
    return walkFeature(features, length, nullptr, mcount, scount);
}

int32_t VFFeatGetG(const uint8_t* features, int32_t length)
{
    if (!features)
        return vfeArgumentNull;
    if (!formatByteOk(features, length) || length < 2)
        return vfeBadFeatures;
    return features[1];
}

int32_t VFFeatGetMinutiaCount(const uint8_t* features, int32_t length)
{
    if (!features)
        return vfeArgumentNull;
    if (!formatByteOk(features, length) || length < VF_FEATURE_HEADER_SIZE)
        return vfeBadFeatures;
    // A count with its top bit set turns negative here and is refused, the same outcome as in
    // walkFeature, where it is too large.
    int32_t count = int16_t(uint16_t(features[5] | features[6] << 8));
    if (count < 0 || count > VF_MAX_MINUTIA_COUNT)
        return vfeBadFeatures;
    return count;
}

namespace {
// Offset of the singular-point section (or of what follows the minutiae), or -3000.
int32_t afterMinutiae(const uint8_t* features, int32_t length)
{
    int32_t count = VFFeatGetMinutiaCount(features, length);
    if (count < 0)
        return count;
    return VF_FEATURE_HEADER_SIZE + count * ((features[0] & vfffCurvatures) ? 5 : 4);
}
}

int32_t VFFeatGetSPCount(const uint8_t* features, int32_t length)
{
    if (!features)
        return vfeArgumentNull;
    // at may lie past length, because only the header has been checked so far; hence the test
    // before the count byte is read.
    int32_t at = afterMinutiae(features, length);
    if (at < 0)
        return at;
    if (!(features[0] & vfffSingularPoints))
        return 0;
    if (at >= length || features[at] > VF_MAX_SP_COUNT)
        return vfeBadFeatures;
    return features[at];
}

int32_t VFFeatGetBOSize(const uint8_t* features, int32_t length, int32_t* pWidth, int32_t* pHeight)
{
    if (!features || !pWidth || !pHeight)
        return vfeArgumentNull;
    int32_t at = afterMinutiae(features, length);
    if (at < 0)
        return at;
    if (!(features[0] & vfffBlockedOrients)) {
        *pWidth = 0;
        *pHeight = 0;
        return vfeOk;
    }
    if (features[0] & vfffSingularPoints) {
        if (at >= length)
            return vfeBadFeatures;
        // Steps over the point count and its four-byte words to reach the grid's two size bytes.
        at += 1 + features[at] * 4;
    }
    if (at + 2 > length)
        return vfeBadFeatures;
    *pWidth = features[at] + 1;
    *pHeight = features[at + 1] + 1;
    return vfeOk;
}

// m needs room for as many entries as VFFeatGetMinutiaCount reports. It is written only after the
// whole feature has decoded, so damage in a later section also yields an error and no output.
int32_t VFFeatGetMinutiae(const uint8_t* features, int32_t length, VFMinutia* m)
{
    if (!features || !m)
        return vfeArgumentNull;
    VFFeatures f;
    int32_t r = walkFeature(features, length, &f, nullptr, nullptr);
    if (r < 0)
        return r;
    std::memcpy(m, f.M.Items, size_t(f.M.Count) * sizeof(VFMinutia));
    return vfeOk;
}

int32_t VFFeatGetSP(const uint8_t* features, int32_t length, VFSingularPoint* sp)
{
    if (!features || !sp)
        return vfeArgumentNull;
    VFFeatures f;
    int32_t r = walkFeature(features, length, &f, nullptr, nullptr);
    if (r < 0)
        return r;
    std::memcpy(sp, f.SP.Items, size_t(f.SP.Count) * sizeof(VFSingularPoint));
    return vfeOk;
}

int32_t VFFeatGetBO(const uint8_t* features, int32_t length, uint8_t* bo)
{
    if (!features || !bo)
        return vfeArgumentNull;
    VFFeatures f;
    int32_t r = walkFeature(features, length, &f, nullptr, nullptr);
    if (r < 0)
        return r;
    // Closes the gaps between the fixed-stride rows, so bo needs Width * Height bytes. Without a
    // grid Height is 0 and nothing is copied.
    for (int32_t y = 0; y < f.BO.Height; ++y)
        std::memcpy(bo + y * f.BO.Width, f.BO.Pixels + y * VF_MAX_BO_SIZE, size_t(f.BO.Width));
    return vfeOk;
}
