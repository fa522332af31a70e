// Device management of the match-on-chip fingerprint module on the vendor-class USB
// transport, full class: adds to the plain command path the module initialisation
// (capability decoding, channel IV), the secure channel, formatting and signing.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"

class DevAPI_WBFMOCFPModule : public DevAPI_WBFMOCFPModulePure {
public:
    // The COS type only selects how the capability record is decoded.
    DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_WBFMOCFPModule() override;

    // Sends 0xB2 under the channel; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    // The module's signature over `data` (0xB4 under the channel). A null `sig` asks
    // for the length.
    COSRet signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                       uint64_t* sigLen) override;
    // Reads device word and serial number, decodes the capability record and lends
    // it to the binding, and keeps the module's IV (0xB1) in the binding's channel
    // record. The channel stays off.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    COSRet uninitdevice(void* dev, void* ctx) override;
    // A key: sent SM2-enciphered under the module public key of the key file with
    // 0xB5, after which every command under the channel is enciphered with it. No
    // key: the channel is switched off. Modules without a secure channel, or before
    // initdevice: nothing is sent and the channel stays as it is.
    COSRet setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;
    // Passes the bytes to the module with 0xB0; the channel does not change.
    COSRet importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;

private:
    _COSAPI_COSTYPE m_cosType;
};
