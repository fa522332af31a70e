// The key's cryptographic services: ECC key pairs, signatures and agreement,
// session keys exported or agreed. Their commands are not built yet: each answers
// the start checks, then NOT_SUPPORTED. (Imported session keys, ciphers, digest and
// MAC are in SKFAPI_Ciphers.cpp; RSA in SKFAPI_Rsa.cpp.)
#include "SKFAPI_Common.h"

// The parameters are unnamed because nothing reads them: the buffer and its length stay as the
// caller left them, so a size query with a null buffer learns no length.
COSRet SKFAPI_Common::genECCKeyPair(void*, void*, uint16_t, uint16_t, uint32_t, uint8_t*, uint64_t*) {
    return notBuiltYet();
}

// No argument is checked, so null pointers and zero lengths get the same answer as well-formed
// input; importRSAKeyPair refuses those with COSRET_ARGUMENTBAD.
COSRet SKFAPI_Common::importECCKeyPair(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, const uint8_t*,
                                       uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::eccSignData(void*, void*, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t, const uint8_t*,
                                  uint64_t, uint32_t*, uint8_t*, uint64_t*) {
    return notBuiltYet();
}

// The answer doesn't depend on the signature, so a caller must not take this failure to mean that
// the signature is wrong.
COSRet SKFAPI_Common::eccVerify(void*, void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                const uint8_t*, uint64_t) {
    return notBuiltYet();
}

// No handle is stored through the last pointer, whereas RSAExportSessionKey sets its handle before
// handing the cipher out. The caller's variable keeps its old value and must not be used as a new
// handle.
COSRet SKFAPI_Common::eccExportSessionKey(void*, void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t,
                                          uint32_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::eccExportSessionKeyEx(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*,
                                            uint64_t, uint32_t*, uint8_t*, uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::extECCEncrypt(void*, void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                    uint32_t*, uint8_t*, uint64_t*) {
    return notBuiltYet();
}

// The arguments are not passed on, so the key bytes the caller brings are neither copied nor sent,
// and there is no copy here to wipe.
COSRet SKFAPI_Common::extECCDecrypt(void*, void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                    uint8_t*, uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::extECCSign(void*, void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*,
                                 uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::generateAgreementDataWithECC(void*, void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t,
                                                   uint32_t*, uint8_t*, uint64_t*, uint32_t*) {
    return notBuiltYet();
}

// All four outputs stay unwritten, the closing uint16_t included, so only the return code tells
// the caller anything.
COSRet SKFAPI_Common::generateAgreementDataAndKeyWithECC(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t,
                                                         const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t,
                                                         const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*,
                                                         uint8_t*, uint64_t*, uint16_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::generateKeyWithECC(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t,
                                         uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint16_t*) {
    return notBuiltYet();
}

// The type byte is not looked at: every value gets the same answer.
COSRet SKFAPI_Common::exportPublicKey(void*, void*, uint16_t, uint16_t, uint8_t, uint8_t*, uint32_t*, uint8_t*,
                                      uint64_t*) {
    return notBuiltYet();
}
