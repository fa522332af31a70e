// The tests' firmware image (a generated placeholder, placeholders allowed), defined by
// the tv_firmware_testimage library.
#pragma once
#include <cstdint>

#include "FirmwareImage.h"

extern "C" {
extern const unsigned char g_test_firmware_data[];
extern const uint64_t g_test_firmware_size;
extern const char g_test_firmware_version[];
extern const int g_test_firmware_placeholder_allowed;
}
