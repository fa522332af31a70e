// Builder of the USB bridge that drives a bare fingerprint sensor over SPI (COS type
// 141): its binding, a device interface without operations and the SPI pass-through.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class USBMockSPICore : public CommonCore {
public:
    explicit USBMockSPICore(_COSAPI_COSTYPE cosType);
    ~USBMockSPICore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getSPIAPI(SPIAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_SPIBridge;
