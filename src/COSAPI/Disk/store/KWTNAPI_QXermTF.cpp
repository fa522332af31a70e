/*
 * Drives a card's key and certificate store by building one command per step and passing it to
 * QXerm_Command. Public operations start with ready(), then check their arguments, send, check the
 * reply's shape where it is fixed, and hand variable results to output(). Bulk cipher and
 * certificate transfers have two phases: an opening command with P1 0 announces or fetches the
 * length, then chunk commands with the same instruction move the data. Those phases rely on the
 * card keeping state between commands, so their order matters.
 */
#include "KWTNAPI_QXermTF.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "QXermCommand.h"

namespace {

constexpr uint8_t kInsKeyId = 0x42;
constexpr uint8_t kInsKeyLoaded = 0x46;
constexpr uint8_t kInsGenKeyPair = 0x48;
constexpr uint8_t kInsExportPubKey = 0x4A;
constexpr uint8_t kInsImportMainKey = 0x4C;
constexpr uint8_t kInsImportWorkKey = 0x4E;
constexpr uint8_t kInsEncrypt = 0x50;
constexpr uint8_t kInsDecrypt = 0x52;
constexpr uint8_t kInsDestroyKey = 0x54;
constexpr uint8_t kInsWhoAmI = 0x56;
constexpr uint8_t kInsWriteCert = 0x82;
constexpr uint8_t kInsReadCert = 0x84;
constexpr uint8_t kInsDeleteCert = 0x86;
constexpr uint8_t kInsFreeSpace = 0x88;
constexpr uint8_t kInsFlashId = 0x92;

// These go into P1 of the chunk commands. The opening command of the same instruction uses P1 0,
// so the three values tell the phases apart.
constexpr uint8_t kChunkMore = 1;
constexpr uint8_t kChunkLast = 2;
constexpr uint32_t kKeySize = 16;
constexpr uint32_t kOpeningLenMax = 0xFFFF;

// Slots count from 1. destroySEKey does not use this check, since it also addresses slot 0.
bool indexOk(uint32_t index) { return index >= 1 && index <= 3; }

// Appends the high byte first, so 5000 becomes 13 88. Bits above the low 16 are dropped, so
// callers must bound the value first.
void putBE16(std::vector<uint8_t>* v, uint32_t value) {
    v->push_back(static_cast<uint8_t>(value >> 8));
    v->push_back(static_cast<uint8_t>(value));
}

void putBE32(std::vector<uint8_t>* v, uint32_t value) {
    putBE16(v, value >> 16);
    putBE16(v, value & 0xFFFF);
}

// Callers must have checked len for null. On success *len becomes the real size, so a 64-byte
// result in a 100-byte buffer sets it to 64. The copy is skipped for an empty result, whose data
// pointer may be null.
COSRet output(const std::vector<uint8_t>& result, uint8_t* out, uint32_t* len) {
    const uint32_t n = static_cast<uint32_t>(result.size());
    if (out != nullptr) {
        if (*len < n) return COSRET_BUFFER_TOO_SMALL;
        if (n) memcpy(out, result.data(), n);
    }
    *len = n;
    return COSRET_OK;
}

// Command data that holds key material, wiped on every way out.
struct Secret {
    std::vector<uint8_t> bytes;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
    // freed. This body runs before the vector member releases its buffer, so the bytes are still
    // valid here.
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// A failed parser allocation is not reported here; ready() turns the null pointer into
// RECVPARSER_INVALID on the first call. The destructor deletes the parser but not the base, which
// stays the caller's.
KWTNAPI_QXermTF::KWTNAPI_QXermTF(BaseAPIEx_QXerm* base) : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

KWTNAPI_QXermTF::~KWTNAPI_QXermTF() {
    delete m_parser;
}

COSRet KWTNAPI_QXermTF::ready() const {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

// Pass a null data pointer when the reply's contents are not wanted. m_base is not checked here,
// so ready() has to come first.
COSRet KWTNAPI_QXermTF::command(void* dev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* payload,
                                uint64_t len, std::vector<uint8_t>* data) {
    return QXerm_Command(m_base, dev, ctx, ins, p1, p2, payload, len, data);
}

COSRet KWTNAPI_QXermTF::getKeyID(void* dev, void* ctx, uint32_t index, uint8_t* out, uint32_t* len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (!indexOk(index) || len == nullptr) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> data;
    rc = command(dev, ctx, kInsKeyId, static_cast<uint8_t>(index), 0, nullptr, 0, &data);
    return rc != COSRET_OK ? rc : output(data, out, len);
}

COSRet KWTNAPI_QXermTF::keyLoaded(void* dev, void* ctx, uint32_t index, uint8_t* loaded) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (!indexOk(index) || loaded == nullptr) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> data;
    rc = command(dev, ctx, kInsKeyLoaded, static_cast<uint8_t>(index), 0, nullptr, 0, &data);
    if (rc != COSRET_OK) return rc;
    // Exactly two bytes are required before either is stored, so a malformed reply leaves the
    // caller's array as it was.
    if (data.size() != 2) return COSRET_IN_DATA_INVALID;
    loaded[0] = data[0];
    loaded[1] = data[1];
    return COSRET_OK;
}

// The key kind travels in P1, the size code in P2 and the slot as a single payload byte. For
// algorithm 0 with 2048 bits in slot 2, that is P1 1, P2 2 and payload 02. Unsupported sizes are
// refused before anything is sent.
COSRet KWTNAPI_QXermTF::genKeyPair(void* dev, void* ctx, uint32_t index, uint32_t algorithm, uint32_t bits) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (!indexOk(index) || algorithm > 1) return COSRET_ARGUMENTBAD;
    uint8_t kind = 0;
    uint8_t sizeCode = 0;
    if (algorithm == 0) {
        kind = 1;
        if (bits == 1024) sizeCode = 0;
        else if (bits == 1152) sizeCode = 1;
        else if (bits == 2048) sizeCode = 2;
        else return COSRET_ARGUMENTBAD;
    } else {
        kind = 2;
        if (bits != 256) return COSRET_ARGUMENTBAD;
    }
    const uint8_t slot = static_cast<uint8_t>(index);
    return command(dev, ctx, kInsGenKeyPair, kind, sizeCode, &slot, 1, nullptr);
}

COSRet KWTNAPI_QXermTF::exportPubKey(void* dev, void* ctx, uint32_t index, uint8_t* out, uint32_t* len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (!indexOk(index) || len == nullptr) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> data;
    rc = command(dev, ctx, kInsExportPubKey, static_cast<uint8_t>(index), 0, nullptr, 0, &data);
    if (rc != COSRET_OK) return rc;
    // A reply without even its kind byte carries no key.
    if (data.empty()) return COSRET_RECEIVE_DATA_INVALID;
    const size_t n = data.size();
    // Lengths include the leading kind byte. Kind 1 allows 1 + 128, 1 + 144 or 1 + 256 bytes,
    // matching the 1024, 1152 and 2048 bits genKeyPair accepts; kind 2 allows 1 + 64.
    if (data[0] == 1 && n != 129 && n != 145 && n != 257) return COSRET_IN_DATA_INVALID;
    if (data[0] == 2 && n != 65) return COSRET_IN_DATA_INVALID;
    // The kind byte is removed, so the caller receives the key bytes alone: 128 for a 1024-bit
    // key, not 129.
    data.erase(data.begin());
    return output(data, out, len);
}

// The payload is the 13-byte identifier, a fixed 0x10 byte and then keyData, so 32 bytes of key
// data give 46 in all. keyLen is only checked, never sent, and the selector goes into P2.
COSRet KWTNAPI_QXermTF::importMainKey(void* dev, void* ctx, const uint8_t* keyId, const uint8_t* keyData,
                                      uint32_t keyDataLen, uint32_t keyLen, uint32_t selector) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (keyId == nullptr || keyData == nullptr || keyDataLen == 0 || keyLen != kKeySize ||
        (selector != 1 && selector != 2))
        return COSRET_ARGUMENTBAD;
    Secret body;
    // Reserving the full size first keeps the vector from reallocating while it is filled. A
    // reallocation would free a buffer holding key bytes that the Secret destructor never sees.
    body.bytes.reserve(QXERM_KEY_ID_SIZE + 1 + keyDataLen);
    body.bytes.assign(keyId, keyId + QXERM_KEY_ID_SIZE);
    body.bytes.push_back(0x10);
    body.bytes.insert(body.bytes.end(), keyData, keyData + keyDataLen);
    return command(dev, ctx, kInsImportMainKey, 0, static_cast<uint8_t>(selector), body.bytes.data(),
                   body.bytes.size(), nullptr);
}

