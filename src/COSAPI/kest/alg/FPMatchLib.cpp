// Template container: sizing, locating, building and reading the extension sections,
// the TFeature <-> VFFeatures conversions and the small helpers that live with them.
//
// One walker (walkTemplate) finds every section of a template; the sizing, the map and
// the array lookups all go through it, so they cannot disagree about where a section
// lies, and none of them reads a byte past the length it was given.
#include "FPMatchLib.h"

#include <algorithm>
#include <cstring>

#include "mem.h"
#include "var.h"

// Converts templates between their packed bytes, VFFeatures and the working TFeature. A packed
// template is a compressed feature; when the extension bit of its first byte is set, one format
// byte follows and then the sections it announces, in the order second feature, skeleton, map,
// array. Lookups walk to a section and return pointers into the caller's buffer, while the
// builders add sections behind the bytes already present. The use counters in R have no place in
// the compressed feature and travel as separate training bytes beside the second feature.
// g_context, when set, takes precedence over the library's default context.
VFContext* g_context = nullptr;

namespace {

// Elements of an array are single-image templates; a deeper nesting than this is not
// something the library writes and is refused rather than followed.
constexpr int32_t kMaxNesting = 4;

// Positions are offsets from the start of the template being walked, with -1 for an absent
// section. They may be used only after walkTemplate returned a positive length, since a walk that
// fails midway leaves the earlier fields filled in.
struct Layout {
    int32_t featureLength = 0;  // the compressed feature
    int32_t mcount = 0;
    int32_t scount = 0;
    int32_t exFmt = -1;         // -1 without an extension
    int32_t skeletonPos = -1;   // the width byte
    int32_t mapPos = -1;
    int32_t arrayPos = -1;      // the count byte
    int32_t total = 0;
};

// Fills `out` and returns the template's total length, or a negative code.
int32_t walkTemplate(const uint8_t* p, int32_t length, Layout& out, int32_t depth)
{
    if (!p)
        return vfeArgumentNull;
    // The outer template has depth 0, so elements down to depth 4 are followed and depth 5 is
    // refused, which bounds the recursion whatever the count bytes say.
    if (depth > kMaxNesting)
        return vfeBadFeatures;
    int32_t m = 0, s = 0;
    const int32_t len = VFFeatureSize(p, length, &m, &s);
    if (len <= 0)
        return len;
    out.featureLength = len;
    out.mcount = m;
    out.scount = s;
    int32_t pos = len;
    if (p[0] & vfffExtension) {
        if (pos >= length)
            return vfeBadFeatures;
        const uint8_t e = p[pos];
        if ((e & 0x0F) == 0)
            return vfeBadFeatures;      // an extension announces at least one section
        out.exFmt = e;
        ++pos;
        if (e & VFFEATEX_HAS_SECOND_FEATURE) {
            int32_t m2 = 0;
            const int32_t len2 = VFFeatureSize(p + pos, length - pos, &m2, nullptr);
            if (len2 <= 0)
                return vfeBadFeatures;
            pos += len2;
            // Behind the second feature stands one training byte for each minutia of both
            // features. With 40 and 20 minutiae, 60 bytes must still fit; the sum is taken in 64
            // bits before it is compared.
            if (int64_t(pos) + m + m2 > length)
                return vfeBadFeatures;
            pos += m + m2;
        }
        if (e & VFFEATEX_HAS_SKELETON) {
            if (pos + 2 > length)
                return vfeBadFeatures;
            out.skeletonPos = pos;
            // Two size bytes precede the bits, so a 100 x 120 skeleton takes 2 + 13 * 120 = 1562
            // bytes.
            const int32_t bits = SkeletonLength(p[pos], p[pos + 1]);
            if (int64_t(pos) + 2 + bits > length)
                return vfeBadFeatures;
            pos += 2 + bits;
        }
        if (e & VFFEATEX_HAS_MAP) {
            if (pos + int32_t(sizeof(TFPMap)) > length)
                return vfeBadFeatures;
            out.mapPos = pos;
            pos += int32_t(sizeof(TFPMap));
        }
        if (e & VFFEATEX_HAS_MULTIPLE_FEATURE) {
            if (pos >= length)
                return vfeBadFeatures;
            out.arrayPos = pos;
            // A count of 0 is accepted: the array section is then just this byte.
            const int32_t count = p[pos++];
            for (int32_t i = 0; i < count; ++i) {
                Layout inner;
                // Elements carry no stored length. Each must be walked to its end to learn where
                // the next one starts, and one bad element makes the whole template bad.
                const int32_t n = walkTemplate(p + pos, length - pos, inner, depth + 1);
                if (n <= 0)
                    return vfeBadFeatures;
                pos += n;
            }
        }
    }
    // The total may be smaller than length; bytes behind the last section are ignored, not
    // rejected.
    out.total = pos;
    return pos;
}

// R starts at 0 because VFMinutia has no such field. DecompressTFeatureEx fills it in afterwards
// when training bytes are present.
void copyMinutia(TMinutia& t, const VFMinutia& s)
{
    t.X = int16_t(s.X);
    t.Y = int16_t(s.Y);
    t.D = s.D;
    t.T = uint8_t(s.T);
    t.C = s.C;
    t.G = s.G;
    t.R = 0;
}

}  // namespace

