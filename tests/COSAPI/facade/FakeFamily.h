// A test-only device family for the fake module: its transport binding, device
// management, fingerprint objects and loader, and the builders that put them together.
// The objects talk to the module only through the transport layer, with the device
// handle they are given, and note what the function interface handed them.
#pragma once
#include <cstdint>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Interfaces.h"
#include "CommonCore.h"

namespace fakefamily {

// What the family's objects were last given by the function interface.
struct Seen {
    void* dev = nullptr;
    void* ctx = nullptr;
    _cosDeviceContext ctxCopy{};  // the record ctx pointed at, when not null
    uint32_t mask = 0;            // the mask getDeviceInfo was asked for
    int deviceInfoCalls = 0;
    uint64_t toLoaderArgs[2] = {0, 0};
    uint32_t marker = 0;
    std::vector<uint8_t> initPath;
};
extern Seen g_seen;

// Device information items the module answers.
constexpr uint32_t kSupportedInfo =
    COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_STARTID | COSAPI_DEVINFO_VERSION;

// Bytes of firmware image the loader sends per request.
constexpr uint64_t kImageChunk = 100;

// Registers the builders: the module (device management and fingerprint objects) for
// the given COS types, the loader (device management only), and a line whose builder
// makes no device-management object.
void registerModule(std::initializer_list<_COSAPI_COSTYPE> cosTypes);
void registerLoader(_COSAPI_COSTYPE cosType);
void registerWithoutDevAPI(_COSAPI_COSTYPE cosType);

}  // namespace fakefamily
