// The flat interface of the fingerprint algorithm library: the match-on-host module
// classes open one context per sensor kind, enroll press by press, extract a probe once
// per captured image and match it against each stored template.
//
// Every call here takes the library's process-wide lock (kest_lock.h): the library keeps
// its thresholds, switches and default parameter context in globals, so two calls must
// never interleave, also not on different contexts.
#ifndef KEST_DROVAN_H
#define KEST_DROVAN_H

#include <cstdint>

struct VFContext;
struct TEnrollContext;

// The object behind the `ctx` handle; one per sensor kind, alive until the process ends.
struct DrovanContext {
    int32_t dpi;                // 363: resample raw frames to the output size first
    int32_t enroll_count_max;
    int32_t enroll_count_min;
    int32_t raw_width;
    int32_t raw_height;
    int32_t width;              // size extraction sees
    int32_t height;
    int32_t learing_array_max;  // most per-image templates a learning template keeps
    int32_t image_type;         // sensor type code of the format table
    int32_t match_low;          // floor of the dynamic threshold
    int32_t match_high;         // ceiling of the dynamic threshold
    int32_t learning_low;
    int32_t learning_high;
    int32_t extract_th;         // lowest usable extraction quality
    int32_t con_th;             // confident score: stop comparing early
    int32_t enroll_learn;       // learning stops once the use counters add up to this
    VFContext* inner_ctx;       // the library's default context; not owned
};

// A template buffer and the bytes in use.
struct link_feature {
    uint8_t* feature;
    int32_t feature_size;
};

// The object behind the `etx` handle of one enrolment.
struct P_EnrollContext {
    int32_t progress_count;     // usable presses so far
    link_feature* feature;
    int32_t feature_size;       // not used
    TEnrollContext* enroll_ctx;
};

// Results of the flat interface besides 0 and scores.
constexpr int KEST_ERR_UNKNOWN_AREA = -5;   // kest_init: area not in the sensor table
constexpr int KEST_ERR_ARGUMENT = -999;
constexpr int KEST_ERR_LOW_QUALITY = -109;  // kest_extract
constexpr int KEST_ERR_VERIFY_QUALITY = -100;

// `image_type` is the output image area (13728, 25600, 10752, ...). An area the sensor
// table does not know is refused with KEST_ERR_UNKNOWN_AREA and *ctx stays null.
int kest_init(int image_type, int enroll_count_max, int enroll_count_min, void** ctx);
int kest_enroll_init(void* ctx, int redundant_continous_bound, void** etx);
// Feeds one raw frame; the buffer must hold width x height bytes (resampling writes the
// larger image back into it). Returns the press result of the merge enroll.
int kest_enroll_update(void* etx, unsigned char* image);
// 0: template copied out and the handle released; 1: no template yet, handle unchanged.
int kest_enroll_final(void* etx, unsigned char* feature, int* feature_len);
// Releases an enroll handle whose enrolment is abandoned (complete or not). Null is fine.
int kest_enroll_free(void* etx);
int kest_extract(void* ctx, unsigned char* image, unsigned char* feature, int* feature_len, int* quality);
// Score (> 0) on a match, 0 on none, -999 for a missing template. The probe comes
// without its length: it must lie in a buffer of KEST_TEMPLATE_BUFFER bytes, as
// kest_extract's output does, and is walked within those. Probes from elsewhere go to
// kest_match_len.
int kest_match(void* ctx, unsigned char* verify_feature, unsigned char* feature, int* feature_len);
// kest_match of a probe of verify_len bytes (> 0): no walk of it goes past them, and a
// probe whose sections do not fit them matches nothing (0).
int kest_match_len(void* ctx, unsigned char* verify_feature, int verify_len, unsigned char* feature,
                   int* feature_len);
// Image against an enrolled template with template learning: on a match the template
// may change in place and grow by at most KEST_LEARNING_ROOM (4096) bytes, which the
// buffer must hold beyond *feature_len; *feature_len receives the new length. Score on a
// match, 0 on none, -100 for an image of too low quality, -999 for missing arguments.
int kest_verify(void* ctx, unsigned char* image, unsigned char* feature, int* feature_len);
// Contexts belong to the library and live until the process ends: releases nothing, 0.
int kest_free(void* ctx);

// Identify: one captured image matched against many stored templates. Between
// kest_match_image_begin and kest_match_image_end every kest_match is judged against
// the threshold as it stood at the begin call, and the end call moves the threshold once
// with the best positive score of the image (or leaves it when there was none). So the
// answer does not depend on the order of the candidates. Outside such a bracket each
// kest_match moves the threshold itself.
int kest_match_image_begin(void* ctx);
int kest_match_image_end(void* ctx);

#endif
