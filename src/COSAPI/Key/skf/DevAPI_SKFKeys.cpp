/*
 * Answers device-information requests with one APDU and some fixed values, hands a device path to
 * the binding, and passes raw commands through. The four constructors at the end differ only in
 * the exchange they build; the rest runs in the base over m_exchange. Construction reports no
 * failure, so each operation that needs the exchange first checks that it and its binding exist.
 * In getDeviceInfo the mask is checked before sending and the reply length before the first write
 * to the caller's structure, so a failure leaves that structure as it was.
 */
#include "DevAPI_SKFKeys.h"
#include "DevAPI_PassThrough.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsDevInfo = 0x04;
// Where the items stand in the device information block.
constexpr uint64_t kSerialAt = 164;
constexpr uint64_t kSerialLen = 32;
// The word takes bytes 198 and 199, so it needs a reply of 200 bytes, while the serial number ends
// at 164 + 32 = 196.
constexpr uint64_t kDevWordAt = 198;
constexpr uint32_t kCapacity = 10;
constexpr uint32_t kStartId = 0;
constexpr uint32_t kPressCount = 10;
constexpr uint32_t kPressCount2 = 8;

}  // namespace

DevAPI_SKFKeyBase::DevAPI_SKFKeyBase(std::unique_ptr<SKFExchange> exchange)
    : m_exchange(std::move(exchange)), m_parser(new (std::nothrow) RecvParser_SKF()) {}

DevAPI_SKFKeyBase::~DevAPI_SKFKeyBase() {
    delete m_parser;
}

COSRet DevAPI_SKFKeyBase::getSupportedDevInfo(uint32_t* mask) {
    if (!mask)
        return COSRET_ARGUMENTBAD;
    *mask = kSupported;
    return COSRET_OK;
}

COSRet DevAPI_SKFKeyBase::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (!m_exchange || !m_exchange->binding())
        return COSRET_BASEAPI_INVALID;
    // The parser is allocated without throwing, so a failed allocation shows up here as null.
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    if (!info)
        return COSRET_ARGUMENTBAD;
    uint32_t supported = 0;
    COSRet rc = getSupportedDevInfo(&supported);
    if (rc != COSRET_OK)
        return rc;
    // One foreign bit refuses the whole request: mask 0x121819 leaves 0x000001 after the supported
    // bits are removed.
    if (mask & ~supported)
        return COSRET_NOT_SUPPORTED;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = m_exchange->command(dev, ctx, kCla, kInsDevInfo, 0x00, 0x00, false, nullptr, 0, &reply);
    if (rc != COSRET_OK)
        return rc;
    // A successful exchange only means that a reply came; the key's own verdict is in the status
    // word.
    rc = RecvParser_SKF::receiveData2COSRet(reply->getSW());
    if (rc != COSRET_OK)
        return rc;
    const uint8_t* block = reply->getInData();
    const uint64_t got = reply->getInDataLen();
    // Nothing is taken from bytes the key did not send.
    if ((mask & COSAPI_DEVINFO_SERIALNUMBER) && got < kSerialAt + kSerialLen)
        return COSRET_RECEIVE_DATA_INVALID;
    if ((mask & COSAPI_DEVINFO_DEVWORD) && got < kDevWordAt + 2)
        return COSRET_RECEIVE_DATA_INVALID;
    if (mask & COSAPI_DEVINFO_SERIALNUMBER)
        std::memcpy(info->pbSerialNumber, block + kSerialAt, kSerialLen);
    // Bytes 0x34, 0x12 give 0x1234.
    if (mask & COSAPI_DEVINFO_DEVWORD)
        info->ulDevWord = static_cast<uint32_t>(block[kDevWordAt]) | static_cast<uint32_t>(block[kDevWordAt + 1]) << 8;
    if (mask & COSAPI_DEVINFO_CAPACITY)
        info->ulCapacity = kCapacity;
    if (mask & COSAPI_DEVINFO_STARTID)
        info->ulStartID = kStartId;
    // Either bit fills both counts, so a caller that asked for one gets the other written too.
    if (mask & (COSAPI_DEVINFO_PRESSCOUNT | COSAPI_DEVINFO_PRESSCOUNT2)) {
        info->ulPressCount = kPressCount;
        info->ulPressCount2 = kPressCount2;
    }
    return COSRET_OK;
}

COSRet DevAPI_SKFKeyBase::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (!m_exchange || !m_exchange->binding())
        return COSRET_BASEAPI_INVALID;
    return m_exchange->binding()->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_SKFKeyBase::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                      uint64_t* outLen) {
    if (!m_exchange || !m_exchange->binding() || !cmd || !outLen)
        return COSRET_BASEAPI_INVALID;
    std::unique_ptr<CmdSet> request = m_exchange->newRaw();
    std::unique_ptr<CmdSet> reply = m_exchange->newRaw();
    if (!request || !reply)
        return COSRET_HOST_MEMORY;
    COSRet rc = m_exchange->composeRaw(request.get(), cmd, len);
    if (rc != COSRET_OK)
        return rc;
    rc = reply->resetInData();
    if (rc != COSRET_OK)
        return rc;
    rc = m_exchange->transmitRaw(dev, ctx, request.get(), reply.get());
    if (rc != COSRET_OK)
        return rc;
    // No status word is mapped here, unlike in getDeviceInfo: the caller has to look for the key's
    // verdict in the returned bytes.
    return DevAPI_CopyOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

// The flag is false here and true in DevAPI_SKFUartUKey, the one difference between the two. A
// null binding gives an empty exchange, which the base's checks turn into BASEAPI_INVALID.
DevAPI_SKFUKey::DevAPI_SKFUKey(BaseAPIEx_WBFKey* binding)
    : DevAPI_SKFKeyBase(binding ? SKFExchange_ForWBFKey(binding, false) : nullptr) {}

DevAPI_SKFUartUKey::DevAPI_SKFUartUKey(BaseAPIEx_WBFKey* binding)
    : DevAPI_SKFKeyBase(binding ? SKFExchange_ForWBFKey(binding, true) : nullptr) {}

DevAPI_SKFKey::DevAPI_SKFKey(BaseAPIEx_HIDKey* binding)
    : DevAPI_SKFKeyBase(binding ? SKFExchange_ForHIDKey(binding, false) : nullptr) {}

DevAPI_SKFSerial::DevAPI_SKFSerial(BaseAPIEx_SerialFPModule* binding)
    : DevAPI_SKFKeyBase(binding ? SKFExchange_ForSerial(binding) : nullptr) {}
