// Host side of the smart-key interface: the algorithm table and its checks, the
// wrap of command secrets, the command MAC of secure messaging, the PIN key and the
// secure-messaging send.
#include <cstring>

#include "COSCommon.h"
#include "SKFAPI_Common.h"
#include "alg_enc.h"
#include "alg_hash.h"

using skfwire::kChallengeLen;
using skfwire::kMacLen;
using skfwire::kMaxDataField;
using skfwire::kPinMax;
using skfwire::Secret;

namespace {

enum class HostCipher { None, Ecb, Cbc, Cfb, Ofb };

struct Algorithm {
    uint32_t id;
    uint64_t blockLen;
    bool symmetric;  // has a key length
    HostCipher cipher;
};

// The GM/T 0006 identifiers the host knows; everything else is refused.
constexpr Algorithm kAlgorithms[] = {
    {0x001, 32, false, HostCipher::None},  // SM3
    {0x002, 20, false, HostCipher::None},  // SHA-1
    {0x004, 32, false, HostCipher::None},  // SHA-256
    {0x101, 16, true, HostCipher::None},   // SM1 ECB, CBC, CFB, OFB, MAC
    {0x102, 16, true, HostCipher::None},  {0x104, 16, true, HostCipher::None},
    {0x108, 16, true, HostCipher::None},  {0x110, 16, true, HostCipher::None},
    {0x201, 16, true, HostCipher::None},  // SSF33 in the same modes
    {0x202, 16, true, HostCipher::None},  {0x204, 16, true, HostCipher::None},
    {0x208, 16, true, HostCipher::None},  {0x210, 16, true, HostCipher::None},
    {0x401, 16, true, HostCipher::Ecb},  // SM4
    {0x402, 16, true, HostCipher::Cbc},   {0x404, 16, true, HostCipher::Cfb},
    {0x408, 16, true, HostCipher::Ofb},   {0x410, 16, true, HostCipher::None},  // SM4 MAC
};

const Algorithm* findAlgorithm(uint32_t id) {
    for (const Algorithm& a : kAlgorithms)
        if (a.id == id) return &a;
    return nullptr;
}

constexpr uint64_t kKeyLen = 16;
constexpr uint64_t kIvLen = 16;
constexpr uint32_t kSm4Family = 0x400;

}  // namespace

COSRet SKFAPI_Common::checkSignType(uint8_t type) {
    return type == 1 || type == 2 ? COSRET_OK : COSRET_ARGUMENTBAD;
}

COSRet SKFAPI_Common::checkPinType(uint8_t type) {
    return type == 0 || type == 1 ? COSRET_OK : COSRET_ARGUMENTBAD;
}

COSRet SKFAPI_Common::checkPaddingType(uint8_t type) {
    return type == 0 || type == 1 ? COSRET_OK : COSRET_ARGUMENTBAD;
}

COSRet SKFAPI_Common::checkHashAlg(uint32_t alg) {
    return alg == 1 || alg == 2 || alg == 4 ? COSRET_OK : COSRET_ARGUMENTBAD;
}

COSRet SKFAPI_Common::getAlgBlockLen(uint32_t alg, uint64_t* len) {
    if (!len) return COSRET_ARGUMENTBAD;
    const Algorithm* a = findAlgorithm(alg);
    if (!a) return COSRET_ARGUMENTBAD;
    *len = a->blockLen;
    return COSRET_OK;
}

COSRet SKFAPI_Common::getAlgKeyLen(uint32_t alg, uint64_t* len) {
    if (!len) return COSRET_ARGUMENTBAD;
    const Algorithm* a = findAlgorithm(alg);
    if (!a || !a->symmetric) return COSRET_ARGUMENTBAD;
    *len = kKeyLen;
    return COSRET_OK;
}

int SKFAPI_Common::familyP2(uint32_t alg) {
    if (alg & 0x100) return 2;
    if (alg & 0x400) return 0;
    if (alg & 0x200) return 1;
    return -1;
}

