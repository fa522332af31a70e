/*
 * Reads device facts from HID keys and turns them into fields of the caller's record. The base
 * class does the checks that hold for every key and then calls the subclass's readItems, which,
 * where the key has to be asked, sends the requests through m_link and checks the length of each
 * answer before it copies. The framing and the item mask given to the base constructor set the
 * classes apart. Nothing read is cached, so each call asks the key again.
 */
#include "DevAPI_HIDKeys.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "CommString.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsSerial = 0x30;
constexpr uint8_t kInsWriteSerial = 0x38;
constexpr uint8_t kInsModuleSerial = 0x39;
constexpr uint8_t kInsDevWord = 0x3A;
// The module key's version: the same APDU as its fingerprint object's image enrollment.
constexpr uint8_t kVersionCla = 0xFE;
constexpr uint8_t kInsVersion = 0x77;

constexpr uint64_t kSerialLe = 25;
// The serial number is bytes 9..16 of the key's answer.
constexpr uint64_t kSerialAt = 9;
// Offset 9 plus these 8 make 17, the shortest answer the serial readers of the plain and legacy
// keys accept.
constexpr uint64_t kSerialLen = 8;
constexpr uint64_t kModuleSerialMax = 32;
constexpr uint64_t kVersionMax = 127;

constexpr uint32_t kItemSerial = COSAPI_DEVINFO_SERIALNUMBER;  // 0x8
constexpr uint32_t kItemDevWord = COSAPI_DEVINFO_DEVWORD;      // 0x10
constexpr uint32_t kItemVersion = 0x8000;

}  // namespace

// ---- common ----

DevAPI_HIDKeyBase::DevAPI_HIDKeyBase(BaseAPIEx_HIDKey* binding, HIDKeyLink::Framing framing, uint32_t supported)
    : m_link(binding, framing), m_parser(new (std::nothrow) RecvParser_SKF()), m_supported(supported) {}

DevAPI_HIDKeyBase::~DevAPI_HIDKeyBase() {
    delete m_parser;
}

// Gives the mask set at construction. getDeviceInfo asks for it through this virtual call, so a
// subclass that overrides it changes both answers.
COSRet DevAPI_HIDKeyBase::getSupportedDevInfo(uint32_t* mask) {
    if (!mask)
        return COSRET_ARGUMENTBAD;
    *mask = m_supported;
    return COSRET_OK;
}

COSRet DevAPI_HIDKeyBase::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (!m_link.binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    if (!info)
        return COSRET_ARGUMENTBAD;
    uint32_t supported = 0;
    COSRet rc = getSupportedDevInfo(&supported);
    if (rc != COSRET_OK)
        return rc;
    // One unsupported bit refuses the whole request: mask 0x18 on a key that offers 0x8 leaves
    // 0x10, so the serial is not read either.
    if (mask & ~supported)
        return COSRET_NOT_SUPPORTED;
    // An empty request succeeds with the record untouched, which lets readItems count on at least
    // one item.
    if (mask == 0)
        return COSRET_OK;
    return readItems(dev, ctx, mask, info);
}

COSRet DevAPI_HIDKeyBase::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (!m_link.binding())
        return COSRET_BASEAPI_INVALID;
    return m_link.binding()->initCommunicateMutex(devPath, pathLen);
}

// ---- the HID keys (COS 7, 40, 41) ----

DevAPI_HIDKey::DevAPI_HIDKey(BaseAPIEx_HIDKey* binding)
    : DevAPI_HIDKeyBase(binding, HIDKeyLink::Framing::Plain, kItemSerial) {}

// The mask is ignored because the serial is the one item that can get past getDeviceInfo.
COSRet DevAPI_HIDKey::readItems(void* dev, void* ctx, uint32_t, _COSAPI_DevInfo* info) {
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsSerial, 0x00, 0x00, kSerialLe), &reply);
    if (rc != COSRET_OK)
        return rc;
    if (reply->getInDataLen() < kSerialAt + kSerialLen)
        return COSRET_RECEIVE_DATA_INVALID;
    // Cleared first so that the field holds the eight raw bytes followed by zeros and nothing of
    // an earlier key.
    std::memset(info->pbSerialNumber, 0, sizeof info->pbSerialNumber);
    std::memcpy(info->pbSerialNumber, reply->getInData() + kSerialAt, kSerialLen);
    return COSRET_OK;
}

COSRet DevAPI_HIDKey::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                  uint64_t* outLen) {
    return m_link.raw(dev, ctx, cmd, len, out, outLen);
}

