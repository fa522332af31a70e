/*
 * Gives the shared implementation a vendor-USB exchange with the bridge form off.
 */
#include "SKFAPI_SKFUKey.h"

#include "BaseAPIEx_WBFKey.h"

SKFAPI_SKFUKey::SKFAPI_SKFUKey(BaseAPIEx_WBFKey* binding)
    : SKFAPI_Common(binding, binding ? SKFExchange_ForWBFKey(binding, false) : nullptr) {}
