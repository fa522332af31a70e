// Reply-status maps: the one place where a device's status field (module status
// byte, ISO 7816 status word, disk command and status bytes, lock-module
// confirmation code, SPI-bridge status byte) becomes a COSRet. The maps are static
// and stateless; the classes can be instantiated as empty objects, which interface
// objects keep as their alive marker.
#pragma once
#include <cstdint>

#include "COSRet.h"

// Status byte of a fingerprint-module reply.
class RecvParser_SModule {
public:
    static COSRet receiveData2COSRet(uint8_t status);
};

// ISO 7816 status word (SW1 in the high byte) of smart keys and APDU devices.
class RecvParser_SKF {
public:
    static COSRet receiveData2COSRet(uint16_t sw);
    // A fingerprint state byte, the SW2 of a 6Fxx status word.
    static COSRet fpState2COSRet(uint8_t state);
};

// Disk reply: the status byte decides; status 15 is refined by the echoed command byte.
class RecvParser_Kelvaq {
public:
    static COSRet receiveData2COSRet(uint8_t command, uint8_t status);
};

// Confirmation code of a serial lock-module reply.
class RecvParser_LockModule {
public:
    static COSRet receiveData2COSRet(uint8_t code);
};

// Status byte of the SPI bridge's reply.
class RecvParser_Simplest {
public:
    static COSRet receiveData2COSRet(uint8_t status);
};
