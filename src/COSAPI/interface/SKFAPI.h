// The GM/T 0016 smart-key interface. Every operation is the implementation's own;
// the interface has no data. The eight host-side helpers come first in the table,
// before the destructor, and take no device handle (encryptCmd and doCmdMAC take
// dev and ctx like the device operations). Ids: applications, containers and
// session keys 16-bit, algorithms and agreement handles 32-bit; lengths 64-bit
// unless written otherwise; a length pointer is in/out (room in, bytes out).
#pragma once
#include <cstdint>

#include "COSAPI_SKFTypes.h"
#include "COSRet.h"

// Apart from the destructor everything is pure, so an implementation has to define each operation,
// even one it can only refuse. The caller carries the ids between calls: a container id comes out
// of createContainer or openContainer, a session key id out of the calls that have a sessionKey
// pointer, and both go back in with the application id.
class SKFAPI {
public:
    SKFAPI() = default;
    SKFAPI(const SKFAPI&) = delete;
    SKFAPI& operator=(const SKFAPI&) = delete;

    // The four checks get a bare value and no output pointer, so the return code is the whole
    // answer.
    virtual COSRet checkSignType(uint8_t type) = 0;
    virtual COSRet checkPinType(uint8_t type) = 0;
    virtual COSRet checkPaddingType(uint8_t type) = 0;
    virtual COSRet checkHashAlg(uint32_t alg) = 0;
    virtual COSRet getAlgBlockLen(uint32_t alg, uint64_t* len) = 0;
    virtual COSRet getAlgKeyLen(uint32_t alg, uint64_t* len) = 0;
    // Key and IV come as bytes in the call, where encrypt names a session key by id and gets its
    // IV from encryptInit.
    virtual COSRet encryptCmd(void* dev, void* ctx, uint32_t alg, const uint8_t* key, uint64_t keyLen,
                              const uint8_t* iv, uint64_t ivLen, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                              uint64_t* outLen, bool noPad) = 0;
    virtual COSRet doCmdMAC(void* dev, void* ctx, uint32_t alg, const uint8_t* key, uint64_t keyLen,
                            const uint8_t* apdu, uint64_t apduLen, uint8_t* mac, uint64_t* macLen) = 0;

    // Virtual, so that deleting through an SKFAPI pointer runs the implementation's destructor.
    // Moving it, or adding a virtual method above it, shifts the table slots and breaks callers
    // built against the old order.
    virtual ~SKFAPI();

    // Device and access control.
    virtual COSRet setLabel(void* dev, void* ctx, const uint8_t* label, uint64_t len) = 0;
    virtual COSRet getDevInfo(void* dev, void* ctx, _COSAPI_SKF_DevInfo* info) = 0;
    virtual COSRet devAuth(void* dev, void* ctx, uint32_t alg, const uint8_t* data, uint64_t len) = 0;
    // Takes the old key beside the new one; the _Plain form below has neither an old key nor an
    // algorithm among its arguments.
    virtual COSRet changeDevAuthKey(void* dev, void* ctx, uint32_t alg, const uint8_t* oldKey, uint64_t oldKeyLen,
                                    const uint8_t* newKey, uint64_t newKeyLen) = 0;
    virtual COSRet changeDevAuthKey_Plain(void* dev, void* ctx, const uint8_t* key, uint64_t len) = 0;
    // `len` is a value, the number of bytes wanted, so a short result can be reported only by the
    // return code.
    virtual COSRet genRandom(void* dev, void* ctx, uint8_t* out, uint64_t len) = 0;
    virtual COSRet verifyPin(void* dev, void* ctx, uint8_t pinType, uint16_t appId, const uint8_t* pin,
                             uint64_t pinLen) = 0;
    virtual COSRet changePin(void* dev, void* ctx, uint8_t pinType, uint16_t appId, const uint8_t* oldPin,
                             uint64_t oldPinLen, const uint8_t* newPin, uint64_t newPinLen) = 0;
    // There is no pinType: the roles are fixed by position. Both PINs have the same types, so
    // passing them in the wrong order still compiles.
    virtual COSRet unlockPin(void* dev, void* ctx, uint16_t appId, const uint8_t* adminPin, uint64_t adminPinLen,
                             const uint8_t* newUserPin, uint64_t newUserPinLen) = 0;
    virtual COSRet getPinInfo(void* dev, void* ctx, uint8_t pinType, uint16_t appId, _COSAPI_SKF_PinInfo* info) = 0;
    virtual COSRet clearSecureState(void* dev, void* ctx, uint16_t appId) = 0;

