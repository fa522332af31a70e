// Making, copying and releasing the fingerprint records. Plain functions, no state.
#pragma once
#include "COSAPI_Types.h"

COSRet COSAPI_InitFPRecord(_COSAPI_FPRecord* record);
COSRet COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, uint64_t index);
// Copies the bytes, so the caller may drop the source afterwards. The record must already be
// initialised, since an old block is freed according to its dataType.
COSRet COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const unsigned char* source, uint64_t size);
COSRet COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, uint64_t size);
COSRet COSAPI_FreeFPRecord(_COSAPI_FPRecord* record);
// The destination must be initialised too; a block is duplicated, so each record frees its own.
COSRet COSAPI_CopyFPRecord(_COSAPI_FPRecord* destination, const _COSAPI_FPRecord* source);
// On success the caller owns the array and returns it through the matching Delete function with
// the same count.
COSRet COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** array);
void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* array, uint64_t count);

COSRet COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
COSRet COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
COSRet COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** array);
void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* array, uint64_t count);

COSRet COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
// Releases what the message owns, not the message itself; the records of a list stay with the
// caller.
COSRet COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
COSRet COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** array);
void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* array, uint64_t count);

COSRet COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result);
COSRet COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result);
COSRet COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** array);
void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* array, uint64_t count);
