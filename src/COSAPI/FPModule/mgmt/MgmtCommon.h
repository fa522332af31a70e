// Small rules the module device management and the firmware loaders share.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"
#include "DevAPI_PassThrough.h"

// A key or guard from the installation's key file (COSCommon_GetKey). A missing one
// is logged by name, so that an operator learns why the module was not commanded;
// the caller fails closed with the code returned.
COSRet FPMgmt_GetKey(const char* name, uint8_t* out, uint64_t length);

// Firmware progress in percent: position / length * 100 in double precision, cut
// to an integer and capped at 100; an empty image counts as 0.
uint64_t FPMgmt_Percent(uint64_t position, uint64_t length);

// Calls a non-null progress callback with the progress of `position`.
void FPMgmt_Progress(COSAPI_ProgressCallback callback, void* context, uint64_t position, uint64_t length);
// Calls a non-null progress callback with 100 (the successful end).
void FPMgmt_ProgressDone(COSAPI_ProgressCallback callback, void* context);
