// Framing of the Bluetooth keyboard and printer: the module frame
//
//   EF 01 FF FF 00 | E | N (2, big-endian) | payload (N) | CRC-16/KERMIT of the payload (2, high byte first)
//
// around a module command ("CMDSET_SMODULE": command byte and data, SM4-CBC with
// PKCS#7 padding and E = 1 when a channel record is given), a caller-built packet
// ("CMDSET_SMODULEBIN": the packet and the CRC of its bytes from offset 8), or raw
// bytes both ways ("CMDSET_BINSTREAM").
#pragma once
#include <cstdint>

#include "CmdProtocal.h"

// The framing reads nothing of its per-exchange parameters.
struct ProtocalParam_Bluetooth {};

class CmdProtocal_Bluetooth : public CmdProtocal {
public:
    CmdProtocal_Bluetooth() : CmdProtocal("Bluetooth") {}
    ~CmdProtocal_Bluetooth() override;

    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // A module reply is checked (sync bytes, a payload within the bytes received, its
    // CRC), deciphered when E is set (ARGUMENTBAD without a channel record), and
    // split into the status byte (kept in the reply set) and the data. A packet reply
    // keeps everything but its closing CRC.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // CRC-16/KERMIT; an empty input gives 0.
    static uint16_t crc16_calc(const uint8_t* bytes, uint64_t len);
};
