// One command of the TF card's class 0x80: composed with data in the extended form
// (a command without data still carries 00 00 00 after its header), sent through the
// binding, its status word mapped to a COSRet. The reply data land in *data when
// it is given.
#pragma once
#include <cstdint>
#include <vector>

#include "BaseAPIEx_QXerm.h"

COSRet QXerm_Command(BaseAPIEx_QXerm* base, void* dev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                     const uint8_t* payload, uint64_t len, std::vector<uint8_t>* data);
