// Framing parameters of the CCID keys: none. Every caller builds one on its stack and
// hands it over; the framing refuses the APDU kinds without it.
#pragma once

#include "ProtocalParam.h"

class ProtocalParam_CCIDKey : public ProtocalParam {
public:
    ProtocalParam_CCIDKey() = default;
    ~ProtocalParam_CCIDKey() override = default;
};
