// The system-parameter block a fingerprint module answers to command 0xA1, kept
// byte for byte as the module sends it. The device management reads the same block
// for the device word, the record capacity and the serial number.
#pragma once
#include <cstdint>

struct _AutoModuleSysParam {
    uint8_t devWord[4];   // COS line, variant and build (the capability flags decode it)
    uint8_t capacity;     // number of record slots
    uint8_t startIndex;   // index of the first slot
    uint8_t serial[32];   // serial number; its last 16 bytes are the module id
};
static_assert(sizeof(_AutoModuleSysParam) == 38, "the module sends 38 bytes");
