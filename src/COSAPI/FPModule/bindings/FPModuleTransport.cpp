#include "FPModuleTransport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CmdSet_Kinds.h"
#include "CommTime.h"

COSRet FPModule_DeviceContext(void* ctx, int64_t mode, _deviceContext* devctx) {
    COSRet rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(ctx), devctx);
    if (rc != COSRET_OK)
        return rc;
    if (mode >= 0)
        devctx->mode = static_cast<uint32_t>(mode);
    return COSRET_OK;
}

void FPModule_SetTimeout(_deviceContext* devctx, uint64_t ms) {
    devctx->timeoutGiven = 1;
    devctx->timeoutMs = ms;
}

COSRet FPModule_Transfer(void* dev, _deviceContext* devctx, const uint8_t* data, uint64_t len, uint8_t* reply,
                         uint64_t* replyLen) {
    return BaseAPIEx::transfer(dev, devctx, data, len, reply, replyLen);
}

void FPModule_SetAnswerStart(_deviceContext* devctx, const uint8_t* start, uint64_t len) {
    const uint64_t kept = std::min<uint64_t>(len, sizeof devctx->answerStart);
    if (kept && start)
        std::memcpy(devctx->answerStart, start, kept);
    devctx->answerStartLen = start ? static_cast<uint8_t>(kept) : 0;
}

void FPModule_SetAnswerMark(_deviceContext* devctx, uint64_t offset, uint8_t mark) {
    const bool reached = offset < UINT8_MAX;
    devctx->answerMarkAt = reached ? static_cast<uint8_t>(offset + 1) : 0;
    devctx->answerMark = reached ? mark : 0;
}

void FPModule_SetAnswerLeast(_deviceContext* devctx, uint64_t least) {
    devctx->answerLeast = static_cast<uint8_t>(std::min<uint64_t>(least, UINT8_MAX - 1) + 1);
}

void FPModule_SetAnswerEndsWithTransfer(_deviceContext* devctx) {
    devctx->answerEnds = DEVCTX_ANSWER_ENDS_TRANSFER;
    devctx->answerEndAt = 0;
    devctx->answerEndMark = 0;
}

void FPModule_SetAnswerEndsWithMark(_deviceContext* devctx, uint64_t offset, uint8_t mark) {
    const bool reached = offset < UINT8_MAX;
    devctx->answerEnds = reached ? DEVCTX_ANSWER_ENDS_MARK : DEVCTX_ANSWER_ENDS_QUIET;
    devctx->answerEndAt = reached ? static_cast<uint8_t>(offset + 1) : 0;
    devctx->answerEndMark = reached ? mark : 0;
}

void FPModule_SetAnswerEndsAfterReports(_deviceContext* devctx, uint64_t head, uint64_t trailing,
                                        uint64_t reportSize) {
    const bool reached = head <= UINT8_MAX && trailing <= UINT8_MAX && reportSize <= UINT16_MAX;
    devctx->answerEnds = reached ? DEVCTX_ANSWER_ENDS_REPORTS : DEVCTX_ANSWER_ENDS_QUIET;
    devctx->answerEndAt = reached ? static_cast<uint8_t>(head) : 0;
    devctx->answerEndMark = reached ? static_cast<uint8_t>(trailing) : 0;
    devctx->answerReportSize = reached ? static_cast<uint16_t>(reportSize) : 0;
}

void FPModule_GiveUpAnswer(void* dev, const _deviceContext* devctx) {
    _deviceContext giveUp = *devctx;
    giveUp.mode = DEVCTX_MODE_READ_ONLY;
    giveUp.giveUpAnswer = 1;
    FPModule_SetTimeout(&giveUp, 1);
    uint8_t ignored[64];
    uint64_t len = sizeof ignored;
    (void)BaseAPIEx::transfer(dev, &giveUp, nullptr, 0, ignored, &len);
}

