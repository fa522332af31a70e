// Hex text conversions.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

// "0aFf" -> {0x0A, 0xFF}. A null output asks for the length only.
CommUtilRet CommUtil_String2Hex(const char* text, unsigned char* out, uint64_t* outLen);
// {0xAB, 0x01} -> "ab01" (or "AB01" when the low byte of upper is 1), NUL-terminated;
// the length counts the terminator.
CommUtilRet CommUtil_Hex2String(const unsigned char* data, uint64_t count, char* out, uint64_t* outLen,
                                uint32_t upper);
// Removes every blank (0x20) in place.
CommUtilRet CommUtil_TrimString(char* text);
