/*
 * Creates the 6958 exchange only when there is a binding to hand it.
 */
#include "SKFAPI_6958Lovrix.h"

#include "BaseAPIEx_6958Lovrix.h"

SKFAPI_6958Lovrix::SKFAPI_6958Lovrix(BaseAPIEx_6958Lovrix* binding)
    : SKFAPI_Common(binding, binding ? SKFExchange_For6958(binding) : nullptr) {}
