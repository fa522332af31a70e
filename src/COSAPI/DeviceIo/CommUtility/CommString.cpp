/*
 * Converts between bytes and hex text and strips blanks; in both converters *outLen carries the
 * buffer's capacity in and the size used out.
 */
#include "CommString.h"

#include <cstring>

namespace {
// Returns -1 for anything but a hex digit, so the caller must test for a negative value before
// joining two nibbles.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

CommUtilRet CommUtil_String2Hex(const char* text, unsigned char* out, uint64_t* outLen) {
    if (!text || !outLen) return COMMUTIL_ARGUMENTBAD;
    size_t n = std::strlen(text);
    if (n == 0 || (n & 1)) return COMMUTIL_ARGUMENTBAD;
    if (!out) {
        *outLen = n / 2;
        return COMMUTIL_OK;
    }
    if (*outLen < n / 2) return COMMUTIL_BUFFER_TOO_SMALL;
    // A bad digit stops the loop with the earlier bytes already written and *outLen unchanged. A
    // length query returns before this point, so it does not check the digits.
    for (size_t i = 0; i < n; i += 2) {
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return COMMUTIL_ARGUMENTBAD;
        out[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
    }
    *outLen = n / 2;
    return COMMUTIL_OK;
}

CommUtilRet CommUtil_Hex2String(const unsigned char* data, uint64_t count, char* out, uint64_t* outLen,
                                uint32_t upper) {
    if (count == 0 || !data || !outLen) return COMMUTIL_ARGUMENTBAD;
    // Keeps 2 * count + 1 from wrapping around 64 bits.
    if (count > (UINT64_MAX - 1) / 2) return COMMUTIL_ARGUMENTBAD;
    uint64_t needed = 2 * count + 1;
    if (!out) {
        *outLen = needed;
        return COMMUTIL_OK;
    }
    if (*outLen < needed) return COMMUTIL_BUFFER_TOO_SMALL;
    const char* digits = (upper & 0xFF) == 1 ? "0123456789ABCDEF" : "0123456789abcdef";
    for (uint64_t i = 0; i < count; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    out[2 * count] = '\0';
    *outLen = needed;
    return COMMUTIL_OK;
}

CommUtilRet CommUtil_TrimString(char* text) {
    if (!text || text[0] == '\0') return COMMUTIL_ARGUMENTBAD;
    // The write position never passes the read position, so one pass in place is enough: " 1 2"
    // becomes "12".
    char* w = text;
    for (const char* r = text; *r; ++r) {
        if (*r != ' ') *w++ = *r;
    }
    *w = '\0';
    return COMMUTIL_OK;
}
