// The smart-key interface of the vendor-class USB keys (COS types 169 and 196): the
// shared implementation over the plain vendor-USB exchange.
#pragma once
#include "SKFAPI_Common.h"

class BaseAPIEx_WBFKey;

class SKFAPI_SKFUKey : public SKFAPI_Common {
public:
    // The binding is not owned; a null one leaves an object that answers
    // BASEAPI_INVALID.
    explicit SKFAPI_SKFUKey(BaseAPIEx_WBFKey* binding);
};
