// The operation layer under the SDK calls, and the binding to the algorithm core.
//
// The operation layer reaches extraction, resampling, the smart verify and the template
// container through one table (KestAlgorithm). The library installs the table of its own
// core; a test can install a scripted one to drive the enroll and the match decision.
#ifndef KEST_FP_BASE_H
#define KEST_FP_BASE_H

#include <cstdint>

#include "FPMergeEnroll.h"
#include "drovan.h"

struct KestAlgorithm {
    // Builds the default parameter context (once) and applies the fixed parameter set of
    // the format; 0 on success.
    int32_t (*connect)(DrovanContext* ptx);
    // Resamples in place from w x h to nw x nh.
    bool (*resample)(uint8_t* img, int32_t w, int32_t h, int32_t nw, int32_t nh);
    // Extraction into a buffer of `capacity` bytes; returns the quality, the size in *size.
    int32_t (*extract)(int32_t w, int32_t h, uint8_t* img, uint8_t* feat, int32_t capacity, int32_t* size);
    TEnrollServices enroll;
};

// Installs a core table; null puts the library's own core back (the default).
void KestSetAlgorithm(const KestAlgorithm* a);
const KestAlgorithm* KestGetAlgorithm();

constexpr int32_t KEST_TEMPLATE_BUFFER = 32768;
constexpr int32_t KEST_ENROLL_BUFFER = 1 << 20;
// Room a verify with learning may add to an enrolled template: one per-image template
// as the merge enroll keeps it.
constexpr int32_t KEST_LEARNING_ROOM = FP_ENROLL_PRESS_BUFFER;

int32_t get_template_operation(uint8_t** feature, int32_t* size, int32_t* quality, uint8_t* image,
                               DrovanContext* drovan);
int32_t get_enroll_operation(link_feature* enroll_feature, uint8_t* image, TEnrollContext* ctx);
// 0 when the smart verify found a positive score, 1 when not, -5 for a null pointer.
int32_t verify(const uint8_t* feature1, int32_t length1, const uint8_t* feature2, int32_t length2, int32_t* score,
               TEnrollMatch* md);

int ozw_connect(DrovanContext* ptx);
TEnrollContext* tvdr_enroll_initial(int enroll_max, int enroll_min, int redundant_continous_bound,
                                    DrovanContext* drovan);
int ozw_enroll(link_feature* enroll_feature, uint8_t* image, int32_t* enroll_cnt, TEnrollContext* ctx);
int ozw_enroll_free(TEnrollContext* ctx);
// verify_len < 0: the probe's length is read from the probe (a template of this library).
int tvdr_verify(DrovanContext* drovan, link_feature* enroll_feature, uint8_t* verify_feature, int32_t verify_len);
// Image against an enrolled template, with template learning on a match: the template
// buffer must hold enroll_feature->feature_size + KEST_LEARNING_ROOM bytes. *FN: in, the
// comparisons asked for (at least 1; the enrolled template is one, so one is run); out,
// the index of the matching comparison (0 none). *NeedLearning (may be null) is set to 1
// on a match.
int ozw_verify(DrovanContext* drovan, link_feature* enroll_feature, int32_t* FN, uint8_t* image,
               int32_t* NeedLearning);
// Teaches the enrolled template `enroll` (*size bytes in, the new length out; buffer of
// `capacity` bytes) the probe `feature`: drops an element when the array is full, then
// appends the probe placed by the match detail. 0, or -12 (template unchanged by the
// failing step), -13, -14 (no element could be dropped).
int32_t do_learning(DrovanContext* drovan, uint8_t* enroll, int32_t* size, int32_t capacity, uint8_t* feature,
                    int32_t feature_len, TMatchDetail* md);

extern int32_t g_MinMinutiaeCount;
extern int32_t g_MinEnrollCount;        // the last enrolment's fewest images; read by nothing
extern int32_t g_EnrollProgressThreshold;
extern uint8_t g_RedundantInputThreshold;

#endif
