// The algorithm library as the host-matching module classes reach it: one table of
// the entry points they call (the kest_* interface and the image measures of the
// judgement). The table in use is the library's own; a test installs a scripted one
// to give the classes exact press results, scores and image measures.
#pragma once
#include <cstdint>

struct MOHAlgorithm {
    int (*init)(int area, int enrollCountMax, int enrollCountMin, void** ctx);
    int (*enrollInit)(void* ctx, int redundantBound, void** etx);
    int (*enrollUpdate)(void* etx, unsigned char* image);
    int (*enrollFinal)(void* etx, unsigned char* feature, int* featureLen);
    int (*enrollFree)(void* etx);
    int (*extract)(void* ctx, unsigned char* image, unsigned char* feature, int* featureLen, int* quality);
    int (*match)(void* ctx, unsigned char* probe, unsigned char* feature, int* featureLen);
    // The bracket around the comparisons of one captured image.
    int (*matchImageBegin)(void* ctx);
    int (*matchImageEnd)(void* ctx);

    void (*intensityToImage)(unsigned char* raw, unsigned char* background, int gain);
    int32_t (*averageIntensity)(uint8_t* image, int32_t width, int32_t height, int32_t testWidth,
                                int32_t minRequest);
    int32_t (*isFPImage)(uint8_t* image, int32_t width, int32_t height, int32_t* blackPercent,
                         int32_t* whitePercent, int32_t* amplitude, int32_t* dirConsistency, int32_t* cohAvg,
                         int32_t* corner);
    int (*ridgeTest)(unsigned char* crop, int width, int height);
};

// The table in use.
const MOHAlgorithm& MOHAlgorithm_Get();
// The library's own table.
const MOHAlgorithm& MOHAlgorithm_Library();
// Test seam: another table (null restores the library's). Not reachable from the
// framework; set it before the first operation (the lines keep the context the first
// one made; test builds can make them forget it, MOHTestHook.h).
void MOHAlgorithm_SetForTest(const MOHAlgorithm* table);
