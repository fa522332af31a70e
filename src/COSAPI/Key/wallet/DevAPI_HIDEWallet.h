// Device management of the HID e-wallet (COS types 0 and 1): agreeing and ending the
// enciphered channel, a raw pass-through, and ending the channel when the device is
// closed. No information item is answered.
//
// Agreeing a channel key: the wallet hands out its RSA modulus (80 4A) and the maker's
// signature over it (80 4E); the signature must verify under the maker's 1024-bit
// modulus, the key file entry "ewallet_maker_modulus" (missing: refused, nothing sent).
// The key goes to the wallet in a block of the modulus' length (00, key length, key,
// BB ...) under raw RSA (80 7A); the first reply byte less 0x40 is the channel byte.
#pragma once
#include <cstdint>

#include "BaseAPIEx_HIDEWallet.h"
#include "DevAPI.h"
#include "RecvParser.h"

// The channel key: AES-256.
constexpr uint64_t HIDEWALLET_CHANNEL_KEY_LEN = 32;
// The key block goes out with a one-byte Lc: the wallet's modulus must fit it.
constexpr uint64_t HIDEWALLET_MAX_MODULUS = 255;

class DevAPI_HIDEWallet : public DevAPI {
public:
    explicit DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* base);
    ~DevAPI_HIDEWallet() override;

    // Writes 0.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // NOT_SUPPORTED, whatever the mask.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // Ends an active channel (80 7B; a failure keeps the device open), then disconnects.
    COSRet uninitdevice(void* dev, void* ctx) override;
    // A key agrees a channel; a null key or length 0 ends it (80 7B, also on a plain
    // binding). A key not of 32 bytes gives ARGUMENTBAD before anything is sent; a
    // wallet modulus over 255 bytes or too short for the key block
    // RECEIVE_DATA_INVALID before the key is sent; a signature that does not verify
    // CRYPTO_FAIL. Every failure leaves the channel as it was. The key is wiped from
    // the binding when the channel ends.
    COSRet setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;
    // Raw pass-through on the current channel; the reply data is the answer, no status
    // word is looked at. A null out asks for the length; a short buffer gives
    // BUFFER_TOO_SMALL with *outLen unchanged.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

private:
    // One plain short APDU; its status word mapped, its data into `data` (may be null).
    COSRet apdu(void* dev, void* ctx, uint8_t ins, const uint8_t* body, uint64_t bodyLen, std::vector<uint8_t>* data);
    COSRet endChannel(void* dev, void* ctx);

    BaseAPIEx_HIDEWallet* m_base;
    RecvParser_SKF* m_parser;
};
