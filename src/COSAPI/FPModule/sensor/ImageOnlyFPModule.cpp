/*
 * Checks the binding and alive marker, then passes each sensor operation to m_sensor.
 */
#include "ImageOnlyFPModule.h"

#include "COSAPI_ObjectCheck.h"

ImageOnlyFPModule::~ImageOnlyFPModule() { delete m_alive; }

COSRet ImageOnlyFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_alive); }

COSRet ImageOnlyFPModule::abortFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    return ret != COSRET_OK ? ret : m_sensor.abortFP(dev, ctx);
}

COSRet ImageOnlyFPModule::calibrateFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // Goes to command() directly because m_sensor.calibrateFP fixes 5000 ms; an
    // m_calibrateTimeoutMs of 0 leaves the caller's options in force.
    return m_sensor.command(dev, ctx, m_calibrateTimeoutMs, mohcmd::kCalibrate, nullptr, 0, nullptr);
}

COSRet ImageOnlyFPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // Tested before the type, so a null len with type 4 gives ARGUMENTBAD. m_sensor itself would
    // accept type 4, so it has to be stopped here.
    if (!len) return COSRET_ARGUMENTBAD;
    // The image-only modules read no frames on request: type 4 is the host-matching
    // modules' own, type 3 the match-on-chip serial module's.
    if (kind == MOHSENSOR_IMAGE_FRAME) return COSRET_NOT_SUPPORTED;
    return m_sensor.getSensorImage(dev, ctx, kind, out, len);
}