// The payload has a fixed 31 bytes: 13 of identifier, 16 of key, then a and b. The two lengths are
// checked but not sent.
COSRet KWTNAPI_QXermTF::importWorkKey(void* dev, void* ctx, const uint8_t* keyId, const uint8_t* key, uint32_t keyLen,
                                      uint32_t secondLen, uint32_t selector, uint8_t a, uint8_t b) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (keyId == nullptr || key == nullptr || keyLen != kKeySize || secondLen != kKeySize ||
        (selector != 1 && selector != 2))
        return COSRET_ARGUMENTBAD;
    Secret body;
    // Room for the whole payload is taken up front for the same reason as in importMainKey: no
    // stray copy of the key in freed memory.
    body.bytes.reserve(QXERM_KEY_ID_SIZE + kKeySize + 2);
    body.bytes.assign(keyId, keyId + QXERM_KEY_ID_SIZE);
    body.bytes.insert(body.bytes.end(), key, key + kKeySize);
    body.bytes.push_back(a);
    body.bytes.push_back(b);
    return command(dev, ctx, kInsImportWorkKey, 0, static_cast<uint8_t>(selector), body.bytes.data(),
                   body.bytes.size(), nullptr);
}

// Splits the input into commands of up to QXERM_CHUNK bytes and, when result is given, appends
// each reply to it in order. 9000 bytes go out as 4000, 4000 and 1000. The first failure ends the
// run, and result then still holds the earlier replies. A zero length sends nothing, and both
// callers refuse it beforehand.
COSRet KWTNAPI_QXermTF::sendChunks(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint32_t len,
                                   std::vector<uint8_t>* result) {
    uint32_t done = 0;
    while (done < len) {
        const uint32_t left = len - done;
        // The comparison must include equality. With 8000 bytes the second chunk is full and also
        // the last; a strict test would mark it as more to come, and the loop would end without a
        // closing chunk.
        const bool last = left <= QXERM_CHUNK;
        const uint32_t n = last ? left : QXERM_CHUNK;
        std::vector<uint8_t> data;
        COSRet rc = command(dev, ctx, ins, last ? kChunkLast : kChunkMore, 0, in + done, n,
                            result != nullptr ? &data : nullptr);
        if (rc != COSRET_OK) return rc;
        if (result != nullptr) result->insert(result->end(), data.begin(), data.end());
        done += n;
    }
    return COSRET_OK;
}