    // Applications and files.
    virtual COSRet createApplication(void* dev, void* ctx, const Struct_cosAPPLICATIONINFO* info) = 0;
    // `list` is one byte block, so *len counts bytes and not applications; enumFiles and
    // enumContainer have the same shape.
    virtual COSRet enumApplication(void* dev, void* ctx, uint8_t* list, uint64_t* len) = 0;
    virtual COSRet deleteApplication(void* dev, void* ctx, const uint8_t* name, uint64_t nameLen) = 0;
    // Opening and deleting go by name, closing and the later calls by appId. `info` is the only
    // output, so the id has to come back through it.
    virtual COSRet openApplication(void* dev, void* ctx, const uint8_t* name, uint64_t nameLen,
                                   _COSAPI_SKF_AppOpenInfo* info) = 0;
    virtual COSRet closeApplication(void* dev, void* ctx, uint16_t appId) = 0;
    virtual COSRet createFile(void* dev, void* ctx, uint16_t appId, const _COSAPI_SKF_FileAttr* attr) = 0;
    virtual COSRet deleteFile(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen) = 0;
    virtual COSRet enumFiles(void* dev, void* ctx, uint16_t appId, uint8_t* list, uint64_t* len) = 0;
    virtual COSRet getFileInfo(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                               _COSAPI_SKF_FileInfo* info) = 0;
    // `size` is the amount asked for and *outLen the room of `out`; they are separate and need not
    // agree.
    virtual COSRet readFile(void* dev, void* ctx, uint16_t appId, uint64_t offset, uint64_t size,
                            const uint8_t* name, uint64_t nameLen, uint8_t* out, uint64_t* outLen) = 0;
    // No count of written bytes is returned, so a partial write can show only in the return code.
    virtual COSRet writeFile(void* dev, void* ctx, uint16_t appId, uint64_t offset, const uint8_t* name,
                             uint64_t nameLen, const uint8_t* data, uint64_t dataLen) = 0;

