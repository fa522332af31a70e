// The smart-key interface of the key on a serial line (COS type 195): the shared
// implementation over the serial exchange. The binding's link cipher is read at every
// command: the key's own device object sets none, but another object on the same
// binding may have, and then the frames go enciphered. Raw commands travel as the
// caller's bytes, unchanged on the line.
#pragma once
#include "SKFAPI_Common.h"

class BaseAPIEx_SerialFPModule;

class SKFAPI_SKFSerial : public SKFAPI_Common {
public:
    // The binding is not owned; a null one leaves an object that answers
    // BASEAPI_INVALID.
    explicit SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule* binding);
};
