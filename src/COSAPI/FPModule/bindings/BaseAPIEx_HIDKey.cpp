#include "BaseAPIEx_HIDKey.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "COSCommon.h"
#include "CommMutexWrapper.h"
#include "FPModuleTransport.h"
#include "HIDReport.h"

namespace {

constexpr uint64_t kPathLimit = 512;

// Holds a named lock for a scope; a lock that cannot be taken does not stop the
// exchange.
class LockScope {
public:
    explicit LockScope(void* lock) : m_lock(lock) {
        if (m_lock && CommUtil_Mutex_Lock(m_lock) != 0)
            m_lock = nullptr;
    }
    ~LockScope() {
        if (m_lock)
            CommUtil_Mutex_Unlock(m_lock);
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    void* m_lock;
};

// What the assembler takes for the start of an answer, for the transport's count of the
// answers owed (it takes the same): a first report with the prefix and the report id, long
// enough to hold the length after them; and where it ends: after the reports that length
// announces (each further one carries data after the prefix and its sequence byte), and
// the trailing report where the record asks for one, read a report a transfer.
void setAnswerStart(const ProtocalParam_HIDKey& param, _deviceContext* devctx) {
    const HIDReportLayout layout = param.layout();
    uint8_t start[sizeof devctx->answerStart];
    FPModule_SetAnswerStart(devctx, start, HIDReport_AnswerStart(layout, start, sizeof start));
    FPModule_SetAnswerLeast(devctx, HIDReport_AnswerLeast(layout));
    FPModule_SetAnswerEndsAfterReports(devctx, layout.inPrefixLen + 1, param.m_trailingReport ? 1 : 0,
                                       layout.reportSize);
}

}  // namespace

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() : m_protocal(new (std::nothrow) CmdProtocal_HIDKey()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t reportByte) : BaseAPIEx_HIDKey() {
    m_hasReportByte = true;
    m_reportByte = reportByte;
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() {
    if (m_lock)
        CommUtil_Mutex_Destroy(m_lock);
    delete m_protocal;
}

COSRet BaseAPIEx_HIDKey::initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) {
    if (!devPath)
        return COSRET_ARGUMENTBAD;
    // The path as text: at most 512 bytes, up to its first NUL.
    std::string path(reinterpret_cast<const char*>(devPath), std::min(pathLen, kPathLimit));
    path = path.substr(0, path.find('\0'));
    // Paths with an interface part ("...&...&suffix") name the lock by the suffix,
    // so that every interface of one device shares it.
    std::string suffix = path;
    const size_t first = path.find('&');
    if (first != std::string::npos) {
        const size_t second = path.find('&', first + 1);
        if (second != std::string::npos)
            suffix = path.substr(second);
    }
    const std::string name = "COSAPI_Lock_" + suffix;
    void* lock = nullptr;
    CommUtilRet rc = CommUtil_Mutex_Init(name.c_str(), &lock);
    if (rc != 0)
        return COSCommon_CommUtilRetConvert(rc);
    // A second call replaces the lock instead of leaking the first one's count.
    if (m_lock)
        CommUtil_Mutex_Destroy(m_lock);
    m_lock = lock;
    m_lockName = name;
    return COSRET_OK;
}

COSRet BaseAPIEx_HIDKey::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*, ProtocalParam_HIDKey*,
                                    const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_HIDKey::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*, ProtocalParam_HIDKey*,
                                   CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_HIDKey::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                     ProtocalParam_HIDKey* param, const CmdSet* request, CmdSet* reply) {
    return exchange(dev, ctx, crypt, param, request, reply, nullptr, 0);
}

COSRet BaseAPIEx_HIDKey::exchangeUntil(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_HIDKey* param,
                                       const CmdSet* request, CmdSet* reply, const StepAnswerTest& accept,
                                       uint64_t boundMs) {
    if (!param || !reply)
        return COSRET_ARGUMENTBAD;
    return exchange(dev, ctx, crypt, param, request, reply, &accept, boundMs);
}

COSRet BaseAPIEx_HIDKey::exchange(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_HIDKey* param,
                                  const CmdSet* request, CmdSet* reply, const StepAnswerTest* accept,
                                  uint64_t boundMs) {
    if (!m_protocal)
        return COSRET_ARGUMENTBAD;
    if (param && m_hasReportByte)
        param->m_trailingReport = m_reportByte;
    LockScope hold(m_lock);
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!frame || !answer)
        return COSRET_HOST_MEMORY;
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    COSRet rc = m_protocal->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK)
        return rc;
    if (accept)
        return proveStep(dev, ctx, crypt, param, frame.get(), frameLen, answer.get(), reply, *accept, boundMs);

    const uint64_t timeoutMs = param ? FPModule_RecordBoundMs(param->m_reportTimeout, request) : 0;
    bool kept = false;
    rc = m_step.ensure(dev, ctx, timeoutMs, &kept);
    if (rc != COSRET_OK)
        return rc;
    rc = writeReports(dev, ctx, param, timeoutMs, kept, frame.get(), frameLen);
    if (rc == COSRET_OK) {
        uint64_t answerLen = FPMODULE_IO_BUFFER;
        rc = readReports(dev, ctx, param, timeoutMs, kept, answer.get(), &answerLen);
        if (rc == COSRET_OK)
            rc = m_protocal->unwrapCmd(crypt, param, answer.get(), answerLen, reply);
    }
    // A command whose answer was not taken whole (or whose reports did not all go out)
    // may still be answered: that answer would be read as the next command's. One taken
    // on a line whose step the binding keeps is the transport's news too.
    if (rc != COSRET_OK)
        m_step.lost();
    else if (kept)
        m_step.took();
    return rc;
}

