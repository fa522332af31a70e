/*
 * Byte-level helpers: a run-time byte-order probe, in-place reversal, and XOR of two equally long
 * buffers.
 */
#include "CommBinOp.h"

#include <algorithm>

int CommUtil_IsLittleEndian() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? 1 : 0;
}

void CommUtil_ReverseData(unsigned char* buffer, uint64_t length) {
    if (!buffer) return;
    std::reverse(buffer, buffer + length);
}

CommUtilRet CommUtil_XorData(const unsigned char* a, uint64_t aLen, const unsigned char* b, uint64_t bLen,
                             unsigned char* out, uint64_t* outLen) {
    if (!a || !b || !out || !outLen) return COMMUTIL_ARGUMENTBAD;
    if (aLen != bLen || *outLen < aLen) return COMMUTIL_ARGUMENTBAD;
    // Each output byte depends only on the same index of a and b, so out may be either input
    // buffer.
    for (uint64_t i = 0; i < aLen; ++i) out[i] = a[i] ^ b[i];
    *outLen = aLen;
    return COMMUTIL_OK;
}
