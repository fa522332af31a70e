// Per-command report parameters of the HID e-wallet, built on the caller's stack.
#pragma once
#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_HIDEWallet : public ProtocalParam {
public:
    ProtocalParam_HIDEWallet();
    ~ProtocalParam_HIDEWallet() override;
    ProtocalParam_HIDEWallet(const ProtocalParam_HIDEWallet&) = delete;
    ProtocalParam_HIDEWallet& operator=(const ProtocalParam_HIDEWallet&) = delete;

    uint8_t* m_outPrefix;        // "TVDR", owned
    uint64_t m_outPrefixLen;     // 4
    uint8_t* m_inPrefix;         // "TVDR", owned
    uint64_t m_inPrefixLen;      // 4
    uint64_t m_channelPos;       // 4: the channel byte of an input report
    uint64_t m_timeout;          // 0 ms (0: the binding's bound for the request's kind)
    uint64_t m_reportSize;       // 64
    uint8_t m_trailingReport;    // 1: one more report is read and dropped after each reply
};
