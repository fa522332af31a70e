/*
 * Gives the fingerprint base class its refusing defaults and its working code: the comparison of
 * two records and the difference of two lists. The defaults check no argument and write no output,
 * so a caller must look at the return code before reading a count or length. isFPRecordsEqual and
 * findDiff both rest on isFPRecordsIdentical, which compares according to the record's type.
 */
#include "FPAPI.h"

#include <cstring>

#include "COSAPI_Biometric.h"

FPAPI::~FPAPI() = default;

COSRet FPAPI::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                               _COSAPI_FPRecord* record) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::verifyFP(void* dev, void* ctx, uint16_t index) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                               _COSAPI_VerifyFPResult* results, uint64_t* count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::abortFP(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::calibrateFP(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::getFPListBios(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::getEnrollFPData(void* dev, void* ctx, uint8_t* out, uint64_t* len) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::getEnrollFPModule(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::importFPData(void* dev, void* ctx, const uint8_t* data, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::importFPModule(void* dev, void* ctx, const uint8_t* data, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::enrollImage(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet FPAPI::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::writeFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::readFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

// Forwards to the non-virtual comparison. findDiff calls that one directly, so overriding this
// method does not change how lists are compared.
COSRet FPAPI::isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    return isFPRecordsIdentical(a, b);
}

COSRet FPAPI::getFPVerifyState(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    if (!a || !b) return COSRET_ARGUMENTBAD;
    // The type picks the member of `data` to read, so it must match before either side is touched.
    if (a->dataType != b->dataType) return COSRET_ARGUMENTBAD;
    switch (a->dataType) {
    case COSAPI_FPDATA_INDEX:
        return a->data.fingerIndex == b->data.fingerIndex ? COSRET_OK : COSRET_DEV_FP_COMMON_ERROR;
    case COSAPI_FPDATA_DATA:
        // Lengths are compared first, since the memcmp below reads a->dataLen bytes from both
        // blocks.
        if (a->dataLen != b->dataLen) return COSRET_DEV_FP_COMMON_ERROR;
        // Two empty records are equal whatever their pointers are.
        if (a->dataLen == 0) return COSRET_OK;
        // A data record that claims bytes but has no block cannot be compared.
        if (!a->data.fingerData || !b->data.fingerData) return COSRET_ARGUMENTBAD;
        return std::memcmp(a->data.fingerData, b->data.fingerData, static_cast<size_t>(a->dataLen)) == 0
                   ? COSRET_OK
                   : COSRET_DEV_FP_COMMON_ERROR;
    default:
        return COSRET_ARGUMENTBAD;
    }
}

// For index records A = {1, 2, 3} and B = {1, 3} the result is {2} with *outCount 1. With an empty
// B and room for 1, only finger 1 is copied, *outCount becomes 3 and the answer is
// BUFFER_TOO_SMALL. A record that stands twice in A is reported twice.
COSRet FPAPI::findDiff(const _COSAPI_FPRecord* listA, uint64_t countA, const _COSAPI_FPRecord* listB,
                       uint64_t countB, _COSAPI_FPRecord* out, uint64_t* outCount) {
    // B may be null when it is empty; A may not, even with countA 0.
    if (!outCount || !listA || (countB && !listB)) return COSRET_ARGUMENTBAD;
    const uint64_t room = *outCount;
    uint64_t found = 0;
    bool overflow = false;
    for (uint64_t i = 0; i < countA; ++i) {
        bool present = false;
        // Stops at the first match. Any nonzero answer counts as no match, so an index record is
        // never matched by a data record.
        for (uint64_t j = 0; j < countB && !present; ++j) present = isFPRecordsIdentical(&listA[i], &listB[j]) == 0;
        if (present) continue;
        if (out) {
            if (found < room) {
                COSRet ret = COSAPI_CopyFPRecord(&out[found], &listA[i]);
                // On this early exit *outCount still holds the caller's room.
                if (ret != COSRET_OK) return ret;
            } else {
                // Counting goes on past the end of `out`, so the caller learns the full room to
                // bring.
                overflow = true;
            }
        }
        ++found;
    }
    *outCount = found;
    return overflow ? COSRET_BUFFER_TOO_SMALL : COSRET_OK;
}