// Encryption and decryption differ only in the instruction, which serves for both the opening and
// the chunks. The output size is checked after the card has processed everything, so a length
// query with a null out still runs the full cipher.
COSRet KWTNAPI_QXermTF::cipher(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint32_t len,
                               const uint8_t* keyId, uint8_t* out, uint32_t* outLen) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (len == 0 || in == nullptr || keyId == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    // The opening command's length field has 16 bits; a longer text would be
    // announced as another length than the one sent.
    if (len > kOpeningLenMax) return COSRET_DATA_LEN_ERROR;
    // The opening payload is 15 bytes: the 13-byte key identifier and the total length, high byte
    // first.
    std::vector<uint8_t> opening(keyId, keyId + QXERM_KEY_ID_SIZE);
    putBE16(&opening, len);
    rc = command(dev, ctx, ins, 0, 0, opening.data(), opening.size(), nullptr);
    if (rc != COSRET_OK) return rc;
    Secret result;
    rc = sendChunks(dev, ctx, ins, in, len, &result.bytes);
    return rc != COSRET_OK ? rc : output(result.bytes, out, outLen);
}

COSRet KWTNAPI_QXermTF::encryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* keyId,
                                           uint8_t* out, uint32_t* outLen) {
    return cipher(dev, ctx, kInsEncrypt, in, len, keyId, out, outLen);
}

COSRet KWTNAPI_QXermTF::decryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* keyId,
                                           uint8_t* out, uint32_t* outLen) {
    return cipher(dev, ctx, kInsDecrypt, in, len, keyId, out, outLen);
}

COSRet KWTNAPI_QXermTF::destroySEKey(void* dev, void* ctx) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    // Each result is discarded on purpose so that one failing slot does not keep the later ones
    // from being tried. The OK below therefore tells only that the object was usable, not that a
    // key was destroyed.
    for (uint8_t slot = 0; slot <= 3; ++slot) (void)command(dev, ctx, kInsDestroyKey, slot, 0, nullptr, 0, nullptr);
    return COSRET_OK;
}

COSRet KWTNAPI_QXermTF::whoAmI(void* dev, void* ctx, uint8_t* out, uint32_t* len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> data;
    rc = command(dev, ctx, kInsWhoAmI, 0, 0, nullptr, 0, &data);
    if (rc != COSRET_OK) return rc;
    // Index 12 is the highest byte changed below, so at least 13 bytes are needed.
    if (data.size() < 13) return COSRET_RECEIVE_DATA_INVALID;
    // Adding 0x30 turns a value from 0 to 9 into its ASCII digit, so 7 becomes 0x37. The other
    // bytes are passed on unchanged.
    for (size_t i = 9; i <= 12; ++i) data[i] = static_cast<uint8_t>(data[i] + 0x30);
    return output(data, out, len);
}

