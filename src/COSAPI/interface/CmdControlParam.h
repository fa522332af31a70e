// Per-exchange control record. The module bindings pass it on without reading it;
// the disk bindings keep reading while the device answers busy when the flag is set.
#pragma once
#include <cstdint>

struct CmdControlParam {
    uint8_t waitUntilReady = 0;
};
