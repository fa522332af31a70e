// Intensity conversion of raw sensor frames and the quick finger checks the
// host-matching modules run on every frame.
#ifndef KEST_ALG_IMAGE_INTENSITY_H
#define KEST_ALG_IMAGE_INTENSITY_H

#include <cstdint>

// Image measures of a verdict: filled by kest_check_image and by the
// host-matching judgement alike.
struct P_ImageQty {
  int32_t corner;     // corner blocks with coherent ridge flow, 0..4
  int32_t amplitude;  // ridge contrast
  int32_t wp;         // white area, percent
  int32_t bp;         // black area, percent
  int32_t score;      // usable blocks, 0..256
  int32_t avg;        // mean grey level
};

// Verdicts of kest_check_image.
constexpr int KEST_IMAGE_GOOD = 209;
constexpr int KEST_IMAGE_NO_FINGER = 212;
constexpr int KEST_IMAGE_POOR = 213;

// Frame geometry and software gain (1/16 steps) of the intensity conversion.
extern int32_t FPS_IMG_WIDTH;   // 144 at load
extern int32_t FPS_IMG_HEIGHT;  // 64 at load
extern int32_t SW_GAIN;         // 24 at load

// Converts a FPS_IMG_WIDTH x FPS_IMG_HEIGHT frame in place against the
// background frame bkg of the same size (a null bkg counts as all zero);
// stores sw_gain in SW_GAIN first. Does nothing for a null frame.
void kest_intensity_to_image(unsigned char* intensity, unsigned char* bkg, int sw_gain);
unsigned char intensity_to_image(int intensity);
int image_range(int data);
void set_image(int width, int height, int gain);

// 1 ridges, 0 none, -1 a size the profiles cannot hold, -2 no memory.
int IsFPImage_MODE1_PLUS(unsigned char* img, int w, int h);
int FODMODE1_CountRidge_m(unsigned char* pImgBuffer, int sensor_width, int sensor_height,
                          unsigned char* pCurveCount);
unsigned char FODMODE1_CountLineRidge_m(unsigned char* line, int count, unsigned char dr);
void CountRV_m(unsigned char* line, int count, unsigned char* min, unsigned char* max);

// ctx is the library context: its leading int32 fields are dpi,
// enroll_count_max, enroll_count_min, raw_width and raw_height. The frame must
// be 144 wide and at least 63 rows high. Returns KEST_IMAGE_GOOD / _NO_FINGER
// / _POOR; -4 for a null argument, -5 for a frame size it cannot judge.
int kest_check_image(void* ctx, unsigned char* image, P_ImageQty* qty);
// Rows 1..62, columns 10..133 of a 144-wide frame into a 124 x 62 image.
void crop_image_321(unsigned char* image1, unsigned char* image2);
int is_wet_finger(unsigned char* image, int width, int height);
// The FPS_IMG_WIDTH x FPS_IMG_HEIGHT frame enlarged by 1434/1024 (each size
// rounded up to a multiple of 16), judged by IsFPImage_Lite; -2 without memory.
int resample_isfpimage_lite(unsigned char* image, int* corner_count);

#endif
