/*
 * Base feature records refuse both forms of setFeatures, while the multi-card record accepts an
 * information block by length alone and keeps nothing from it.
 */
#include "COSFeature.h"

#include "CommBinOp.h"

COSFeature::~COSFeature() = default;

COSRet COSFeature::setFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet COSFeature::setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                               uint64_t idLen) {
    return COSRET_NOT_SUPPORTED;
}

// The byte order is the host's, determined once at construction and not taken from the device.
COSFeature_USBMultiCard::COSFeature_USBMultiCard()
    : m_littleEndian(static_cast<uint8_t>(CommUtil_IsLittleEndian() ? 1 : 0)) {}

COSRet COSFeature_USBMultiCard::setFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                                            uint64_t idLen) {
    // A 3-byte block is refused and a 4-byte one accepted.
    if (!info || infoLen <= 3) return COSRET_ARGUMENTBAD;
    return COSRET_OK;
}
