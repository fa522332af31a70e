// Framing of the HID e-wallet. APDU kinds travel as their serialized bytes and come
// back as data and status word; raw streams travel as they are. On the enciphered
// channel a request is one AES-256-CBC cipher text (zero IV, no cipher padding) of the
// block: its length (two bytes, high first), the bytes, then N bytes of value N up to
// the next multiple of 16; the reply is the same kind of block. The little-endian
// extended APDU kind is never enciphered, whatever channel the exchange uses.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdCryptParam.h"

class CmdProtocal_HIDEWallet : public CmdProtocal {
public:
    CmdProtocal_HIDEWallet() : CmdProtocal("HIDEWallet") {}
    ~CmdProtocal_HIDEWallet() override;

    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // Enciphers `data` as one channel block (key 32 bytes, IV 16). A null output asks
    // for the cipher length (written back, 0 returned); a short room writes it back
    // and gives BUFFER_TOO_SMALL. Null data, length 0 or a null length: ARGUMENTBAD.
    static COSRet encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* data, uint64_t len,
                              uint8_t* out, uint64_t* outLen);
    // Deciphers one channel block and hands out its inner bytes. A null output or a
    // room below the cipher length writes that length back (0 or BUFFER_TOO_SMALL).
    // A block too short for its length field or inner bytes, or with a wrong pad
    // byte, gives RECEIVE_DATA_INVALID; inner bytes beyond the room BUFFER_TOO_SMALL.
    static COSRet decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* data, uint64_t len,
                              uint8_t* out, uint64_t* outLen);
};
