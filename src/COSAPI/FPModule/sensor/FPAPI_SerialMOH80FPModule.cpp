/*
 * Puts an object check in front of each sensor operation and then hands the call unchanged to
 * m_sensor, which builds and sends the module command. The binding pointer is kept twice:
 * m_base_api serves only the check, while m_sensor sends over its own copy.
 */
#include "FPAPI_SerialMOH80FPModule.h"

#include <new>

#include "COSAPI_ObjectCheck.h"

// With nothrow, a failed allocation leaves m_alive null instead of throwing here; every operation
// passes the pointer to checkObject before it uses m_sensor.
FPAPI_SerialMOH80FPModule::FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* transport)
    : m_base_api(transport), m_alive(new (std::nothrow) uint8_t(0)), m_sensor(transport) {}

FPAPI_SerialMOH80FPModule::~FPAPI_SerialMOH80FPModule() { delete m_alive; }

COSRet FPAPI_SerialMOH80FPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_base_api, m_alive); }

COSRet FPAPI_SerialMOH80FPModule::abortFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.abortFP(dev, ctx);
}

// The 5000 ms time-out is set inside m_sensor, so a time-out in the caller's options does not
// apply.
COSRet FPAPI_SerialMOH80FPModule::calibrateFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.calibrateFP(dev, ctx);
}

COSRet FPAPI_SerialMOH80FPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.getSensorImage(dev, ctx, kind, out, len);
}

COSRet FPAPI_SerialMOH80FPModule::setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.setFPSensorParam(dev, ctx, param);
}

COSRet FPAPI_SerialMOH80FPModule::getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.getFPSensorParam(dev, ctx, param);
}
