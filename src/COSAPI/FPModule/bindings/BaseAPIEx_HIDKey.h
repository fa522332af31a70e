// The binding of the HID transport: a logical frame goes out as fixed-size reports
// and the reply's reports are joined back into one (HIDReport.h). Every exchange is
// a whole command; all bindings on one device path share a named lock around it.
#pragma once
#include <cstdint>
#include <string>

#include "BaseAPIEx.h"
#include "COSFeature_FPModule.h"
#include "CmdControlParam.h"
#include "CmdProtocal_HIDKey.h"
#include "LineStep.h"

class BaseAPIEx_HIDKey : public BaseAPIEx {
public:
    BaseAPIEx_HIDKey();
    // reportByte overrides the trailing-report switch of every record this binding
    // is given.
    explicit BaseAPIEx_HIDKey(uint8_t reportByte);
    ~BaseAPIEx_HIDKey() override;

    // Creates the named recursive lock "COSAPI_Lock_" followed by the path from its
    // second '&' on (the whole path when it has fewer than two), at most 512 bytes
    // of the path being looked at.
    COSRet initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) override;
    const char* getLockName() const { return m_lockName.c_str(); }
    // Whether the binding was made with a report byte, and that byte.
    bool hasReportByte() const { return m_hasReportByte; }
    uint8_t reportByte() const { return m_reportByte; }

    // Holds the lock (when created) around framing, report write, report read and
    // unwrap. A missing framing gives ARGUMENTBAD; the first failure is returned. Every
    // report waits for the record's time-out, or, when the record names none (0), for
    // the bound of the request's kind (FPModule_RecordBoundMs): no report waits without
    // end, whatever the caller's options say. A line out of step is proven in step
    // before the request goes out, and an answer not taken whole leaves it out of step
    // (LineStep.h).
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_HIDKey* param, const CmdSet* request, CmdSet* reply);
    // HID exchanges are only whole commands: NOT_SUPPORTED.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_HIDKey* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_HIDKey* param, CmdSet* reply);

    // Writes a logical frame as reports (write only, the record's time-out on every
    // report; none named: the loosest bound). No record, prefix or data: ARGUMENTBAD.
    COSRet write_report(void* dev, void* ctx, ProtocalParam_HIDKey* param, const uint8_t* data, uint64_t len);
    // Reads the reports of one reply into out (room *outLen) and reports the frame
    // length; with the trailing-report switch one more report is read and dropped.
    // An input report without the prefix gives NOT_SUPPORTED. Reports dropped on the
    // way (empty ones, and before the frame those of another report id) count against
    // the wait of the report they come before: once that one is overdue (the record's
    // time-out, on the clock of the time seam), DEV_TIMEOUT.
    COSRet read_report(void* dev, void* ctx, ProtocalParam_HIDKey* param, uint8_t* out, uint64_t* outLen);

    // The proving exchange of the line (StepProof), under the lock: sends the request
    // and reads answers until `accept` takes one (0) or boundMs have passed
    // (DEV_TIMEOUT). Answers it refuses and ones that do not unwrap are dropped; a
    // transport failure ends it.
    COSRet exchangeUntil(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_HIDKey* param,
                         const CmdSet* request, CmdSet* reply, const StepAnswerTest& accept, uint64_t boundMs);
    void setStepProof(std::unique_ptr<StepProof> proof) { m_step.setProof(std::move(proof)); }
    LineStep& lineStep() { return m_step; }
    void setLinePath(const char* path) override { m_step.setPath(path); }

    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }
    COSFeature_FPModule* getFeatures() const { return m_features; }
    void setFeatures(COSFeature_FPModule* features) { m_features = features; }

private:
    // sendCommand, or with `accept` the proving exchange of exchangeUntil.
    COSRet exchange(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_HIDKey* param,
                    const CmdSet* request, CmdSet* reply, const StepAnswerTest* accept, uint64_t boundMs);
    // The report awaited is overdue by the binding's own wait: the transport is told
    // (it counts the answer owed), and DEV_TIMEOUT comes back.
    COSRet giveUp(void* dev, const _deviceContext& devctx);
    // Writes the framed proof and reads answers until one is taken (lock held).
    COSRet proveStep(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_HIDKey* param,
                     const uint8_t* frame, uint64_t frameLen, uint8_t* answer, CmdSet* reply,
                     const StepAnswerTest& accept, uint64_t boundMs);
    // write_report and read_report with the time-out of every report given and the
    // step the transport is told the binding keeps.
    COSRet writeReports(void* dev, void* ctx, ProtocalParam_HIDKey* param, uint64_t timeoutMs, bool stepKept,
                        const uint8_t* data, uint64_t len);
    COSRet readReports(void* dev, void* ctx, ProtocalParam_HIDKey* param, uint64_t timeoutMs, bool stepKept,
                       uint8_t* out, uint64_t* outLen);

    CmdProtocal_HIDKey* m_protocal;
    bool m_hasReportByte = false;
    uint8_t m_reportByte = 0;
    void* m_lock = nullptr;
    std::string m_lockName;
    const CmdCryptParam* m_activeCrypt = nullptr;
    CmdCryptParam m_cryptParam;
    COSFeature_FPModule* m_features = nullptr;
    LineStep m_step;
};
