/*
 * Turns the COS information and module id into capability flags and a customer number. setFeatures
 * picks the path by line: a feature step raises flags from the build, then a customer step runs
 * only if that succeeded and left m_productIdCommand at 0. That order matters, since the customer
 * step depends on the flag just decided. Results go straight into the members, so flags from an
 * earlier call would steer a later one.
 */
#include "COSFeature_FPModule.h"

namespace {

constexpr uint64_t kInfoLen = 4;
constexpr uint64_t kIdLen = 16;
constexpr uint64_t kVariantAt = 6;

// Bytes 00 0C give 12 and 01 02 give 258. The length isn't checked here, so callers must first
// ensure 4 bytes.
uint32_t buildOf(const uint8_t* info) {
    return (static_cast<uint32_t>(info[2]) << 8) | info[3];
}

}  // namespace

void COSFeature_FPModule::raiseBasic() {
    m_secureChannel = 1;
    m_verifyList = 1;
    m_deviceCheck = 1;
}

COSRet COSFeature_FPModule::setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                                        uint64_t idLen) {
    // One byte is enough to pick the line; the per-line steps ask for all 4 themselves.
    if (!info || infoLen == 0)
        return COSRET_ARGUMENTBAD;
    const int line = info[0] & 0x0F;
    if (line == LINE_Q3) {
        COSRet rc = setQ3Features(info, infoLen, id, idLen);
        if (rc != COSRET_OK)
            return rc;
        return m_productIdCommand ? COSRET_OK : setQ3Customers(cosType, info, infoLen, id, idLen);
    }
    if (line >= LINE_RULV_FIRST && line <= LINE_RULV_LAST) {
        COSRet rc = setRulvFeatures(info, infoLen, id, idLen);
        if (rc != COSRET_OK)
            return rc;
        return m_productIdCommand ? COSRET_OK : setRulvCustomers(cosType, info, infoLen, id, idLen);
    }
    if (line == LINE_JOQ)
        return setJOQFeatures(info, infoLen, id, idLen);
    return COSRET_OK;
}

COSRet COSFeature_FPModule::setQ3Features(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen) {
    if (!info || infoLen < kInfoLen || !id || idLen < kIdLen)
        return COSRET_ARGUMENTBAD;
    const uint32_t b = buildOf(info);
    const uint8_t variant = id[kVariantAt];
    // Example: at build 10, variant '4' gets the product-id command, while variant '0' doesn't and
    // goes on to the customer step.
    if (variant >= '0' && variant <= '4') {
        if (b >= 2)
            raiseBasic();
        if (b > 7)
            m_buildFeature = 1;
        // Variant 4 learnt the product-id command two builds earlier.
        if (b >= (variant == '4' ? 10u : 12u))
            m_productIdCommand = 1;
    } else {
        // Any other variant byte has the basic flags at every build, even 0.
        raiseBasic();
        m_buildFeature = 1;
        if (b >= 12)
            m_productIdCommand = 1;
    }
    // Both product-id thresholds lie below 14, so the flag is already up for these builds.
    if (b > 13 && m_productIdCommand) {
        for (uint8_t& f : m_lateBuildFeatures)
            f = 1;
    }
    return COSRET_OK;
}

COSRet COSFeature_FPModule::setQ3Customers(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                                           uint64_t idLen) {
    if (!id || idLen < kIdLen)
        return COSRET_ARGUMENTBAD;
    switch (id[kVariantAt]) {
    case '0':
        m_customerNumber = 0;
        break;
    case '1':
        // COS type 18 gives 1, 51 gives 14 and 33 gives none.
        if (isSerialCOSType(cosType) == COSRET_OK)
            m_customerNumber = 1;
        else if (cosType == 51)
            m_customerNumber = 14;
        else
            m_customerNumber = 0xFFFF;
        break;
    case '2':
        // Digits 2 and 3 map crosswise, so the number can't be computed from the digit.
        m_customerNumber = 3;
        break;
    case '3':
        m_customerNumber = 2;
        break;
    case '4':
        m_customerNumber = 4;
        break;
    default:
        m_customerNumber = 0xFFFF;
        break;
    }
    return COSRET_OK;
}

COSRet COSFeature_FPModule::setRulvFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                                            uint64_t idLen) {
    if (!info || infoLen < kInfoLen)
        return COSRET_ARGUMENTBAD;
    const uint32_t b = buildOf(info);
    // Thresholds add up: build 6 has the basic flags only, 7 adds m_buildFeature and 11 the
    // product-id command.
    if (b >= 2)
        raiseBasic();
    if (b > 6)
        m_buildFeature = 1;
    if (b >= 11)
        m_productIdCommand = 1;
    return COSRET_OK;
}

COSRet COSFeature_FPModule::setRulvCustomers(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen,
                                             const uint8_t* id, uint64_t idLen) {
    if (!info || infoLen < kInfoLen)
        return COSRET_ARGUMENTBAD;
    // These COS types settle the number alone, whatever the COS information says.
    switch (cosType) {
    case 33:
        m_customerNumber = 12;
        return COSRET_OK;
    case 24:
        m_customerNumber = 5;
        return COSRET_OK;
    case 53:
    case 61:
    case 63:
        m_customerNumber = 4;
        return COSRET_OK;
    case 66:
    case 150:
    case 151:
        m_customerNumber = 16;
        return COSRET_OK;
    case 75:
        m_customerNumber = 32;
        return COSRET_OK;
    default:
        break;
    }
    if (isSerialCOSType(cosType) != COSRET_OK) {
        m_customerNumber = 0xFFFF;
        return COSRET_OK;
    }
    // Only serial types get here. Example: type 18 with bytes 02 03 gives 4, with 02 01 none.
    switch (info[0] & 0x0F) {
    case 3:
        m_customerNumber = 5;
        break;
    case 4:
        m_customerNumber = 6;
        break;
    case 2:
        if (info[1] == 0 || info[1] == 2)
            m_customerNumber = 13;
        else if (info[1] == 3)
            m_customerNumber = 4;
        else
            m_customerNumber = 0xFFFF;
        break;
    default:
        m_customerNumber = 0xFFFF;
        break;
    }
    return COSRET_OK;
}

COSRet COSFeature_FPModule::setJOQFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                                           uint64_t idLen) {
    if (!info || infoLen < kInfoLen)
        return COSRET_ARGUMENTBAD;
    // The build isn't consulted, and the customer number stays as it was.
    raiseBasic();
    m_buildFeature = 1;
    m_productIdCommand = 1;
    return COSRET_OK;
}

// Compare the result with COSRET_OK; success is 0, so using it as a truth value would invert the
// answer.
COSRet COSFeature_FPModule::isSerialCOSType(_COSAPI_COSTYPE cosType) const {
    switch (cosType) {
    case 18:
    case 20:
    case 32:
    case 34:
    case 52:
        return COSRET_OK;
    default:
        return COSRET_IN_DATA_INVALID;
    }
}