// ---- Sizing and locating -------------------------------------------------------------------

int32_t SkeletonLength(int32_t width, int32_t height)
{
    // Each row is padded to whole bytes: a width of 100 needs 13 bytes, not 12.5.
    return height * ((width + 7) / 8);
}

// Each output pointer may be null, and none is written when the walk fails. ExtraSize counts
// everything behind the compressed feature, the format byte included, so it is 0 without an
// extension.
int32_t FPFeatureSize(const uint8_t* Feature, int32_t length, int32_t* MCount, int32_t* SPCount,
                      int32_t* ExtraSize)
{
    Layout l;
    const int32_t total = walkTemplate(Feature, length, l, 0);
    if (total <= 0)
        return total;
    if (MCount)
        *MCount = l.mcount;
    if (SPCount)
        *SPCount = l.scount;
    if (ExtraSize)
        *ExtraSize = total - l.featureLength;
    return total;
}

// Finds the map of the template itself, not those of its array elements. For an element's map,
// pass the pointer and length that FPGetArrayElement gives.
const TFPMap* FPGetMapInfo(const uint8_t* feat, int32_t length)
{
    Layout l;
    if (walkTemplate(feat, length, l, 0) <= 0 || l.mapPos < 0)
        return nullptr;
    return reinterpret_cast<const TFPMap*>(feat + l.mapPos);
}

TFPMap* FPGetMapInfo(uint8_t* feat, int32_t length)
{
    // The cast to const selects the other overload; without it this function would call itself
    // forever.
    return const_cast<TFPMap*>(FPGetMapInfo(static_cast<const uint8_t*>(feat), length));
}

// The two size bytes just before the returned bits give width and height in pixels. The pointer
// lies inside feat, so it is valid only as long as that buffer stays unchanged.
const uint8_t* FPGetSkeletonBits(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height)
{
    Layout l;
    if (walkTemplate(feat, length, l, 0) <= 0 || l.skeletonPos < 0)
        return nullptr;
    if (width)
        *width = feat[l.skeletonPos];
    if (height)
        *height = feat[l.skeletonPos + 1];
    return feat + l.skeletonPos + 2;
}

// Returns the first element, one byte past the count. An array of 0 elements still gives a
// pointer, so array_size must be checked before it is read; -1 there means no array at all.
uint8_t* FPGetArrayFeature(uint8_t* feat, int32_t length, int32_t* array_size)
{
    if (array_size)
        *array_size = -1;
    Layout l;
    if (walkTemplate(feat, length, l, 0) <= 0 || l.arrayPos < 0)
        return nullptr;
    if (array_size)
        *array_size = feat[l.arrayPos];
    return feat + l.arrayPos + 1;
}

uint8_t* FPGetArrayElement(uint8_t* feat, int32_t length, int32_t ith, int32_t* elementLength)
{
    int32_t count = 0;
    uint8_t* e = FPGetArrayFeature(feat, length, &count);
    if (!e || ith < 0 || ith >= count)
        return nullptr;
    // Only the bytes from the first element onward remain for the elements, so the budget shrinks
    // together with each step of e.
    int32_t left = length - int32_t(e - feat);
    for (int32_t i = 0;; ++i) {
        const int32_t n = FPFeatureSize(e, left, nullptr, nullptr, nullptr);
        if (n <= 0)
            return nullptr;     // cannot happen: the whole template walked above
        if (i == ith) {
            if (elementLength)
                *elementLength = n;
            return e;
        }
        e += n;
        left -= n;
    }
}

// ---- Building ----------------------------------------------------------------------------------

void AddSkeletonFeature(uint8_t* feat, const uint8_t* bit_skeleton, int32_t width, int32_t height,
                        uint32_t* feat_size)
{
    // Width and height are stored in one byte each, hence the limit of 255. The format byte goes
    // to the current end of feat, so feat must hold a bare feature without an extension, with bits
    // + 3 bytes free behind it.
    if (!feat || !bit_skeleton || !feat_size || width < 0 || width > 255 || height < 0 || height > 255)
        return;
    uint8_t* p = feat + *feat_size;
    const int32_t bits = SkeletonLength(width, height);
    feat[0] |= vfffExtension;
    p[0] = VFFEATEX_HAS_SKELETON;
    p[1] = uint8_t(width);
    p[2] = uint8_t(height);
    std::memcpy(p + 3, bit_skeleton, size_t(bits));
    *feat_size += uint32_t(bits + 3);
}

