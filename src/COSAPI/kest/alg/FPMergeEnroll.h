// The merge enroll: one finger press at a time becomes a candidate, a base image is
// chosen, candidates that fit the selected images are promoted, and once enough images
// are kept the enrolled template is built (a super template merged from every kept
// image, followed by the per-image array of their templates).
//
// The press logic reaches the extraction, the smart verify and the template container
// through TEnrollServices, so the bookkeeping can be driven by a scripted press series.
#ifndef KEST_FPMERGEENROLL_H
#define KEST_FPMERGEENROLL_H

#include <cstdint>

#include "VFFtCoD.h"

struct DrovanContext;
struct TMatchDetail;
struct VFContext;

constexpr int32_t FP_ENROLL_MAX_IMAGES = 64;
constexpr int32_t FP_ENROLL_PRESS_BUFFER = 4096;

// One kept enroll image; the record owns m_feat.
struct TFPData_Lite {
    uint8_t* m_feat;
    int32_t m_feat_size;
    int16_t m_dx, m_dy;
    int16_t m_cx, m_cy;
    uint8_t m_width, m_height;
    uint8_t m_qty;
    uint8_t m_dir;
    uint8_t m_idx;
};

// An image record with its map; no operation of the enroll makes one.
struct TFPData {
    uint8_t* m_image;
    uint8_t* m_feat;
    uint8_t* m_map;
    uint8_t* m_display_img;
    uint8_t* m_bit_mask;
    int32_t m_width, m_height;
    int32_t m_feat_size;
    int32_t m_qty;
    int32_t m_dx, m_dy;
    int32_t m_dir;
    int32_t m_idx;
    int32_t m_cx, m_cy;
};

// What one pair comparison reports to the enroll.
struct TEnrollMatch {
    int32_t score;
    int32_t Rotation;     // 0..239
    int32_t dx, dy;       // probe base minus enrolled base
    int32_t cx, cy;       // probe base position
    int32_t MCount;
    int32_t MatchIndex;   // array element of the enrolled side; -1 none
    TMatchDetail* detail; // when set, the core copies its whole match detail here
};

// The services the press logic calls. Every pointer must be set.
struct TEnrollServices {
    // Extracts into feat (capacity FP_ENROLL_PRESS_BUFFER); quality, length in *len.
    int32_t (*extract)(int32_t width, int32_t height, uint8_t* img, uint8_t* feat, int32_t* len);
    int32_t (*minutia_count)(const uint8_t* feat, int32_t len);
    // Smart verify of probe against enroll; fills m (may be null); returns the score.
    int32_t (*match)(const uint8_t* enroll, int32_t enroll_len, const uint8_t* probe, int32_t probe_len,
                     TEnrollMatch* m);
    // Appends an element to the enrolled template's array; false when it does not fit.
    bool (*append)(uint8_t* feat, int32_t length, int32_t capacity, const uint8_t* new_feat, int32_t new_len,
                   int32_t* feat_size);
    // Super template of `count` templates into out (capacity FP_ENROLL_PRESS_BUFFER).
    bool (*easy_enroll)(uint8_t** feats, const int32_t* lens, int32_t count, uint8_t* out, int32_t* size);
    // Sets the map rotation D of a template that has a map (base image: 0).
    void (*set_base_map)(uint8_t* feat, int32_t len);
    // Places a promoted template's map relative to the image it matched.
    void (*place)(const TEnrollMatch* m, const TFPData_Lite* matched, TFPData_Lite* cand);
    // Map rotation D of a kept image's template, 255 when unknown or without map.
    int32_t (*map_dir)(const uint8_t* feat, int32_t len);
    void (*set_extract_skeleton)(int32_t on);
};

enum FPEnrollPolicy { feEnrollByCount = 0, feEnrollByQuality = 1 };
enum { mergeImgOK = 0, mergeImgFeatureLow = 1, mergeImgBadImage = 2 };

typedef void (*TEnrollStatusCallback)(void* owner, int32_t status, TFPData_Lite* record);
typedef void (*TProcResultCallback)(void* owner, int32_t result, long value);