COSRet DevAPI_HIDKey::writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    if (!m_link.binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    if (!sn)
        return COSRET_ARGUMENTBAD;
    // Lc is one byte: a longer serial is refused by the short form, unsent.
    return m_link.apdu(dev, ctx, HIDKeyApdu::withData(kCla, kInsWriteSerial, 0x00, 0x00, sn, len).shortLengths(),
                       nullptr);
}

// ---- the module key (COS 16) ----

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_HIDKey* binding)
    : DevAPI_HIDKeyBase(binding, HIDKeyLink::Framing::Plain, kItemDevWord | kItemSerial | kItemVersion) {}

// Up to three exchanges in the fixed order word, serial, version. Each one replaces reply, so an
// item must be copied out before the next request.
COSRet DevAPI_ModuleKey::readItems(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = COSRET_OK;
    if (mask & kItemDevWord) {
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsDevWord, 0x00, 0x00, 0), &reply);
        if (rc != COSRET_OK)
            return rc;
        if (reply->getInDataLen() < 4)
            return COSRET_RECEIVE_DATA_INVALID;
        const uint8_t* d = reply->getInData();
        // Lowest byte first: the answer 78 56 34 12 gives 0x12345678. The casts come before the
        // shifts so that a top byte of 0x80 or more does not shift into the sign bit of an int.
        info->ulDevWord = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                          static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
    }
    if (mask & kItemSerial) {
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsModuleSerial, 0x00, 0x00, 0), &reply);
        if (rc != COSRET_OK)
            return rc;
        // Eight bytes are taken: a shorter answer does not hold a serial number.
        if (reply->getInDataLen() > kModuleSerialMax || reply->getInDataLen() < kSerialLen)
            return COSRET_RECEIVE_DATA_INVALID;
        std::memcpy(info->pbSerialNumber, reply->getInData(), kSerialLen);
    }
    if (mask & kItemVersion) {
        // The same APDU as FPAPI_ModuleKey::enrollImage; this key answers it with its
        // version text.
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kVersionCla, kInsVersion, 0x00, 0x00, 0), &reply);
        if (rc != COSRET_OK)
            return rc;
        // A key always has a version: an answer with none is another command's.
        const uint64_t got = reply->getInDataLen();
        if (got == 0 || got > kVersionMax)
            return COSRET_RECEIVE_DATA_INVALID;
        // The zero is added here because the copy takes just the bytes received: a version of 5
        // bytes gets its end at index 5.
        std::memcpy(info->szVersion, reply->getInData(), got);
        info->szVersion[got] = '\0';
    }
    return COSRET_OK;
}

// ---- the legacy key (COS 70) ----

DevAPI_HIDLegacyKey::DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* binding)
    : DevAPI_HIDKeyBase(binding, HIDKeyLink::Framing::Legacy, kItemSerial) {}

COSRet DevAPI_HIDLegacyKey::readItems(void* dev, void* ctx, uint32_t, _COSAPI_DevInfo* info) {
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsSerial, 0x00, 0x00, kSerialLe).shortLengths(), &reply);
    if (rc != COSRET_OK)
        return rc;
    if (reply->getInDataLen() < kSerialAt + kSerialLen)
        return COSRET_UNKOWN;
    // The field is filled as text here, unlike in DevAPI_HIDKey: eight bytes become sixteen hex
    // digits, and room tells the converter how much the field holds.
    uint64_t room = sizeof info->pbSerialNumber;
    const CommUtilRet cr = CommUtil_Hex2String(reply->getInData() + kSerialAt, kSerialLen,
                                               reinterpret_cast<char*>(info->pbSerialNumber), &room, 1);
    return cr == COMMUTIL_OK ? COSRET_OK : COSCommon_CommUtilRetConvert(cr);
}

COSRet DevAPI_HIDLegacyKey::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                        uint64_t* outLen) {
    return m_link.raw(dev, ctx, cmd, len, out, outLen);
}

// ---- the multi-card reader (COS 21) ----

DevAPI_HIDMultiCard::DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* binding)
    : DevAPI_HIDKeyBase(binding, HIDKeyLink::Framing::Plain, kItemDevWord),
      m_feature(new (std::nothrow) COSFeature_USBMultiCard()) {}

DevAPI_HIDMultiCard::~DevAPI_HIDMultiCard() {
    delete m_feature;
}

// The mask can only hold the word item here, so the answer needs no look at it.
COSRet DevAPI_HIDMultiCard::readItems(void*, void*, uint32_t, _COSAPI_DevInfo* info) {
    info->ulDevWord = 0;
    return COSRET_OK;
}
