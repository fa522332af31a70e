// The production-control key (a CCID key, device type 51): usage counters, the key's
// own symmetric ciphers, an on-card RSA key (public key, signing, verification) and
// two conversion commands, each an ISO 7816 short APDU through the CCID binding. The
// key does the cryptography; the host only moves data. ProdCtrlAPI_Common (COS type
// 49) offers all of it; ProdCtrlAPI_R176 (28) only counter 0 and aes256.
//
// Output rule of the variable results: a null output asks for the length; a shorter
// buffer gives BUFFER_TOO_SMALL with the length unchanged.
#pragma once
#include <cstdint>

#include "BaseAPIEx_CCIDKey.h"
#include "ProdCtrlAPI.h"
#include "RecvParser.h"

// Size of the RSA public key and signatures, and of each of their two replies.
constexpr uint64_t PRODCTRL_RSA_SIZE = 256;
constexpr uint64_t PRODCTRL_RSA_HALF = 128;

class ProdCtrlAPI_Common : public ProdCtrlAPI {
public:
    explicit ProdCtrlAPI_Common(BaseAPIEx_CCIDKey* base);
    ~ProdCtrlAPI_Common() override;

    // Counter 0 or 1; a reply with fewer than four data bytes gives RECEIVE_DATA_INVALID.
    COSRet getUsageCount(void* dev, void* ctx, uint64_t which, uint64_t* count) override;
    // mode and keyIndex are not sent.
    COSRet des3(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len, uint8_t* out,
                uint64_t* outLen) override;
    COSRet aes256(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                  uint8_t* out, uint64_t* outLen) override;
    COSRet rsaGetPubKey(void* dev, void* ctx, uint64_t keyIndex, uint8_t* out, uint64_t* len) override;
    COSRet rsaPrvSign(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* in, uint64_t len, uint8_t* sig,
                      uint64_t* sigLen) override;
    // The signature goes out in two halves of equal length: an odd length gives
    // ARGUMENTBAD (a dropped byte would have the key check other data).
    COSRet rsaPubVerify(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data, uint64_t len,
                        const uint8_t* sig, uint64_t sigLen) override;
    COSRet secureDataConvert(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                             uint64_t* outLen) override;
    // Hands out the key's private key: it is never logged, and the library's own copies
    // are wiped.
    COSRet secureGetPrvKey(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;

protected:
    COSRet checkObjects() const;

    BaseAPIEx_CCIDKey* m_base;
    RecvParser_SKF* m_parser;
};

class ProdCtrlAPI_R176 : public ProdCtrlAPI {
public:
    explicit ProdCtrlAPI_R176(BaseAPIEx_CCIDKey* base);
    ~ProdCtrlAPI_R176() override;

    // Counter 0 only.
    COSRet getUsageCount(void* dev, void* ctx, uint64_t which, uint64_t* count) override;
    COSRet aes256(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                  uint8_t* out, uint64_t* outLen) override;

private:
    BaseAPIEx_CCIDKey* m_base;
    RecvParser_SKF* m_parser;
};
