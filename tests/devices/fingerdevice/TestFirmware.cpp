// The embedded firmware symbols for test binaries that do not link the generated
// image: the tests hand their own image in through FingerDeviceEnv.
#include <cstdint>

extern "C" {
extern const unsigned char g_firmware_data[];
extern const uint64_t g_firmware_size;
extern const char g_firmware_version[];
const unsigned char g_firmware_data[] = {0};
const uint64_t g_firmware_size = 0;
const char g_firmware_version[] = "";
}
