// Key and certificate store of the QXerm TF card: key slots 1 to 3 with on-card key
// pairs, a main key and work keys named by a 13-byte key identifier, bulk cipher with
// a work key, certificates under 32-bit identifiers, identity, flash id and free
// space. Long data travel in chunks of at most 4000 bytes, one command each.
//
// Output rule for variable results: a null buffer asks for the length only; a buffer
// shorter than the result gives BUFFER_TOO_SMALL with *len unchanged; *len is
// required.
#pragma once
#include <cstdint>
#include <vector>

#include "BaseAPIEx_QXerm.h"
#include "KWTNAPI.h"
#include "RecvParser.h"

// Size of the key identifier that names an imported key.
constexpr uint32_t QXERM_KEY_ID_SIZE = 13;
// Most data bytes one chunk command carries.
constexpr uint32_t QXERM_CHUNK = 4000;

class KWTNAPI_QXermTF : public KWTNAPI {
public:
    explicit KWTNAPI_QXermTF(BaseAPIEx_QXerm* base);
    ~KWTNAPI_QXermTF() override;

    COSRet getKeyID(void* dev, void* ctx, uint32_t index, uint8_t* out, uint32_t* len) override;
    // loaded: two bytes.
    COSRet keyLoaded(void* dev, void* ctx, uint32_t index, uint8_t* loaded) override;
    // algorithm 0: 1024, 1152 or 2048 bits; algorithm 1: 256 bits.
    COSRet genKeyPair(void* dev, void* ctx, uint32_t index, uint32_t algorithm, uint32_t bits) override;
    COSRet exportPubKey(void* dev, void* ctx, uint32_t index, uint8_t* out, uint32_t* len) override;
    // keyId: 13 bytes. keyLen must be 16, selector 1 or 2.
    COSRet importMainKey(void* dev, void* ctx, const uint8_t* keyId, const uint8_t* keyData, uint32_t keyDataLen,
                         uint32_t keyLen, uint32_t selector) override;
    // key: 16 bytes; both lengths must be 16, selector 1 or 2; a and b go to the card.
    COSRet importWorkKey(void* dev, void* ctx, const uint8_t* keyId, const uint8_t* key, uint32_t keyLen,
                         uint32_t secondLen, uint32_t selector, uint8_t a, uint8_t b) override;
    // More than 65535 bytes do not fit the opening command: DATA_LEN_ERROR.
    COSRet encryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* keyId,
                              uint8_t* out, uint32_t* outLen) override;
    COSRet decryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* keyId,
                              uint8_t* out, uint32_t* outLen) override;
    // All four slots' commands are sent, whatever the card answers.
    COSRet destroySEKey(void* dev, void* ctx) override;
    COSRet whoAmI(void* dev, void* ctx, uint8_t* out, uint32_t* len) override;
    COSRet getFlashID(void* dev, void* ctx, uint8_t* out, uint32_t* len) override;
    // More than 65535 bytes: DATA_LEN_ERROR.
    COSRet writeCert(void* dev, void* ctx, uint32_t certId, const uint8_t* cert, uint32_t len) override;
    COSRet deleteCert(void* dev, void* ctx, uint32_t certId) override;
    COSRet readCert(void* dev, void* ctx, uint32_t certId, uint8_t* out, uint32_t* len) override;
    // A missing output answers RECVPARSER_INVALID, as the card's driver always has.
    COSRet getFreeSpaceSize(void* dev, void* ctx, uint32_t* size) override;
    COSRet deleteAllCerts(void* dev, void* ctx) override;

    COSRet innerDeleteCert(void* dev, void* ctx, uint32_t certId, bool all);

private:
    COSRet ready() const;
    COSRet command(void* dev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* payload, uint64_t len,
                   std::vector<uint8_t>* data);
    COSRet cipher(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint32_t len, const uint8_t* keyId,
                  uint8_t* out, uint32_t* outLen);
    // The chunks after an opening command: P1 1 for full chunks, P1 2 for the last.
    COSRet sendChunks(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint32_t len,
                      std::vector<uint8_t>* result);

    BaseAPIEx_QXerm* m_base;
    RecvParser_SKF* m_parser;
};