COSRet KWTNAPI_QXermTF::getFlashID(void* dev, void* ctx, uint8_t* out, uint32_t* len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> data;
    rc = command(dev, ctx, kInsFlashId, 0, 0, nullptr, 0, &data);
    return rc != COSRET_OK ? rc : output(data, out, len);
}

// The opening payload is the 16-bit length followed by the 32-bit identifier. For 5000 bytes under
// identifier 0x102 it is 13 88 00 00 01 02, and P2 repeats the identifier's low byte, 02. The
// certificate follows in chunks only if the card accepts this.
COSRet KWTNAPI_QXermTF::writeCert(void* dev, void* ctx, uint32_t certId, const uint8_t* cert, uint32_t len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (cert == nullptr || len == 0) return COSRET_ARGUMENTBAD;
    if (len > kOpeningLenMax) return COSRET_DATA_LEN_ERROR;
    std::vector<uint8_t> opening;
    putBE16(&opening, len);
    putBE32(&opening, certId);
    rc = command(dev, ctx, kInsWriteCert, 0, static_cast<uint8_t>(certId), opening.data(), opening.size(), nullptr);
    if (rc != COSRET_OK) return rc;
    return sendChunks(dev, ctx, kInsWriteCert, cert, len, nullptr);
}

COSRet KWTNAPI_QXermTF::innerDeleteCert(void* dev, void* ctx, uint32_t certId, bool all) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    // P1 0 without a payload addresses all certificates, and certId is ignored. P1 1 with the
    // identifier addresses one, so mixing up the two values would erase the whole set.
    if (all) return command(dev, ctx, kInsDeleteCert, 0, 0, nullptr, 0, nullptr);
    std::vector<uint8_t> id;
    putBE32(&id, certId);
    return command(dev, ctx, kInsDeleteCert, 1, 0, id.data(), id.size(), nullptr);
}

COSRet KWTNAPI_QXermTF::deleteCert(void* dev, void* ctx, uint32_t certId) {
    return innerDeleteCert(dev, ctx, certId, false);
}

COSRet KWTNAPI_QXermTF::deleteAllCerts(void* dev, void* ctx) { return innerDeleteCert(dev, ctx, 0, true); }

// The opening command sends the identifier and gets the certificate's total size back. Each later
// command asks for a piece by its 16-bit length, and the pieces are joined before output() sees
// them. A null out therefore still reads the whole certificate.
COSRet KWTNAPI_QXermTF::readCert(void* dev, void* ctx, uint32_t certId, uint8_t* out, uint32_t* len) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> id;
    putBE32(&id, certId);
    std::vector<uint8_t> announced;
    rc = command(dev, ctx, kInsReadCert, 0, 0, id.data(), id.size(), &announced);
    if (rc != COSRET_OK) return rc;
    if (announced.size() != 2) return COSRET_IN_DATA_INVALID;
    // High byte first: 13 88 gives 5000. A total of 0 skips the loop and reports an empty result.
    const uint32_t total = static_cast<uint32_t>(announced[0] << 8 | announced[1]);
    std::vector<uint8_t> cert;
    uint32_t asked = 0;
    // For a total of 5000 the first request is 0F A0 (4000) with kChunkMore and the second is 03
    // E8 (1000) with kChunkLast.
    while (asked < total) {
        const uint32_t left = total - asked;
        const bool last = left <= QXERM_CHUNK;
        const uint32_t n = last ? left : QXERM_CHUNK;
        std::vector<uint8_t> request;
        putBE16(&request, n);
        std::vector<uint8_t> data;
        rc = command(dev, ctx, kInsReadCert, last ? kChunkLast : kChunkMore, 0, request.data(), request.size(),
                     &data);
        if (rc != COSRET_OK) return rc;
        cert.insert(cert.end(), data.begin(), data.end());
        asked += n;
    }
    return output(cert, out, len);
}

COSRet KWTNAPI_QXermTF::getFreeSpaceSize(void* dev, void* ctx, uint32_t* size) {
    COSRet rc = ready();
    if (rc != COSRET_OK) return rc;
    if (size == nullptr) return COSRET_RECVPARSER_INVALID;
    std::vector<uint8_t> data;
    rc = command(dev, ctx, kInsFreeSpace, 0, 0, nullptr, 0, &data);
    if (rc != COSRET_OK) return rc;
    // The size is a three-byte number, high byte first, so 01 02 03 gives 66051. Any other reply
    // length is refused before *size is written.
    if (data.size() != 3) return COSRET_IN_DATA_INVALID;
    *size = static_cast<uint32_t>(data[0]) << 16 | static_cast<uint32_t>(data[1]) << 8 | data[2];
    return COSRET_OK;
}
