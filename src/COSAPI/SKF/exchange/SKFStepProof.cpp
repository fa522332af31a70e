#include "SKFStepProof.h"

#include <cstring>

#include "CommUtilRet.h"
#include "alg_hash.h"
#include "alg_random.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kDigestInit = 0xB4;
constexpr uint8_t kDigest = 0xB6;
constexpr uint8_t kSm3 = 0x01;  // the digest set-up's P2 for SM3
constexpr uint16_t kSwOk = 0x9000;

}  // namespace

SKFStepProof::SKFStepProof(std::unique_ptr<SKFExchange> exchange) : m_exchange(std::move(exchange)) {}

SKFStepProof::~SKFStepProof() = default;

bool SKFStepProof::ready() {
    return m_exchange && m_exchange->binding();
}

COSRet SKFStepProof::prove(void* dev, void* ctx, uint64_t waitMs) {
    uint8_t nonce[NONCE_LEN];
    uint8_t expected[DIGEST_LEN];
    uint64_t expectedLen = sizeof expected;
    if (CommUtil_GenRandom(nonce, sizeof nonce) != COMMUTIL_OK ||
        CommUtil_sm3(nonce, sizeof nonce, expected, &expectedLen) != COMMUTIL_OK || expectedLen != sizeof expected)
        return COSRET_CRYPTO_FAIL;
    std::unique_ptr<CmdSet_APDU> setUp = m_exchange->newApdu();
    std::unique_ptr<CmdSet_APDU> digest = m_exchange->newApdu();
    std::unique_ptr<CmdSet_APDU> answer = m_exchange->newApdu();
    if (!setUp || !digest || !answer)
        return COSRET_HOST_MEMORY;
    // The set-up in the form the smart-key interface sends it: no public key, an empty
    // data field.
    COSRet rc = setUp->compose(kCla, kDigestInit, 0x00, kSm3, nonce, 0);
    if (rc == COSRET_OK)
        rc = digest->compose(kCla, kDigest, 0x00, 0x00, nonce, sizeof nonce);
    if (rc == COSRET_OK)
        rc = answer->resetInData();
    if (rc != COSRET_OK)
        return rc;
    const uint64_t bound = LineStep_ProofBoundMs(PROOF_MS, waitMs);
    // Whatever comes first is taken for the set-up's answer: a key still at work on an
    // earlier command answers that first, and the digest's wait drops the rest.
    rc = m_exchange->transmitUntil(dev, ctx, setUp.get(), answer.get(), [](const CmdSet&) { return true; }, bound);
    if (rc != COSRET_OK && rc != COSRET_DEV_TIMEOUT)
        return rc;
    return m_exchange->transmitUntil(
        dev, ctx, digest.get(), answer.get(), [&](const CmdSet& reply) { return SKFStepProof_Closes(reply, expected); },
        bound);
}

bool SKFStepProof_Closes(const CmdSet& reply, const uint8_t expected[SKFStepProof::DIGEST_LEN]) {
    const auto* apdu = dynamic_cast<const CmdSet_APDU*>(&reply);
    return apdu && apdu->getSW() == kSwOk && apdu->getInData() && apdu->getInDataLen() == SKFStepProof::DIGEST_LEN &&
           std::memcmp(apdu->getInData(), expected, SKFStepProof::DIGEST_LEN) == 0;
}
