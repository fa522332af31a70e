/*
 * Carries card power and APDU requests for a slot to the reader, one frame per call. Each working
 * operation first runs the common check, then tests its own pointers, and leaves the sending and
 * the copying of the answer to one shared exchange. Which slots are powered is not recorded here,
 * so the order of power on, APDUs and power off is up to the caller.
 */
#include "ReaderAPI_HIDMultiCard.h"

#include <new>

#include "CommBinOp.h"
#include "DevAPI_PassThrough.h"

namespace {

constexpr uint8_t kInsPowerOn = 0x20;
constexpr uint8_t kInsApdu = 0x22;
constexpr uint8_t kInsPowerOff = 0x24;

}  // namespace

ReaderAPI_HIDMultiCard::ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* binding)
    : m_littleEndian(CommUtil_IsLittleEndian() != 0), m_link(binding), m_parser(new (std::nothrow) RecvParser_SKF()) {}

ReaderAPI_HIDMultiCard::~ReaderAPI_HIDMultiCard() {
    delete m_parser;
}

// The constructor cannot report a failed parser allocation, so it shows up here, on the first
// operation.
COSRet ReaderAPI_HIDMultiCard::check() const {
    if (!m_link.binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

COSRet ReaderAPI_HIDMultiCard::exchange(void* dev, void* ctx, uint8_t ins, uint64_t slot, const uint8_t* data,
                                        uint64_t len, uint8_t* out, uint64_t* outLen) {
    std::unique_ptr<CmdSet_Reader> reply;
    // Only the low byte selects the slot: 0x102 goes out as 02, the same as slot 2.
    COSRet rc = m_link.reader(dev, ctx, ins, static_cast<uint8_t>(slot & 0xFF), data, len, &reply);
    if (rc != COSRET_OK)
        return rc;
    // Power off passes no length pointer, so its answer is dropped.
    if (!outLen)
        return COSRET_OK;
    // The reader has already acted by now: a BUFFER_TOO_SMALL from here does not undo a power on
    // or an APDU.
    return DevAPI_CopyOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

COSRet ReaderAPI_HIDMultiCard::powerOn(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!len)
        return COSRET_ARGUMENTBAD;
    return exchange(dev, ctx, kInsPowerOn, slot, nullptr, 0, atr, len);
}

COSRet ReaderAPI_HIDMultiCard::powerOff(void* dev, void* ctx, uint64_t slot) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    return exchange(dev, ctx, kInsPowerOff, slot, nullptr, 0, nullptr, nullptr);
}

COSRet ReaderAPI_HIDMultiCard::sendAPDU(void* dev, void* ctx, uint64_t slot, const uint8_t* apdu, uint64_t len,
                                        uint8_t* out, uint64_t* outLen) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    // A null out passes: the APDU is sent and only the answer's length is reported.
    if (!apdu || !outLen)
        return COSRET_ARGUMENTBAD;
    return exchange(dev, ctx, kInsApdu, slot, apdu, len, out, outLen);
}

COSRet ReaderAPI_HIDMultiCard::warmReset(void*, void*, uint64_t, uint8_t*, uint64_t*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ReaderAPI_HIDMultiCard::coldReset(void*, void*, uint64_t, uint8_t*, uint64_t*) {
    return COSRET_NOT_SUPPORTED;
}
