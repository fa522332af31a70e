/*
 * Carries a command to an HID device as fixed-size reports and puts the answer together again.
 * sendCommand has the request wrapped into a frame, writeReports cuts the frame into prefixed
 * reports, readReports collects as many bytes as the first report announces, and the protocol
 * object unwraps them. When the device refuses the channel, the plain channel is switched and the
 * same frame goes out once more. sendCommand holds the lock made by initCommunicateMutex for the
 * whole exchange and runs without one if there is none; write_report and read_report take no lock
 * themselves.
 */
#include "BaseAPIEx_HIDEWallet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "FPModuleTransport.h"

namespace {

constexpr uint64_t kPathLimit = 512;
// Larger than 65535, the most a two-byte length can announce, so an answer always fits the buffer
// sendCommand gives to readReports.
constexpr uint64_t kIoBuffer = 102400;
constexpr uint64_t kMaxFrame = 0xFFFF;  // the two-byte length of the first report

// Holds a named lock for a scope; a lock that cannot be taken does not stop the
// exchange.
class LockScope {
public:
    explicit LockScope(void* lock) : m_lock(lock) {
        // A failed lock clears m_lock, so the destructor does not release a mutex this scope never
        // took.
        if (m_lock && CommUtil_Mutex_Lock(m_lock) != 0) m_lock = nullptr;
    }
    ~LockScope() {
        if (m_lock) CommUtil_Mutex_Unlock(m_lock);
    }
    // A copy would unlock the same mutex twice.
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    void* m_lock;
};

bool hasPrefix(const uint8_t* report, uint64_t got, const uint8_t* prefix, uint64_t prefixLen) {
    // The length is tested first, so a short report is not matched against bytes an earlier one
    // left in the buffer.
    return got >= prefixLen && std::memcmp(report, prefix, prefixLen) == 0;
}

// What readReports takes for the start of an answer, for the transport's count of the
// answers owed (it takes the same): a report with the input prefix that holds the channel
// byte and the length after it, or one with the refused channel at the channel offset;
// and where it ends: after the reports that length announces (each further one carries
// data after the prefix and its sequence byte) and the trailing report where the record
// asks for one (a refusal is one report).
void takesAnswerAs(const ProtocalParam_HIDEWallet& param, _deviceContext* devctx) {
    FPModule_SetAnswerStart(devctx, param.m_inPrefix, param.m_inPrefixLen);
    // With the 4-byte prefix the channel stands at 4 and the length at 5 and 6, so a start has at
    // least 7 bytes. These offsets must stay in step with the checks in readReports.
    FPModule_SetAnswerLeast(devctx, param.m_inPrefixLen + 3);
    FPModule_SetAnswerMark(devctx, param.m_channelPos, HIDEWALLET_REFUSED_CHANNEL);
    FPModule_SetAnswerEndsAfterReports(devctx, param.m_inPrefixLen + 1, param.m_trailingReport ? 1 : 0,
                                       param.m_reportSize);
}

}  // namespace

// Each length follows its pointer: a failed allocation gives null and 0, and writeReports or
// readReports then refuses the record. This needs the pointers declared before their lengths, as
// members are initialised in declaration order. A time-out of 0 means that the record names none.
ProtocalParam_HIDEWallet::ProtocalParam_HIDEWallet()
    : m_outPrefix(new (std::nothrow) uint8_t[4]{'T', 'V', 'D', 'R'}),
      m_outPrefixLen(m_outPrefix ? 4 : 0),
      m_inPrefix(new (std::nothrow) uint8_t[4]{'T', 'V', 'D', 'R'}),
      m_inPrefixLen(m_inPrefix ? 4 : 0),
      m_channelPos(4),
      m_timeout(0),
      m_reportSize(64),
      m_trailingReport(1) {}

ProtocalParam_HIDEWallet::~ProtocalParam_HIDEWallet() {
    delete[] m_outPrefix;
    delete[] m_inPrefix;
}

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet() : m_protocal(new (std::nothrow) CmdProtocal_HIDEWallet()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_HIDEWallet::~BaseAPIEx_HIDEWallet() {
    if (m_lock) CommUtil_Mutex_Destroy(m_lock);
    delete m_protocal;
}

COSRet BaseAPIEx_HIDEWallet::initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) {
    if (!devPath) return COSRET_ARGUMENTBAD;
    // Takes at most 512 bytes; the next line then ends the path at its first zero byte, so pathLen
    // may include a terminator.
    std::string path(reinterpret_cast<const char*>(devPath), std::min(pathLen, kPathLimit));
    path = path.substr(0, path.find('\0'));
    // Every interface of one device shares the lock named by the path's suffix.
    std::string suffix = path;
    // The suffix starts at the second '&': "a&b&c&d" gives "&c&d", while "a&b" has no second one
    // and is used whole.
    const size_t first = path.find('&');
    if (first != std::string::npos) {
        const size_t second = path.find('&', first + 1);
        if (second != std::string::npos) suffix = path.substr(second);
    }
    const std::string name = "COSAPI_Lock_" + suffix;
    void* lock = nullptr;
    const CommUtilRet rc = CommUtil_Mutex_Init(name.c_str(), &lock);
    // The new lock is made before the old one is destroyed, so a failure leaves the earlier lock
    // in use. This must not run during a sendCommand on the same object, whose LockScope still
    // holds the old handle.
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    if (m_lock) CommUtil_Mutex_Destroy(m_lock);
    m_lock = lock;
    m_lockName = name;
    return COSRET_OK;
}

