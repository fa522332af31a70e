// Skeleton overlap comparison: rendering, thickening, overlap sums, the offset and
// alignment searches and the map geometry.
#include "RoroImageAlgorithm.h"

#include <cstring>

#include "mem.h"

int32_t g_SKRatio = 0;
SkeletonSaveCallback g_save_callback = nullptr;

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t R14(int32_t v) { return (v + (v > 0 ? 8192 : -8192)) / 16384; }
inline int32_t mod240(int32_t v) { return ((v % 240) + 240) % 240; }

constexpr size_t kAlign = alignof(uint8_t*);

size_t pixelBytes(int32_t w, int32_t h)
{
    const size_t n = size_t(w) * size_t(h);
    return (n + kAlign - 1) / kAlign * kAlign;
}

uint8_t** allocSkeletonImage(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(VFAlloc(SkeletonImageBytes(w, h)));
    if (!block)
        return nullptr;
    return Fill2DImage(block, w, h);
}

// The row step of the overlap sums; a step below 1 would never leave the first row.
int32_t rowStep()
{
    return g_JumpedAlign > 0 ? g_JumpedAlign : 1;
}

// Weight of probe pixel `p` under enrolled ridge weight `w` (a is the enrolled pixel).
template <bool Attack>
int32_t overlap(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw, int32_t vh, int32_t dx,
                int32_t dy, int32_t start)
{
    int64_t sum = 0;
    const int32_t step = rowStep();
    for (int32_t y = start; y < vh; y += step) {
        if (y < dy)
            continue;
        if (y - dy >= rh)
            break;
        const uint8_t* er = rs[y - dy];
        const uint8_t* pr = vs[y];
        for (int32_t x = dx > 0 ? dx : 0; x < vw; ++x) {
            const uint8_t p = pr[x];
            if (p == 200)
                continue;
            if (x - dx >= rw)
                break;
            const uint8_t a = er[x - dx];
            if (a == 255)
                continue;
            const int32_t w = 256 - a;
            if (p == 255)
                sum -= (a < 6 ? 8 : 4) * w;
            else if (p == 127)
                sum += Attack ? w : (a < 128 ? -w : w / 2);
            else
                sum += w;
        }
    }
    return int32_t(sum * g_SKRatio);
}

// Whether probe minutia (x, y) of the common frame, seen from the element's map, lies
// within the probe skeleton's reach.
bool withinProbe(const TSkeletonMatchParameter* param, int32_t index)
{
    if (!param->etest || param->etest->D == FP_MAP_NOT_PLACED || !param->vm)
        return true;
    if (index < 0 || index >= param->vm->Count)
        return false;
    const VFMinutia& m = param->vm->Items[index];
    const int32_t ox = m.X - param->etest->X, oy = m.Y - param->etest->Y;
    const int32_t r = mod240(240 - param->etest->D);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    return iabs(R14(ox * c - oy * s)) <= param->vw && iabs(R14(ox * s + oy * c)) <= param->vh;
}

struct RotationSearch {
    int32_t best = NEURAL_NO_BEST;
    int32_t bestRotation = 0;
    int32_t bestX = 0;
    int32_t bestY = 0;
    bool any = false;
};

// Renders the element at `rotation` with the alignment `t` and scores it. Returns true
// when the step improved the best; a failed rendering reports `failed`.
bool tryRotation(const uint8_t* enroll, int32_t enrollLength, const TMatchDetail& t, int32_t rotation,
                 int32_t depth, const TSkeletonMatchParameter* param, RotationSearch& rs, bool& failed)
{
    TMatchDetail a = t;
    a.Rotation = mod240(rotation);
    int32_t rw = 0, rh = 0;
    uint8_t** img = GenSkeletonImage(enroll, enrollLength, &rw, &rh, &a, false, nullptr);
    failed = img == nullptr;
    if (failed)
        return false;
    int32_t bx = 0, by = 0;
    const int32_t s = NeuralCompare(img, rw, rh, param, a.dx / 2, a.dy / 2, depth, &bx, &by);
    FreeSkeletonImage(img);
    rs.any = true;
    if (s <= rs.best)
        return false;
    rs.best = s;
    rs.bestRotation = a.Rotation;
    rs.bestX = bx;
    rs.bestY = by;
    return true;
}