    // Containers and certificates.
    virtual COSRet createContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                   uint16_t* containerId) = 0;
    virtual COSRet openContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                 uint16_t* containerId) = 0;
    virtual COSRet closeContainer(void* dev, void* ctx, uint16_t appId, uint16_t containerId) = 0;
    virtual COSRet enumContainer(void* dev, void* ctx, uint16_t appId, uint8_t* list, uint64_t* len) = 0;
    virtual COSRet deleteContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen) = 0;
    virtual COSRet getContainerInfo(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                    _COSAPI_SKF_ContainerInfo* info) = 0;
    // `kind` stands beside the container id, so the id alone does not say which certificate is
    // meant; exportCertificate takes the same byte.
    virtual COSRet importCertificate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t kind,
                                     const uint8_t* cert, uint64_t certLen) = 0;
    virtual COSRet exportCertificate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t kind,
                                     uint8_t* out, uint64_t* outLen) = 0;

    // ECC services and key agreement. Points are X then Y (bits/4 bytes); an ECC
    // cipher block is C1, the 32-byte hash C3, then C2.
    virtual COSRet genECCKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits,
                                 uint8_t* pubKey, uint64_t* pubKeyLen) = 0;
    // Brings a whole key pair in one call: a wrapped symmetric key, the public key, and the
    // private key in encrypted form. `bits` and pubKeyBits are separate values; a 256-bit public
    // key takes 256 / 4 = 64 bytes.
    virtual COSRet importECCKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                    uint32_t symAlgId, uint32_t bits, const uint8_t* wrappedKey,
                                    uint64_t wrappedKeyLen, uint32_t pubKeyBits, const uint8_t* pubKey,
                                    uint64_t pubKeyLen, const uint8_t* encPrvKey, uint64_t encPrvKeyLen) = 0;
    virtual COSRet eccSignData(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                               const uint8_t* signerId, uint64_t signerIdLen, const uint8_t* data, uint64_t dataLen,
                               uint32_t* bitsOut, uint8_t* sig, uint64_t* sigLen) = 0;
    // In SM2 the signed digest also covers a value made from the signer's id and public key.
    // Unlike eccSignData this call takes no id, so that value must already be worked into `data`.
    virtual COSRet eccVerify(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                             const uint8_t* data, uint64_t dataLen, const uint8_t* sig, uint64_t sigLen) = 0;
    // sessionKey is a pointer here: the call yields a session key id along with the cipher block.
    // eccExportSessionKeyEx takes an existing id by value instead.
    virtual COSRet eccExportSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                       const uint8_t* pubKey, uint64_t pubKeyLen, uint32_t pubKeyBits,
                                       uint32_t* bitsOut, uint8_t* cipher, uint64_t* cipherLen,
                                       uint16_t* sessionKey) = 0;
    virtual COSRet eccExportSessionKeyEx(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                         uint16_t sessionKey, uint32_t pubKeyBits, const uint8_t* pubKey,
                                         uint64_t pubKeyLen, uint32_t* bitsOut, uint8_t* cipher,
                                         uint64_t* cipherLen) = 0;
    // By the layout above, 16 plain bytes under a 256-bit key make 64 + 32 + 16 = 112 cipher
    // bytes, so `cipher` needs 96 bytes more than the plain text.
    virtual COSRet extECCEncrypt(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                                 const uint8_t* plain, uint64_t plainLen, uint32_t* bitsOut, uint8_t* cipher,
                                 uint64_t* cipherLen) = 0;
    // The private key is the caller's own, so no application or container is named.
    virtual COSRet extECCDecrypt(void* dev, void* ctx, uint32_t bits, const uint8_t* prvKey, uint64_t prvKeyLen,
                                 const uint8_t* cipher, uint64_t cipherLen, uint8_t* plain, uint64_t* plainLen) = 0;
    virtual COSRet extECCSign(void* dev, void* ctx, uint32_t bits, const uint8_t* prvKey, uint64_t prvKeyLen,
                              const uint8_t* data, uint64_t dataLen, uint8_t* sig, uint64_t* sigLen) = 0;
    // First step of a key agreement, done by the sponsor. It gives the temporary public key to
    // send to the responder and a handle that generateKeyWithECC needs, so the handle must be kept
    // until then.
    virtual COSRet generateAgreementDataWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                                uint32_t algId, const uint8_t* ownId, uint64_t ownIdLen,
                                                uint32_t* bitsOut, uint8_t* tmpPubKey, uint64_t* tmpPubKeyLen,
                                                uint32_t* agreementHandle) = 0;
    // Second step, on the responder's side. It has both of the sponsor's public keys and both ids,
    // so it returns a session key at once, with the temporary public key the sponsor needs for the
    // last step.
    virtual COSRet generateAgreementDataAndKeyWithECC(
        void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorPubKeyBits,
        const uint8_t* sponsorPubKey, uint64_t sponsorPubKeyLen, uint32_t sponsorTmpPubKeyBits,
        const uint8_t* sponsorTmpPubKey, uint64_t sponsorTmpPubKeyLen, const uint8_t* ownId, uint64_t ownIdLen,
        const uint8_t* sponsorId, uint64_t sponsorIdLen, uint32_t* bitsOut, uint8_t* tmpPubKey,
        uint64_t* tmpPubKeyLen, uint16_t* sessionKey) = 0;
    // Last step, back at the sponsor. agreementHandle ties it to the first call, and the
    // responder's two public keys and id complete the input; if they differ from what the
    // responder used, the two session keys will not agree.
    virtual COSRet generateKeyWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                      uint32_t agreementHandle, uint32_t responderPubKeyBits,
                                      const uint8_t* responderPubKey, uint64_t responderPubKeyLen,
                                      uint32_t responderTmpPubKeyBits, const uint8_t* responderTmpPubKey,
                                      uint64_t responderTmpPubKeyLen, const uint8_t* responderId,
                                      uint64_t responderIdLen, uint16_t* sessionKey) = 0;
    // `selector` is the caller's choice; *kindOut and *bitsOut come back to describe the key in
    // pubKey.
    virtual COSRet exportPublicKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t selector,
                                   uint8_t* kindOut, uint32_t* bitsOut, uint8_t* pubKey, uint64_t* pubKeyLen) = 0;

    // Session keys, symmetric ciphers, digest and MAC.
    virtual COSRet importSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                    uint8_t wrapKind, uint32_t bits, const uint8_t* wrappedKey,
                                    uint64_t wrappedKeyLen, uint16_t* sessionKey) = 0;
    // Takes the key with no wrapKind, unlike importSessionKey. setSymmKey has an identical
    // parameter list, so a mix-up of the two is not caught by the compiler.
    virtual COSRet importSymmKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                 const uint8_t* key, uint64_t keyLen, uint16_t* sessionKey) = 0;
    virtual COSRet setSymmKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                              const uint8_t* key, uint64_t keyLen, uint16_t* sessionKey) = 0;
    // Algorithm, IV, padding and feedback length are given only here. encrypt, encryptUpdate and
    // encryptFinal pass just the three ids and the data, so this must come first and the settings
    // have to be kept between the calls.
    virtual COSRet encryptInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                               uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType,
                               uint32_t feedBitLen) = 0;
    virtual COSRet encrypt(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                           const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    // Output can lag behind input: with 16-byte blocks, a piece of 20 bytes holds one full block
    // and 4 bytes over, so *outLen and not inLen tells how far to advance in `out`.
    virtual COSRet encryptUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                 const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    virtual COSRet encryptFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    // IV, padding and feedback length have to equal those of encryptInit, or the plain text comes
    // out wrong.
    virtual COSRet decryptInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                               uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType,
                               uint32_t feedBitLen) = 0;
    virtual COSRet decrypt(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                           const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    virtual COSRet decryptUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                 const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    virtual COSRet decryptFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    // pubKey and `id` serve the SM2 use of SM3, in which the digest starts from a value made of
    // both; a plain digest has no need of them.
    virtual COSRet digestInit(void* dev, void* ctx, uint32_t hashAlg, uint32_t pubKeyBits, const uint8_t* pubKey,
                              uint64_t pubKeyLen, const uint8_t* id, uint64_t idLen) = 0;
    virtual COSRet digest(void* dev, void* ctx, uint32_t hashAlg, const uint8_t* in, uint64_t inLen, uint8_t* out,
                          uint64_t* outLen) = 0;
    // Carries no algorithm and no session id, so nothing in the arguments tells two running
    // digests on one dev and ctx apart.
    virtual COSRet digestUpdate(void* dev, void* ctx, const uint8_t* in, uint64_t inLen) = 0;
    virtual COSRet digestFinal(void* dev, void* ctx, uint32_t hashAlg, const uint8_t* in, uint64_t inLen,
                               uint8_t* out, uint64_t* outLen) = 0;
    virtual COSRet macInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                           uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType,
                           uint32_t feedBitLen) = 0;
    virtual COSRet mac(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                       const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    // Has no output, unlike encryptUpdate: the MAC depends on all of the input, so macFinal
    // delivers it.
    virtual COSRet macUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                             const uint8_t* in, uint64_t inLen) = 0;
    virtual COSRet macFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                            const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;
    // The id is passed by value, so the caller's copy keeps its number and must not be used again.
    virtual COSRet destroySessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                     uint16_t sessionKey) = 0;

    // RSA services.
    virtual COSRet genExtRSAKey(void* dev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* prvKey) = 0;
    // Only the public key comes out, while genExtRSAKey hands the caller the private key. `bits`
    // is 16-bit in both, which still holds 4096.
    virtual COSRet genRSAKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits,
                                 uint8_t* pubKey, uint64_t* pubKeyLen) = 0;
    // The lengths are 32-bit here, so a 64-bit length would be narrowed by the call without an
    // error.
    virtual COSRet importRSAKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t symAlgId,
                                    const uint8_t* wrappedKey, uint32_t wrappedKeyLen, uint32_t keyPairParam,
                                    const uint8_t* encKeyPair, uint32_t encKeyPairLen) = 0;
    // An RSA signature is as long as the modulus: a 2048-bit key needs 2048 / 8 = 256 bytes of
    // room in `sig`.
    virtual COSRet RSASignData(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t modeFlag,
                               uint32_t hashAlg, const uint8_t* data, uint64_t dataLen, uint8_t* sig,
                               uint64_t* sigLen) = 0;
    virtual COSRet RSAVerify(void* dev, void* ctx, uint8_t modeFlag, uint32_t hashAlg, uint32_t bits,
                             const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* data, uint64_t dataLen,
                             const uint8_t* sig, uint64_t sigLen) = 0;
    virtual COSRet RSAExportSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                       uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* cipher,
                                       uint64_t* cipherLen, uint16_t* sessionKey) = 0;
    // Takes an existing session key id by value, where RSAExportSessionKey returns one through a
    // pointer.
    virtual COSRet RSAExportSessionKeyEx(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                         uint16_t sessionKey, uint32_t bits, const uint8_t* pubKey,
                                         uint64_t pubKeyLen, uint8_t* cipher, uint64_t* cipherLen) = 0;
    virtual COSRet extRSAPubKeyOperation(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey,
                                         uint64_t pubKeyLen, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                         uint64_t* outLen) = 0;
    // The key is a structure, so no bit length is passed beside it as in extRSAPubKeyOperation.
    virtual COSRet extRSAPriKeyOperation(void* dev, void* ctx, const _COSAPI_SKF_RSAPRIVATEKEYBLOB* prvKey,
                                         const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) = 0;

    // Raw transmit: the caller's bytes out, the whole reply back, no status mapping.
    virtual COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t cmdLen, uint8_t* out,
                               uint64_t* outLen) = 0;
};
