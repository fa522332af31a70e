#include "MOHImageJudge.h"

#include <cstring>

bool MOHJudge_LooksEmpty(const P_ImageQty& q) { return q.corner == 0 || q.wp > 50; }

COSRet MOHJudge_Verdict(const P_ImageQty& q) {
    if (MOHJudge_LooksEmpty(q)) return COSRET_DEV_FP_NO_FINGER;
    // A clean, contrasty finger over all four corners: only black blots can spoil it.
    // When they do, the partial-finger tests on white area and corners are skipped: the
    // image is covered, it is judged on its contrast and blots alone.
    const bool cleanFull = q.corner == 4 && q.amplitude > 1400 && q.wp < 20;
    if (cleanFull && q.bp <= 4) return COSRET_OK;
    if (!cleanFull) {
        if (q.corner < 2) return COSRET_DEV_FP_NOT_FULL_FINGER;
        if (q.wp > 35) return COSRET_DEV_FP_NOT_FULL_FINGER;
    }
    if (q.amplitude < 700) return COSRET_DEV_FP_NOT_FULL_FINGER;
    if (q.bp > 35) return COSRET_DEV_FP_BAD_IMAGE;
    if (q.corner == 2) return q.bp <= 10 ? COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT : COSRET_DEV_FP_BAD_IMAGE;
    return COSRET_OK;
}

COSRet MOHJudge_SerialVerdict(const P_ImageQty& q, int ridge) {
    if (MOHJudge_LooksEmpty(q)) return COSRET_DEV_FP_NO_FINGER;
    // Flat and without ridges: nothing is on the sensor, whatever the corners say.
    if (ridge == 0 && q.amplitude < 700) return COSRET_DEV_FP_NO_FINGER;
    const bool cleanFull = ridge == 1 && q.corner == 4 && q.amplitude > 1400 && q.wp < 20;
    if (cleanFull && q.bp <= 4) return COSRET_OK;
    if (!cleanFull) {
        if (q.corner < 2) return COSRET_DEV_FP_NOT_FULL_FINGER;
        if (q.wp > 35) return COSRET_DEV_FP_NOT_FULL_FINGER;
    }
    if (q.amplitude < 700) return COSRET_DEV_FP_NOT_FULL_FINGER;
    if (q.bp > 35) return COSRET_DEV_FP_BAD_IMAGE;
    if (q.corner == 2)
        return ridge == 1 && q.bp <= 10 ? COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT : COSRET_DEV_FP_BAD_IMAGE;
    if (ridge == 1) return COSRET_OK;
    // The ridge test missed a finger that every other measure shows clearly.
    if (ridge == 0 && q.corner == 4 && q.wp <= 9 && q.amplitude >= 1800 && q.bp <= 5)
        return COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT;
    return COSRET_DEV_FP_BAD_IMAGE;
}

COSRet MOHJudge_Crop(const unsigned char* source, unsigned char* target, unsigned long width, unsigned long height,
                     unsigned long* cropWidth, unsigned long* cropHeight) {
    if (!source || !target) return COSRET_ARGUMENTBAD;
    if (width >= height) {
        if (width < 20) return COSRET_ARGUMENTBAD;
        const unsigned long cw = width - 20, ch = cw / 2;
        if (ch > height) return COSRET_ARGUMENTBAD;
        const unsigned long top = (height - ch) / 2;
        for (unsigned long r = 0; r < ch; ++r)
            std::memcpy(target + r * cw, source + (top + r) * width + 10, cw);
        if (cropWidth) *cropWidth = cw;
        if (cropHeight) *cropHeight = ch;
        return COSRET_OK;
    }
    if (height < 20) return COSRET_ARGUMENTBAD;
    const unsigned long n = height - 20, m = n / 2;
    if (m > width) return COSRET_ARGUMENTBAD;
    const unsigned long left = (width - m) / 2;
    // Source (10 + r, left + c) lands in row m - 1 - c, column r of an n-wide crop.
    for (unsigned long r = 0; r < n; ++r)
        for (unsigned long c = 0; c < m; ++c) target[(m - 1 - c) * n + r] = source[(10 + r) * width + left + c];
    if (cropWidth) *cropWidth = n;
    if (cropHeight) *cropHeight = m;
    return COSRET_OK;
}
