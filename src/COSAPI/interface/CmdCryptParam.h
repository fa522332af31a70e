// Secure-channel parameters of one transport binding. The binding holds one inside
// itself and a pointer that stays null while its exchanges are plain and points at
// the record once a communication key is set.
#pragma once
#include <cstdint>

#include "COSRet.h"

// Algorithm and mode numbers as stored with the key; the module families store
// algorithm 3 and mode 2 with their SM4-CBC key, and no module framing reads them.
enum _CmdCryptAlgID : uint32_t {
    CMDCRYPT_ALG_NONE = 0,
    CMDCRYPT_ALG_SM4 = 3,
};
enum _CmdCryptMode : uint32_t {
    CMDCRYPT_MODE_NONE = 0,
    CMDCRYPT_MODE_CBC = 2,
};

// Room of the key and IV buffers; longer input is refused, never cut.
constexpr uint64_t CMDCRYPT_BUFFER_SIZE = 128;

class CmdCryptParam {
public:
    CmdCryptParam() = default;
    ~CmdCryptParam();
    CmdCryptParam(const CmdCryptParam&) = delete;
    CmdCryptParam& operator=(const CmdCryptParam&) = delete;

    // Stores algorithm and mode, then copies a non-empty key and a non-empty IV
    // into their 128-byte buffers. An absent key or IV (null or length 0) leaves
    // the stored one as it was, so key and IV can come in two calls. Over 128
    // bytes gives DATA_LEN_ERROR and leaves that buffer unchanged (a key stored by
    // the same call stays).
    COSRet setSymmKey(_CmdCryptAlgID alg, _CmdCryptMode mode, const uint8_t* key, uint64_t keyLen,
                      const uint8_t* iv, uint64_t ivLen);

    // Creates both 128-byte buffers (zeroed) when they do not exist yet; bindings
    // call it from their constructor.
    COSRet createBuffers();

    const uint8_t* getKey() const { return m_key; }
    uint64_t getKeyLen() const { return m_keyLen; }
    const uint8_t* getIV() const { return m_iv; }
    uint64_t getIVLen() const { return m_ivLen; }
    _CmdCryptAlgID getAlgID() const { return m_algID; }
    _CmdCryptMode getMode() const { return m_mode; }
    uint8_t getChannel() const { return m_channel; }
    void setChannel(uint8_t channel) { m_channel = channel; }

private:
    uint8_t* m_key = nullptr;
    uint64_t m_keyLen = 0;
    uint8_t* m_iv = nullptr;
    uint64_t m_ivLen = 0;
    _CmdCryptAlgID m_algID = CMDCRYPT_ALG_NONE;
    _CmdCryptMode m_mode = CMDCRYPT_MODE_NONE;
    // Two further owned buffers, released with the record; nothing fills them yet.
    uint8_t* m_extra1 = nullptr;
    uint64_t m_extra1Len = 0;
    uint8_t* m_extra2 = nullptr;
    uint64_t m_extra2Len = 0;
    uint8_t m_channel = 0;  // channel byte of an enciphered HID e-wallet exchange
};
