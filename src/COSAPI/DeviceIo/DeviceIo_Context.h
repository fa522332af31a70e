// The transport's copy of the caller's options record, made afresh for every
// exchange by BaseAPIEx::init_devctx and read by the transports.
#pragma once
#include <cstdint>

struct _deviceContext {
    uint32_t mode;          // 1 write only, 2 read only, otherwise write then read
    uint32_t specialOp;     // 0 none, 8 USB selective suspend, ...
    void* specialParam;     // the special operation's parameter
    uint8_t specialByte;    // no transport reads it
    uint32_t baudRate;      // serial only
    uint8_t flowControl;    // serial only: 0 none, 1 hardware, 2 software
    uint8_t dataBits;       // serial only: 0..3 for five..eight bits
    uint8_t parity;         // serial only: 0 none, 1 odd, 2 even
    uint8_t stopBits;       // serial only: 0 one, 1 two
    uint8_t timeoutFlag;    // nonzero: use `timeout`
    uint64_t timeout;       // milliseconds
    uint8_t reservedByte;   // no transport reads it
    uint32_t lunFlag;       // its low byte is tested: nonzero, the bulk-only transport uses `lun`
    uint32_t lun;           // its low byte is the logical unit
};
