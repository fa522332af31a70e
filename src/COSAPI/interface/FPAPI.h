// Fingerprint operations. dev and ctx open every operation as in DevAPI; every
// operation answers NOT_SUPPORTED unless a family overrides it, except the record
// comparison, which is the same for every family.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

class FPAPI {
public:
    FPAPI() = default;
    virtual ~FPAPI();
    FPAPI(const FPAPI&) = delete;
    FPAPI& operator=(const FPAPI&) = delete;

    virtual COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg);
    virtual COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                    _COSAPI_FPRecord* record);
    virtual COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg);
    virtual COSRet verifyFP(void* dev, void* ctx, uint16_t index);
    virtual COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                    _COSAPI_VerifyFPResult* results, uint64_t* count);
    virtual COSRet abortFP(void* dev, void* ctx);
    virtual COSRet calibrateFP(void* dev, void* ctx);
    virtual COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);
    virtual COSRet getFPListBios(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);
    virtual COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count);
    virtual COSRet getEnrollFPData(void* dev, void* ctx, uint8_t* out, uint64_t* len);
    virtual COSRet getEnrollFPModule(void* dev, void* ctx, uint8_t* out, uint64_t* len);
    virtual COSRet importFPData(void* dev, void* ctx, const uint8_t* data, uint64_t len);
    virtual COSRet importFPModule(void* dev, void* ctx, const uint8_t* data, uint64_t len);
    virtual COSRet enrollImage(void* dev, void* ctx);
    virtual COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len);
    virtual COSRet writeFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name);
    virtual COSRet readFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* len);
    // 0 when equal, DEV_FP_COMMON_ERROR when not; ARGUMENTBAD for a null record,
    // records of different types or a type that is neither index nor data. No
    // exchange: dev and ctx are not used.
    virtual COSRet isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);
    virtual COSRet getFPVerifyState(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state);
    virtual COSRet setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param);
    virtual COSRet getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param);

    // The comparison of isFPRecordsEqual.
    COSRet isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);

    // The records of list A that have no identical record in list B, in A's order.
    // *outCount carries the room of `out` in and the number of such records out
    // (also when they did not all fit, which gives BUFFER_TOO_SMALL); a null `out`
    // only counts. Families use it to find the record an enroll has added.
    COSRet findDiff(const _COSAPI_FPRecord* listA, uint64_t countA, const _COSAPI_FPRecord* listB, uint64_t countB,
                    _COSAPI_FPRecord* out, uint64_t* outCount);
};
