// One module command of the host-matching lines over their two bindings: compose the
// module payload, send it under the binding's channel (plain until a communication
// key is set), map the reply's status byte. With timeoutMs nonzero the exchange runs
// on a copy of the caller's options with that time-out (a failing copy is the
// result). With `reply` given the reply is given its receive buffer and, when the
// status maps to 0, its data is handed over; otherwise only the status is read.
#pragma once
#include <cstdint>
#include <vector>

#include "COSRet.h"

class BaseAPIEx_WBFKey;
class BaseAPIEx_SerialFPModule;
class RecvParser_SModule;

COSRet MOHFP_ExchangeWBF(BaseAPIEx_WBFKey* binding, void* dev, void* ctx, uint64_t timeoutMs, uint8_t code,
                         const uint8_t* data, uint64_t len, std::vector<uint8_t>* reply);
COSRet MOHFP_ExchangeSerial(BaseAPIEx_SerialFPModule* binding, RecvParser_SModule* parser, void* dev, void* ctx,
                            uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t len,
                            std::vector<uint8_t>* reply);
