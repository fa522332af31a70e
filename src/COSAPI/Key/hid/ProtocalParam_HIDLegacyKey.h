// The report framing of the legacy HID key: one-byte prefixes (F1 on the host's
// reports, F2 on the key's), no report id, 255-byte reports, one trailing report
// read after each reply, and no time-out of its own per report.
//
//   request:  F1 len-hi len-lo data[251]     then  F1 seq data[253] ...
//   reply:    F2 len-hi len-lo data[252]     then  F2 seq data[253] ...   then one report dropped
#pragma once

#include "CmdProtocal_HIDKey.h"

class ProtocalParam_HIDLegacyKey : public ProtocalParam_HIDKey {
public:
    ProtocalParam_HIDLegacyKey() {
        delete[] m_outPrefix;
        delete[] m_inPrefix;
        m_outPrefix = new uint8_t[1]{0xF1};
        m_outPrefixLen = 1;
        m_inPrefix = new uint8_t[1]{0xF2};
        m_inPrefixLen = 1;
        m_reportIdFlag = 0;
        m_reportId = 0;
        m_reportIdPos = 0;
        m_reportSize = 255;
        m_reportTimeout = 0;
        m_trailingReport = 1;
    }
    ~ProtocalParam_HIDLegacyKey() override = default;
};