// Measures every input before it writes anything, so a bad input or a lack of room leaves feat as
// it was. The format byte is written new at *feat_size, which means feat must not have an
// extension yet.
bool CompressMultipleFeature(uint8_t* feat, int32_t capacity, const uint8_t* const* PreFeat,
                             const int32_t* PreLen, int32_t size, int32_t* feat_size)
{
    if (!feat || !feat_size || size < 0 || size > FP_MAX_ARRAY_COUNT || (size > 0 && (!PreFeat || !PreLen)))
        return false;
    // The 2 stands for the format byte and the count byte. A feature of 100 bytes with elements of
    // 300 and 400 needs 802.
    int64_t need = int64_t(*feat_size) + 2;
    for (int32_t i = 0; i < size; ++i) {
        const int32_t n = FPFeatureSize(PreFeat[i], PreLen[i], nullptr, nullptr, nullptr);
        if (n <= 0)
            return false;
        need += n;
    }
    if (*feat_size < 1 || need > capacity)
        return false;
    uint8_t* p = feat + *feat_size;
    feat[0] |= vfffExtension;
    *p++ = VFFEATEX_HAS_MULTIPLE_FEATURE;
    *p++ = uint8_t(size);
    for (int32_t i = 0; i < size; ++i) {
        const int32_t n = FPFeatureSize(PreFeat[i], PreLen[i], nullptr, nullptr, nullptr);
        // Copies the walked length, not PreLen, so spare bytes behind an input's real end do not
        // get between the elements.
        std::memmove(p, PreFeat[i], size_t(n));
        p += n;
    }
    *feat_size = int32_t(need);
    return true;
}

// Wraps the inputs as an array behind the empty feature, for templates that consist of nothing but
// their elements. With size 0 the result is the empty feature plus two bytes.
int32_t FPPackFeatures(uint8_t* feat, int32_t capacity, const uint8_t* const* PreFeat, const int32_t* PreLen,
                       int32_t size)
{
    if (!feat || capacity < EMPTY_FEATURE_SIZE)
        return vfeArgumentOutOfRange;
    std::memcpy(feat, EMPTY_FEATURE, EMPTY_FEATURE_SIZE);
    int32_t total = EMPTY_FEATURE_SIZE;
    if (!CompressMultipleFeature(feat, capacity, PreFeat, PreLen, size, &total))
        return vfeArgumentOutOfRange;
    return total;
}

// Adds one element at the end, starting an array if the template has no extension. All checks come
// before the first write, so a false result leaves feat unchanged. A template whose extension
// lacks an array is refused.
bool FPAppendFeature(uint8_t* feat, int32_t length, int32_t capacity, const uint8_t* new_feat,
                     int32_t new_length, int32_t* feat_size)
{
    if (!feat || !new_feat)
        return false;
    const int32_t n = FPFeatureSize(new_feat, new_length, nullptr, nullptr, nullptr);
    if (n <= 0)
        return false;
    Layout l;
    const int32_t total = walkTemplate(feat, length, l, 0);
    if (total <= 0)
        return false;
    // Appending starts at the walked end, not at length, so trailing bytes are overwritten instead
    // of being left between two elements.
    int64_t end = total;
    if (l.exFmt >= 0) {
        // Only the array may be extended: it is the last section, so the new element
        // goes at the very end.
        if (l.arrayPos < 0)
            return false;
        if (feat[l.arrayPos] >= FP_MAX_ARRAY_COUNT)
            return false;
        if (end + n > capacity)
            return false;
        std::memmove(feat + end, new_feat, size_t(n));
        ++feat[l.arrayPos];
        end += n;
    } else {
        if (end + 2 + n > capacity)
            return false;
        // The element is moved before the flag and the two header bytes are set, so a new_feat
        // that overlaps the end of feat is read before they overwrite it.
        std::memmove(feat + end + 2, new_feat, size_t(n));
        feat[0] |= vfffExtension;
        feat[end] = VFFEATEX_HAS_MULTIPLE_FEATURE;
        feat[end + 1] = 1;
        end += 2 + n;
    }
    if (feat_size)
        *feat_size = int32_t(end);
    return true;
}

int32_t CompressFeaturesIdentify(const TFeature* f, uint8_t* features)
{
    if (!f || !features)
        return vfeArgumentNull;
    VFFeatures vf;
    FeatureToVFFeatures(&vf, f);
    return VFCompressFeatures(&vf, features);
}

