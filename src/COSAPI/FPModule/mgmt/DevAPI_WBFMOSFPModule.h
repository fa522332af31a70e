// Device management of the vendor-USB image-only module: the match-on-chip module's
// command path with the image-only rules, and a genuineness check at the end of the
// full class's initialisation.
//
// Like the host-matching kinds it has a fixed record table (capacity 1000 from index
// 0), fixed press counts (6 and 6), no device id, a loader switch that maps the
// module's status and no USB power saving. Unlike them, its plain class already
// carries the COS type and offers formatting (0xB2), signing (0xB4), the channel key
// (0xB5) and the key import (0xB0); but it never initialises the module, so no
// capability record is lent to the binding: its setCommCryptKey with a key answers
// 0 and sends nothing, and its exchanges stay plain. A raw command without packet or
// length pointer is ARGUMENTBAD here, not BASEAPI_INVALID.
//
// The genuineness check (full class, initdevice): after the initialisation of the
// match-on-chip module, the module gets a fresh random session key (sent only when
// its capability record offers the secure channel), signs 32 fresh random bytes, and
// the signature is checked against the image-only modules' public key from the key
// file. A signature that does not verify gives CRYPTO_FAIL, and the function
// interface then refuses the connection. Without that key nothing is checked and the
// module is refused (the key file's KEY_NOT_FOUND or FILE_NOT_FOUND), before any key
// is sent. Session key and challenge come from the secure random source.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"

class DevAPI_WBFMOSFPModulePure : public DevAPI_WBFMOCFPModulePure {
public:
    DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_WBFMOSFPModulePure() override;

    // 0xB2 under the channel; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    // 0xB4 under the channel; a null `sig` asks for the length.
    COSRet signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                       uint64_t* sigLen) override;
    // As the match-on-chip full class: sent with 0xB5 only once a capability record
    // with the secure channel is lent to the binding (the full class's initdevice).
    COSRet setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;
    // 0xB0 with the caller's bytes.
    COSRet importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

private:
    _COSAPI_COSTYPE m_cosType;
};

class DevAPI_WBFMOSFPModule : public DevAPI_WBFMOSFPModulePure {
public:
    DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_WBFMOSFPModule() override;

    // The initialisation of the match-on-chip module, then the genuineness check.
    // The first failing step's code ends it; the capability record stays lent, and a
    // session key that the module took stays in force whatever the later steps give.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;

    // Bytes of the session key and of the challenge the module signs.
    static constexpr uint64_t kSessionKeyLen = 16;
    static constexpr uint64_t kChallengeLen = 32;
    // Room for the module's signature: r then s, 32 bytes each.
    static constexpr uint64_t kSignatureRoom = 64;
};
