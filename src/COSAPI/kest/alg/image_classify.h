// Image classifiers: a rule set and a linear support-vector classifier with a
// rule filter over the measures of IsFPImage.
//
// The trained weight tables of the two support-vector models are not part of
// this library yet. Until they are supplied, ImageTypeIdentifier and
// VDMFingerIdentifier answer KEST_CLASSIFIER_NOT_AVAILABLE when no table is
// passed in; with caller tables they classify as usual.
#ifndef KEST_ALG_IMAGE_CLASSIFY_H
#define KEST_ALG_IMAGE_CLASSIFY_H

#include <cstdint>

enum ImageIdentifyType {
  ImageUnknown = 0,
  ImageEmpty = 1,
  ImageWaterMark = 2,
  ImageFinger = 3,
  ImageFingerPartial = 4,
  ImageFingerTooPartial = 5,
};

// Result of the identifiers when no weight table is available.
constexpr int32_t KEST_CLASSIFIER_NOT_AVAILABLE = -3;

// Feature count and layout shared by both models: score, black, white,
// amplitude, direction consistency, coherence average, corners, intensity.
constexpr int32_t KEST_SVM_FEATURES = 8;
extern const int32_t kest_svm_feature_offset[KEST_SVM_FEATURES];

struct SVMModel {
  int32_t n_feature;
  int32_t n_class;
  int32_t* out_decision_score;  // one value per class pair (owned)
  int32_t decision_size;        // n_class * (n_class - 1) / 2
  int32_t* feature;             // input vector (owned)
  int32_t* feature_offset;      // > 0 shift left, < 0 shift right (owned)
  int32_t* sv_table;            // decision_size rows of n_feature weights (borrowed)
  int32_t* rho_table;           // decision_size offsets (borrowed)
};

int32_t ImageTypeDifferByRules(int32_t score, int32_t black, int32_t white, int32_t amp, int32_t bo,
                               int32_t ca, int32_t corners, uint8_t intensity);

SVMModel* SVMModelInit(int32_t n_feature, int32_t n_class);
void SVMModelFree(SVMModel* svm);
int32_t DotInt(int32_t* x, int32_t* y, int32_t feature);
int32_t SVMPredict(SVMModel* svm);
int32_t ImageTypeIdentifierFilter(int32_t result, SVMModel* svm);
int32_t ImageTypeDiffer(SVMModel* ctx);
int32_t RawImageDiffer(SVMModel* ctx);

// ImageIdentifyType, -1 without memory, -2 for a flat image,
// KEST_CLASSIFIER_NOT_AVAILABLE without weight tables.
int32_t ImageTypeIdentifier(uint8_t* in_img, int32_t w, int32_t h, int32_t* out_amp,
                            int32_t* out_score, int32_t* sv_table, int32_t* rh_table);
// Class 0 or 1, -1, -2, KEST_CLASSIFIER_NOT_AVAILABLE as above.
int32_t VDMFingerIdentifier(uint8_t* in_img, int32_t w, int32_t h, int32_t* sv_table,
                            int32_t* rh_table);

#endif
