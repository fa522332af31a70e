// The script image of the HID loaders and the loop that sends it: a sequence of
// records CLA INS P1 P2, one unread byte, a two-byte little-endian length L and L
// data bytes, each sent as one APDU whose status word decides.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

class BaseAPIEx_HIDKey;
class ProtocalParam_HIDKey;

// Bytes of a record before its data.
constexpr uint64_t HIDSCRIPT_RECORD_HEAD = 7;

// 0 when the image consists of whole records; DATA_LEN_ERROR when a record runs
// past the end of the image (such a record cannot be sent as written).
COSRet HIDScript_Check(const uint8_t* image, uint64_t len);

// Sends the records one by one, each with a fresh parameter record from
// `makeParam`, reporting progress before each and 100 at the end. The image is
// checked whole before anything is sent. The first failure ends the run.
COSRet HIDScript_Run(BaseAPIEx_HIDKey* binding, void* dev, void* ctx, const uint8_t* image, uint64_t len,
                     COSAPI_ProgressCallback progress, void* progressContext,
                     ProtocalParam_HIDKey* (*makeParam)());
