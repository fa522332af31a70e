// Grey image to single-image template.
#ifndef KEST_FPEXTRACT_H
#define KEST_FPEXTRACT_H

#include <cstdint>

// Runs the minutiae extraction on a private copy of the current matching context (the
// shared context is not touched) and, with FExtractSkeleton on, appends the
// half-resolution skeleton and the map record (extension byte 0x0A). `image` is width x
// height 8-bit grey at the extraction size and is overwritten with the extraction's
// returned image. `feat` must hold FP_MAX_SINGLE_TEMPLATE_SIZE bytes (4096 suffice for
// the library's sensors). Returns the extraction quality, or the extraction's negative
// code; *feat_size is the template's length. When the extraction fails no extension is
// appended.
int32_t FPExtract(int32_t width, int32_t height, uint8_t* image, uint8_t* feat, uint32_t* feat_size);

#endif
