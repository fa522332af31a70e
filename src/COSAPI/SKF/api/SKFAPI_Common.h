// The one implementation of the GM/T 0016 smart-key interface. Every key line
// (vendor-class USB, its UART-bridged twin, HID, serial and the 6958 key)
// is a thin subclass that only picks its transport exchange; the operations, their
// checks, the data layouts and the host cryptography live here once.
//
// The operations are split by family, one source file each:
//   SKFAPI_Common.cpp       object, command exchange, output rule, raw transmit
//   SKFAPI_HostCrypto.cpp   algorithm table, encryptCmd, doCmdMAC, PIN key, secure messaging
//   SKFAPI_Access.cpp       label, device information, device authentication, PINs
//   SKFAPI_Storage.cpp      applications and files
//   SKFAPI_Containers.cpp   containers and certificates
//   SKFAPI_Ecc.cpp          ECC key pairs, signatures, external ECC, agreement
//   SKFAPI_Rsa.cpp          RSA key pairs, signatures, session key export, raw operations
//   SKFAPI_Ciphers.cpp      plain session keys, block ciphers, digest, MAC
//
// Every exchange operation checks, before anything is sent: the binding
// (BASEAPI_INVALID), the reply parser (RECVPARSER_INVALID), then its arguments.
// Nothing secret (APDUs, PINs, keys, plain blocks) is ever logged; PIN keys, plain
// blocks and MAC inputs are wiped on every path.
//
// One caller per object: nothing holds the key between a challenge and the command
// that uses it; an interleaved caller only makes the key refuse the MAC.
#pragma once
#include <cstdint>
#include <memory>

#include "BaseAPIEx.h"
#include "RecvParser.h"
#include "SKFAPI.h"
#include "SKFExchange.h"
#include "SKFWire.h"

class SKFAPI_Common : public SKFAPI {
public:
    ~SKFAPI_Common() override;

    // Host checks (no exchange).
    COSRet checkSignType(uint8_t type) override;
    COSRet checkPinType(uint8_t type) override;
    COSRet checkPaddingType(uint8_t type) override;
    COSRet checkHashAlg(uint32_t alg) override;
    COSRet getAlgBlockLen(uint32_t alg, uint64_t* len) override;
    COSRet getAlgKeyLen(uint32_t alg, uint64_t* len) override;
    // Wraps a secret for a command: without noPad the block is the length (low byte
    // first), the data, 80 and zeros up to a whole number of blocks; with noPad the
    // data alone. SM4 ECB, CBC, CFB, OFB only. Key and IV of at least 16 bytes.
    COSRet encryptCmd(void* dev, void* ctx, uint32_t alg, const uint8_t* key, uint64_t keyLen, const uint8_t* iv,
                      uint64_t ivLen, const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen,
                      bool noPad) override;
    // The 4-byte MAC of a serialized case-3 APDU under a fresh challenge of the key
    // (SM4-CBC, whatever the mode of alg). The size query sends nothing.
    COSRet doCmdMAC(void* dev, void* ctx, uint32_t alg, const uint8_t* key, uint64_t keyLen, const uint8_t* apdu,
                    uint64_t apduLen, uint8_t* mac, uint64_t* macLen) override;

