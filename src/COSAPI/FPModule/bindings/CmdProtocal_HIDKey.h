// The framing of the HID binding: it builds and checks logical frames only; the
// binding cuts them into reports and joins reports back (HIDReport.h) with the
// fields of ProtocalParam_HIDKey. Module commands travel as the module frame, APDU
// and reader commands as their plain bytes.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "HIDReport.h"
#include "ProtocalParam.h"

class ProtocalParam_HIDKey : public ProtocalParam {
public:
    ProtocalParam_HIDKey();
    ~ProtocalParam_HIDKey() override;
    ProtocalParam_HIDKey(const ProtocalParam_HIDKey&) = delete;
    ProtocalParam_HIDKey& operator=(const ProtocalParam_HIDKey&) = delete;

    // The report layout these fields describe.
    HIDReportLayout layout() const;

    uint8_t* m_outPrefix;        // "TVDR", owned
    uint64_t m_outPrefixLen;     // 4
    uint8_t* m_inPrefix;         // "TVDR", owned
    uint64_t m_inPrefixLen;      // 4
    uint64_t m_reportIdPos;      // 4: where an input report carries its id
    uint8_t m_reportIdFlag;      // 1: the first report of a frame carries the id
    uint8_t m_reportId;          // 0xC0
    uint64_t m_reportTimeout;    // 0 ms: the time-out of every report, whatever the caller's options say
                                 // (0: the binding's bound for the request's kind)
    uint64_t m_reportSize;       // 64
    uint8_t m_trailingReport;    // 1: one more report is read and dropped after each reply
};

class CmdProtocal_HIDKey : public CmdProtocal {
public:
    CmdProtocal_HIDKey() = default;
    ~CmdProtocal_HIDKey() override;

    // Kinds, in order: "CMDSET_UKEY", "CMDSET_UKEYEX", "CMDSET_UKEYEX_LITTLEENDIAN",
    // "CMDSET_SMODULE", "CMDSET_READER", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN".
    // Only module commands are enciphered; the record is not read.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // The logical reply frame as the binding reassembled it.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

    COSRet wrapCmd_UKey(const CmdSet_APDU* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet_SModule* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_Reader(const CmdSet_Reader* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_SModuleBin(const CmdSet_SModuleBin* cmd, uint8_t* out, uint64_t* outLen);

    COSRet unwrapCmd_UKey(const uint8_t* in, uint64_t inLen, CmdSet_APDU* reply);
    COSRet unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet_SModule* reply);
    COSRet unwrapCmd_Reader(const uint8_t* in, uint64_t inLen, CmdSet_Reader* reply);
    COSRet unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply);
};
