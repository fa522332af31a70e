/*
 * Pairs the caller's binding with an exchange built over it and hands both to the shared base; a
 * null binding gets a null exchange.
 */
#include "SKFAPI_SKFKey.h"

#include "BaseAPIEx_HIDKey.h"

SKFAPI_SKFKey::SKFAPI_SKFKey(BaseAPIEx_HIDKey* binding)
    : SKFAPI_Common(binding, binding ? SKFExchange_ForHIDKey(binding, false) : nullptr) {}
