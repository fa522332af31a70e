/*
 * Each constructor only picks a calibration time-out and hands the serial binding to
 * ImageOnlyFPModule, which does the rest.
 */
#include "FPAPI_SerialMOSFPModule.h"

FPAPI_SerialMOSFPModule::FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* transport)
    : ImageOnlyFPModule(transport, MOHSENSOR_CALIBRATE_TIMEOUT_MS) {}

FPAPI_SerialBIOSFPModule::FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* transport)
    : ImageOnlyFPModule(transport, CALIBRATE_ON_CALLERS_OPTIONS) {}
