// The script loader of the HID lock module: the e-wallet script loader's twin with
// the lock module's HID parameters (no trailing report after a reply).
#pragma once
#include "DevAPI_EWalletLoader.h"

class DevAPI_HIDLockFPLoader : public DevAPI_EWalletLoader {
public:
    explicit DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* binding);
};
