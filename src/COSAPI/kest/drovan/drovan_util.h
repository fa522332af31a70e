// The sensor format table and the context set-up of kest_init.
#ifndef KEST_DROVAN_UTIL_H
#define KEST_DROVAN_UTIL_H

#include <cstdint>

#include "drovan.h"

// One row of the sensor format table, keyed by the output image area.
struct SensorFormat {
    int32_t area;
    int32_t image_type;
    int32_t raw_width, raw_height;
    int32_t width, height;
    int32_t learing_array_max;
    int32_t match_low, match_high;
    int32_t learning_low;
    int32_t con_th;
    int32_t dpi;
};

extern const SensorFormat sensor_format_table[];
extern const int32_t sensor_format_count;

const SensorFormat* FindSensorFormat(int32_t area);

// Writes the defaults, the two counts and the row of `image_type` (an area) into ctx.
// false (ctx holding only the defaults) when the table has no such area.
bool init_helper(int32_t image_type, int32_t enroll_count_max, int32_t enroll_count_min, DrovanContext* ctx);

// Makes `ctx` the context the library runs with. The parameter set and the threshold
// floor belong to one sensor kind; when a call arrives for another kind than the last,
// its set is applied again (ozw_connect) and the threshold restarts at its floor. 0 on
// success.
int32_t ActivateContext(DrovanContext* ctx);
// The context whose parameter set is applied (null before the first kest_init).
const DrovanContext* ActiveContext();
// kest_init has just applied ctx's set: it becomes the active context as it is.
void MarkActiveContext(DrovanContext* ctx);

#endif
