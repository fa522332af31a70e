// Fingerprint object of the serial image-only host-matching module: only the sensor
// side of the fingerprint interface (abort, calibration, sensor images, sensor
// parameters), over the serial binding. Enrolling, verifying, listing and deleting
// keep the interface's NOT_SUPPORTED.
#pragma once
#include <cstdint>

#include "FPAPI.h"
#include "MOHSensorCommands.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOH80FPModule : public FPAPI {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* transport);
    ~FPAPI_SerialMOH80FPModule() override;

    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // Types 0, 1, 2 (0x43, 0x44, 0x45) and 4 (a frame, 0x22); a null buffer asks for the length.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;
    COSRet setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param) override;
    COSRet getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param) override;

    FPAPI_SerialMOH80FPModule(const FPAPI_SerialMOH80FPModule&) = delete;
    FPAPI_SerialMOH80FPModule& operator=(const FPAPI_SerialMOH80FPModule&) = delete;

private:
    COSRet checkObject() const;

    BaseAPIEx_SerialFPModule* m_base_api;
    uint8_t* m_alive;  // alive marker: made by the constructor, released by the destructor
    MOHSensorCommands m_sensor;
};