    // Device and access control.
    COSRet setLabel(void* dev, void* ctx, const uint8_t* label, uint64_t len) override;
    COSRet getDevInfo(void* dev, void* ctx, _COSAPI_SKF_DevInfo* info) override;
    COSRet devAuth(void* dev, void* ctx, uint32_t alg, const uint8_t* data, uint64_t len) override;
    COSRet changeDevAuthKey(void* dev, void* ctx, uint32_t alg, const uint8_t* oldKey, uint64_t oldKeyLen,
                            const uint8_t* newKey, uint64_t newKeyLen) override;
    COSRet changeDevAuthKey_Plain(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;
    // Exactly len bytes from the key: a longer or shorter answer is RECEIVE_DATA_INVALID.
    COSRet genRandom(void* dev, void* ctx, uint8_t* out, uint64_t len) override;
    COSRet verifyPin(void* dev, void* ctx, uint8_t pinType, uint16_t appId, const uint8_t* pin,
                     uint64_t pinLen) override;
    COSRet changePin(void* dev, void* ctx, uint8_t pinType, uint16_t appId, const uint8_t* oldPin, uint64_t oldPinLen,
                     const uint8_t* newPin, uint64_t newPinLen) override;
    COSRet unlockPin(void* dev, void* ctx, uint16_t appId, const uint8_t* adminPin, uint64_t adminPinLen,
                     const uint8_t* newUserPin, uint64_t newUserPinLen) override;
    COSRet getPinInfo(void* dev, void* ctx, uint8_t pinType, uint16_t appId, _COSAPI_SKF_PinInfo* info) override;
    COSRet clearSecureState(void* dev, void* ctx, uint16_t appId) override;

    // Applications and files.
    COSRet createApplication(void* dev, void* ctx, const Struct_cosAPPLICATIONINFO* info) override;
    COSRet enumApplication(void* dev, void* ctx, uint8_t* list, uint64_t* len) override;
    COSRet deleteApplication(void* dev, void* ctx, const uint8_t* name, uint64_t nameLen) override;
    COSRet openApplication(void* dev, void* ctx, const uint8_t* name, uint64_t nameLen,
                           _COSAPI_SKF_AppOpenInfo* info) override;
    COSRet closeApplication(void* dev, void* ctx, uint16_t appId) override;
    COSRet createFile(void* dev, void* ctx, uint16_t appId, const _COSAPI_SKF_FileAttr* attr) override;
    COSRet deleteFile(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen) override;
    COSRet enumFiles(void* dev, void* ctx, uint16_t appId, uint8_t* list, uint64_t* len) override;
    COSRet getFileInfo(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                       _COSAPI_SKF_FileInfo* info) override;
    COSRet readFile(void* dev, void* ctx, uint16_t appId, uint64_t offset, uint64_t size, const uint8_t* name,
                    uint64_t nameLen, uint8_t* out, uint64_t* outLen) override;
    COSRet writeFile(void* dev, void* ctx, uint16_t appId, uint64_t offset, const uint8_t* name, uint64_t nameLen,
                     const uint8_t* data, uint64_t dataLen) override;

    // Containers and certificates.
    COSRet createContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                           uint16_t* containerId) override;
    COSRet openContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                         uint16_t* containerId) override;
    COSRet closeContainer(void* dev, void* ctx, uint16_t appId, uint16_t containerId) override;
    COSRet enumContainer(void* dev, void* ctx, uint16_t appId, uint8_t* list, uint64_t* len) override;
    COSRet deleteContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen) override;
    COSRet getContainerInfo(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                            _COSAPI_SKF_ContainerInfo* info) override;
    COSRet importCertificate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t kind,
                             const uint8_t* cert, uint64_t certLen) override;
    COSRet exportCertificate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t kind, uint8_t* out,
                             uint64_t* outLen) override;

    // The key's cryptographic services (SKFAPI_Ecc.cpp, SKFAPI_Rsa.cpp, SKFAPI_Ciphers.cpp).
    COSRet genECCKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits, uint8_t* pubKey,
                         uint64_t* pubKeyLen) override;
    COSRet importECCKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                            uint32_t symAlgId, uint32_t bits, const uint8_t* wrappedKey, uint64_t wrappedKeyLen,
                            uint32_t pubKeyBits, const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* encPrvKey,
                            uint64_t encPrvKeyLen) override;
    COSRet eccSignData(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                       const uint8_t* signerId, uint64_t signerIdLen, const uint8_t* data, uint64_t dataLen,
                       uint32_t* bitsOut, uint8_t* sig, uint64_t* sigLen) override;
    COSRet eccVerify(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                     const uint8_t* data, uint64_t dataLen, const uint8_t* sig, uint64_t sigLen) override;
    COSRet eccExportSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                               const uint8_t* pubKey, uint64_t pubKeyLen, uint32_t pubKeyBits, uint32_t* bitsOut,
                               uint8_t* cipher, uint64_t* cipherLen, uint16_t* sessionKey) override;
    COSRet eccExportSessionKeyEx(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                 uint32_t pubKeyBits, const uint8_t* pubKey, uint64_t pubKeyLen, uint32_t* bitsOut,
                                 uint8_t* cipher, uint64_t* cipherLen) override;
    COSRet extECCEncrypt(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                         const uint8_t* plain, uint64_t plainLen, uint32_t* bitsOut, uint8_t* cipher,
                         uint64_t* cipherLen) override;
    COSRet extECCDecrypt(void* dev, void* ctx, uint32_t bits, const uint8_t* prvKey, uint64_t prvKeyLen,
                         const uint8_t* cipher, uint64_t cipherLen, uint8_t* plain, uint64_t* plainLen) override;
    COSRet extECCSign(void* dev, void* ctx, uint32_t bits, const uint8_t* prvKey, uint64_t prvKeyLen,
                      const uint8_t* data, uint64_t dataLen, uint8_t* sig, uint64_t* sigLen) override;
    COSRet generateAgreementDataWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                        const uint8_t* ownId, uint64_t ownIdLen, uint32_t* bitsOut, uint8_t* tmpPubKey,
                                        uint64_t* tmpPubKeyLen, uint32_t* agreementHandle) override;
    COSRet generateAgreementDataAndKeyWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                              uint32_t algId, uint32_t sponsorPubKeyBits, const uint8_t* sponsorPubKey,
                                              uint64_t sponsorPubKeyLen, uint32_t sponsorTmpPubKeyBits,
                                              const uint8_t* sponsorTmpPubKey, uint64_t sponsorTmpPubKeyLen,
                                              const uint8_t* ownId, uint64_t ownIdLen, const uint8_t* sponsorId,
                                              uint64_t sponsorIdLen, uint32_t* bitsOut, uint8_t* tmpPubKey,
                                              uint64_t* tmpPubKeyLen, uint16_t* sessionKey) override;
    COSRet generateKeyWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t agreementHandle,
                              uint32_t responderPubKeyBits, const uint8_t* responderPubKey, uint64_t responderPubKeyLen,
                              uint32_t responderTmpPubKeyBits, const uint8_t* responderTmpPubKey,
                              uint64_t responderTmpPubKeyLen, const uint8_t* responderId, uint64_t responderIdLen,
                              uint16_t* sessionKey) override;
    COSRet exportPublicKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t selector,
                           uint8_t* kindOut, uint32_t* bitsOut, uint8_t* pubKey, uint64_t* pubKeyLen) override;
    COSRet importSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                            uint8_t wrapKind, uint32_t bits, const uint8_t* wrappedKey, uint64_t wrappedKeyLen,
                            uint16_t* sessionKey) override;
    COSRet importSymmKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, const uint8_t* key,
                         uint64_t keyLen, uint16_t* sessionKey) override;
    COSRet setSymmKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, const uint8_t* key,
                      uint64_t keyLen, uint16_t* sessionKey) override;
    COSRet encryptInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, uint32_t algId,
                       const uint8_t* iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBitLen) override;
    COSRet encrypt(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, const uint8_t* in,
                   uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet encryptUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                         const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet encryptFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                        const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet decryptInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, uint32_t algId,
                       const uint8_t* iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBitLen) override;
    COSRet decrypt(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, const uint8_t* in,
                   uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet decryptUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                         const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet decryptFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                        const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet digestInit(void* dev, void* ctx, uint32_t hashAlg, uint32_t pubKeyBits, const uint8_t* pubKey,
                      uint64_t pubKeyLen, const uint8_t* id, uint64_t idLen) override;
    COSRet digest(void* dev, void* ctx, uint32_t hashAlg, const uint8_t* in, uint64_t inLen, uint8_t* out,
                  uint64_t* outLen) override;
    COSRet digestUpdate(void* dev, void* ctx, const uint8_t* in, uint64_t inLen) override;
    COSRet digestFinal(void* dev, void* ctx, uint32_t hashAlg, const uint8_t* in, uint64_t inLen, uint8_t* out,
                       uint64_t* outLen) override;
    COSRet macInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, uint32_t algId,
                   const uint8_t* iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBitLen) override;
    COSRet mac(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, const uint8_t* in,
               uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet macUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, const uint8_t* in,
                     uint64_t inLen) override;
    COSRet macFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey, const uint8_t* in,
                    uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet destroySessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey) override;
    COSRet genExtRSAKey(void* dev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* prvKey) override;
    COSRet genRSAKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits, uint8_t* pubKey,
                         uint64_t* pubKeyLen) override;
    COSRet importRSAKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t symAlgId,
                            const uint8_t* wrappedKey, uint32_t wrappedKeyLen, uint32_t keyPairParam,
                            const uint8_t* encKeyPair, uint32_t encKeyPairLen) override;
    COSRet RSASignData(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t modeFlag, uint32_t hashAlg,
                       const uint8_t* data, uint64_t dataLen, uint8_t* sig, uint64_t* sigLen) override;
    COSRet RSAVerify(void* dev, void* ctx, uint8_t modeFlag, uint32_t hashAlg, uint32_t bits, const uint8_t* pubKey,
                     uint64_t pubKeyLen, const uint8_t* data, uint64_t dataLen, const uint8_t* sig,
                     uint64_t sigLen) override;
    COSRet RSAExportSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                               uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* cipher,
                               uint64_t* cipherLen, uint16_t* sessionKey) override;
    COSRet RSAExportSessionKeyEx(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                 uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* cipher,
                                 uint64_t* cipherLen) override;
    COSRet extRSAPubKeyOperation(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                                 const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) override;
    COSRet extRSAPriKeyOperation(void* dev, void* ctx, const _COSAPI_SKF_RSAPRIVATEKEYBLOB* prvKey, const uint8_t* in,
                                 uint64_t inLen, uint8_t* out, uint64_t* outLen) override;

    // Raw transmit: the caller's bytes as the transport's raw kind, the whole reply
    // back (status word included, not mapped), by the output rule.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t cmdLen, uint8_t* out,
                       uint64_t* outLen) override;

