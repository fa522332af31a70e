// The module firmware image the library carries for the firmware auto-update, and
// the version text it announces. Both come from build settings: a real installation
// embeds its module image (TV_FIRMWARE_IMAGE); without one the build makes a
// deterministic placeholder of the usual size that carries the version text, which
// the module simulator accepts and reports after an update.
#pragma once
#include <cstdint>

extern "C" {
// The image bytes, g_firmware_size of them.
extern const unsigned char g_firmware_data[];
extern const uint64_t g_firmware_size;
// The version text the image carries, NUL-terminated ("V1.0.3_01|" by default).
extern const char g_firmware_version[];
}
