/*
 * Owns the key and IV memory of a secure channel. Buffers have one fixed size and are created
 * either up front by createBuffers or on first store, and the destructor wipes them before
 * release.
 */
#include "CmdCryptParam.h"

#include <cstring>
#include <new>

namespace {

// Key material is wiped before its memory goes back to the allocator.
void releaseSecret(uint8_t*& buffer, uint64_t size) {
    if (!buffer) return;
    // Writing through volatile keeps the compiler from dropping the stores as dead just before the
    // delete.
    volatile uint8_t* p = buffer;
    for (uint64_t i = 0; i < size; ++i) p[i] = 0;
    delete[] buffer;
    buffer = nullptr;
}

COSRet storeInto(uint8_t*& buffer, uint64_t& storedLen, const uint8_t* bytes, uint64_t len) {
    // Checked before anything is allocated or copied, so a refused input changes neither buffer
    // nor length; 128 bytes still fit.
    if (len > CMDCRYPT_BUFFER_SIZE) return COSRET_DATA_LEN_ERROR;
    if (!buffer) {
        buffer = new (std::nothrow) uint8_t[CMDCRYPT_BUFFER_SIZE]();
        if (!buffer) return COSRET_HOST_MEMORY;
    }
    std::memcpy(buffer, bytes, static_cast<size_t>(len));
    storedLen = len;
    return COSRET_OK;
}

}  // namespace

CmdCryptParam::~CmdCryptParam() {
    // The full buffer is wiped, not just the stored length: after a 32-byte key is replaced by a
    // 16-byte one, bytes 16 to 31 still hold the old key.
    releaseSecret(m_key, CMDCRYPT_BUFFER_SIZE);
    releaseSecret(m_iv, CMDCRYPT_BUFFER_SIZE);
    releaseSecret(m_extra1, m_extra1Len);
    releaseSecret(m_extra2, m_extra2Len);
}

COSRet CmdCryptParam::createBuffers() {
    if (!m_key) m_key = new (std::nothrow) uint8_t[CMDCRYPT_BUFFER_SIZE]();
    if (!m_iv) m_iv = new (std::nothrow) uint8_t[CMDCRYPT_BUFFER_SIZE]();
    return m_key && m_iv ? COSRET_OK : COSRET_HOST_MEMORY;
}

COSRet CmdCryptParam::setSymmKey(_CmdCryptAlgID alg, _CmdCryptMode mode, const uint8_t* key, uint64_t keyLen,
                                 const uint8_t* iv, uint64_t ivLen) {
    m_algID = alg;
    m_mode = mode;
    if (key && keyLen) {
        COSRet ret = storeInto(m_key, m_keyLen, key, keyLen);
        if (ret != COSRET_OK) return ret;
    }
    if (iv && ivLen) {
        COSRet ret = storeInto(m_iv, m_ivLen, iv, ivLen);
        if (ret != COSRET_OK) return ret;
    }
    return COSRET_OK;
}