protected:
    // Takes the binding (not owned) and the exchange built on it; makes the reply
    // parser. A null binding leaves an object that answers BASEAPI_INVALID.
    SKFAPI_Common(BaseAPIEx* binding, std::unique_ptr<SKFExchange> exchange);

    // One command as an operation describes it. The data is borrowed for the call.
    // An operation states its command in one expression, for example
    //   run(dev, ctx, Apdu::carrying(0x4A, field).expecting(11), &reply);
    struct Apdu {
        uint8_t cla = 0x80;
        uint8_t ins = 0;
        uint8_t p1 = 0;
        uint8_t p2 = 0;
        bool hasData = false;
        const uint8_t* data = nullptr;
        uint64_t len = 0;
        bool hasLe = false;
        uint64_t le = 0;
        bool readsReply = false;  // give the reply a receive buffer

        // CLA 80 and INS alone: no data field, no Le.
        static Apdu header(uint8_t ins) {
            Apdu a;
            a.ins = ins;
            return a;
        }
        // CLA 80, INS and a data field of len bytes at data.
        static Apdu carrying(uint8_t ins, const uint8_t* data, uint64_t len) {
            Apdu a = header(ins);
            a.hasData = true;
            a.data = data;
            a.len = len;
            return a;
        }
        // The whole of a field (Bytes or Secret); the field must outlive the command.
        template <class Field>
        static Apdu carrying(uint8_t ins, const Field& field) {
            return carrying(ins, field.data(), field.size());
        }
        template <class Field>
        static Apdu carrying(uint8_t ins, const Field&& field) = delete;

        Apdu& withP1(uint8_t v) {
            p1 = v;
            return *this;
        }
        Apdu& withP2(uint8_t v) {
            p2 = v;
            return *this;
        }
        // CLA 84: secure messaging, the data field ending in the command MAC.
        Apdu& secured() {
            cla = 0x84;
            return *this;
        }
        // P1 the high byte of an application id, P2 its low byte.
        Apdu& forApp(uint16_t appId) {
            p1 = static_cast<uint8_t>(appId >> 8);
            p2 = static_cast<uint8_t>(appId);
            return *this;
        }
        // Le n, the reply left unread.
        Apdu& withLe(uint64_t n) {
            hasLe = true;
            le = n;
            return *this;
        }
        // A receive buffer for the reply (when on), with or without Le.
        Apdu& readingReply(bool on = true) {
            readsReply = on;
            return *this;
        }
        // Le n and the reply read: the usual form of a command that answers.
        Apdu& expecting(uint64_t n) { return withLe(n).readingReply(); }
    };

    // BASEAPI_INVALID, then RECVPARSER_INVALID, else 0.
    COSRet startChecks() const;
    // Sends one command and maps its status word. A data field over 65535 bytes is
    // refused with DATA_LEN_ERROR before anything goes out. On success *reply holds
    // the reply (its data when readsReply was set). An operation that sends several
    // commands passes the record it made with operationRecord() to each.
    COSRet run(void* dev, void* ctx, const Apdu& apdu, std::unique_ptr<CmdSet_APDU>* reply,
               ProtocalParam* record = nullptr);
    // The transport record one operation's commands share (null where the transport
    // needs none). Call after startChecks.
    std::unique_ptr<ProtocalParam> operationRecord() const { return m_exchange->newOperationRecord(); }
    // The secure-messaging send: composes cla INS P1 P2 with `data` (whose last 4
    // bytes are room for the MAC), computes the MAC of the command without those 4
    // bytes under `key` with `macAlg` and sends the whole command.
    COSRet sendSecure(void* dev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t* data, uint64_t len,
                      uint32_t macAlg, const uint8_t* key);
    // Hands out n bytes by the output rule: a null out reports the length only; room
    // below n gives BUFFER_TOO_SMALL with *outLen unchanged; else copy and set.
    static COSRet handOut(const uint8_t* bytes, uint64_t n, uint8_t* out, uint64_t* outLen);
    // The SM4 key of a PIN of at most 16 bytes: the first 16 bytes of SHA-1 over the
    // PIN zero-padded to 16 bytes.
    static COSRet derivePinKey(const uint8_t* pin, uint64_t pinLen, skfwire::Secret* key);
    // P2 of device authentication from an algorithm's family (SM1 2, SM4 0, SSF33 1,
    // tested in that order); -1 when no family bit is set.
    static int familyP2(uint32_t alg);
    // P2 of the commands that name a hash algorithm (digest, RSA signing and
    // verifying): SM3 1, SHA-1 2, SHA-256 3; 0 for an id they do not take.
    static uint8_t hashP2(uint32_t hashAlg);

    BaseAPIEx* m_baseAPI;          // not owned: the device instance releases the binding
    RecvParser_SKF* m_recvParser;  // owned; only its presence is tested