// Writes the feature and, when some minutia has a reference count, a second feature followed by
// the training bytes. The split is done on a copy, so f keeps all its minutiae. SizeExt receives
// the bytes added behind the compressed feature, 0 when there are none.
int32_t CompressFeaturesIdentifyEx(const TFeature* f, uint8_t* features, int32_t* SizeExt)
{
    if (!f || !features)
        return vfeArgumentNull;
    TFeature copy = *f;
    TFeature fex;
    uint8_t ref[2 * FP_MAX_MINUTIA_COUNT] = {};
    const bool training = ExtractTrainingData(&copy, &fex, ref);
    const int32_t n = CompressFeaturesIdentify(&copy, features);
    if (SizeExt)
        *SizeExt = 0;
    if (n <= 0 || !training)
        return n;
    features[0] |= vfffExtension;
    uint8_t* p = features + n;
    p[0] = VFFEATEX_HAS_SECOND_FEATURE;
    const int32_t n2 = CompressFeaturesIdentify(&fex, p + 1);
    if (n2 <= 0) {
        // The bit was set before the second feature was tried. It has to go again, or a reader
        // would look for a format byte that is not part of the returned length.
        features[0] &= uint8_t(~vfffExtension);
        return n;
    }
    // The writer drops minutiae that fall outside its window; the training bytes follow
    // what was written so that a reader finds exactly one byte per stored minutia.
    int32_t m1 = 0, m2 = 0;
    VFFeatureSize(features, n, &m1, nullptr);
    VFFeatureSize(p + 1, n2, &m2, nullptr);
    uint8_t* t = p + 1 + n2;
    for (int32_t i = 0; i < m1; ++i)
        *t++ = ref[i];
    // The second feature's bytes begin in ref where the main feature's end. With 60 minutiae of
    // which 40 are referenced, ref[0..39] belong to the main feature and ref[40..59] to the
    // second.
    for (int32_t i = 0; i < m2; ++i)
        *t++ = ref[copy.M.Count + i];
    const int32_t ext = 1 + n2 + m1 + m2;
    if (SizeExt)
        *SizeExt = ext;
    return n + ext;
}

// ---- Reading -------------------------------------------------------------------------------------

int32_t DecompressFeaturesIdentify(const uint8_t* features, int32_t length, TFeature* f)
{
    return DecompressFeaturesIdentifyEx(features, length, f, nullptr);
}

// Works on a local copy and stores it only at the end, so f is unchanged on failure. szExt does
// more than report a size: when it is null, the second feature's minutiae are checked but not
// merged into f. The result counts only the bytes this decoder consumed; maps and arrays are not
// in it, so FPFeatureSize must be used to find the template's end.
int32_t DecompressFeaturesIdentifyEx(const uint8_t* features, int32_t length, TFeature* f, int32_t* szExt)
{
    if (!features || !f)
        return vfeArgumentNull;
    VFFeatures vf;
    const int32_t n = VFDecompressFeatures(features, length, &vf);
    if (n <= 0)
        return n;
    TFeature out = *f;      // CX, CY, CIDX and Map stay as the caller had them
    VFFeaturesToFeature(&out, &vf);
    int32_t ext = 0;
    if (features[0] & vfffExtension) {
        // The sections this decoder skips are still checked: a template that does not
        // walk to its end is not taken at all.
        Layout l;
        if (walkTemplate(features, length, l, 0) <= 0)
            return vfeBadFeatures;
        ext = DecompressTFeatureEx(features + n, length - n, &out, szExt != nullptr);
        if (ext < 0)
            return ext;
    }
    *f = out;
    if (szExt)
        *szExt = ext;
    return n + ext;
}

// features points at the format byte, not at the template's start, and the result counts from
// there. f must already hold the main feature, because its minutia count decides how many training
// bytes belong to it.
int32_t DecompressTFeatureEx(const uint8_t* features, int32_t length, TFeature* f, bool merge)
{
    if (!features || !f)
        return vfeArgumentNull;
    if (length < 1)
        return vfeBadFeatures;
    const uint8_t e = features[0];
    if (!(e & VFFEATEX_HAS_SECOND_FEATURE)) {
        if (e & VFFEATEX_HAS_SKELETON) {
            if (length < 3)
                return vfeBadFeatures;
            const int32_t n = 3 + SkeletonLength(features[1], features[2]);
            return n <= length ? n : vfeBadFeatures;
        }
        return 1;
    }
    VFFeatures vf;
    const int32_t n2 = VFDecompressFeatures(features + 1, length - 1, &vf);
    if (n2 <= 0)
        return vfeBadFeatures;
    TFeature second;
    std::memset(&second, 0, sizeof(second));
    VFFeaturesToFeature(&second, &vf);
    // A second feature with a different G is not taken as part of this one. The result 0 leaves f
    // without training data and adds nothing to the caller's length.
    if (second.G != f->G)
        return 0;
    const int32_t m1 = f->M.Count, m2 = second.M.Count;
    if (1 + n2 + m1 + m2 > length)
        return vfeBadFeatures;
    if (merge && m1 + m2 > FP_MAX_MINUTIA_COUNT)
        return vfeBadFeatures;  // the parts of one split feature never exceed 80
    const uint8_t* t = features + 1 + n2;
    for (int32_t i = 0; i < m1; ++i)
        f->M.Items[i].R = *t++;
    for (int32_t i = 0; i < m2; ++i)
        second.M.Items[i].R = *t++;
    if (merge && m2 > 0) {
        // Merges from the back, so no entry of f is overwritten before it has moved. Both lists
        // must ascend in Y. With Y 10, 30 in f and 20 in second, 30 moves to slot 2, 20 goes to
        // slot 1 and 10 is already in place. On equal Y the entry from second lands behind f's.
        int32_t i = m1 - 1, j = m2 - 1, k = m1 + m2 - 1;
        while (j >= 0) {
            if (i >= 0 && f->M.Items[i].Y > second.M.Items[j].Y) {
                f->M.Items[k--] = f->M.Items[i--];
            } else {
                const TMinutia& m = second.M.Items[j--];
                // Bound was computed from the main feature alone and must grow to cover what is
                // added.
                ExtendBound(&f->Bound, m.X, m.Y);
                f->M.Items[k--] = m;
            }
        }
        f->M.Count = uint8_t(m1 + m2);
    }
    return 1 + n2 + m1 + m2;
}

