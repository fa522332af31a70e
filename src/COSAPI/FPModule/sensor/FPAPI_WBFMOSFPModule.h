// Fingerprint object of the vendor-USB image-only module: the shared image-only
// sensor side over the vendor-USB binding, calibrating within 5000 ms.
#pragma once

#include "ImageOnlyFPModule.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOSFPModule : public ImageOnlyFPModule {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport);
};
