/*
 * Pairs the shared implementation with a serial exchange in raw-stream form, or with none.
 */
#include "SKFAPI_SKFSerial.h"

#include "BaseAPIEx_SerialFPModule.h"

SKFAPI_SKFSerial::SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule* binding)
    : SKFAPI_Common(binding, binding ? SKFExchange_ForSerial(binding, true) : nullptr) {}
