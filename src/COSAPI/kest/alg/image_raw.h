// Raw-image helpers: intensity statistics and the grey-image primitives the
// finger checks lean on (Otsu threshold and gap, gain, brightness shifts,
// frame averaging, median filter, bad-point repair).
//
// Images are 8-bit grey, row by row without padding, 0 black and 255 white.
// The caller owns every buffer; sizes are the caller's responsibility except
// where a function says it refuses them.
#ifndef KEST_ALG_IMAGE_RAW_H
#define KEST_ALG_IMAGE_RAW_H

#include <cstdint>

// Neighbour weights of bad-point repair: one row per orientation class, one
// column per neighbour of the 3 x 3 window in row order without the centre.
extern const uint8_t BO_WGT[8][8];

// ---- statistics ------------------------------------------------------------
// Sum of the first test_width pixels of height rows of stride width; 0 at
// once when min_request is not 0 and a summed pixel lies below it.
uint32_t CountIntensity(uint8_t* raw_data, int32_t width, int32_t height, int32_t test_width,
                        int32_t min_request);
// CountIntensity / (height * test_width); 0 for an empty area.
int32_t CountAverageIntensity(uint8_t* raw_data, int32_t width, int32_t height, int32_t test_width,
                              int32_t min_request);
uint32_t EuclideanDistance(uint8_t* raw_data_1, int32_t raw_data_1_width, uint8_t* raw_data_2,
                           int32_t width, int32_t height, int32_t test_width);

// ---- flips and equalisation ------------------------------------------------
bool VerticalFlip(uint8_t* raw_data, int32_t width, int32_t height);
bool HorizontalFlip(uint8_t* raw_data, int32_t width, int32_t height);
void HistEq(uint8_t* raw_data, int32_t width, int32_t height);
void HistEqW(uint8_t* raw_data, int32_t width, int32_t height, int32_t w_percent);

// ---- Otsu ------------------------------------------------------------------
// Threshold t splitting the histogram into background (<= t) and foreground;
// mf / mb receive the class means. white_only > 0 leaves out pixels >= 240.
uint8_t OtsuInfo_all(uint8_t* img, int32_t width, int32_t height, int32_t* mf, int32_t* mb,
                     int32_t white_only);
uint8_t OtsuInfo(uint8_t* img, int32_t width, int32_t height, int32_t* mf, int32_t* mb);
uint8_t OtsuInfo_w(uint8_t* img, int32_t width, int32_t height, int32_t* mf, int32_t* mb);
uint8_t OtsuTh(uint8_t* img, int32_t width, int32_t height);
uint8_t OtsuTh_w(uint8_t* img, int32_t width, int32_t height);
int32_t OtsuGap(uint8_t* img, int32_t width, int32_t height);
int32_t OtsuGap_w(uint8_t* img, int32_t width, int32_t height);
void Otsu(uint8_t* img, int32_t width, int32_t height, int32_t gain);
// Piecewise-linear remap of the two Otsu classes; 1 applied, 0 refused.
int AutoGap(uint8_t* img, int32_t width, int32_t height, int32_t target_gap, int32_t target_mb_base,
            int32_t white_only);
int AutoGapByOtsu(uint8_t* img, int32_t width, int32_t height, int32_t target_gap,
                  int32_t target_mb_base);
int AutoGapByOtsu_w(uint8_t* img, int32_t width, int32_t height, int32_t target_gap,
                    int32_t target_mb_base);

// ---- gain and brightness ---------------------------------------------------
void SWGain(uint8_t* img, int32_t w, int32_t h, int32_t gain);
int32_t AutoGainByOtsu(uint8_t* img, int32_t width, int32_t height, int32_t expect);
int32_t AutoGainByOtsu_w(uint8_t* img, int32_t width, int32_t height, int32_t expect);
// Apply SWGain with the gain of AutoGainByOtsu(_w); return that gain.
int32_t AutoSWGain(uint8_t* img, int32_t width, int32_t height, int32_t expect);
int32_t AutoSWGain_w(uint8_t* img, int32_t width, int32_t height, int32_t expect);
void VRB(uint8_t* img, int32_t w, int32_t h, int32_t add);
void VRB2(uint8_t* img, int32_t w, int32_t h, int32_t add);
void VRBfoot(uint8_t* img, int32_t w, int32_t h, int32_t part);
void VRBfoot2(uint8_t* img, int32_t w, int32_t h, int32_t part);
void VRBfoot3(uint8_t* img, int32_t w, int32_t h, int32_t part);

// ---- frames and filters ----------------------------------------------------
void AverageFrames(uint8_t** frames, int32_t count, int32_t area, uint8_t* avg_frame,
                   uint32_t* variance_2e10);
int32_t ImageMediumFilter(uint8_t* img, int32_t w, int32_t h);

// ---- bad-point repair ------------------------------------------------------
// bp_table holds one entry per pixel: bit 0 marks a bad pixel, 2 a repaired one.
int32_t BadPointFix(uint8_t* img, int32_t w, int32_t h, uint8_t* bp_table, int32_t pass);
uint8_t ComputeOrientation(int32_t dx, int32_t dy);
uint8_t ComputeBadPointOrientImage(uint8_t* img, uint8_t* bp_map, int32_t x, int32_t y, int32_t w,
                                   int32_t h, int32_t window);
// true when the pixel was repaired.
bool FixByDir(uint8_t* img, uint8_t* bp_table, int32_t w, int32_t h, int32_t x, int32_t y,
              int32_t ori);

#endif