uint8_t SKFAPI_Common::hashP2(uint32_t hashAlg) {
    switch (hashAlg) {
    case 1: return 1;  // SM3
    case 2: return 2;  // SHA-1
    case 4: return 3;  // SHA-256
    default: return 0;
    }
}

COSRet SKFAPI_Common::encryptCmd(void*, void*, uint32_t alg, const uint8_t* key, uint64_t keyLen, const uint8_t* iv,
                                 uint64_t ivLen, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                 uint64_t* outLen, bool noPad) {
    if (!outLen) return COSRET_ARGUMENTBAD;
    // The block becomes command data: a length that no command can carry is refused
    // before the enciphered length is worked out, where it could wrap.
    if (dataLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    uint64_t total = dataLen;
    if (!noPad) {
        uint64_t block = 0;
        const COSRet rc = getAlgBlockLen(alg, &block);
        if (rc != COSRET_OK) return rc;
        // Room for the two length bytes and at least one padding byte.
        total = block * ((dataLen + 2) / block + 1);
    }
    if (!out) {
        *outLen = total;
        return COSRET_OK;
    }
    if (*outLen < total) {
        *outLen = total;
        return COSRET_BUFFER_TOO_SMALL;
    }
    const Algorithm* a = findAlgorithm(alg);
    const HostCipher cipher = a ? a->cipher : HostCipher::None;
    if (cipher == HostCipher::None) return COSRET_NOT_SUPPORTED;
    if (!key || keyLen < kKeyLen || (dataLen && !data)) return COSRET_ARGUMENTBAD;
    if (cipher != HostCipher::Ecb && (!iv || ivLen < kIvLen)) return COSRET_ARGUMENTBAD;

    Secret plain(static_cast<size_t>(total));
    uint64_t at = 0;
    if (!noPad) {
        plain[0] = static_cast<uint8_t>(dataLen);  // low byte first
        plain[1] = static_cast<uint8_t>(dataLen >> 8);
        at = 2;
    }
    if (dataLen) std::memcpy(plain.data() + at, data, dataLen);
    if (!noPad) plain[at + dataLen] = 0x80;

    // Enciphered aside first: a failing cipher leaves the caller's buffer as it was.
    Secret sealed(static_cast<size_t>(total + 16));
    uint64_t written = sealed.size();
    CommUtilRet crc = COMMUTIL_OK;
    switch (cipher) {
        case HostCipher::Ecb:
            crc = CommUtil_sm4_ecb(key, plain.data(), total, sealed.data(), &written, 0, 1);
            break;
        case HostCipher::Cbc:
            crc = CommUtil_sm4_cbc(key, iv, plain.data(), total, sealed.data(), &written, 0, 1);
            break;
        case HostCipher::Cfb:
            crc = CommUtil_sm4_cfb(key, iv, plain.data(), total, sealed.data(), &written, 0, 1);
            break;
        case HostCipher::Ofb:
            crc = CommUtil_sm4_ofb(key, iv, plain.data(), total, sealed.data(), &written, 0, 1);
            break;
        case HostCipher::None:
            return COSRET_NOT_SUPPORTED;
    }
    if (crc != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(crc);
    if (written != total) return COSRET_CRYPTO_FAIL;
    std::memcpy(out, sealed.data(), total);
    *outLen = total;
    return COSRET_OK;
}

COSRet SKFAPI_Common::doCmdMAC(void* dev, void* ctx, uint32_t alg, const uint8_t* key, uint64_t keyLen,
                               const uint8_t* apdu, uint64_t apduLen, uint8_t* mac, uint64_t* macLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!macLen) return COSRET_ARGUMENTBAD;
    uint64_t block = 0;
    rc = getAlgBlockLen(alg, &block);
    if (rc != COSRET_OK) return rc;
    if (block < kMacLen) return COSRET_ARGUMENTBAD;
    if (!mac) {
        *macLen = kMacLen;
        return COSRET_OK;
    }
    if (*macLen < kMacLen) {
        *macLen = kMacLen;
        return COSRET_BUFFER_TOO_SMALL;
    }
    if (!key || keyLen < kKeyLen) return COSRET_ARGUMENTBAD;
    // The command must hold what its header announces: CLA INS P1 P2 00 Lc(2) data.
    if (!apdu || apduLen < 7 || apdu[4] != 0x00) return COSRET_ARGUMENTBAD;
    // No extended command is longer (header, 00, Lc, data, Le); the MAC input's length
    // is worked out from this one.
    if (apduLen > 7 + kMaxDataField + 2) return COSRET_DATA_LEN_ERROR;
    const uint64_t lc = skfwire::be16(apdu + 5);
    if (7 + lc > apduLen) return COSRET_ARGUMENTBAD;

    Secret iv(static_cast<size_t>(block));
    rc = getChallenge(dev, ctx, iv.data(), kChallengeLen);
    if (rc != COSRET_OK) return rc;
    if (!(alg & kSm4Family)) return COSRET_NOT_SUPPORTED;

    // The header as the key will see it once the MAC is appended: CLA with the
    // secure-messaging bit and Lc + 4.
    const uint64_t total = block * (apduLen / block + 1);
    Secret input(static_cast<size_t>(total));
    input[0] = static_cast<uint8_t>(apdu[0] | 0x04);
    std::memcpy(input.data() + 1, apdu + 1, 4);
    input[5] = static_cast<uint8_t>((lc + kMacLen) >> 8);
    input[6] = static_cast<uint8_t>(lc + kMacLen);
    if (lc) std::memcpy(input.data() + 7, apdu + 7, lc);
    input[7 + lc] = 0x80;

    Secret cipher(static_cast<size_t>(total + 16));
    uint64_t written = cipher.size();
    const CommUtilRet crc = CommUtil_sm4_cbc(key, iv.data(), input.data(), total, cipher.data(), &written, 0, 1);
    if (crc != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(crc);
    if (written < block) return COSRET_CRYPTO_FAIL;
    std::memcpy(mac, cipher.data() + written - block, kMacLen);
    *macLen = kMacLen;
    return COSRET_OK;
}

COSRet SKFAPI_Common::derivePinKey(const uint8_t* pin, uint64_t pinLen, Secret* key) {
    if (pinLen > kPinMax) return COSRET_DATA_LEN_ERROR;
    Secret padded(kPinMax);
    if (pinLen) std::memcpy(padded.data(), pin, pinLen);
    Secret digest(20);
    uint64_t digestLen = digest.size();
    const CommUtilRet crc = CommUtil_sha1(padded.data(), padded.size(), digest.data(), &digestLen);
    if (crc != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(crc);
    key->resize(kKeyLen);
    std::memcpy(key->data(), digest.data(), kKeyLen);
    return COSRET_OK;
}

COSRet SKFAPI_Common::sendSecure(void* dev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t* data,
                                 uint64_t len, uint32_t macAlg, const uint8_t* key) {
    if (len < kMacLen) return COSRET_ARGUMENTBAD;
    if (len > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    const Apdu secured = Apdu::carrying(ins, data, len).withP1(p1).withP2(p2).secured();
    // The MAC covers the command as it reads without its own four bytes.
    std::unique_ptr<CmdSet_APDU> command = m_exchange->newApdu();
    if (!command) return COSRET_HOST_MEMORY;
    COSRet rc = command->compose(secured.cla, ins, p1, p2, data, len - kMacLen);
    if (rc != COSRET_OK) return rc;
    uint64_t serializedLen = 0;
    rc = command->serialize(nullptr, &serializedLen);
    if (rc != COSRET_OK) return rc;
    Secret serialized(static_cast<size_t>(serializedLen));
    rc = command->serialize(serialized.data(), &serializedLen);
    if (rc != COSRET_OK) return rc;
    uint64_t macLen = kMacLen;
    rc = doCmdMAC(dev, ctx, macAlg, key, kKeyLen, serialized.data(), serializedLen, data + len - kMacLen, &macLen);
    if (rc != COSRET_OK) return rc;
    return run(dev, ctx, secured, nullptr);
}
