#include "FPAPI_WBFMOSFPModule.h"

#include <new>

#include "COSAPI_ObjectCheck.h"

FPAPI_WBFMOSFPModule::FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport)
    : m_base_api(transport), m_alive(new (std::nothrow) uint8_t(0)), m_sensor(transport) {}

FPAPI_WBFMOSFPModule::~FPAPI_WBFMOSFPModule() { delete m_alive; }

COSRet FPAPI_WBFMOSFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_base_api, m_alive); }

COSRet FPAPI_WBFMOSFPModule::abortFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.abortFP(dev, ctx);
}

COSRet FPAPI_WBFMOSFPModule::calibrateFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.calibrateFP(dev, ctx);
}

COSRet FPAPI_WBFMOSFPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    // The image-only module reads no frames on request: type 4 is the host-matching
    // modules' own.
    if (kind == MOHSENSOR_IMAGE_FRAME) return COSRET_NOT_SUPPORTED;
    return m_sensor.getSensorImage(dev, ctx, kind, out, len);
}
