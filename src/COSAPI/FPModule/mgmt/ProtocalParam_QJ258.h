// Per-command HID parameters of the lock module and its loader: the HID defaults
// ("TVDR" prefixes, 64-byte reports, report id 0xC0) without the trailing report
// the other HID devices send after each reply.
#pragma once
#include "CmdProtocal_HIDKey.h"

class ProtocalParam_QJ258 : public ProtocalParam_HIDKey {
public:
    ProtocalParam_QJ258() { m_trailingReport = 0; }
};
