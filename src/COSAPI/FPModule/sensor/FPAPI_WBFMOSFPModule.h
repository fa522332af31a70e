// Fingerprint object of the vendor-USB image-only module: it calibrates its sensor,
// aborts what it is doing and delivers sensor images of types 0, 1 and 2 (0x43,
// 0x44, 0x45), exactly as the match-on-chip module does. Enrolling, verifying,
// listing and deleting keep the interface's NOT_SUPPORTED.
#pragma once
#include <cstdint>

#include "FPAPI.h"
#include "MOHSensorCommands.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOSFPModule : public FPAPI {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport);
    ~FPAPI_WBFMOSFPModule() override;

    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // Types 0, 1 and 2; any other type is NOT_SUPPORTED with nothing sent. A null
    // buffer asks for the length.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    FPAPI_WBFMOSFPModule(const FPAPI_WBFMOSFPModule&) = delete;
    FPAPI_WBFMOSFPModule& operator=(const FPAPI_WBFMOSFPModule&) = delete;

private:
    COSRet checkObject() const;

    BaseAPIEx_WBFKey* m_base_api;
    uint8_t* m_alive;  // alive marker: made by the constructor, released by the destructor
    MOHSensorCommands m_sensor;
};
