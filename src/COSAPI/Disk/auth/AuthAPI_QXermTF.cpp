/*
 * Turns each PIN service of the card into a single QXerm_Command exchange. A service first passes
 * ready(), then checks its arguments, and only then sends, so a refused call never reaches the
 * card. Services that set, verify or clear go through pinCommand and have only a result code; the
 * two queries go through oneByte, which also demands a one-byte reply. The object borrows its
 * binding and owns its parser; between calls it keeps no PIN.
 */
#include "AuthAPI_QXermTF.h"

#include <new>
#include <vector>

#include "CommSecret.h"
#include "QXermCommand.h"

namespace {

// The limit also keeps the uint8_t casts of PIN lengths below lossless.
constexpr uint64_t kPinMax = 32;
constexpr uint8_t kInsVerify = 0x20;  // also the retry-count query, without data
constexpr uint8_t kInsSetPin = 0x8A;  // P1 0: first PIN, P1 1: change
constexpr uint8_t kInsInitState = 0x8C;
constexpr uint8_t kInsClear = 0x8E;
constexpr uint8_t kPinTag = 0x0A;

bool pinOk(const uint8_t* pin, uint64_t len) { return pin != nullptr && len >= 1 && len <= kPinMax; }

// The command data, which holds PINs: wiped whatever way the call leaves.
struct Wiped {
    commutil::SecretBytes bytes;
};

}  // namespace

AuthAPI_QXermTF::AuthAPI_QXermTF(BaseAPIEx_QXerm* base)
    : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

// m_base is not deleted here: it belongs to the caller and must outlive this object.
AuthAPI_QXermTF::~AuthAPI_QXermTF() {
    delete m_parser;
}

// The parser is allocated with nothrow, so a failed allocation shows up here as a null pointer and
// not as an exception from the constructor.
COSRet AuthAPI_QXermTF::ready() const {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

COSRet AuthAPI_QXermTF::pinCommand(void* dev, void* ctx, uint8_t ins, uint8_t p1, const uint8_t* payload,
                                   uint64_t len) {
    // The null last argument means no reply data is collected; the return code is the whole
    // answer.
    return QXerm_Command(m_base, dev, ctx, ins, p1, 0x00, payload, len, nullptr);
}

COSRet AuthAPI_QXermTF::oneByte(void* dev, void* ctx, uint8_t ins, uint8_t* value) {
    std::vector<uint8_t> data;
    COSRet rc = QXerm_Command(m_base, dev, ctx, ins, 0x00, 0x00, nullptr, 0, &data);
    if (rc != COSRET_OK) return rc;
    // Checked before *value is written, so an empty or longer reply leaves the caller's variable
    // as it was.
    if (data.size() != 1) return COSRET_IN_DATA_INVALID;
    *value = data[0];
    return COSRET_OK;
}

COSRet AuthAPI_QXermTF::initPIN(void* dev, void* ctx, uint8_t, const uint8_t* pin, uint64_t len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (!pinOk(pin, len)) return COSRET_RECVPARSER_INVALID;
    Wiped body;
    // Reserving the full size first keeps the appends from reallocating while the PIN is being
    // copied. A 6-byte PIN gives 0A 06 and the six bytes, 8 in all.
    body.bytes.reserve(2 + len);
    body.bytes.push_back(kPinTag);
    body.bytes.push_back(static_cast<uint8_t>(len));
    body.bytes.insert(body.bytes.end(), pin, pin + len);
    return pinCommand(dev, ctx, kInsSetPin, 0x00, body.bytes.data(), body.bytes.size());
}

COSRet AuthAPI_QXermTF::verifyPIN(void* dev, void* ctx, uint8_t, const uint8_t* pin, uint64_t len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    // The lower bound matters here: kInsVerify without data is the retry-count query, so an empty
    // PIN would ask for the counter and verify nothing.
    if (!pinOk(pin, len)) return COSRET_RECVPARSER_INVALID;
    return pinCommand(dev, ctx, kInsVerify, 0x00, pin, len);
}

COSRet AuthAPI_QXermTF::changePIN(void* dev, void* ctx, uint8_t, const uint8_t* oldPin, uint64_t oldLen,
                                  const uint8_t* newPin, uint64_t newLen) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (!pinOk(oldPin, oldLen) || !pinOk(newPin, newLen)) return COSRET_RECVPARSER_INVALID;
    Wiped body;
    // Layout: old length, old PIN, tag 0A, new length, new PIN. Only the new PIN carries the tag.
    // An old PIN of 6 bytes and a new one of 8 make 3 + 6 + 8 = 17 bytes.
    body.bytes.reserve(3 + oldLen + newLen);
    body.bytes.push_back(static_cast<uint8_t>(oldLen));
    body.bytes.insert(body.bytes.end(), oldPin, oldPin + oldLen);
    body.bytes.push_back(kPinTag);
    body.bytes.push_back(static_cast<uint8_t>(newLen));
    body.bytes.insert(body.bytes.end(), newPin, newPin + newLen);
    return pinCommand(dev, ctx, kInsSetPin, 0x01, body.bytes.data(), body.bytes.size());
}

COSRet AuthAPI_QXermTF::getRetryCount(void* dev, void* ctx, uint8_t, uint64_t* count) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    uint8_t value = 0;
    // Read into a local byte because the caller's counter is 64 bits wide; it is assigned only on
    // success.
    rc = oneByte(dev, ctx, kInsVerify, &value);
    if (rc == COSRET_OK) *count = value;
    return rc;
}

COSRet AuthAPI_QXermTF::getPINInitState(void* dev, void* ctx, uint8_t, uint8_t* state) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (state == nullptr) return COSRET_ARGUMENTBAD;
    return oneByte(dev, ctx, kInsInitState, state);
}

COSRet AuthAPI_QXermTF::clearPINState(void* dev, void* ctx, uint8_t) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    return pinCommand(dev, ctx, kInsClear, 0x00, nullptr, 0);
}
