/*
 * Turns command sets into the wallet's channel bytes and reply bytes back into command sets.
 * kindOf picks the form by the command set's name; wrapCmd then serializes APDU kinds or passes
 * raw bytes on, and unwrapCmd does the reverse, splitting the status word off for APDU kinds. When
 * a crypt parameter applies, they go through encryptData and decryptData, which own the
 * length-and-pad layout of the block. No state is kept between calls; clear bytes built on the way
 * sit in Wiped scratch buffers.
 */
#include "CmdProtocal_HIDEWallet.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DevAPI_PassThrough.h"
#include "alg_enc.h"

namespace {

enum class Kind { Apdu, PlainApdu, Raw, Other };

// The name alone decides which static_cast follows: both APDU kinds are cast to CmdSet_APDU and
// Raw to CmdSet_BinStream, so a class carrying one of these names must derive accordingly.
Kind kindOf(const CmdSet& cmd) {
    const std::string& name = cmd.getName();
    if (name == CMDSET_NAME_UKEY || name == CMDSET_NAME_UKEYEX) return Kind::Apdu;
    if (name == CMDSET_NAME_UKEYEX_LITTLEENDIAN) return Kind::PlainApdu;
    if (name == CMDSET_NAME_BINSTREAM) return Kind::Raw;
    return Kind::Other;
}

constexpr uint64_t kBlock = 16;

// Zeroes a scratch buffer of plain channel bytes when it goes.
struct Wiped {
    // The allocation does not throw, so users must test bytes before writing. A size of 0 still
    // allocates one byte, and a null pointer therefore means that memory ran out.
    explicit Wiped(uint64_t n) : bytes(new (std::nothrow) uint8_t[n ? n : 1]), size(n) {}
    ~Wiped() {
        if (bytes) OPENSSL_cleanse(bytes.get(), size);
    }
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size;
};

// The bytes of `plain` into out/outLen, enciphered when crypt is given.
COSRet emit(const CmdCryptParam* crypt, const uint8_t* plain, uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (crypt != nullptr) return CmdProtocal_HIDEWallet::encryptData(crypt->getKey(), crypt->getIV(), plain, len, out, outLen);
    return DevAPI_CopyOut(plain, len, out, outLen);
}

// Serializes twice: the call with a null buffer fetches the length, the second fills the scratch
// buffer. This happens even when the caller only asks for the output length, because emit works
// from the finished bytes.
COSRet wrapApdu(const CmdCryptParam* crypt, const CmdSet* cmd, uint8_t* out, uint64_t* outLen) {
    const auto* apdu = static_cast<const CmdSet_APDU*>(cmd);
    uint64_t need = 0;
    COSRet rc = apdu->serialize(nullptr, &need);
    if (rc != COSRET_OK) return rc;
    Wiped plain(need);
    if (!plain.bytes) return COSRET_HOST_MEMORY;
    rc = apdu->serialize(plain.bytes.get(), &need);
    if (rc != COSRET_OK) return rc;
    return emit(crypt, plain.bytes.get(), need, out, outLen);
}

}  // namespace

CmdProtocal_HIDEWallet::~CmdProtocal_HIDEWallet() = default;

