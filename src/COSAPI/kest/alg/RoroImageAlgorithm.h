// Skeleton overlap comparison: renders an enrolled element's half-resolution skeleton
// turned and shifted by a candidate alignment, lays it over the thickened probe
// skeleton and scores how well the ridges coincide; searches the alignment around that
// score; and places a probe in the common frame of a multi-press enrolled template.
//
// Skeleton images are 8-bit, 0 ridge and 255 background. In a probe image 127 marks a
// soft extension of a ridge and 200 a pixel to ignore; in a rendered enrolled image the
// values between 0 and 255 come from the interpolated rotation (ridge weight 256 - v).
// Coordinates of minutiae are in full-resolution pixels; a minutia at (X, Y) lies on
// skeleton pixel (X / 2, Y / 2). Angles are in 1/240 of a turn.
#ifndef KEST_ROROIMAGEALGORITHM_H
#define KEST_ROROIMAGEALGORITHM_H

#include <cstddef>
#include <cstdint>

#include "FPMatchLib.h"

// Score of a search that found no result; callers skip the comparison.
constexpr int32_t NEURAL_NO_RESULT = -10000;
// Starting best of a search.
constexpr int32_t NEURAL_NO_BEST = -1000;

// Turned renders of enrolled elements kept for the comparisons of one probe against one
// enrolled template (see TSkeletonMatchParameter::renders).
struct TSkeletonRenderCache;
// An empty cache (null when memory is short: the comparisons then render every time).
TSkeletonRenderCache* NewSkeletonRenderCache();
void FreeSkeletonRenderCache(TSkeletonRenderCache* cache);
// Tells the cache that the probe image it compares against has been written to.
void SkeletonProbeChanged(TSkeletonRenderCache* cache);

// The probe side of a comparison; owned by the caller. FPVerifyBO and NeuralMatchQuick
// fill `v`, `vbo` and `md` with VFAlloc'ed records when they are null; the caller
// releases them (ReleaseSkeletonMatchParameter does it for all owned members).
struct TSkeletonMatchParameter {
    uint8_t** vimg_2d;      // thickened probe skeleton (rows of one GenSkeletonImage block)
    int32_t vw;
    int32_t vh;
    int32_t align_rotation; // expected rotation 0..239, 255 = none
    int32_t max_rotation;   // allowed deviation from it
    int32_t vbad_count;     // noise pixels removed from the probe skeleton
    TFPMap* etest;          // map of the enrolled element being compared (phase 1)
    VFMinutiae* vm;         // probe minutiae placed in the common frame (phase 1)
    TFeature* v;            // cached block pseudo-minutiae of the probe
    TBlockedOrients* vbo;   // cached block field of the probe
    TMatchDetail* md;       // alignment stored in phase 0, read in phase 1
    bool attack_flag;       // scar-aware variant
    // Optional, owned: the enrolled elements' unpacked skeletons and their turned
    // renders, kept so that an element rendered at the same base minutia and rotation
    // is not rendered again, and the decodings of the templates NeuralMatch compares.
    // Valid only while the enrolled template's and the probe's bytes neither move nor
    // change; results are the same with or without it.
    TSkeletonRenderCache* renders;
};

// Frees vimg_2d (FreeSkeletonImage), v, vbo, md and renders and clears them. etest and vm
// are borrowed and only cleared.
void ReleaseSkeletonMatchParameter(TSkeletonMatchParameter* p);

// The overlap sum is multiplied by this (0 at load; the library configuration sets 32).
extern int32_t g_SKRatio;
// Image-save hook of SaveRawImage; the library installs none.
typedef void (*SkeletonSaveCallback)(const char* name, const uint8_t* pixels, int32_t w, int32_t h,
                                     int32_t bitsPerPixel);
extern SkeletonSaveCallback g_save_callback;

// Bytes of a w x h image followed by its row table.
size_t SkeletonImageBytes(int32_t w, int32_t h);
// Builds the row table after the w x h pixels of `image` (a SkeletonImageBytes block).
uint8_t** Fill2DImage(uint8_t* image, int32_t w, int32_t h);
// Releases an image returned by GenSkeletonImage (null is fine).
void FreeSkeletonImage(uint8_t** rows);

// The skeleton bit plane of a template and its size (either output may be null); the
// feature is decoded into f when given. Null without a skeleton.
const uint8_t* GetSkeleton(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height, TFeature* f);
// Renders the template's skeleton: unpacked (or all ridge with `footprint`), cleaned of
// isolated pixels and, with an alignment, turned about its enrolled base minutia on a
// canvas large enough for the turn (md->dx and md->dy are moved with the canvas). Null
// when there is no skeleton, the alignment names no minutia or memory is short.
uint8_t** GenSkeletonImage(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height,
                           TMatchDetail* md, bool footprint, int32_t* noise);
int32_t ReplaceSkeletonNoise(uint8_t* image, int32_t w, int32_t h, uint8_t colour);
// Nearest-pixel rotation in place. The width and the height must be below 256: false
// (image unchanged) otherwise or when the work buffer cannot be obtained.
bool RotateImageQuick(uint8_t* image, int32_t w, int32_t h, int32_t rotation, int32_t cx, int32_t cy);
// Bilinear rotation in place (60, 120 and 180 go through RotateImageQuick).
bool RotateImage_O2B(uint8_t* image, int32_t w, int32_t h, int32_t rotation, int32_t cx, int32_t cy);
void Dilation(uint8_t** rows, int32_t w, int32_t h, int32_t thickness);
void Dilation2(uint8_t** rows, int32_t w, int32_t h, int32_t thickness);
int32_t CountNeuralMatchJumped(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw, int32_t vh,
                               int32_t dx, int32_t dy, int32_t start);
int32_t CountNeuralMatchJumped_Release(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw,
                                       int32_t vh, int32_t dx, int32_t dy, int32_t start);
int32_t NeuralCompare(uint8_t** rs, int32_t rw, int32_t rh, const TSkeletonMatchParameter* param, int32_t dx,
                      int32_t dy, int32_t depth, int32_t* bestX, int32_t* bestY);
int32_t NeuralMatchQuick(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                         TMatchDetail* md, int32_t depth, TSkeletonMatchParameter* param, int32_t phase);
int32_t NeuralMatch(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                    TMatchDetail* md, TSkeletonMatchParameter* param, int32_t phase);

void RotationPointByCenter(int32_t* x, int32_t* y, int32_t cx, int32_t cy, int32_t rotation);
void CenterLocation(const TMatchDetail* md, const TFPMap* element, TFPMap* probe, int32_t halfWidth,
                    int32_t halfHeight);
// Leaves the minutiae alone when the map is not placed (D 255).
void MappingMinutiae(VFMinutiae* m, const TFPMap* map, int32_t halfWidth, int32_t halfHeight);
void SaveRawImage(const char* name, const uint8_t* pixels, int32_t w, int32_t h, int32_t bitsPerPixel);

#endif