// ---- Conversions ---------------------------------------------------------------------------------

void AssignM(TMinutia* target, const VFMinutia* source)
{
    copyMinutia(*target, *source);
}

// R is not carried over, so the use counters are lost on this path unless ExtractTrainingData has
// saved them first. Counts above the array limits are cut, not reported.
void FeatureToVFFeatures(VFFeatures* target, const TFeature* source)
{
    std::memset(target, 0, sizeof(*target));
    target->G = source->G;
    const int32_t mc = source->M.Count < FP_MAX_MINUTIA_COUNT ? source->M.Count : FP_MAX_MINUTIA_COUNT;
    target->M.Count = mc;
    for (int32_t i = 0; i < mc; ++i) {
        const TMinutia& s = source->M.Items[i];
        VFMinutia& t = target->M.Items[i];
        t.X = s.X;
        t.Y = s.Y;
        t.T = VFMinutiaType(s.T & 0x03);
        t.D = s.D;
        t.C = s.C;
        t.G = s.G;
    }
    const int32_t sc = source->SP.Count < FP_MAX_SP_COUNT ? source->SP.Count : FP_MAX_SP_COUNT;
    target->SP.Count = sc;
    for (int32_t i = 0; i < sc; ++i) {
        target->SP.Items[i].X = source->SP.Items[i].X;
        target->SP.Items[i].Y = source->SP.Items[i].Y;
        target->SP.Items[i].T = VFSingularPointType(source->SP.Items[i].T & 0x03);
        target->SP.Items[i].D = source->SP.Items[i].D;
    }
    auto clip = [](int32_t v) { return v < 0 ? 0 : (v > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : v); };
    target->BO.Width = clip(source->BO.Width);
    target->BO.Height = clip(source->BO.Height);
    // The whole grid is copied, whatever the clipped size, because both sides use the same fixed
    // row length.
    std::memcpy(target->BO.Pixels, source->BO.Pixels, sizeof(target->BO.Pixels));
}

// Sets G, the minutiae, Bound, the singular points and the orientation grid; the other fields of
// target are left alone.
void VFFeaturesToFeature(TFeature* target, const VFFeatures* source)
{
    target->G = source->G;
    const int32_t mc = source->M.Count < FP_MAX_MINUTIA_COUNT ? source->M.Count : FP_MAX_MINUTIA_COUNT;
    target->M.Count = uint8_t(mc < 0 ? 0 : mc);
    int32_t minX = 1024, maxX = 0;
    for (int32_t i = 0; i < target->M.Count; ++i) {
        AssignM(&target->M.Items[i], &source->M.Items[i]);
        const int32_t x = target->M.Items[i].X;
        if (x < minX)
            minX = x;
        if (x > maxX)
            maxX = x;
    }
    if (target->M.Count > 0) {
        target->Bound.p0.x = int16_t(minX);
        target->Bound.p1.x = int16_t(maxX);
        // The Y limits are read from the first and last minutia, so source must be sorted by Y. X
        // has no such order and needs the scan above. With no minutiae Bound becomes all zero.
        target->Bound.p0.y = target->M.Items[0].Y;
        target->Bound.p1.y = target->M.Items[target->M.Count - 1].Y;
    } else {
        target->Bound = TRect{};
    }
    const int32_t sc = source->SP.Count < FP_MAX_SP_COUNT ? source->SP.Count : FP_MAX_SP_COUNT;
    target->SP.Count = uint8_t(sc < 0 ? 0 : sc);
    for (int32_t i = 0; i < target->SP.Count; ++i) {
        target->SP.Items[i].X = source->SP.Items[i].X;
        target->SP.Items[i].Y = source->SP.Items[i].Y;
        target->SP.Items[i].T = uint8_t(source->SP.Items[i].T);
        target->SP.Items[i].D = source->SP.Items[i].D;
    }
    // Cells outside the copied width and height must read as having no orientation, not keep what
    // target held before.
    std::memset(target->BO.Pixels, VF_NO_ORIENTATION, sizeof(target->BO.Pixels));
    const int32_t w = source->BO.Width > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : source->BO.Width;
    const int32_t h = source->BO.Height > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : source->BO.Height;
    target->BO.Width = w < 0 ? 0 : w;
    target->BO.Height = h < 0 ? 0 : h;
    for (int32_t y = 0; y < target->BO.Height; ++y)
        std::memcpy(target->BO.Pixels + y * VF_MAX_BO_SIZE, source->BO.Pixels + y * VF_MAX_BO_SIZE,
                    size_t(target->BO.Width));
}

// ---- Helpers -------------------------------------------------------------------------------------

