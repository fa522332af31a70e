// The smart-key interface of the USB key behind a UART bridge (COS type 193): the
// same APDUs, carried by the vendor-USB framing in its bridge form (the builder puts
// the binding in cascade mode).
#pragma once
#include "SKFAPI_Common.h"

class BaseAPIEx_WBFKey;

class SKFAPI_SKFUartUKey : public SKFAPI_Common {
public:
    // The binding is not owned; a null one leaves an object that answers
    // BASEAPI_INVALID.
    explicit SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey* binding);
};
