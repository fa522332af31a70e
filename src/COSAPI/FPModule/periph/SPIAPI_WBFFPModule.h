// The host side of a USB bridge that drives a bare fingerprint sensor over SPI:
// the reset and chip-select lines, SPI writes and reads, and the level of the
// sensor's interrupt line. Each operation is one bridge command; the bytes pass
// through unchanged and the host adds no sensor logic.
//
// The line commands (0x91/0x92 reset, 0x93/0x94 chip select) are written only: the
// bridge does not answer them. The transfers and the level query are written, then
// their answer (status byte and data) is read in a second exchange; nothing holds
// the bridge between the two. Lengths and values travel in 16 bits: larger ones are
// refused, never cut.
#pragma once
#include <cstdint>

#include "SPIAPI.h"

class BaseAPIEx_USBMockSPI;
class CmdSet_Simplest;

class SPIAPI_WBFFPModule : public SPIAPI {
public:
    // The binding is the device's and is not owned.
    explicit SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* binding);
    ~SPIAPI_WBFFPModule() override;
    SPIAPI_WBFFPModule(const SPIAPI_WBFFPModule&) = delete;
    SPIAPI_WBFFPModule& operator=(const SPIAPI_WBFFPModule&) = delete;

    // Level 0 sends 0x91, any other 0x92.
    COSRet sensorSetReset(void* dev, void* ctx, uint8_t level) override;
    // Level 0 sends 0x93, any other 0x94.
    COSRet setCS(void* dev, void* ctx, uint8_t level) override;
    // Data and a non-zero length go together; no data and length 0 sends an empty write.
    COSRet spiWrite(void* dev, void* ctx, const uint8_t* data, uint64_t len) override;
    // Reads *len bytes; a null `out` still reads and reports how many came back. A
    // buffer shorter than what came back gives BUFFER_TOO_SMALL with *len unchanged.
    COSRet spiRead(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    // The first data byte of the bridge's answer, unchanged.
    COSRet getIntLevel(void* dev, void* ctx, uint8_t* level) override;

private:
    // Writes `request`; with `reply` also reads and maps the bridge's status.
    COSRet transfer(void* dev, void* ctx, const CmdSet_Simplest& request, CmdSet_Simplest* reply);

    BaseAPIEx_USBMockSPI* m_binding;
    uint8_t* m_marker;  // made with the object; no operation consults it
};
