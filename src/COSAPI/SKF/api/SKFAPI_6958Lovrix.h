// The smart-key interface of the 6958 key (COS type 188): the shared implementation
// over the 6958 exchange. Each command gets a fresh command id from the library's
// counter; the chunks of readFile and writeFile share their operation's id. A command
// whose APDU does not fit one 8192-byte frame (8180 bytes) is refused by the binding
// with BUFFER_TOO_SMALL before anything is sent.
#pragma once
#include "SKFAPI_Common.h"

class BaseAPIEx_6958Lovrix;

class SKFAPI_6958Lovrix : public SKFAPI_Common {
public:
    // The binding is not owned; a null one leaves an object that answers
    // BASEAPI_INVALID.
    explicit SKFAPI_6958Lovrix(BaseAPIEx_6958Lovrix* binding);
};