COSRet BaseAPIEx_HIDKey::proveStep(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_HIDKey* param,
                                   const uint8_t* frame, uint64_t frameLen, uint8_t* answer, CmdSet* reply,
                                   const StepAnswerTest& accept, uint64_t boundMs) {
    const FPModule_Deadline deadline(boundMs);
    COSRet rc = writeReports(dev, ctx, param, boundMs, true, frame, frameLen);
    if (rc != COSRET_OK)
        return rc;
    do {
        // Looked at once even when the writes took the whole bound.
        const uint64_t left = std::max<uint64_t>(deadline.leftMs(), 1);
        uint64_t answerLen = FPMODULE_IO_BUFFER;
        rc = readReports(dev, ctx, param, left, true, answer, &answerLen);
        const StepAnswer judged = LineStep_Judge(rc, m_protocal, crypt, param, answer, answerLen, reply, accept);
        if (judged != StepAnswer::Dropped)
            return judged == StepAnswer::Taken ? COSRET_OK : rc;
    } while (!deadline.passed());
    return COSRET_DEV_TIMEOUT;
}

COSRet BaseAPIEx_HIDKey::write_report(void* dev, void* ctx, ProtocalParam_HIDKey* param, const uint8_t* data,
                                      uint64_t len) {
    const uint64_t timeoutMs = param ? FPModule_RecordBoundMs(param->m_reportTimeout, nullptr) : 0;
    return writeReports(dev, ctx, param, timeoutMs, false, data, len);
}

COSRet BaseAPIEx_HIDKey::read_report(void* dev, void* ctx, ProtocalParam_HIDKey* param, uint8_t* out,
                                     uint64_t* outLen) {
    const uint64_t timeoutMs = param ? FPModule_RecordBoundMs(param->m_reportTimeout, nullptr) : 0;
    return readReports(dev, ctx, param, timeoutMs, false, out, outLen);
}

COSRet BaseAPIEx_HIDKey::writeReports(void* dev, void* ctx, ProtocalParam_HIDKey* param, uint64_t timeoutMs,
                                      bool stepKept, const uint8_t* data, uint64_t len) {
    if (!param || !param->m_outPrefix || !data)
        return COSRET_ARGUMENTBAD;
    const HIDReportLayout layout = param->layout();
    const uint64_t count = HIDReport_Count(layout, len);
    if (count == 0 || len > HIDREPORT_MAX_FRAME)
        return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    FPModule_SetTimeout(&devctx, timeoutMs);
    devctx.stepKept = stepKept;
    setAnswerStart(*param, &devctx);
    std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[layout.reportSize]);
    if (!report)
        return COSRET_HOST_MEMORY;
    for (uint64_t i = 0; i < count; ++i) {
        rc = HIDReport_Build(layout, data, len, i, report.get());
        if (rc != COSRET_OK)
            return rc;
        devctx.continuesCommand = i > 0;
        rc = FPModule_Transfer(dev, &devctx, report.get(), layout.reportSize, nullptr, nullptr);
        if (rc != COSRET_OK)
            return rc;
    }
    return COSRET_OK;
}

COSRet BaseAPIEx_HIDKey::giveUp(void* dev, const _deviceContext& devctx) {
    // The transport counts the answer owed, also on a line that keeps its own step: a
    // command without the proof may come next on the path.
    FPModule_GiveUpAnswer(dev, &devctx);
    return COSRET_DEV_TIMEOUT;
}

COSRet BaseAPIEx_HIDKey::readReports(void* dev, void* ctx, ProtocalParam_HIDKey* param, uint64_t timeoutMs,
                                     bool stepKept, uint8_t* out, uint64_t* outLen) {
    if (!param || !param->m_outPrefix || !outLen || !out || !param->m_inPrefix || param->m_reportSize == 0)
        return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    devctx.stepKept = stepKept;
    setAnswerStart(*param, &devctx);
    std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[param->m_reportSize]);
    if (!report)
        return COSRET_HOST_MEMORY;
    HIDReportAssembler assembler(param->layout(), out, *outLen);
    FPModule_ReportWait wait(timeoutMs);
    bool done = false;
    while (!done) {
        if (!wait.arm(&devctx))
            return giveUp(dev, devctx);
        uint64_t got = param->m_reportSize;
        rc = FPModule_Transfer(dev, &devctx, nullptr, 0, report.get(), &got);
        if (rc != COSRET_OK)
            return rc;
        const uint64_t taken = assembler.taken();
        rc = assembler.feed(report.get(), got, &done);
        if (rc != COSRET_OK)
            return rc;
        if (assembler.taken() != taken)
            wait.restart();
    }
    if (param->m_trailingReport) {
        if (!wait.arm(&devctx))
            return giveUp(dev, devctx);
        uint64_t got = param->m_reportSize;
        rc = FPModule_Transfer(dev, &devctx, nullptr, 0, report.get(), &got);
        if (rc != COSRET_OK)
            return rc;
    }
    *outLen = assembler.length();
    return COSRET_OK;
}
