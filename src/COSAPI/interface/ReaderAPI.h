// Card reader; the 64-bit word after dev and ctx is the slot. No defaults.
#pragma once
#include <cstdint>

#include "COSRet.h"

// All operations are pure, so a reader family must define each of them before it can be created.
class ReaderAPI {
public:
    ReaderAPI() = default;
    virtual ~ReaderAPI();
    ReaderAPI(const ReaderAPI&) = delete;
    ReaderAPI& operator=(const ReaderAPI&) = delete;

    // Power-on and the two resets each hand back an ATR through `atr` and `len`, while powerOff
    // has only its return code.
    virtual COSRet powerOn(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) = 0;
    virtual COSRet powerOff(void* dev, void* ctx, uint64_t slot) = 0;
    virtual COSRet sendAPDU(void* dev, void* ctx, uint64_t slot, const uint8_t* apdu, uint64_t len, uint8_t* out,
                            uint64_t* outLen) = 0;
    virtual COSRet warmReset(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) = 0;
    virtual COSRet coldReset(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) = 0;
};