bool ExtractTrainingData(TFeature* f, TFeature* fex, uint8_t* ref)
{
    // fex is emptied first, so it is a valid feature with no minutiae when no split takes place.
    if (fex) {
        std::memset(fex, 0, sizeof(*fex));
        fex->G = f->G;
    }
    int32_t referenced = 0;
    for (int32_t i = 0; i < f->M.Count; ++i) {
        if (f->M.Items[i].R & 0x0F)
            ++referenced;
        if (ref)
            ref[i] = f->M.Items[i].R;
    }
    // Up to 35 referenced minutiae need no split: f stays whole, fex stays empty and ref follows
    // f's order. With none referenced the result is false, as there are no counters worth storing.
    if (referenced <= 35)
        return referenced > 0;
    // Too many referenced minutiae to keep beside the rest: the main feature keeps the
    // referenced ones, the second feature the others.
    TMinutiae kept{};
    TMinutiae moved{};
    int32_t r = 0;
    // Both halves keep their order, so each stays sorted by Y. With 36 of 50 referenced, kept gets
    // 36, moved gets 14, and ref is rewritten as the 36 bytes followed by the 14.
    for (int32_t i = 0; i < f->M.Count; ++i) {
        const TMinutia& m = f->M.Items[i];
        if (m.R & 0x0F) {
            if (ref)
                ref[r++] = m.R;
            kept.Items[kept.Count] = m;
            kept.Items[kept.Count++].R = 0;
        } else {
            moved.Items[moved.Count++] = m;
        }
    }
    for (int32_t i = 0; i < moved.Count; ++i)
        if (ref)
            ref[r++] = moved.Items[i].R;
    f->M = kept;
    if (fex)
        fex->M = moved;
    return moved.Count > 0;
}

// Sorts in place by ascending Y. newIdx, when given, holds the position of one minutia the caller
// is following and is updated with every swap, so it still points to that minutia afterwards.
void SortTMinutiae(TMinutiae* M, uint8_t* newIdx)
{
    // The order is that of a selection of the first lowest Y below 1024, swapped into
    // place; stored templates and every score depend on how it orders equal Y. That
    // selection takes the Y values lowest first, and among equal Y the one standing first
    // at that moment; an entry moves only when it stands at the front while another is
    // taken, and then to the taken one's place. So the Y values are ordered once and only
    // the positions are played through.
    const int32_t n = M->Count;
    if (n > FP_MAX_MINUTIA_COUNT) {
        for (int32_t j = 0; j < n; ++j) {
            int32_t at = -1, minY = 1024;
            for (int32_t i = j; i < n; ++i)
                if (M->Items[i].Y < minY) {
                    minY = M->Items[i].Y;
                    at = i;
                }
            if (at < 0 || at == j)
                continue;
            SwapM(&M->Items[j], &M->Items[at]);
            if (newIdx) {
                if (*newIdx == at)
                    *newIdx = uint8_t(j);
                else if (*newIdx == j)
                    *newIdx = uint8_t(at);
            }
        }
        return;
    }
    // Key: Y (offset to stay unsigned) above the entry's index.
    uint32_t keys[FP_MAX_MINUTIA_COUNT];
    // Entries with Y of 1024 or more get no key. They are never taken and move only when they have
    // to make room at the front.
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        if (M->Items[i].Y < 1024)
            keys[m++] = (uint32_t(M->Items[i].Y + 32768) << 8) | uint32_t(i);
    std::sort(keys, keys + m);
    // pos gives the current place of each entry and arr the entry at each place. They are inverses
    // of each other, and every swap must update both.
    uint8_t pos[FP_MAX_MINUTIA_COUNT], arr[FP_MAX_MINUTIA_COUNT];
    for (int32_t i = 0; i < n; ++i)
        pos[i] = arr[i] = uint8_t(i);
    bool moved = false;
    for (int32_t j = 0; j < m; ++j) {
        // keys[j ..] are the entries not taken yet; the first run of equal Y holds the lowest.
        const uint32_t y = keys[j] >> 8;
        // Equal Y is decided by the current place, not the original index. With Y 20, 20, 10 for
        // entries 0, 1, 2, taking entry 2 sends entry 0 to the last place; entry 1 now stands
        // first and is taken next, giving 2, 1, 0 where a stable sort would give 2, 0, 1.
        int32_t best = j;
        for (int32_t k = j + 1; k < m && (keys[k] >> 8) == y; ++k)
            if (pos[keys[k] & 0xFF] < pos[keys[best] & 0xFF])
                best = k;
        const uint32_t taken = keys[best];
        // The chosen key trades places with the front one, so the keys behind j remain exactly the
        // entries not yet taken.
        keys[best] = keys[j];
        keys[j] = taken;
        const uint8_t e = uint8_t(taken & 0xFF);
        const int32_t at = pos[e];
        if (at == j)
            continue;
        const uint8_t f = arr[j];
        arr[j] = e;
        arr[at] = f;
        pos[e] = uint8_t(j);
        pos[f] = uint8_t(at);
        moved = true;
        if (newIdx) {
            if (*newIdx == at)
                *newIdx = uint8_t(j);
            else if (*newIdx == j)
                *newIdx = uint8_t(at);
        }
    }
    if (!moved)
        return;
    TMinutia sorted[FP_MAX_MINUTIA_COUNT];
    for (int32_t i = 0; i < n; ++i)
        sorted[i] = M->Items[arr[i]];
    std::memcpy(M->Items, sorted, sizeof(TMinutia) * size_t(n));
}

