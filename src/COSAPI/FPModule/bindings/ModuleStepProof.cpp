/*
 * Supplies fresh nonces and checks that an answer is a signature over one of them. ready() tries
 * to load two public keys the first time it is called, and signs() accepts a signature under
 * either. Both hold m_lock while they use the keys.
 */
#include "ModuleStepProof.h"

#include "COSKeyFile.h"
#include "CommUtilRet.h"
#include "alg_ec.h"
#include "alg_random.h"

bool ModuleSignatureCheck::loadKeys() {
    // m_lock held
    m_looked = true;
    m_haveAuth = COSCommon_GetKey(COSKEY_DEVICE_AUTH_PUBLIC_KEY, m_auth, sizeof m_auth) == COSRET_OK;
    m_haveImage = COSCommon_GetKey(COSKEY_IMAGE_MODULE_PUBLIC_KEY, m_image, sizeof m_image) == COSRET_OK;
    return m_haveAuth || m_haveImage;
}

bool ModuleSignatureCheck::ready() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_haveAuth || m_haveImage)
        return true;
    return !m_looked && loadKeys();
}

bool ModuleSignatureCheck::newNonce(uint8_t nonce[NONCE_LEN]) {
    return CommUtil_GenRandom(nonce, NONCE_LEN) == COMMUTIL_OK;
}

bool ModuleSignatureCheck::signs(const CmdSet& answer, const uint8_t nonce[NONCE_LEN]) {
    const auto* reply = dynamic_cast<const CmdSet_SModule*>(&answer);
    // The length is settled here because the verifier below is told to read 64 bytes.
    if (!reply || reply->getStatus() != 0 || !reply->getInData() || reply->getInDataLen() != 64)
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    const auto verifies = [&](const uint8_t* key) {
        return CommUtil_sm2_verify_signature_core(key, 64, nonce, NONCE_LEN, reply->getInData(), 64) == COMMUTIL_OK;
    };
    // A key that did not load is skipped, so its array never reaches the verifier.
    return (m_haveAuth && verifies(m_auth)) || (m_haveImage && verifies(m_image));
}