// r0, then r0 - 1.. r0 - 3 while each step improves, then r0 + 1.. r0 + 3 likewise.
void searchRotations(const uint8_t* enroll, int32_t enrollLength, const TMatchDetail& t, int32_t r0,
                     int32_t depth, const TSkeletonMatchParameter* param, RotationSearch& rs)
{
    bool failed = false;
    tryRotation(enroll, enrollLength, t, r0, depth, param, rs, failed);
    for (int32_t sign = -1; sign <= 1; sign += 2)
        for (int32_t i = 1; i <= 3; ++i)
            if (!tryRotation(enroll, enrollLength, t, r0 + sign * i, depth, param, rs, failed) && !failed)
                break;
}

}  // namespace

void ReleaseSkeletonMatchParameter(TSkeletonMatchParameter* p)
{
    if (!p)
        return;
    FreeSkeletonImage(p->vimg_2d);
    VFFree(p->v);
    VFFree(p->vbo);
    VFFree(p->md);
    std::memset(p, 0, sizeof(*p));
}

size_t SkeletonImageBytes(int32_t w, int32_t h)
{
    return pixelBytes(w, h) + size_t(h) * sizeof(uint8_t*);
}

uint8_t** Fill2DImage(uint8_t* image, int32_t w, int32_t h)
{
    uint8_t** rows = reinterpret_cast<uint8_t**>(image + pixelBytes(w, h));
    for (int32_t y = 0; y < h; ++y)
        rows[y] = image + size_t(y) * size_t(w);
    return rows;
}

void FreeSkeletonImage(uint8_t** rows)
{
    if (rows)
        VFFree(rows[0]);
}

const uint8_t* GetSkeleton(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height, TFeature* f)
{
    if (!feat || length < 1 || !(feat[0] & vfffExtension))
        return nullptr;
    int32_t w = 0, h = 0;
    const uint8_t* bits = FPGetSkeletonBits(feat, length, &w, &h);
    if (!bits)
        return nullptr;
    if (f) {
        int32_t ext = 0;
        if (DecompressFeaturesIdentifyEx(feat, length, f, &ext) <= 0)
            return nullptr;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return bits;
}

int32_t ReplaceSkeletonNoise(uint8_t* image, int32_t w, int32_t h, uint8_t colour)
{
    if (!image || w <= 0 || h <= 0)
        return 0;
    for (int32_t x = 0; x < w; ++x) {
        image[x] = colour;
        image[size_t(h - 1) * size_t(w) + size_t(x)] = colour;
    }
    for (int32_t y = 0; y < h; ++y) {
        image[size_t(y) * size_t(w)] = colour;
        image[size_t(y) * size_t(w) + size_t(w - 1)] = colour;
    }
    int32_t count = 0;
    for (int32_t y = 1; y < h - 1; y += 2)
        for (int32_t x = 1; x < w - 1; x += 2) {
            uint8_t* p = image + size_t(y) * size_t(w) + size_t(x);
            if (*p != 0)
                continue;
            bool alone = true;
            for (int32_t dy = -1; dy <= 1 && alone; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && p[dy * w + dx] == 0) {
                        alone = false;
                        break;
                    }
            if (!alone)
                continue;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    p[dy * w + dx] = colour;
            ++count;
        }
    return count;
}

bool RotateImageQuick(uint8_t* image, int32_t w, int32_t h, int32_t rotation, int32_t cx, int32_t cy)
{
    if (!image || w <= 0 || h <= 0 || w >= 256 || h >= 256)
        return false;
    const int32_t r = mod240(rotation);
    if (r == 0)
        return true;
    const size_t n = size_t(w) * size_t(h);
    uint8_t* out = static_cast<uint8_t*>(VFAlloc(n));
    if (!out)
        return false;
    std::memset(out, 255, n);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (image[size_t(y) * size_t(w) + size_t(x)] == 255)
                continue;
            const int32_t nx = cx + R14(c * (x - cx) - s * (y - cy));
            const int32_t ny = cy + R14(s * (x - cx) + c * (y - cy));
            if (nx >= 0 && nx < w && ny >= 0 && ny < h)
                out[size_t(ny) * size_t(w) + size_t(nx)] = 0;
        }
    std::memcpy(image, out, n);
    VFFree(out);
    return true;
}

