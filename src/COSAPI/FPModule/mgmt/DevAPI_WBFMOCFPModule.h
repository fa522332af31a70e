// Device management of the match-on-chip fingerprint module on the vendor-class USB
// transport, full class: adds to the plain command path the module initialisation
// (capability decoding, channel IV), the secure channel, formatting and signing.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "DevAPI_WBFModuleFull.h"

class DevAPI_WBFMOCFPModule : public DevAPI_WBFModuleFull<DevAPI_WBFMOCFPModulePure> {
public:
    // The COS type only selects how the capability record is decoded.
    DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_WBFMOCFPModule() override;

    // Sends 0xB2 under the channel; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
};
