// Capability records of device families decoded from their device information.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

class COSFeature {
public:
    COSFeature() = default;
    virtual ~COSFeature();
    virtual COSRet setFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen);
    virtual COSRet setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                               uint64_t idLen);
};

// The HID multi-card reader's record: it only checks that the information block is
// longer than 3 bytes.
class COSFeature_USBMultiCard : public COSFeature {
public:
    COSFeature_USBMultiCard();
    using COSFeature::setFeatures;
    COSRet setFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen) override;

    uint8_t isLittleEndian() const { return m_littleEndian; }
    uint8_t getState() const { return m_reserved; }

private:
    uint8_t m_littleEndian;
    uint8_t m_reserved = 0;
};
