// What the enroll and verify loops report, turned into the framework's status, result
// and notification numbers.
#pragma once
#include <libbiometric/biometric_common.h>

#include <cstdint>

#include "COSAPI_Types.h"

// User data of an enroll.
struct tvbio_enroll_context {
    bio_dev* dev;
    int32_t uid;
    int32_t index;
    const char* indexName;
    // The finger the module (or the host store) kept although the database refused its
    // feature: the enroll's caller takes it off again. Null when there is none.
    _COSAPI_FPRecord* unstored = nullptr;
};

// User data of a verify, identify or search.
struct tvbio_verify_context {
    bio_dev* dev;
    int32_t uid;
    int32_t first;  // the index of a verify
    int32_t last;
    feature_info* found;  // search: the matching features, handed to the framework
};

int tvbio_enroll_callback(COSRet status, uint64_t progress, _COSAPI_FPRecord* record, void* user);
int tvbio_verify_callback(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count, void* user);
int tvbio_identify_callback(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count,
                            void* user);
int tvbio_search_callback(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count, void* user);
