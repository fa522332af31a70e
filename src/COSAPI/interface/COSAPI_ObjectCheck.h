// The start checks of every interface object of the device families, made before
// the argument checks and before anything is sent: the transport binding first
// (BASEAPI_INVALID without one), then the alive marker that the object's
// constructor made (its reply-parser object or a one-byte block; RECVPARSER_INVALID
// without one). Objects without a marker pass a non-null placeholder.
#pragma once
#include "COSRet.h"

inline COSRet COSAPI_Inner_CheckObject(const void* binding, const void* marker) {
    if (!binding) return COSRET_BASEAPI_INVALID;
    if (!marker) return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}
