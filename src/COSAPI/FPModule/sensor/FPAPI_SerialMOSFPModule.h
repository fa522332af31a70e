// Fingerprint objects of the image-only modules on a serial line: the shared
// image-only sensor side over the plain serial exchange. The image-only line
// calibrates within 5000 ms; the BIOS line calibrates on the caller's options.
#pragma once

#include "ImageOnlyFPModule.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOSFPModule : public ImageOnlyFPModule {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* transport);
};

class FPAPI_SerialBIOSFPModule : public ImageOnlyFPModule {
public:
    explicit FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* transport);
};