namespace {

// Bounds per module command, in ms. A working module answers a plain command within
// milliseconds, an on-chip SM2 operation within a second, a flash erase within a few.
constexpr uint64_t kBoundCommandMs = 3000;     // parameters, lists, enroll and verify starts, abort, polls
constexpr uint64_t kBoundCryptoMs = 5000;      // on-chip SM2: channel key, signature
constexpr uint64_t kBoundFlashMs = 10000;      // erasing records or the whole store
constexpr uint64_t kBoundCalibrateMs = 10000;  // sensor calibration
constexpr uint64_t kBoundImageMs = 60000;      // image reads, the largest answers
constexpr uint64_t kBoundOtherMs = FPMODULE_BOUND_APDU_MS;  // APDUs and raw frames (loaders programming flash)

struct CommandBound {
    uint8_t code;
    uint64_t ms;
};
constexpr CommandBound kCommandBounds[] = {
    {0xB0, kBoundCryptoMs}, {0xB4, kBoundCryptoMs}, {0xB5, kBoundCryptoMs},
    {0x0C, kBoundFlashMs},  {0x0D, kBoundFlashMs},  {0xB2, kBoundFlashMs},  {0xFE, kBoundFlashMs},
    {0x40, kBoundCalibrateMs},
    {0x43, kBoundImageMs},  {0x44, kBoundImageMs},  {0x45, kBoundImageMs},  {0x46, kBoundImageMs},
    {0x47, kBoundImageMs},
};

// The long commands of each command set, in ms, by CLA and INS (CLA 0x84: the same
// command under secure messaging). Every other command of a set keeps kBoundOtherMs.
struct KeyCommandBound {
    uint8_t cla;
    uint8_t ins;
    uint64_t ms;
};

// GM/T 0016 smart keys. An RSA-2048 key pair takes a smart-key chip half a minute and,
// with bad luck in its prime search, several times that; a private-key operation of
// that size seconds; ECC key pairs and operations, RSA public operations and writes to
// the key's flash (applications, files, containers, certificates) well under a second
// to a few seconds.
constexpr uint64_t kBoundRsaKeyPairMs = FPMODULE_BOUND_RSA_KEY_PAIR_MS;
constexpr uint64_t kBoundRsaPrivateMs = FPMODULE_BOUND_RSA_PRIVATE_MS;
constexpr uint64_t kBoundKeyWorkMs = FPMODULE_BOUND_KEY_WORK_MS;

constexpr KeyCommandBound kSmartKeyBounds[] = {
    {0x80, 0x52, kBoundRsaKeyPairMs},  // genExtRSAKey
    {0x80, 0x54, kBoundRsaKeyPairMs},  // genRSAKeyPair
    {0x80, 0x56, kBoundRsaPrivateMs},  // importRSAKeyPair: unwrapped under the container's private key
    {0x80, 0x58, kBoundRsaPrivateMs},  // RSASignData
    {0x80, 0x62, kBoundRsaPrivateMs},  // extRSAPriKeyOperation
    {0x80, 0xA0, kBoundRsaPrivateMs},  // importSessionKey: unwrapped under the container's (RSA) private key
    {0x80, 0x5A, kBoundKeyWorkMs},     // RSAExportSessionKey
    {0x80, 0x5C, kBoundKeyWorkMs},     // RSAExportSessionKeyEx
    {0x80, 0x5E, kBoundKeyWorkMs},     // RSAVerify
    {0x80, 0x60, kBoundKeyWorkMs},     // extRSAPubKeyOperation
    {0x80, 0x70, kBoundKeyWorkMs},     // genECCKeyPair
    {0x80, 0x72, kBoundKeyWorkMs},     // importECCKeyPair
    {0x80, 0x74, kBoundKeyWorkMs},     // eccSignData
    {0x80, 0x76, kBoundKeyWorkMs},     // eccVerify
    {0x80, 0x78, kBoundKeyWorkMs},     // eccExportSessionKey
    {0x80, 0x7A, kBoundKeyWorkMs},     // extECCEncrypt
    {0x80, 0x7C, kBoundKeyWorkMs},     // extECCDecrypt
    {0x80, 0x7E, kBoundKeyWorkMs},     // extECCSign
    {0x80, 0x80, kBoundKeyWorkMs},     // eccExportSessionKeyEx
    {0x80, 0x82, kBoundKeyWorkMs},     // generateAgreementDataWithECC
    {0x80, 0x84, kBoundKeyWorkMs},     // generateAgreementDataAndKeyWithECC
    {0x80, 0x86, kBoundKeyWorkMs},     // generateKeyWithECC
    {0x80, 0x20, kBoundKeyWorkMs},     // createApplication
    {0x80, 0x24, kBoundKeyWorkMs},     // deleteApplication
    {0x80, 0x30, kBoundKeyWorkMs},     // createFile
    {0x80, 0x32, kBoundKeyWorkMs},     // deleteFile
    {0x80, 0x3A, kBoundKeyWorkMs},     // writeFile, one piece of up to 4 KB
    {0x80, 0x40, kBoundKeyWorkMs},     // createContainer
    {0x80, 0x48, kBoundKeyWorkMs},     // deleteContainer
    {0x80, 0x4C, kBoundKeyWorkMs},     // importCertificate
};

// The e-wallet: the channel key comes enciphered under the wallet's RSA key, which
// the wallet takes off with its private key.
constexpr KeyCommandBound kEWalletBounds[] = {
    {0x80, 0x7A, kBoundRsaPrivateMs},  // the channel key
};

template <size_t N>
uint64_t lookUp(const KeyCommandBound (&table)[N], uint8_t cla, uint8_t ins) {
    for (const KeyCommandBound& b : table)
        if (b.cla == cla && b.ins == ins)
            return b.ms;
    return 0;
}

uint64_t keyBound(FPModule_KeySet set, uint8_t cla, uint8_t ins) {
    if (cla == 0x84)  // secure messaging
        cla = 0x80;
    switch (set) {
    case FPModule_KeySet::SmartKey:
        return lookUp(kSmartKeyBounds, cla, ins);
    case FPModule_KeySet::EWallet:
        return lookUp(kEWalletBounds, cla, ins);
    }
    return 0;
}

}  // namespace