// The choice stays in the object, so later plain commands start on the channel last switched to.
COSRet BaseAPIEx_HIDEWallet::switchPalinChannelID() {
    m_plainChannel =
        m_plainChannel == HIDEWALLET_PLAIN_CHANNEL_D0 ? HIDEWALLET_PLAIN_CHANNEL_C0 : HIDEWALLET_PLAIN_CHANNEL_D0;
    return COSRET_OK;
}

// The separate halves are refused; a command and its answer go together through sendCommand.
COSRet BaseAPIEx_HIDEWallet::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                        ProtocalParam_HIDEWallet*, const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_HIDEWallet::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                       ProtocalParam_HIDEWallet*, CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_HIDEWallet::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam*,
                                         ProtocalParam_HIDEWallet* param, const CmdSet* request, CmdSet* reply) {
    if (!m_protocal) return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kIoBuffer]);
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kIoBuffer]);
    if (!frame || !answer) return COSRET_HOST_MEMORY;
    // Held until the function returns, so that another user of the same lock can neither put
    // reports between these nor read this answer.
    LockScope hold(m_lock);
    uint64_t frameLen = kIoBuffer;
    COSRet rc = m_protocal->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK) return rc;
    // The channel of the first report: the agreed one when the exchange uses it, else
    // the plain channel at the moment of each write.
    auto channel = [&] { return crypt != nullptr ? crypt->getChannel() : m_plainChannel; };
    // A record that names no time-out: the wallet's long commands get their bound.
    const uint64_t recordMs =
        param && param->m_timeout ? param->m_timeout : FPModule_KeyCommandBoundMs(FPModule_KeySet::EWallet, request);
    // A null param gets 0 only to reach writeReports, which refuses it.
    const uint64_t timeoutMs = param ? FPModule_RecordBoundMs(recordMs, request) : 0;
    rc = writeReports(dev, ctx, param, timeoutMs, channel(), frame.get(), frameLen);
    if (rc != COSRET_OK) return rc;
    uint64_t answerLen = kIoBuffer;
    rc = readReports(dev, ctx, param, timeoutMs, answer.get(), &answerLen);
    // readReports gives this code for a report with the refused channel. The frame can be sent
    // again unchanged, because the channel byte belongs to the report header. The switch alters
    // what channel() returns only when crypt is null. A second refusal goes back to the caller, so
    // there is one retry at most.
    if (rc == COSRET_COMMAND_INVALID) {
        switchPalinChannelID();
        rc = writeReports(dev, ctx, param, timeoutMs, channel(), frame.get(), frameLen);
        if (rc != COSRET_OK) return rc;
        answerLen = kIoBuffer;
        rc = readReports(dev, ctx, param, timeoutMs, answer.get(), &answerLen);
    }
    if (rc != COSRET_OK) return rc;
    return m_protocal->unwrapCmd(crypt, param, answer.get(), answerLen, reply);
}

COSRet BaseAPIEx_HIDEWallet::write_report(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint8_t channel,
                                          const uint8_t* data, uint64_t len) {
    // The bound comes from the record alone, as there is no request here to derive a longer one
    // from.
    const uint64_t timeoutMs = param ? FPModule_RecordBoundMs(param->m_timeout, nullptr) : 0;
    return writeReports(dev, ctx, param, timeoutMs, channel, data, len);
}

COSRet BaseAPIEx_HIDEWallet::read_report(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint8_t* out,
                                         uint64_t* outLen) {
    const uint64_t timeoutMs = param ? FPModule_RecordBoundMs(param->m_timeout, nullptr) : 0;
    return readReports(dev, ctx, param, timeoutMs, out, outLen);
}

