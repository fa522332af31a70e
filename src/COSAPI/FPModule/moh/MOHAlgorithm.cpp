/*
 * Routes algorithm calls through one switchable table pointer, which starts at the library's own
 * entries.
 */
#include "MOHAlgorithm.h"

#include "drovan.h"
#include "image_checks.h"
#include "image_intensity.h"
#include "image_raw.h"

namespace {

// Filled by position, so keep the struct's order: swapping matchImageBegin and matchImageEnd would
// still compile.
const MOHAlgorithm kLibrary = {
    kest_init,           kest_enroll_init,       kest_enroll_update,      kest_enroll_final,
    kest_enroll_free,    kest_extract,           kest_match,              kest_match_image_begin,
    kest_match_image_end, kest_intensity_to_image, CountAverageIntensity, IsFPImage,
    IsFPImage_MODE1_PLUS,
};

const MOHAlgorithm* g_table = &kLibrary;

}  // namespace

const MOHAlgorithm& MOHAlgorithm_Get() { return *g_table; }

const MOHAlgorithm& MOHAlgorithm_Library() { return kLibrary; }

// Only the pointer is kept, so the table must outlive its use.
void MOHAlgorithm_SetForTest(const MOHAlgorithm* table) { g_table = table ? table : &kLibrary; }