bool RotateImage_O2B(uint8_t* image, int32_t w, int32_t h, int32_t rotation, int32_t cx, int32_t cy)
{
    if (!image || w <= 0 || h <= 0)
        return false;
    const int32_t r = mod240(rotation);
    if (r == 60 || r == 120 || r == 180)
        return RotateImageQuick(image, w, h, r, cx, cy);
    if (r == 0)
        return true;
    const size_t n = size_t(w) * size_t(h);
    uint8_t* src = static_cast<uint8_t*>(VFAlloc(n));
    if (!src)
        return false;
    std::memcpy(src, image, n);
    const int32_t back = mod240(240 - r);
    const int64_t c = vfCosX2E14[back] / 4, s = vfSinX2E14[back] / 4;
    const int64_t aMax = 4096 * int64_t(w - 2), bMax = 4096 * int64_t(h - 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int64_t a = 4096 * int64_t(cx) + c * (x - cx) - s * (y - cy);
            const int64_t b = 4096 * int64_t(cy) + s * (x - cx) + c * (y - cy);
            uint8_t v = 255;
            if (a >= 0 && a <= aMax && b >= 0 && b <= bMax) {
                const int64_t ix = a / 4096, iy = b / 4096, fx = a % 4096, fy = b % 4096;
                const uint8_t* p0 = src + iy * w + ix;
                const uint8_t* p1 = p0 + w;
                const int64_t mix =
                    (((4096 - fx) * p0[0] + fx * p0[1]) * (4096 - fy) + fy * (4096 - fx) * p1[0] + fx * fy * p1[1]) >>
                    24;
                v = uint8_t(mix > 255 ? 255 : mix);
            }
            image[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    VFFree(src);
    return true;
}

namespace {
// Marks the left neighbour (and with thickness 1 the upper-left and upper ones) of
// every ridge pixel with 128; returns the number of marks.
int32_t markDilation(uint8_t** rows, int32_t w, int32_t h, int32_t thickness)
{
    int32_t marks = 0;
    auto mark = [&marks](uint8_t& p) {
        if (p == 255) {
            p = 128;
            ++marks;
        }
    };
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            if (rows[y][x] != 0)
                continue;
            mark(rows[y][x - 1]);
            if (thickness == 1) {
                mark(rows[y - 1][x - 1]);
                mark(rows[y - 1][x]);
            }
        }
    return marks;
}

void settleDilation(uint8_t** rows, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (rows[y][x] == 128)
                rows[y][x] = 0;
}
}  // namespace

void Dilation(uint8_t** rows, int32_t w, int32_t h, int32_t thickness)
{
    if (!rows || w <= 0 || h <= 0)
        return;
    markDilation(rows, w, h, thickness);
    settleDilation(rows, w, h);
}

void Dilation2(uint8_t** rows, int32_t w, int32_t h, int32_t thickness)
{
    if (!rows || w <= 0 || h <= 0)
        return;
    const int32_t marks = markDilation(rows, w, h, thickness);
    if (int64_t(marks) < int64_t(w) * h * 5 / 16) {
        // A thin skeleton also gets a soft extension above each mark.
        for (int32_t y = 2; y < h - 1; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (rows[y][x] == 128 && rows[y - 1][x] == 255 && rows[y - 2][x] == 255)
                    rows[y - 1][x] = 127;
    }
    settleDilation(rows, w, h);
}

int32_t CountNeuralMatchJumped(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw, int32_t vh,
                               int32_t dx, int32_t dy, int32_t start)
{
    return overlap<true>(rs, rw, rh, vs, vw, vh, dx, dy, start);
}

int32_t CountNeuralMatchJumped_Release(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw,
                                       int32_t vh, int32_t dx, int32_t dy, int32_t start)
{
    return overlap<false>(rs, rw, rh, vs, vw, vh, dx, dy, start);
}

int32_t NeuralCompare(uint8_t** rs, int32_t rw, int32_t rh, const TSkeletonMatchParameter* param, int32_t dx,
                      int32_t dy, int32_t depth, int32_t* bestX, int32_t* bestY)
{
    if (!rs || !param || !param->vimg_2d)
        return NEURAL_NO_BEST;
    auto sum = [&](int32_t ox, int32_t oy, int32_t start) {
        return param->attack_flag
                   ? CountNeuralMatchJumped(rs, rw, rh, param->vimg_2d, param->vw - 1, param->vh - 1, ox, oy, start)
                   : CountNeuralMatchJumped_Release(rs, rw, rh, param->vimg_2d, param->vw - 1, param->vh - 1, ox,
                                                    oy, start);
    };
    int64_t best = int64_t(NEURAL_NO_BEST) * 4096;
    int32_t bx = dx, by = dy;
    for (int32_t y = -depth - 2; y <= depth + 1; ++y)
        for (int32_t x = -depth - 1; x <= depth + 1; ++x) {
            const int32_t s = sum(dx + x, dy + y, 1);
            if (s > best) {
                best = s;
                bx = dx + x;
                by = dy + y;
            }
        }
    if (bestX)
        *bestX = bx;
    if (bestY)
        *bestY = by;
    if (best <= 0)
        return int32_t(best / 4096);
    for (int32_t start = 2; start <= g_JumpedAlign; ++start)
        best += sum(bx, by, start);
    return int32_t(best / 4096);
}

uint8_t** GenSkeletonImage(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height,
                           TMatchDetail* md, bool footprint, int32_t* noise)
{
    TFeature* f = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!f)
        return nullptr;
    int32_t w = 0, h = 0;
    const uint8_t* bits = GetSkeleton(feat, length, &w, &h, f);
    uint8_t** rows = bits ? allocSkeletonImage(w, h) : nullptr;
    if (!rows) {
        VFFree(f);
        return nullptr;
    }
    uint8_t* img = rows[0];
    if (footprint) {
        std::memset(img, 0, size_t(w) * size_t(h));
    } else {
        const int32_t stride = (w + 7) / 8;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                img[y * w + x] = (bits[y * stride + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
        const int32_t n = ReplaceSkeletonNoise(img, w, h, md ? 255 : 200);
        if (noise)
            *noise = n;
    }
    if (md) {
        if (md->MCount == 0 && FeatToBOMinutiae(feat, length, f, nullptr) < 0) {
            FreeSkeletonImage(rows);
            VFFree(f);
            return nullptr;
        }
        if (md->RBase >= f->M.Count) {
            FreeSkeletonImage(rows);
            VFFree(f);
            return nullptr;
        }
        const int32_t cx = f->M.Items[md->RBase].X / 2, cy = f->M.Items[md->RBase].Y / 2;
        const int32_t rot = mod240(md->Rotation);
        const int32_t c = vfCosX2E14[rot], s = vfSinX2E14[rot];
        int32_t left = 0, top = 0, right = w - 1, bottom = h - 1;
        const int32_t corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
        for (const auto& p : corners) {
            const int32_t x = cx + ((p[0] - cx) * c - (p[1] - cy) * s) / 16384;
            const int32_t y = cy + ((p[0] - cx) * s + (p[1] - cy) * c) / 16384;
            left = x < left ? x : left;
            right = x > right ? x : right;
            top = y < top ? y : top;
            bottom = y > bottom ? y : bottom;
        }
        left -= 2;
        top -= 2;
        right += 2;
        bottom += 2;
        left &= ~3;     // down to a multiple of 4, also for negative values
        const int32_t nh = bottom - top;
        const int32_t nw = (right - left + 3) / 4 * 4;
        uint8_t** nrows = allocSkeletonImage(nw, nh);
        if (!nrows) {
            FreeSkeletonImage(rows);
            VFFree(f);
            return nullptr;
        }
        uint8_t* nimg = nrows[0];
        std::memset(nimg, 255, size_t(nw) * size_t(nh));
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(nimg + size_t(y - top) * size_t(nw) + size_t(-left), img + size_t(y) * size_t(w), size_t(w));
        FreeSkeletonImage(rows);
        rows = nrows;
        const bool ok = feat[1] >= 180 ? RotateImageQuick(nimg, nw, nh, rot, cx - left, cy - top)
                                       : RotateImage_O2B(nimg, nw, nh, rot, cx - left, cy - top);
        if (!ok) {
            FreeSkeletonImage(rows);
            VFFree(f);
            return nullptr;
        }
        md->dx -= 2 * (-left);
        md->dy -= 2 * (-top);
        w = nw;
        h = nh;
    }
    VFFree(f);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return rows;
}

int32_t NeuralMatchQuick(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                         TMatchDetail* md, int32_t depth, TSkeletonMatchParameter* param, int32_t phase)
{
    if (phase == -1 || phase == 7 || !enroll || !verify)
        return NEURAL_NO_RESULT;
    TMatchDetail t{};
    bool block = false;
    auto stored = [&]() {
        if (!param || !param->md)
            return false;
        t = *param->md;
        t.MatchParameter = nullptr;
        if (AbsDirDiff(t.Rotation, param->align_rotation) > param->max_rotation)
            return false;
        return true;
    };
    if (phase == 0) {
        FPVerify(enroll, enrollLength, verify, verifyLength, nullptr, &t);
    } else if (phase == 1) {
        if (!stored() || !withinProbe(param, t.VBase))
            return NEURAL_NO_RESULT;
    } else if (phase == 8) {
        FPVerifyBO(enroll, enrollLength, verify, verifyLength, nullptr, &t, param);
        phase = 0;
        block = true;
    } else {
        if (!stored())
            return NEURAL_NO_RESULT;
        phase = 1;
        block = true;
    }
    if (t.MCount == 0) {
        if (md)
            md->MCount = 0;
        return NEURAL_NO_RESULT;
    }
    if (!GetSkeleton(enroll, enrollLength, nullptr, nullptr, nullptr)) {
        if (md)
            *md = t;
        return NEURAL_NO_RESULT;
    }
    if (phase == 0 && param) {
        if (!param->md)
            param->md = static_cast<TMatchDetail*>(VFCAlloc(1, sizeof(TMatchDetail)));
        if (param->md)
            *param->md = t;
    }
    if (block)
        t.MCount = 0;
    if (!param || !param->vimg_2d)
        return NEURAL_NO_RESULT;
    RotationSearch rs;
    searchRotations(enroll, enrollLength, t, t.Rotation, depth, param, rs);
    if (md && rs.any) {
        *md = t;
        md->Rotation = rs.bestRotation;
        md->RData.ox = rs.bestX;
        md->VData.oy = rs.bestY;
        md->QuickMatch = true;
    }
    return rs.best;
}

int32_t NeuralMatch(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                    TMatchDetail* md, TSkeletonMatchParameter* param, int32_t phase)
{
    if (!GetSkeleton(enroll, enrollLength, nullptr, nullptr, nullptr) || !param)
        return NEURAL_NO_RESULT;
    TFeature* work = static_cast<TFeature*>(VFCAlloc(3, sizeof(TFeature)));
    if (!work)
        return NEURAL_NO_RESULT;
    TFeature* r = work;
    TFeature* v = work + 1;
    TFeature* turned = work + 2;
    if (DecompressFeaturesIdentify(enroll, enrollLength, r) <= 0 ||
        DecompressFeaturesIdentify(verify, verifyLength, v) <= 0) {
        VFFree(work);
        return NEURAL_NO_RESULT;
    }
    const int32_t pairs = int32_t(r->M.Count) * v->M.Count;
    if (pairs > 40) {
        VFFree(work);
        return NeuralMatchQuick(enroll, enrollLength, verify, verifyLength, md, 0, param, phase);
    }
    int32_t best = NEURAL_NO_RESULT;
    if (pairs <= 4) {
        best = NeuralMatchQuick(enroll, enrollLength, verify, verifyLength, md, 2, param, phase + 8);
        if (md)
            md->MCount = 0;
        if (pairs == 0) {
            VFFree(work);
            return best;
        }
    }
    bool found = false;
    int32_t baseDir = 0, tries = 0;
    for (int32_t j = 0; j < r->M.Count && tries < 24; ++j) {
        const TMinutia e = r->M.Items[j];
        for (int32_t i = 0; i < v->M.Count; ++i) {
            const TMinutia& p = v->M.Items[i];
            if (FTypeFilter && (p.T == 0 || p.T != e.T))
                continue;
            if (FMGFilter && iabs(int32_t(p.G) - e.G) > FMGDiff)
                continue;
            if (iabs(int32_t(p.C) - e.C) > FCDiff || !AcceptableRotation(AbsDirDiff(p.D, e.D)))
                continue;
            if (++tries >= 24)
                break;
            const int32_t d = mod240(int32_t(p.D) - e.D);
            const int32_t off = AbsDirDiff(d, param->align_rotation);
            if (phase == -1 && param->align_rotation != 255 && off > param->max_rotation)
                continue;
            if (phase == 0 && (param->align_rotation == 255 || off <= param->max_rotation))
                continue;
            if (phase == 1 && (off > param->max_rotation || !withinProbe(param, i)))
                continue;
            TMatchDetail t{};
            t.RBase = uint8_t(j);
            t.VBase = uint8_t(i);
            t.MCount = 255;     // the alignment names real minutiae
            t.dx = p.X - e.X;
            t.dy = p.Y - e.Y;
            t.Rotation = d;
            RotationSearch rs;
            searchRotations(enroll, enrollLength, t, d, 0, param, rs);
            if (!rs.any || rs.best <= best)
                continue;
            best = rs.best;
            found = true;
            baseDir = mod240(int32_t(e.D) + (rs.bestRotation - d));
            if (md) {
                md->RBase = uint8_t(j);
                md->VBase = uint8_t(i);
                md->dx = t.dx;
                md->dy = t.dy;
                md->cx = p.X;
                md->cy = p.Y;
                md->Rotation = rs.bestRotation;
                md->RData.ox = rs.bestX;
                md->VData.oy = rs.bestY;
                md->QuickMatch = false;
            }
        }
    }
    if (found && md) {
        create_rotate_table(v, md->VBase, baseDir, turned, FRestoreID, false, md->cx - md->dx, md->cy - md->dy);
        md->Similar = 0;
        md->MCount = 0;
        int32_t normaliser = FCTHESHOLD + FDTHESHOLD + FMinutiaeGThreshold / 2;
        if (r->M.Count > 1 && v->M.Count > 1)
            normaliser += 2 * (FXTHESHOLD + FYTHESHOLD);
        CalcScore(r, turned, md, normaliser);
        if (FRestoreID)
            RestoreID(md, turned);
    }
    VFFree(work);
    return best;
}

// ---- Map geometry -----------------------------------------------------------------------------

void RotationPointByCenter(int32_t* x, int32_t* y, int32_t cx, int32_t cy, int32_t rotation)
{
    const int32_t r = mod240(rotation);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    const int32_t ox = *x - cx, oy = *y - cy;
    *x = cx + R14(ox * c - oy * s);
    *y = cy + R14(ox * s + oy * c);
}

void CenterLocation(const TMatchDetail* md, const TFPMap* element, TFPMap* probe, int32_t halfWidth,
                    int32_t halfHeight)
{
    int32_t px = md->dx, py = md->dy;
    RotationPointByCenter(&px, &py, md->cx - halfWidth, md->cy - halfHeight, md->Rotation);
    px = -px;
    py = -py;
    const int32_t r = mod240(int32_t(element->D) - md->Rotation);
    RotationPointByCenter(&px, &py, 0, 0, r);
    probe->X = int16_t(element->X + px);
    probe->Y = int16_t(element->Y + py);
    probe->D = uint8_t(r);
}

void MappingMinutiae(VFMinutiae* m, const TFPMap* map, int32_t halfWidth, int32_t halfHeight)
{
    if (!m || !map || map->D >= 240)
        return;
    const int32_t c = vfCosX2E14[map->D], s = vfSinX2E14[map->D];
    for (int32_t i = 0; i < m->Count && i < VF_MAX_MINUTIA_COUNT; ++i) {
        const int32_t x = m->Items[i].X - halfWidth, y = m->Items[i].Y - halfHeight;
        m->Items[i].X = R14(x * c - y * s) + map->X;
        m->Items[i].Y = R14(x * s + y * c) + map->Y;
    }
}

void SaveRawImage(const char* name, const uint8_t* pixels, int32_t w, int32_t h, int32_t bitsPerPixel)
{
    if (g_save_callback)
        g_save_callback(name, pixels, w, h, bitsPerPixel);
}
