/*
 * Holds the library's debug helpers, of which mprintf and fbmp discard what they are given. With
 * KEST_DEBUG_DUMP defined, dump_data turns bytes into hex text through ByteToHexStr and writes
 * them to a numbered file.
 */
#include "dbg.h"

#include <cstdio>

void mprintf(int32_t level, const char* cmd, ...)
{
    (void)level;
    (void)cmd;
}

void ByteToHexStr(const unsigned char* source, char* dest, int sourceLen)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!source || !dest || sourceLen <= 0)
        return;
    if (sourceLen > 32767)
        sourceLen = 32767;
    for (int i = 0; i < sourceLen; ++i) {
        // High nibble first: 0x3A becomes '3' then 'A'.
        dest[2 * i] = kHex[source[i] >> 4];
        dest[2 * i + 1] = kHex[source[i] & 0x0F];
    }
}

#ifdef KEST_DEBUG_DUMP
static int32_t i = 1;   // number of the next dump file

void dump_data(uint8_t* data, int32_t len)
{
    static char text[2 * 20480];
    if (!data || len <= 0)
        return;
    // Keeps the text within its static buffer: 20480 bytes give 40960 digits, exactly its size.
    if (len > 20480)
        len = 20480;
    char name[16];
    std::snprintf(name, sizeof name, "%d", i);
    FILE* f = std::fopen(name, "w+");
    if (!f)
        return;
    ByteToHexStr(data, text, len);
    std::fwrite(text, 1, size_t(len) * 2, f);
    std::fclose(f);
    // Advanced only after a file was opened, so a failed open does not use up a number.
    ++i;
}
#else
void dump_data(uint8_t* data, int32_t len)
{
    (void)data;
    (void)len;
}
#endif

void fbmp(uint8_t* img, int32_t w, int32_t h, char* name)
{
    (void)img;
    (void)w;
    (void)h;
    (void)name;
}

void tmp2bmp(char* path)
{
    static uint8_t frame[144 * 64];
    if (!path)
        return;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return;
    size_t got = std::fread(frame, 1, sizeof frame, f);
    std::fclose(f);
    if (got != sizeof frame)
        return;
    // A local array, because fbmp takes a non-const char*, which a string literal does not convert
    // to.
    char name[] = "b";
    fbmp(frame, 144, 64, name);
}
