// What the small serial and bridge bindings share: the framing buffer of a send and
// the single reads of a receive, each one transport call.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "COSRet.h"

// Frames the request into a 102400-byte buffer and writes the frame with one
// transfer in mode 1. Framing failures come back unchanged, transport ones converted.
COSRet SerialBinding_SendFrame(CmdProtocal* framing, void* dev, void* ctx, const CmdCryptParam* crypt,
                               ProtocalParam* param, const CmdSet* request);

// One transfer in mode 2 into `out` (room *len); *len becomes the bytes received.
COSRet SerialBinding_Read(void* dev, void* ctx, uint8_t* out, uint64_t* len);
