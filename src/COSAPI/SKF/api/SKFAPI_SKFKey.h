// The smart-key interface of the HID keys (COS types 9 and 140): the shared
// implementation over the HID exchange, report id D0, no channel cipher. Whether a
// closing report follows each reply is the binding's business (COS 9's builder makes
// a binding that reads none; 140's reads one).
#pragma once
#include "SKFAPI_Common.h"

class BaseAPIEx_HIDKey;

class SKFAPI_SKFKey : public SKFAPI_Common {
public:
    // The binding is not owned; a null one leaves an object that answers
    // BASEAPI_INVALID.
    explicit SKFAPI_SKFKey(BaseAPIEx_HIDKey* binding);
};
