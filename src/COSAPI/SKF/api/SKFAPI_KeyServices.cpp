// The key's RSA services. Their commands are not built yet: each answers the start
// checks, then NOT_SUPPORTED. (ECC and agreement are in SKFAPI_Ecc.cpp; imported
// session keys, ciphers, digest and MAC in SKFAPI_Ciphers.cpp.)
#include "SKFAPI_Common.h"

COSRet SKFAPI_Common::genExtRSAKey(void*, void*, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::genRSAKeyPair(void*, void*, uint16_t, uint16_t, uint16_t, uint8_t*, uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::importRSAKeyPair(void*, void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint32_t, uint32_t,
                                       const uint8_t*, uint32_t) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::RSASignData(void*, void*, uint16_t, uint16_t, uint8_t, uint32_t, const uint8_t*, uint64_t,
                                  uint8_t*, uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::RSAVerify(void*, void*, uint8_t, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*,
                                uint64_t, const uint8_t*, uint64_t) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::RSAExportSessionKey(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*,
                                          uint64_t, uint8_t*, uint64_t*, uint16_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::RSAExportSessionKeyEx(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*,
                                            uint64_t, uint8_t*, uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::extRSAPubKeyOperation(void*, void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                            uint8_t*, uint64_t*) {
    return notBuiltYet();
}

COSRet SKFAPI_Common::extRSAPriKeyOperation(void*, void*, const _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const uint8_t*,
                                            uint64_t, uint8_t*, uint64_t*) {
    return notBuiltYet();
}
