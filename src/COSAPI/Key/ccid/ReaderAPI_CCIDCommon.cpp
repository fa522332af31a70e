/*
 * Resets the card by a transport call that carries no command bytes: the warm and cold entries
 * differ only in the number they hand to reset(), which puts it in a local options record and
 * passes that on. The power and APDU entries refuse at once, without looking at the binding.
 */
#include "ReaderAPI_CCIDCommon.h"

#include "COSCommon.h"
#include "DeviceIo.h"

namespace {
constexpr uint32_t kWarmReset = 6;
constexpr uint32_t kColdReset = 7;
}  // namespace

ReaderAPI_CCIDCommon::~ReaderAPI_CCIDCommon() = default;

COSRet ReaderAPI_CCIDCommon::powerOn(void*, void*, uint64_t, uint8_t*, uint64_t*) { return COSRET_NOT_SUPPORTED; }

COSRet ReaderAPI_CCIDCommon::powerOff(void*, void*, uint64_t) { return COSRET_NOT_SUPPORTED; }

COSRet ReaderAPI_CCIDCommon::sendAPDU(void*, void*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ReaderAPI_CCIDCommon::warmReset(void* dev, void* ctx, uint64_t, uint8_t* atr, uint64_t* len) {
    return reset(dev, ctx, kWarmReset, atr, len);
}

COSRet ReaderAPI_CCIDCommon::coldReset(void* dev, void* ctx, uint64_t, uint8_t* atr, uint64_t* len) {
    return reset(dev, ctx, kColdReset, atr, len);
}

COSRet ReaderAPI_CCIDCommon::reset(void* dev, void* ctx, uint32_t specialOp, uint8_t* atr, uint64_t* len) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    const COSRet rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    // Set after init_devctx so that nothing taken over from ctx can replace the reset number.
    devctx.specialOp = specialOp;
    return BaseAPIEx::transfer(dev, &devctx, nullptr, 0, atr, len);
}
