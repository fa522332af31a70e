#include "drovan.h"

#include <cstring>
#include <vector>

#include "FPMatchLib.h"
#include "OzWT.h"
#include "drovan_util.h"
#include "fp_base.h"
#include "kest_lock.h"
#include "mem.h"
#include "var.h"

namespace {
// Contexts live until the process ends (kest_free releases nothing): the library keeps
// every one it handed out, so none is lost when a caller drops its handle.
std::vector<DrovanContext*>& Contexts() {
    static std::vector<DrovanContext*>* contexts = new std::vector<DrovanContext*>();
    return *contexts;
}
}  // namespace

int kest_init(int image_type, int enroll_count_max, int enroll_count_min, void** ctx) {
    KestLock lock;
    if (!ctx) return KEST_ERR_ARGUMENT;
    *ctx = nullptr;
    DrovanContext* d = static_cast<DrovanContext*>(VFCAlloc(1, sizeof(DrovanContext)));
    if (!d) return -2;
    // An area outside the table leaves a context no operation could work with: refuse it.
    if (!init_helper(image_type, enroll_count_max, enroll_count_min, d)) {
        VFFree(d);
        return KEST_ERR_UNKNOWN_AREA;
    }
    if (ozw_connect(d) != 0) {
        VFFree(d);
        return -3;
    }
    d->inner_ctx = vfDefaultContext;
    g_matching_threshold = d->match_low;
    MarkActiveContext(d);
    Contexts().push_back(d);
    *ctx = d;
    return 0;
}

int kest_enroll_init(void* ctx, int redundant_continous_bound, void** etx) {
    KestLock lock;
    if (!ctx || !etx) return KEST_ERR_ARGUMENT;
    *etx = nullptr;
    DrovanContext* d = static_cast<DrovanContext*>(ctx);
    if (ActivateContext(d) != 0) return -3;
    P_EnrollContext* e = static_cast<P_EnrollContext*>(VFCAlloc(1, sizeof(P_EnrollContext)));
    link_feature* lf = static_cast<link_feature*>(VFCAlloc(1, sizeof(link_feature)));
    uint8_t* buf = static_cast<uint8_t*>(VFCAlloc(KEST_ENROLL_BUFFER, 1));
    TEnrollContext* ec = (e && lf && buf)
                             ? tvdr_enroll_initial(d->enroll_count_max, d->enroll_count_min, redundant_continous_bound, d)
                             : nullptr;
    if (!ec) {
        VFFree(buf);
        VFFree(lf);
        VFFree(e);
        return -2;
    }
    lf->feature = buf;
    lf->feature_size = 0;
    e->feature = lf;
    e->enroll_ctx = ec;
    *etx = e;
    return 0;
}

int kest_enroll_update(void* etx, unsigned char* image) {
    KestLock lock;
    if (!etx || !image) return KEST_ERR_ARGUMENT;
    P_EnrollContext* e = static_cast<P_EnrollContext*>(etx);
    if (ActivateContext(e->enroll_ctx->drovan) != 0) return -3;
    return ozw_enroll(e->feature, image, &e->progress_count, e->enroll_ctx);
}

int kest_enroll_free(void* etx) {
    KestLock lock;
    if (!etx) return 0;
    P_EnrollContext* e = static_cast<P_EnrollContext*>(etx);
    ozw_enroll_free(e->enroll_ctx);
    if (e->feature) VFFree(e->feature->feature);
    VFFree(e->feature);
    VFFree(e);
    return 0;
}

int kest_enroll_final(void* etx, unsigned char* feature, int* feature_len) {
    KestLock lock;
    if (!etx || !feature || !feature_len) return KEST_ERR_ARGUMENT;
    P_EnrollContext* e = static_cast<P_EnrollContext*>(etx);
    if (e->feature->feature_size == 0) return 1;
    std::memcpy(feature, e->feature->feature, static_cast<size_t>(e->feature->feature_size));
    *feature_len = e->feature->feature_size;
    return kest_enroll_free(etx);
}

int kest_extract(void* ctx, unsigned char* image, unsigned char* feature, int* feature_len, int* quality) {
    KestLock lock;
    if (!ctx || !image || !feature || !feature_len || !quality) return KEST_ERR_ARGUMENT;
    DrovanContext* d = static_cast<DrovanContext*>(ctx);
    if (ActivateContext(d) != 0) return -3;
    uint8_t* buffer = nullptr;
    int32_t size = 0, q = 0;
    const int32_t r = get_template_operation(&buffer, &size, &q, image, d);
    *quality = q;
    if (r == 0) {
        std::memcpy(feature, buffer, static_cast<size_t>(size));
        *feature_len = size;
    }
    VFFree(buffer);
    return r;
}

namespace {

int matchProbe(void* ctx, unsigned char* verify_feature, int verify_len, unsigned char* feature, int* feature_len) {
    KestLock lock;
    if (!ctx || !verify_feature || !feature || !feature_len) return KEST_ERR_ARGUMENT;
    DrovanContext* d = static_cast<DrovanContext*>(ctx);
    if (ActivateContext(d) != 0) return -3;
    link_feature lf{feature, *feature_len};
    const int r = tvdr_verify(d, &lf, verify_feature, verify_len);
    if (r == 0) {
        *feature_len = lf.feature_size;
        return g_score;
    }
    return r == 1 ? 0 : KEST_ERR_ARGUMENT;
}

}  // namespace

int kest_match(void* ctx, unsigned char* verify_feature, unsigned char* feature, int* feature_len) {
    return matchProbe(ctx, verify_feature, -1, feature, feature_len);
}

int kest_match_len(void* ctx, unsigned char* verify_feature, int verify_len, unsigned char* feature,
                   int* feature_len) {
    if (verify_len <= 0) return verify_len == 0 && verify_feature ? 0 : KEST_ERR_ARGUMENT;
    return matchProbe(ctx, verify_feature, verify_len, feature, feature_len);
}

int kest_verify(void* ctx, unsigned char* image, unsigned char* feature, int* feature_len) {
    KestLock lock;
    if (!ctx || !image || !feature || !feature_len) return KEST_ERR_ARGUMENT;
    DrovanContext* d = static_cast<DrovanContext*>(ctx);
    if (ActivateContext(d) != 0) return -3;
    link_feature lf{feature, *feature_len};
    int32_t fn = 1, need_learning = 0;
    const int r = ozw_verify(d, &lf, &fn, image, &need_learning);
    if (r == 0) {
        *feature_len = lf.feature_size;
        return g_score;
    }
    if (r == 1) return 0;
    return r == -109 ? KEST_ERR_VERIFY_QUALITY : KEST_ERR_ARGUMENT;
}

int kest_free(void* /*ctx*/) { return 0; }

namespace {
// The probe work of the identify between kest_match_image_begin and _end.
bool g_identifyScope = false;
}  // namespace

int kest_match_image_begin(void* ctx) {
    KestLock lock;
    if (!ctx) return KEST_ERR_ARGUMENT;
    DrovanContext* d = static_cast<DrovanContext*>(ctx);
    if (ActivateContext(d) != 0) return -3;
    BeginImageDecision(d);
    if (!g_identifyScope) {
        FPProbeScopeBegin();
        g_identifyScope = true;
    }
    return 0;
}

int kest_match_image_end(void* /*ctx*/) {
    KestLock lock;
    EndImageDecision();
    if (g_identifyScope) {
        FPProbeScopeEnd();
        g_identifyScope = false;
    }
    return 0;
}