struct TEnrollContext {
    uint8_t* MergeTemplate;
    // Templates of the kept presses in press order (compacted when a record is dropped);
    // each points at the buffer its record owns, never at a released one.
    uint8_t* m_PreTemplate[FP_ENROLL_MAX_IMAGES];
    int32_t m_PreLen[FP_ENROLL_MAX_IMAGES];
    // The matching context current when the enroll began; every press ends by clearing its
    // returned orientation image, which belongs to the press's caller.
    VFContext* VFctx;
    TFPData_Lite* Select[FP_ENROLL_MAX_IMAGES];
    TFPData_Lite* Candidate[FP_ENROLL_MAX_IMAGES];
    TEnrollStatusCallback EnrollStatusCallback;
    TProcResultCallback ProcResultCallback;
    void* m_Owner;
    int32_t m_ExtractThreshold;
    int32_t m_MinMinutiaeCount;
    int32_t m_MaxCandidateCount;
    int32_t m_SelectCountThreshold;
    int32_t m_GeneralizationThreshold;
    int32_t m_MaxEnrollRotation;
    int32_t m_EnrollProgressThreshold;
    int32_t m_MaxEnrollTry;
    int32_t m_MinEnrollCount;
    int32_t m_MaxEnrollCount;
    int32_t m_ExtractSkeleton;
    int32_t m_EnrollPolicy;
    int32_t m_PreIdx;
    int32_t m_CandidateCount;
    int32_t m_SelectCount;
    int32_t m_EnrollProgress;
    int32_t m_EnrollTemplateSize;
    int32_t m_EnrollMinutiaeCount;
    int32_t m_TryCount;
    bool m_Already_Enroll;
    int32_t m_ImageRatio;
    int32_t m_SimilarityThreshold;
    int32_t m_DuplicateThreshold;
    int32_t m_RedundantInputThreshold;
    int32_t m_RedundantCheckStart;
    int32_t m_RedundantContinousBound;
    bool m_RedundantIncreaseCounter;
    DrovanContext* drovan;
    // Not part of the record's classic layout: the services and the merge capacity.
    const TEnrollServices* services;
    int32_t m_MergeCapacity;
};

extern int32_t g_ConfidentScore;   // set with the parameter set of the running format
extern int32_t g_ContinousRedundantCount;
extern int32_t g_max_enroll_count;


TEnrollContext* FPInitEnrollContext(int32_t max_enroll_count, const TEnrollServices* services);
void FPFreeEnrollContext(TEnrollContext* ctx);
int32_t FPMergeEnroll_Lite(uint8_t* img, int32_t width, int32_t height, TEnrollContext* ctx);
int32_t ReadExtractResult(int32_t in_qty, const uint8_t* feat, int32_t len, TEnrollContext* ctx);
TFPData_Lite* FPData_New(int32_t width, int32_t height, uint8_t* feat, int32_t feat_size, int32_t qty, int32_t idx);
void FPData_Free(TFPData_Lite* fp);
// Lowest m_qty (first on ties); -1 when none is below 255.
int32_t ChooseBadCandidate(TFPData_Lite** candidate, int32_t count);
void RemoveCandidate(int32_t idx, int32_t status, TEnrollContext* ctx);
int32_t MergeScore(const TFPData_Lite* a, const TFPData_Lite* b, TEnrollContext* ctx);
int32_t SelectBaseImage(TEnrollContext* ctx);
int32_t SelectImageFromCandidate(int32_t pos, TEnrollContext* ctx, bool* similarity_alarm);
bool CheckCandidate(TEnrollContext* ctx);
bool CheckDuplicatedCandidate(TEnrollContext* ctx);

// Operations the press logic does not use.
// A zeroed record holding image (not copied), width and height; null without memory.
TFPData* FPData_NewMap(uint8_t* image, int32_t width, int32_t height);
// A copy of `size` bytes; null for a size below 1 or without memory.
uint8_t* FPCloneData(const uint8_t* src, int32_t size);
// 0 for 0, the selected count for 1, selected plus candidates for 2, -1 otherwise.
int32_t findDuplicateCheckIndex(const TEnrollContext* ctx, int32_t seq);
// Puts every selected image back at the end of the candidate list (in selection order)
// and empties the merge template (back to EMPTY_FEATURE, size 0).
void ResetSelectCandidate(TEnrollContext* ctx);
// Decodes the first selected image, merges every other selected image into it in learning
// mode (with a match detail no match has filled), releases the result; always false.
bool CreateM(TEnrollContext* ctx);
// Places the grey image of `verify` (m_width x m_height bytes at img_src) as md aligns it:
// centred on (md->cx, md->cy) on a white square canvas, turned by 240 - md->Rotation about
// the middle, scaled by img_ratio / 1024 (1..1024; other ratios keep the size) and moved
// by (md->dx, md->dy); then darkens a 256-pixel-wide mosaic of the canvas's height where
// the placed image is at most 199, between columns map->m_dx and map->m_dx + map->m_width:
// pixels above 220 become 128, pixels of 16..128 lose 16. FPMergeImage keeps that mosaic
// in a buffer of its own and releases it; FPMergeImageInto darkens the caller's mosaic of
// 256 x mosaicHeight bytes and writes nothing outside it. False without memory or input.
void FPMergeImage(TFPData_Lite* verify, uint8_t* img_src, TMatchDetail* md, TFPData_Lite* map, int32_t img_ratio);
bool FPMergeImageInto(const TFPData_Lite* verify, const uint8_t* img_src, const TMatchDetail* md,
                      const TFPData_Lite* map, int32_t img_ratio, uint8_t* mosaic, int32_t mosaicHeight);
// Side of the canvas FPMergeImage places the image on (2 m + 1), 0 without input.
int32_t FPMergeImageCanvasSide(const TFPData_Lite* verify, const TMatchDetail* md);

#endif
