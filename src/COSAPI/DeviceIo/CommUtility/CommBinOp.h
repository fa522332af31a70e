// Byte helpers.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

int CommUtil_IsLittleEndian();
void CommUtil_ReverseData(unsigned char* buffer, uint64_t length);
// out = a xor b; the two lengths must match and the output must hold them
// (a short output is reported as a bad argument).
CommUtilRet CommUtil_XorData(const unsigned char* a, uint64_t aLen, const unsigned char* b, uint64_t bLen,
                             unsigned char* out, uint64_t* outLen);
