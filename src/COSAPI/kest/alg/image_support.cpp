// Image plumbing of the finger checks (see image_support.h).
#include "image_support.h"

#include <cstdlib>

namespace kest_img {

namespace {
inline size_t Area(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }
}  // namespace

uint8_t** AllocImage(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  const size_t bytes = sizeof(uint8_t*) * static_cast<size_t>(height) + Area(width, height);
  uint8_t** rows = static_cast<uint8_t**>(std::malloc(bytes));
  if (!rows) return nullptr;
  uint8_t* pixels = reinterpret_cast<uint8_t*>(rows + height);
  for (int32_t y = 0; y < height; ++y) rows[y] = pixels + Area(width, y);
  return rows;
}

void FreeImage(uint8_t** image) { std::free(image); }

uint8_t** WrapImage(uint8_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width < 1 || height < 1) return nullptr;
  uint8_t** rows = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * static_cast<size_t>(height)));
  if (!rows) return nullptr;
  for (int32_t y = 0; y < height; ++y) rows[y] = pixels + Area(width, y);
  return rows;
}

void FreeWrap(uint8_t** rows) { std::free(rows); }

}  // namespace kest_img