COSRet BaseAPIEx_HIDEWallet::writeReports(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint64_t timeoutMs,
                                          uint8_t channel, const uint8_t* data, uint64_t len) {
    if (!param || !param->m_outPrefix || !data) return COSRET_ARGUMENTBAD;
    const uint64_t size = param->m_reportSize;
    const uint64_t prefix = param->m_outPrefixLen;
    // A longer frame would have its length cut to two bytes. The size test leaves room for the
    // prefix, the three header bytes and one data byte, and keeps size - at below from wrapping
    // around. With 64-byte reports and a 4-byte prefix the first report carries 57 data bytes and
    // each later one 59, so 100 bytes go out as 57 + 43.
    if (len > kMaxFrame || size < prefix + 4) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK) return rc;
    FPModule_SetTimeout(&devctx, timeoutMs);
    // The writes carry what the reader takes for the answer too: the answer of a command
    // that went out partway may still come.
    takesAnswerAs(*param, &devctx);
    std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[size]);
    if (!report) return COSRET_HOST_MEMORY;
    uint64_t sent = 0;
    uint8_t sequence = 0;
    bool first = true;
    // The flag lets an empty frame through once: it goes out as a single report that announces
    // length 0.
    while (first || sent < len) {
        // Cleared on each pass, so the unused end of the last report does not repeat bytes of the
        // one before.
        std::memset(report.get(), 0, size);
        std::memcpy(report.get(), param->m_outPrefix, prefix);
        uint64_t at = prefix;
        if (first) {
            report[at++] = channel;
            report[at++] = static_cast<uint8_t>(len >> 8);
            report[at++] = static_cast<uint8_t>(len);
        } else {
            // The second report carries 0; the single byte starts again at 0 after 255.
            report[at++] = sequence++;
        }
        const uint64_t take = std::min(len - sent, size - at);
        std::memcpy(report.get() + at, data + sent, take);
        sent += take;
        // Set before first is cleared, so only the reports after the first are marked as
        // continuing a command.
        devctx.continuesCommand = !first;
        first = false;
        rc = FPModule_Transfer(dev, &devctx, report.get(), size, nullptr, nullptr);
        if (rc != COSRET_OK) return rc;
    }
    return COSRET_OK;
}

COSRet BaseAPIEx_HIDEWallet::readReport(void* dev, _deviceContext* devctx, uint64_t timeoutMs, uint8_t* report,
                                        uint64_t size, uint64_t* got) {
    // Made once outside the loop, so repeated empty reads share one time-out; the next report gets
    // a new one. *got is both room and result, and is set again before each read because an empty
    // read leaves it 0.
    FPModule_ReportWait wait(timeoutMs);
    for (;;) {
        if (!wait.arm(devctx)) {
            // Only empty reads came: the transport is told the answer is owed.
            FPModule_GiveUpAnswer(dev, devctx);
            return COSRET_DEV_TIMEOUT;
        }
        *got = size;
        const COSRet rc = FPModule_Transfer(dev, devctx, nullptr, 0, report, got);
        if (rc != COSRET_OK) return rc;
        if (*got != 0) return COSRET_OK;
        // A short pause keeps empty reads from turning into a busy loop.
        CommUtil_Sleep(1);
    }
}

COSRet BaseAPIEx_HIDEWallet::readReports(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint64_t timeoutMs,
                                         uint8_t* out, uint64_t* outLen) {
    if (!param || !param->m_inPrefix || !out || !outLen) return COSRET_ARGUMENTBAD;
    const uint64_t size = param->m_reportSize;
    const uint64_t prefix = param->m_inPrefixLen;
    // Keeps the channel offset inside the report buffer and leaves room for at least one data byte
    // after the header.
    if (size < prefix + 4 || param->m_channelPos >= size) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK) return rc;
    takesAnswerAs(*param, &devctx);
    std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[size]);
    if (!report) return COSRET_HOST_MEMORY;
    uint64_t got = 0;
    rc = readReport(dev, &devctx, timeoutMs, report.get(), size, &got);
    if (rc != COSRET_OK) return rc;
    // Tested before the prefix, so a refusal is recognised whatever prefix it carries.
    if (got > param->m_channelPos && report[param->m_channelPos] == HIDEWALLET_REFUSED_CHANNEL)
        return COSRET_COMMAND_INVALID;
    // Also keeps got - prefix - 3 below from wrapping around.
    if (got < prefix + 3 || !hasPrefix(report.get(), got, param->m_inPrefix, prefix))
        return COSRET_RECEIVE_DATA_INVALID;
    // High byte first: 01 02 announces 258 bytes.
    const uint64_t total = static_cast<uint64_t>(report[prefix + 1]) << 8 | report[prefix + 2];
    // Nothing is copied in this case; *outLen tells the caller the room it needs.
    if (total > *outLen) {
        *outLen = total;
        return COSRET_BUFFER_TOO_SMALL;
    }
    // The smaller value drops the padding. An answer of 60 bytes in 64-byte reports gives 57 here
    // and 3 from the next report.
    uint64_t have = std::min(total, got - prefix - 3);
    std::memcpy(out, report.get() + prefix + 3, have);
    while (have < total) {
        rc = readReport(dev, &devctx, timeoutMs, report.get(), size, &got);
        if (rc != COSRET_OK) return rc;
        // At least one data byte must follow the prefix and the sequence byte, so each pass adds
        // to have and the loop ends.
        if (got < prefix + 2 || !hasPrefix(report.get(), got, param->m_inPrefix, prefix))
            return COSRET_RECEIVE_DATA_INVALID;
        const uint64_t take = std::min(total - have, got - prefix - 1);
        std::memcpy(out + have, report.get() + prefix + 1, take);
        have += take;
    }
    // Read and dropped, so that it is not taken for the start of the next answer. If this read
    // fails, out is already filled but *outLen still has the caller's value.
    if (param->m_trailingReport) {
        rc = readReport(dev, &devctx, timeoutMs, report.get(), size, &got);
        if (rc != COSRET_OK) return rc;
    }
    *outLen = total;
    return COSRET_OK;
}
