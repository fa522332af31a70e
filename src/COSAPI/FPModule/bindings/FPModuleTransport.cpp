#include "FPModuleTransport.h"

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

namespace {

// Bounds per module command, in ms. A working module answers a plain command within
// milliseconds, an on-chip SM2 operation within a second, a flash erase within a few.
constexpr uint64_t kBoundCommandMs = 3000;     // parameters, lists, enroll and verify starts, abort, polls
constexpr uint64_t kBoundCryptoMs = 5000;      // on-chip SM2: channel key, signature
constexpr uint64_t kBoundFlashMs = 10000;      // erasing records or the whole store
constexpr uint64_t kBoundCalibrateMs = 10000;  // sensor calibration
constexpr uint64_t kBoundImageMs = 60000;      // image reads, the largest answers
constexpr uint64_t kBoundOtherMs = 10000;      // APDUs and raw frames (loaders programming flash)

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

}  // namespace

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
    const auto* given = static_cast<const _cosDeviceContext*>(ctx);
    if (given && given->timeoutGiven)
        return ctx;
    BaseAPIEx::init_cosctx(given, storage);
    storage->timeoutGiven = 1;
    storage->timeoutMs = FPModule_ExchangeBoundMs(request);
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
