// Debug output of the algorithm library. Diagnostics go to mprintf, which discards
// them; image dumps go to fbmp, which does nothing. The numbered hex dump of dump_data
// writes into the working directory and is therefore compiled in only with
// KEST_DEBUG_DUMP defined; in a normal build it does nothing.
#ifndef KEST_DBG_H
#define KEST_DBG_H

#include <cstdint>

// Accepts a level and a printf-style format with arguments and writes nothing.
void mprintf(int32_t level, const char* cmd, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Two upper-case hex digits per byte into dest (2 x sourceLen chars, no terminating
// zero). At most 32767 bytes are converted; a non-positive length writes nothing.
void ByteToHexStr(const unsigned char* source, char* dest, int sourceLen);

// Writes the hex text of data (len at most 20480) to a file named by a counter that
// starts at 1, in the working directory. Only with KEST_DEBUG_DUMP.
void dump_data(uint8_t* data, int32_t len);

// The image dump hook the extraction stages call with their intermediate images.
void fbmp(uint8_t* img, int32_t w, int32_t h, char* name);

// Reads a 144 x 64 frame (the first 9216 bytes) from a file and hands it to fbmp
// under the name "b". A file that cannot be opened or is short is ignored.
void tmp2bmp(char* path);

#endif
