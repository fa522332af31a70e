/*
 * Hands the binding and the 5000 ms calibration time-out to ImageOnlyFPModule.
 */
#include "FPAPI_WBFMOSFPModule.h"

FPAPI_WBFMOSFPModule::FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport)
    : ImageOnlyFPModule(transport, MOHSENSOR_CALIBRATE_TIMEOUT_MS) {}
