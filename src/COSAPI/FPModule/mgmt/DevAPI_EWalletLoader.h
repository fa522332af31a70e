// The script loader of the HID e-wallets and modules: writes a script image of APDU
// records through the device's boot loader, one record per command.
#pragma once
#include <cstdint>

#include "DevAPI.h"
#include "RecvParser.h"

class BaseAPIEx_HIDKey;
class ProtocalParam_HIDKey;

class DevAPI_EWalletLoader : public DevAPI {
public:
    explicit DevAPI_EWalletLoader(BaseAPIEx_HIDKey* binding);
    ~DevAPI_EWalletLoader() override;

    // No items.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Always NOT_SUPPORTED.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // Creates the binding's exchange lock for the device path.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t kind) override;
    // Raw bytes in, the reply bytes out.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

    COSRet updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext);

protected:
    // The per-command HID parameters of the device line (a new record per exchange).
    typedef ProtocalParam_HIDKey* (*ParamFactory)();
    DevAPI_EWalletLoader(BaseAPIEx_HIDKey* binding, ParamFactory makeParam);

private:
    ParamFactory m_makeParam;
    BaseAPIEx_HIDKey* m_binding;
    RecvParser_SKF* m_parser;  // alive marker; the status map itself is static
};
