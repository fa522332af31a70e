// Raw sensor bridge: reset and chip-select lines, SPI transfers, interrupt level.
// Every operation is the family's own; no defaults.
#pragma once
#include <cstdint>

#include "COSRet.h"

class SPIAPI {
public:
    SPIAPI() = default;
    virtual ~SPIAPI();
    SPIAPI(const SPIAPI&) = delete;
    SPIAPI& operator=(const SPIAPI&) = delete;

    virtual COSRet sensorSetReset(void* dev, void* ctx, uint8_t level) = 0;
    virtual COSRet setCS(void* dev, void* ctx, uint8_t level) = 0;
    virtual COSRet spiWrite(void* dev, void* ctx, const uint8_t* data, uint64_t len) = 0;
    virtual COSRet spiRead(void* dev, void* ctx, uint8_t* out, uint64_t* len) = 0;
    virtual COSRet getIntLevel(void* dev, void* ctx, uint8_t* level) = 0;
};
