// The full class of a module kind, made from the kind's plain class: it
// carries the module's COS type and adds the module initialisation (capability
// decoding, channel IV), the secure channel, the key import and signing. The plain
// classes share those operations as protected members of DevAPI_WBFMOCFPModulePure;
// this template only lays them over the DevAPI slots, so every kind's full class
// runs the same code.
//
// Formatting is not part of it: only some kinds offer it (DevAPI_WBFMOCFPModule).
// Kinds whose plain and full classes follow different rules (the HID and disk
// interface modules) hand the full rules over with the protected constructor.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"

class BaseAPIEx_WBFKey;

template <class Plain>
class DevAPI_WBFModuleFull : public Plain {
public:
    // The COS type only selects how the capability record is decoded.
    DevAPI_WBFModuleFull(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType) : Plain(binding), m_cosType(cosType) {}
    ~DevAPI_WBFModuleFull() override = default;

    // The module's signature over `data` (0xB4 under the channel). A null `sig` asks
    // for the length.
    COSRet signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                       uint64_t* sigLen) override {
        return this->moduleSign(dev, ctx, data, len, sig, sigLen);
    }
    // Reads device word and serial number, decodes the capability record and lends
    // it to the binding, and keeps the module's IV (0xB1) in the binding's channel
    // record. The channel stays off.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override {
        return this->initModule(dev, ctx, devPath, pathLen, m_cosType);
    }
    COSRet uninitdevice(void* dev, void* ctx) override { return DevAPI::uninitdevice(dev, ctx); }
    // A key: sent SM2-enciphered under the module public key of the key file with
    // 0xB5, after which every command under the channel is enciphered with it. No
    // key: the channel is switched off. Modules without a secure channel, or before
    // initdevice: nothing is sent and the channel stays as it is.
    COSRet setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override {
        return this->sendChannelKey(dev, ctx, key, len);
    }
    // Passes the bytes to the module with 0xB0; the channel does not change.
    COSRet importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override {
        return this->importModuleKey(dev, ctx, key, len);
    }

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

protected:
    template <class Binding>
    DevAPI_WBFModuleFull(Binding* binding, const typename Plain::KindRules& rules, _COSAPI_COSTYPE cosType)
        : Plain(binding, rules), m_cosType(cosType) {}

private:
    _COSAPI_COSTYPE m_cosType;
};