// Closes the gap by shifting, which preserves the Y order other code relies on. An index outside
// the list changes nothing. When deleting in a loop, the next minutia is at the same idx
// afterwards.
int32_t DeleteTMinutiae(TMinutiae* m, int32_t idx)
{
    if (idx < 0 || idx >= m->Count)
        return m->Count;
    std::memmove(&m->Items[idx], &m->Items[idx + 1], sizeof(TMinutia) * size_t(m->Count - idx - 1));
    return --m->Count;
}

// The value a is twice the signed area of the triangle, so the threshold limits an area and not a
// distance. For (0,0), (10,0), (20,3) it is 30, which passes a threshold of 75; with (20,8) it is
// 80 and does not. Points close together pass easily.
bool ThreeMinutiaeOneLine(const VFMinutia* m1, const VFMinutia* m2, const VFMinutia* m3, int32_t threshold)
{
    const int64_t a = int64_t(m2->Y) * (m1->X - m3->X) - int64_t(m3->Y) * (m1->X - m2->X) -
                      int64_t(m1->Y) * (m2->X - m3->X);
    return (a < 0 ? -a : a) < threshold;
}

// Flags minutiae that lie in a row with similar directions. It only ever writes 1, so the caller
// must clear scar_flag for each minutia beforehand.
void CheckScar(const VFMinutiae* pMinutiae, uint8_t* scar_flag)
{
    const int32_t n = pMinutiae->Count < VF_MAX_MINUTIA_COUNT ? pMinutiae->Count : VF_MAX_MINUTIA_COUNT;
    int32_t near[VF_MAX_MINUTIA_COUNT];
    for (int32_t i = 0; i < n; ++i) {
        const VFMinutia& a = pMinutiae->Items[i];
        if (a.D == VF_NO_DIRECTION)
            continue;
        int32_t count = 0;
        for (int32_t j = 0; j < n; ++j) {
            const VFMinutia& b = pMinutiae->Items[j];
            if (j == i || b.D == VF_NO_DIRECTION)
                continue;
            // Neighbours are compared with a alone, not with each other, so two of them may be
            // nearly 100 apart.
            if (AbsDirDiff(a.D, b.D) < 30 && VFComputeDistance(a.X, a.Y, b.X, b.Y) < 50)
                near[count++] = j;
        }
        if (count < 2)
            continue;
        for (int32_t p = 0; p < count; ++p)
            for (int32_t q = p + 1; q < count; ++q)
                if (ThreeMinutiaeOneLine(&a, &pMinutiae->Items[near[p]], &pMinutiae->Items[near[q]], 75)) {
                    scar_flag[i] = 1;
                    scar_flag[near[p]] = 1;
                    scar_flag[near[q]] = 1;
                }
    }
}

// Folds the direction into one quadrant, 0..60, and sorts it into three classes: 0 up to 15, 1 for
// 16..44, 2 from 45. Opposite and mirrored directions share a class: 200 becomes 40 and gives 1,
// while 130 becomes 110, then 10, and gives 0.
int32_t DirType(uint8_t dir)
{
    int32_t a = dir;
    if (a >= 120)
        a = 240 - a;
    if (a >= 60)
        a = 120 - a;
    if (a <= 15)
        return 0;
    return a > 44 ? 2 : 1;
}

// md->Rotation is relative to the matched element. If that element is placed, its map direction
// turns the value into the frame the elements share; if it is unplaced or the index is invalid,
// the rotation is returned as it is.
uint8_t GetRealRotation(const uint8_t* enroll, int32_t length, const TMatchDetail* md)
{
    int32_t n = 0;
    const uint8_t* e = FPGetArrayElement(const_cast<uint8_t*>(enroll), length, md->MatchIndex, &n);
    if (e) {
        const TFPMap* map = FPGetMapInfo(e, n);
        // The difference can be negative, as with 10 - 30 = -20, so it goes through CheckDir
        // before it is narrowed to a byte.
        if (map && map->D != FP_MAP_NOT_PLACED)
            return uint8_t(CheckDir(int32_t(map->D) - md->Rotation));
    }
    return uint8_t(md->Rotation);
}

// Counts the placed elements whose direction falls in the same DirType class as the verification.
// Unplaced elements have no usable direction and are skipped; without an array the result is 0.
int32_t FPCountByDir(const uint8_t* feat, int32_t length, const TMatchDetail* md)
{
    int32_t count = 0;
    uint8_t* e = FPGetArrayFeature(const_cast<uint8_t*>(feat), length, &count);
    if (!e)
        return 0;
    const int32_t want = DirType(GetRealRotation(feat, length, md));
    int32_t left = length - int32_t(e - feat), found = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = FPFeatureSize(e, left, nullptr, nullptr, nullptr);
        if (n <= 0)
            break;
        const TFPMap* map = FPGetMapInfo(e, n);
        if (map && map->D != FP_MAP_NOT_PLACED && DirType(map->D) == want)
            ++found;
        e += n;
        left -= n;
    }
    return found;
}

