// The capability record of a fingerprint module: what its firmware line and build
// offer (secure channel, verify by list, validity check, product-id command) and its
// customer number. The device-management object owns one, fills it once when the
// device is initialised and lends it to the transport binding, where the
// fingerprint operations and self tests read it.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

class COSFeature_FPModule {
public:
    COSFeature_FPModule() = default;
    virtual ~COSFeature_FPModule() = default;

    // Decodes the 4-byte COS information (byte 0 low nibble: the COS line; byte 1: a
    // variant; bytes 2-3: the build, high byte first) and the 16-byte module id (byte
    // 6: the variant of line 1 as an ASCII digit). A null or empty COS information
    // gives ARGUMENTBAD; unknown lines change nothing and give 0. Flags are only ever
    // raised, so the record is filled once after construction.
    virtual COSRet setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                               uint64_t idLen);

    // The per-line steps of setFeatures.
    COSRet setQ3Features(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen);
    COSRet setQ3Customers(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                          uint64_t idLen);
    COSRet setRulvFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen);
    COSRet setRulvCustomers(_COSAPI_COSTYPE cosType, const uint8_t* info, uint64_t infoLen, const uint8_t* id,
                            uint64_t idLen);
    COSRet setJOQFeatures(const uint8_t* info, uint64_t infoLen, const uint8_t* id, uint64_t idLen);

    // 0 for the COS types of modules on serial lines (18, 20, 32, 34, 52),
    // IN_DATA_INVALID for any other.
    COSRet isSerialCOSType(_COSAPI_COSTYPE cosType) const;

    uint8_t m_secureChannel = 0;     // takes a communication key: exchanges can be enciphered
    uint8_t m_verifyList = 0;        // verifies against a list of record indexes
    uint8_t m_deviceCheck = 0;       // answers the validity-check command
    uint8_t m_productIdCommand = 0;  // reports its product id itself; no customer number then
    uint32_t m_customerNumber = 0xFFFF;  // 0xFFFF: none

    // Further capability bits the firmware builds announce. No operation depends on
    // them yet; they are decoded so the record tells what the module offers.
    uint8_t m_buildFeature = 0;         // Q3 builds above 7, Rulv builds above 6, JOQ
    uint8_t m_reservedFeature = 0;      // never raised
    uint8_t m_lateBuildFeatures[5] = {};  // Q3 builds above 13 that also report their product id

private:
    enum Line { LINE_Q3 = 1, LINE_RULV_FIRST = 2, LINE_RULV_LAST = 4, LINE_JOQ = 5 };
    void raiseBasic();
};