uint64_t FPModule_KeyCommandBoundMs(FPModule_KeySet set, const CmdSet* request) {
    if (!request)
        return 0;
    if (const auto* apdu = dynamic_cast<const CmdSet_APDU*>(request))
        return keyBound(set, apdu->getCLA(), apdu->getINS());
    uint64_t len = 0;
    if (request->layout(nullptr, &len) != COSRET_OK || len < 4)
        return 0;
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[len]);
    if (!bytes || request->layout(bytes.get(), &len) != COSRET_OK)
        return 0;
    return FPModule_KeyApduBoundMs(set, bytes.get(), len);
}

uint64_t FPModule_KeyApduBoundMs(FPModule_KeySet set, const uint8_t* apdu, uint64_t length) {
    return apdu && length >= 4 ? keyBound(set, apdu[0], apdu[1]) : 0;
}

uint64_t FPModule_ExchangeBoundMs(const CmdSet* request) {
    const auto* command = dynamic_cast<const CmdSet_SModule*>(request);
    if (!command)
        return kBoundOtherMs;
    for (const CommandBound& b : kCommandBounds)
        if (b.code == command->getCommand())
            return b.ms;
    return kBoundCommandMs;
}

void* FPModule_BoundedOptions(void* ctx, const CmdSet* request, _cosDeviceContext* storage) {
    return FPModule_OptionsBoundedBy(ctx, FPModule_ExchangeBoundMs(request), storage);
}

void* FPModule_OptionsBoundedBy(void* ctx, uint64_t boundMs, _cosDeviceContext* storage) {
    const auto* given = static_cast<const _cosDeviceContext*>(ctx);
    if (given && given->timeoutGiven)
        return ctx;
    BaseAPIEx::init_cosctx(given, storage);
    storage->timeoutGiven = 1;
    storage->timeoutMs = boundMs;
    return storage;
}

uint64_t FPModule_RecordBoundMs(uint64_t recordMs, const CmdSet* request) {
    return recordMs ? recordMs : FPModule_ExchangeBoundMs(request);
}

FPModule_ReportWait::FPModule_ReportWait(uint64_t boundMs)
    : m_bound(boundMs ? boundMs : FPModule_ExchangeBoundMs(nullptr)), m_since(CommUtil_GetMonotonicMs()) {}

bool FPModule_ReportWait::arm(_deviceContext* devctx) const {
    const uint64_t waited = CommUtil_GetMonotonicMs() - m_since;
    if (waited >= m_bound)
        return false;
    FPModule_SetTimeout(devctx, m_bound - waited);
    return true;
}

void FPModule_ReportWait::restart() {
    m_since = CommUtil_GetMonotonicMs();
}

uint64_t FPModule_WaitOf(const void* ctx) {
    const auto* given = static_cast<const _cosDeviceContext*>(ctx);
    return given && given->timeoutGiven ? given->timeoutMs : 0;
}

FPModule_Deadline::FPModule_Deadline(uint64_t boundMs) {
    // A caller's time-out may be as large as its type allows: the end stays at the
    // clock's far end rather than wrapping to a moment already past.
    const uint64_t now = CommUtil_GetMonotonicMs();
    m_end = boundMs > UINT64_MAX - now ? UINT64_MAX : now + boundMs;
}

bool FPModule_Deadline::passed() const {
    return CommUtil_GetMonotonicMs() >= m_end;
}

uint64_t FPModule_Deadline::leftMs() const {
    const uint64_t now = CommUtil_GetMonotonicMs();
    return now >= m_end ? 0 : m_end - now;
}

bool FPModule_Deadline::arm(_deviceContext* devctx) const {
    uint64_t left = leftMs();
    if (left == 0) {
        if (m_armed)
            return false;
        left = 1;
    }
    m_armed = true;
    FPModule_SetTimeout(devctx, left);
    return true;
}

bool FPModule_AnswerUnusable(COSRet rc) {
    switch (rc) {
    case COSRET_RECEIVE_DATA_INVALID:  // malformed: no known header, lengths that do not hold
    case COSRET_BUFFER_TOO_SMALL:      // more than any answer may hold
    case COSRET_NOT_SUPPORTED:         // a report without the line's prefix
    case COSRET_ARGUMENTBAD:           // an empty piece
    case COSRET_CRYPTO_FAIL:           // does not decipher under the channel
        return true;
    default:
        return false;
    }
}
