// The HID framing record of the SKF keys: the HID key record with report id 0xD0.
// Every HID SKF key command builds one on its stack and drops it after the exchange.
#pragma once

#include "CmdProtocal_HIDKey.h"

class ProtocalParam_HIDSKFKey : public ProtocalParam_HIDKey {
public:
    ProtocalParam_HIDSKFKey() { m_reportId = 0xD0; }
    ~ProtocalParam_HIDSKFKey() override = default;
};