COSRet CmdProtocal_HIDEWallet::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                       uint64_t* outLen) {
    if (cmd == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    switch (kindOf(*cmd)) {
    case Kind::Apdu: return wrapApdu(crypt, cmd, out, outLen);
    case Kind::PlainApdu: return wrapApdu(nullptr, cmd, out, outLen);
    case Kind::Raw: {
        const auto* raw = static_cast<const CmdSet_BinStream*>(cmd);
        // An empty stream may come with a null pointer on the plain channel; on the enciphered one
        // encryptData still refuses it, since it takes no length 0.
        if (raw->getDataLen() != 0 && raw->getData() == nullptr) return COSRET_ARGUMENTBAD;
        if (crypt == nullptr) return raw->layout(out, outLen);
        return encryptData(crypt->getKey(), crypt->getIV(), raw->getData(), raw->getDataLen(), out, outLen);
    }
    case Kind::Other: break;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_HIDEWallet::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                         uint64_t inLen, CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    const Kind kind = kindOf(*reply);
    if (kind == Kind::Other) return COSRET_CMDSET_NOT_SUPPORT;
    if (in == nullptr && inLen != 0) return COSRET_ARGUMENTBAD;
    // Mirrors wrapCmd and must come before the first use of crypt below, or a clear reply would be
    // deciphered.
    if (kind == Kind::PlainApdu) crypt = nullptr;
    if (kind == Kind::Raw) {
        if (crypt == nullptr) return reply->fillInData(in, inLen);
        if (reply->getInData() == nullptr) return COSRET_ARGUMENTBAD;
        uint64_t room = reply->getInDataLen();
        if (room < inLen) {
            // The inner bytes are never longer than the cipher text: decipher into
            // scratch room and let the copy out decide.
            Wiped plain(inLen);
            if (!plain.bytes) return COSRET_HOST_MEMORY;
            uint64_t n = inLen;
            COSRet rc = decryptData(crypt->getKey(), crypt->getIV(), in, inLen, plain.bytes.get(), &n);
            if (rc != COSRET_OK) return rc;
            return reply->fillInData(plain.bytes.get(), n);
        }
        // Here room is at least the cipher length, as decryptData demands, so the reply's own
        // buffer can take the result directly; room comes back as the inner length.
        COSRet rc = decryptData(crypt->getKey(), crypt->getIV(), in, inLen, reply->getInData(), &room);
        if (rc == COSRET_OK) reply->setInDataLen(room);
        return rc;
    }
    // APDU kinds: data, then the status word.
    const uint8_t* plain = in;
    uint64_t plainLen = inLen;
    // Declared outside the branch because plain points into it until fillInData has run.
    Wiped scratch(crypt != nullptr ? inLen : 0);
    if (crypt != nullptr) {
        if (!scratch.bytes) return COSRET_HOST_MEMORY;
        COSRet rc = decryptData(crypt->getKey(), crypt->getIV(), in, inLen, scratch.bytes.get(), &plainLen);
        if (rc != COSRET_OK) return rc;
        plain = scratch.bytes.get();
    }
    if (plainLen < 2) return COSRET_RECEIVE_DATA_INVALID;
    auto* apdu = static_cast<CmdSet_APDU*>(reply);
    // High byte first: a reply ending in 90 00 gives 0x9000, and what stands before it is the
    // data. The status word is set first, so it is there even when fillInData fails.
    apdu->setSW(static_cast<uint16_t>(plain[plainLen - 2] << 8 | plain[plainLen - 1]));
    return reply->fillInData(plain, plainLen - 2);
}

COSRet CmdProtocal_HIDEWallet::encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* data, uint64_t len,
                                           uint8_t* out, uint64_t* outLen) {
    if (data == nullptr || len == 0 || outLen == nullptr) return COSRET_ARGUMENTBAD;
    // The length field has two bytes, so 0xFFFF is the longest input it can state.
    if (key == nullptr || iv == nullptr || len > 0xFFFF) return COSRET_ARGUMENTBAD;
    // Rounds length field plus data up to whole blocks. 20 bytes need 22, so block is 32 and pad
    // is 10: 00 14, the data, ten bytes 0A. 14 bytes fill one block exactly and get no pad byte at
    // all.
    const uint64_t block = (len + 2 + kBlock - 1) / kBlock * kBlock;
    if (out == nullptr) {
        *outLen = block;
        return COSRET_OK;
    }
    if (*outLen < block) {
        *outLen = block;
        return COSRET_BUFFER_TOO_SMALL;
    }
    Wiped plain(block);
    if (!plain.bytes) return COSRET_HOST_MEMORY;
    const uint64_t pad = block - len - 2;
    plain.bytes[0] = static_cast<uint8_t>(len >> 8);
    plain.bytes[1] = static_cast<uint8_t>(len);
    std::memcpy(plain.bytes.get() + 2, data, len);
    std::memset(plain.bytes.get() + 2 + len, static_cast<int>(pad), pad);
    uint64_t n = block;
    const CommUtilRet rc = CommUtil_aes256_cbc(key, iv, plain.bytes.get(), block, out, &n, 0, 1);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    *outLen = n;
    return COSRET_OK;
}

COSRet CmdProtocal_HIDEWallet::decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* data, uint64_t len,
                                           uint8_t* out, uint64_t* outLen) {
    if (data == nullptr || len == 0 || outLen == nullptr) return COSRET_ARGUMENTBAD;
    if (key == nullptr || iv == nullptr) return COSRET_ARGUMENTBAD;
    if (out == nullptr) {
        *outLen = len;
        return COSRET_OK;
    }
    if (*outLen < len) {
        *outLen = len;
        return COSRET_BUFFER_TOO_SMALL;
    }
    // A cipher text that is no whole number of blocks is no channel block.
    if (len % kBlock != 0) return COSRET_RECEIVE_DATA_INVALID;
    // Deciphering goes to scratch first, so out and *outLen stay untouched until the length field
    // and the pad have been checked.
    Wiped plain(len);
    if (!plain.bytes) return COSRET_HOST_MEMORY;
    uint64_t n = len;
    const CommUtilRet rc = CommUtil_aes256_cbc(key, iv, data, len, plain.bytes.get(), &n, 0, 0);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    if (n < 2) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t* p = plain.bytes.get();
    // A 32-byte block starting 00 14 has 20 inner bytes, hence a pad of 10, and bytes 22 to 31
    // must each be 0A. The comparison with n comes before the subtraction, which would otherwise
    // wrap around.
    const uint64_t inner = static_cast<uint64_t>(p[0]) << 8 | p[1];
    if (n < inner + 2) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t pad = n - inner - 2;
    for (uint64_t i = inner + 2; i < n; ++i)
        if (p[i] != pad) return COSRET_RECEIVE_DATA_INVALID;
    if (*outLen < inner) return COSRET_BUFFER_TOO_SMALL;
    if (inner) std::memcpy(out, p + 2, inner);
    *outLen = inner;
    return COSRET_OK;
}