// Reduces a pair of singular points to one code, regardless of their order. Types 1 and x give x,
// 2 and 2 give 4, 2 and 3 give 5, and other pairs give 6. Any count but two gives 0.
uint8_t GetSPT(const TSingularPoints* SP)
{
    if (SP->Count != 2)
        return 0;
    uint8_t t0 = SP->Items[0].T, t1 = SP->Items[1].T;
    if (t0 > t1)
        SwapB(&t0, &t1);
    if (t0 == 1)
        return t1;
    if (t0 == 2)
        return uint8_t(t1 + 2);
    return 6;
}

// T0 is the index to leave out, not a type. Lower types win over earlier positions: with types 2,
// 1, 1 and T0 = 1 the result is 2. When nothing is found it returns Count, which is no valid
// index, so callers must compare against it.
uint8_t GetT(uint8_t T0, const TSingularPoints* SP)
{
    for (uint8_t type = 1; type <= 3; ++type)
        for (int32_t i = 0; i < SP->Count && i < FP_MAX_SP_COUNT; ++i)
            if (i != T0 && SP->Items[i].T == type)
                return uint8_t(i);
    return SP->Count;
}

// The result can be null when neither context is set; FPExtract checks for that.
VFContext* GetVFContext()
{
    return g_context ? g_context : vfDefaultContext;
}

// ---- Geometry ------------------------------------------------------------------------------------

bool ptInRect(const TRect* r, const TPoint* p)
{
    // All four edges belong to the rectangle.
    return p->x >= r->p0.x && p->x <= r->p1.x && p->y >= r->p0.y && p->y <= r->p1.y;
}

// Width is the plain difference of the corners, so a rectangle around a single point has width and
// area 0.
int32_t RectWidth(const TRect* r) { return r->p1.x - r->p0.x; }
int32_t RectHeight(const TRect* r) { return r->p1.y - r->p0.y; }
int32_t RectArea(const TRect* r) { return RectWidth(r) * RectHeight(r); }

// The offset is subtracted: a left edge at 20 with dx = 5 moves to 15.
void FPMatchOffsetRect(TRect* r, int32_t dx, int32_t dy)
{
    r->p0.x = int16_t(r->p0.x - dx);
    r->p1.x = int16_t(r->p1.x - dx);
    r->p0.y = int16_t(r->p0.y - dy);
    r->p1.y = int16_t(r->p1.y - dy);
}

// Only ever widens the rectangle; a point already inside changes nothing.
void ExtendBound(TRect* r, int32_t x, int32_t y)
{
    if (x < r->p0.x)
        r->p0.x = int16_t(x);
    if (x > r->p1.x)
        r->p1.x = int16_t(x);
    if (y < r->p0.y)
        r->p0.y = int16_t(y);
    if (y > r->p1.y)
        r->p1.y = int16_t(y);
}

namespace {
// The middle two of four values, in order.
void middleTwo(int32_t a, int32_t b, int32_t c, int32_t d, int16_t* lo, int16_t* hi)
{
    int32_t v[4] = {a, b, c, d};
    for (int32_t i = 1; i < 4; ++i)
        for (int32_t j = i; j > 0 && v[j - 1] > v[j]; --j) {
            const int32_t t = v[j];
            v[j] = v[j - 1];
            v[j - 1] = t;
        }
    *lo = int16_t(v[1]);
    *hi = int16_t(v[2]);
}
}  // namespace

// Edges that merely touch count as an intersection, of width or height 0. ret is cleared before a
// and b are read, so it must not be the same object as either; on false it stays all zero.
bool IntersetRect(const TRect* a, const TRect* b, TRect* ret)
{
    *ret = TRect{};
    if (a->p0.x > b->p1.x || b->p0.x > a->p1.x || a->p0.y > b->p1.y || b->p0.y > a->p1.y)
        return false;
    // For overlapping ranges the middle two of the four limits are the overlap: 0..10 and 5..20
    // give 5..10. For separate ranges they would be the gap between them, which is why those are
    // rejected first.
    middleTwo(a->p0.x, a->p1.x, b->p0.x, b->p1.x, &ret->p0.x, &ret->p1.x);
    middleTwo(a->p0.y, a->p1.y, b->p0.y, b->p1.y, &ret->p0.y, &ret->p1.y);
    return true;
}

void Swap(int16_t* a, int16_t* b)
{
    const int16_t t = *a;
    *a = *b;
    *b = t;
}

void SwapB(uint8_t* a, uint8_t* b)
{
    const uint8_t t = *a;
    *a = *b;
    *b = t;
}

void SwapM(TMinutia* a, TMinutia* b)
{
    const TMinutia t = *a;
    *a = *b;
    *b = t;
}
