/*
 * Turns an output area into a filled context and tracks which context the library's shared state
 * currently serves. init_helper copies one row of the constant table into the context.
 * ActivateContext compares a call's context with the recorded one and applies the parameter set
 * again on a change, while MarkActiveContext records a context without applying anything.
 */
#include "drovan_util.h"

#include <cstring>

#include "OzWT.h"
#include "fp_base.h"

// area, type, raw w x h, output w x h, learning array, match low/high, learning low, con_th, dpi
const SensorFormat sensor_format_table[] = {
    {5120, 10, 64, 80, 64, 80, 25, 46, 79, 68, 80, 508},
    {6400, 4, 80, 80, 80, 80, 50, 44, 79, 68, 70, 508},
    {7744, 4, 88, 88, 88, 88, 60, 44, 79, 68, 70, 508},
    {9216, 4, 96, 96, 96, 96, 60, 44, 79, 68, 70, 508},
    {10240, 9, 80, 128, 80, 128, 25, 46, 79, 68, 80, 508},
    {10752, 8, 96, 112, 96, 112, 25, 46, 79, 68, 80, 508},
    {12800, 1, 103, 52, 160, 80, 40, 55, 101, 65, 80, 363},
    {13728, 2, 144, 64, 176, 78, 40, 46, 68, 65, 80, 363},
    {14400, 5, 120, 120, 120, 120, 30, 46, 101, 65, 80, 508},
    {25600, 3, 160, 160, 160, 160, 2, 46, 101, 65, 80, 508},
};
const int32_t sensor_format_count = static_cast<int32_t>(sizeof(sensor_format_table) / sizeof(sensor_format_table[0]));

const SensorFormat* FindSensorFormat(int32_t area) {
    for (int32_t i = 0; i < sensor_format_count; ++i)
        if (sensor_format_table[i].area == area) return &sensor_format_table[i];
    return nullptr;
}

bool init_helper(int32_t image_type, int32_t enroll_count_max, int32_t enroll_count_min, DrovanContext* ctx) {
    // Zeroing first leaves the sizes at 0 and inner_ctx null when the area turns out to be
    // unknown.
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->dpi = 363;
    ctx->match_low = 46;
    ctx->match_high = 101;
    ctx->learning_low = 65;
    ctx->learning_high = 150;
    ctx->extract_th = 110;
    ctx->con_th = 80;
    ctx->enroll_learn = 600;
    ctx->enroll_count_max = enroll_count_max;
    ctx->enroll_count_min = enroll_count_min;
    ctx->image_type = image_type;
    const SensorFormat* f = FindSensorFormat(image_type);
    if (!f) return false;
    // Until here image_type held the area; the row replaces it with the type code, so 13728
    // becomes 2.
    ctx->image_type = f->image_type;
    ctx->raw_width = f->raw_width;
    ctx->raw_height = f->raw_height;
    ctx->width = f->width;
    ctx->height = f->height;
    ctx->learing_array_max = f->learing_array_max;
    ctx->match_low = f->match_low;
    ctx->match_high = f->match_high;
    ctx->learning_low = f->learning_low;
    ctx->con_th = f->con_th;
    ctx->dpi = f->dpi;
    return true;
}

namespace {
DrovanContext* g_active = nullptr;
}

int32_t ActivateContext(DrovanContext* ctx) {
    if (!ctx) return -4;
    if (ctx == g_active) return 0;
    // A failed connect returns before g_active changes, so the next call for this context tries
    // again.
    if (g_active && ozw_connect(ctx) != 0) return -3;
    // A switch of sensor kind: the shared threshold belongs to the previous kind.
    if (g_active) {
        // The bracket must close before the reset: closing it may move the threshold by a score of
        // the previous kind, which would otherwise disturb the new floor.
        EndImageDecision();
        g_matching_threshold = ctx->match_low;
        g_second_match = false;
    }
    g_active = ctx;
    return 0;
}

const DrovanContext* ActiveContext() { return g_active; }

void MarkActiveContext(DrovanContext* ctx) {
    EndImageDecision();
    g_active = ctx;
}