private:
    // GET CHALLENGE (80 50, Le len) into out. A random of n bytes is n bytes: an
    // answer of another length is another command's, RECEIVE_DATA_INVALID (len 0,
    // whose Le asks for whatever the key gives, takes nothing).
    COSRet getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t len);
    // Create (INS 40) and open (INS 42): appId and name out, the container id back.
    COSRet containerByName(void* dev, void* ctx, uint8_t ins, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                           uint16_t* containerId);

    // One ECC command (SKFAPI_Ecc.cpp): CLA 80, INS, P1, the data field, Le when
    // le >= 0, a receive buffer when readsReply.
    COSRet eccExchange(void* dev, void* ctx, uint8_t ins, uint8_t p1, const uint8_t* data, uint64_t len, int le,
                       bool readsReply, std::unique_ptr<CmdSet_APDU>* reply);
    // Plain session keys (SKFAPI_Ciphers.cpp): the ids, the algorithm, the 32-bit
    // length when withLength, the key; Le 2, the handle back.
    COSRet symmKeyCommand(void* dev, void* ctx, uint8_t ins, bool withLength, uint16_t appId, uint16_t containerId,
                          uint32_t algId, const uint8_t* key, uint64_t keyLen, uint16_t* sessionKey);
    // The cipher parameter record of encryptInit, decryptInit and macInit.
    COSRet cipherInit(void* dev, void* ctx, uint8_t ins, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                      uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBitLen);
    COSRet cipherStep(void* dev, void* ctx, uint8_t ins, int le, bool inputRequired, uint16_t appId,
                      uint16_t containerId, uint16_t sessionKey, const uint8_t* in, uint64_t inLen, uint8_t* out,
                      uint64_t* outLen);
    // A digest command; a null outLen reads no reply data.
    COSRet digestStep(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint64_t inLen, uint8_t* out,
                      uint64_t* outLen);

    std::unique_ptr<SKFExchange> m_exchange;
};
