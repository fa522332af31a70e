// Destructors and default answers of the smaller interface bases.
#include "DKUWAPI.h"
#include "KWTNAPI.h"
#include "PrinterAPI.h"
#include "ProdCtrlAPI.h"
#include "ReaderAPI.h"
#include "SKFAPI.h"
#include "SPIAPI.h"

// Defined here once, because the destructor of a derived class calls its base's even where the
// base is otherwise pure, as SKFAPI and ReaderAPI are; without these lines such classes would not
// link.
DKUWAPI::~DKUWAPI() = default;
SKFAPI::~SKFAPI() = default;
SPIAPI::~SPIAPI() = default;
ReaderAPI::~ReaderAPI() = default;
PrinterAPI::~PrinterAPI() = default;
ProdCtrlAPI::~ProdCtrlAPI() = default;
KWTNAPI::~KWTNAPI() = default;

// From here on each default returns at once: no argument is checked, no device is reached and no
// output is written. A null pointer therefore gives NOT_SUPPORTED as well, not ARGUMENTBAD.
COSRet PrinterAPI::setPrinterConfig(void* dev, void* ctx, const char* config) { return COSRET_NOT_SUPPORTED; }

// `out` is not even terminated, so it must not be read as a string after this answer.
COSRet PrinterAPI::getPrinterConfig(void* dev, void* ctx, char* out, uint64_t size) { return COSRET_NOT_SUPPORTED; }

// *count keeps the caller's value; a zero put there beforehand is not a usage count of zero.
COSRet ProdCtrlAPI::getUsageCount(void* dev, void* ctx, uint64_t which, uint64_t* count) {
    return COSRET_NOT_SUPPORTED;
}

// A caller that preset *outLen to its room still finds the room there, not a length of output.
COSRet ProdCtrlAPI::des3(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                         uint8_t* out, uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ProdCtrlAPI::aes256(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                           uint8_t* out, uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ProdCtrlAPI::rsaGetPubKey(void* dev, void* ctx, uint64_t keyIndex, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ProdCtrlAPI::rsaPrvSign(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                               uint8_t* sig, uint64_t* sigLen) {
    return COSRET_NOT_SUPPORTED;
}

// This answer means that no check took place, which is different from a signature found wrong;
// only COSRET_OK may count as verified.
COSRet ProdCtrlAPI::rsaPubVerify(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data, uint64_t len,
                                 const uint8_t* sig, uint64_t sigLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ProdCtrlAPI::secureDataConvert(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                      uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet ProdCtrlAPI::secureGetPrvKey(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::getKeyID(void* dev, void* ctx, uint32_t which, uint8_t* out, uint32_t* len) {
    return COSRET_NOT_SUPPORTED;
}

// *loaded is left alone, so the answer says nothing on whether a key is present.
COSRet KWTNAPI::keyLoaded(void* dev, void* ctx, uint32_t which, uint8_t* loaded) { return COSRET_NOT_SUPPORTED; }

COSRet KWTNAPI::genKeyPair(void* dev, void* ctx, uint32_t arg1, uint32_t arg2, uint32_t arg3) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::exportPubKey(void* dev, void* ctx, uint32_t which, uint8_t* out, uint32_t* len) {
    return COSRET_NOT_SUPPORTED;
}

// The key and check bytes are neither read nor kept; an import has happened only if an override
// did it.
COSRet KWTNAPI::importMainKey(void* dev, void* ctx, const uint8_t* key, const uint8_t* check, uint32_t arg1,
                              uint32_t arg2, uint32_t arg3) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::importWorkKey(void* dev, void* ctx, const uint8_t* key, const uint8_t* check, uint32_t arg1,
                              uint32_t arg2, uint32_t arg3, uint8_t arg4, uint8_t arg5) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::encryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* iv,
                                   uint8_t* out, uint32_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::decryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* iv,
                                   uint8_t* out, uint32_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

// Nothing is destroyed by the default, so a caller that needs the key gone has to check the return
// code.
COSRet KWTNAPI::destroySEKey(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet KWTNAPI::whoAmI(void* dev, void* ctx, uint8_t* out, uint32_t* len) { return COSRET_NOT_SUPPORTED; }

COSRet KWTNAPI::getFlashID(void* dev, void* ctx, uint8_t* out, uint32_t* len) { return COSRET_NOT_SUPPORTED; }

COSRet KWTNAPI::writeCert(void* dev, void* ctx, uint32_t index, const uint8_t* cert, uint32_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::deleteCert(void* dev, void* ctx, uint32_t index) { return COSRET_NOT_SUPPORTED; }

COSRet KWTNAPI::readCert(void* dev, void* ctx, uint32_t index, uint8_t* out, uint32_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet KWTNAPI::getFreeSpaceSize(void* dev, void* ctx, uint32_t* size) { return COSRET_NOT_SUPPORTED; }

// Like the default of deleteCert, removes nothing; the certificates are as they were.
COSRet KWTNAPI::deleteAllCerts(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }
