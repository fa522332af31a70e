/*
 * Passes uart as true, so commands are composed as CmdSet_UartUKeyEx sets.
 */
#include "SKFAPI_SKFUartUKey.h"

#include "BaseAPIEx_WBFKey.h"

SKFAPI_SKFUartUKey::SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey* binding)
    : SKFAPI_Common(binding, binding ? SKFExchange_ForWBFKey(binding, true) : nullptr) {}
