// The module firmware image the library carries for the firmware auto-update, and
// the version text it announces. Both come from build settings (see CMakeLists.txt
// beside this file):
//   - TV_FIRMWARE_IMAGE names the maker's module image: it is embedded as it is;
//   - TV_FIRMWARE_PLACEHOLDER (tests and the demo only) embeds a generated placeholder
//     of the usual size that carries the version text, which the module simulator
//     accepts and reports after an update;
//   - neither: the build carries no image (size 0, empty version text) and the
//     auto-update leaves every module alone.
// A placeholder begins with TV_FIRMWARE_PLACEHOLDER_MARK, so that it can never pass
// for a real image: the auto-update refuses a marked image unless the build allows
// placeholders, and the build refuses a marked file as TV_FIRMWARE_IMAGE.
#pragma once
#include <cstdint>
#include <cstring>

#define TV_FIRMWARE_PLACEHOLDER_MARK "TOVENDRAL MODULE FIRMWARE PLACEHOLDER"

extern "C" {
// The image bytes, g_firmware_size of them (0: the build carries no image).
extern const unsigned char g_firmware_data[];
extern const uint64_t g_firmware_size;
// The version text the image carries, NUL-terminated ("V1.0.3_01|" by default; empty
// without an image).
extern const char g_firmware_version[];
// 1 when the build was made with TV_FIRMWARE_PLACEHOLDER: a marked image may be written.
extern const int g_firmware_placeholder_allowed;
}

// Whether an image is a generated placeholder (it begins with the mark).
inline bool tvFirmwareIsPlaceholder(const unsigned char* data, uint64_t size) {
    const size_t markLength = sizeof(TV_FIRMWARE_PLACEHOLDER_MARK) - 1;
    return data && size >= markLength && std::memcmp(data, TV_FIRMWARE_PLACEHOLDER_MARK, markLength) == 0;
}
