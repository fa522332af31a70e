/*
 * Turns 8-bit grey images into enciphered BMP dumps and keeps each dump folder to a bounded number
 * of them. A dump picks an unused name, creates the folder if needed, encodes the image in memory,
 * enciphers it, replaces the file atomically and then prunes the oldest dumps. The sortable name
 * is the only index: pruning reads the order from it and not from file times. The resampling,
 * transposing and cropping helpers work on plain buffers, touch no object state and leave the
 * sizing of the target to the caller.
 */
#include "LocalStorage_BMP.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "COSKeyFile.h"
#include "COSRet.h"
#include "CommTime.h"

const char* const LocalStorage_BMP::FILE_EXT = "log";

namespace {

// The counters 0 to 9999 fit the five printed digits, so the counter field keeps its width and
// names still sort as text.
constexpr unsigned kCounterLimit = 10000;
// Length of the time and counter part of a dump name, the part dumps are ordered by.
constexpr size_t kOrderKeyLength = 16;

// Row length in the file: the width rounded up to a multiple of 4.
uint64_t rowStride(uint64_t width) { return (width + 3) / 4 * 4; }

}  // namespace

LocalStorage_BMP::LocalStorage_BMP(const char* dir) : LocalStorage(dir) {}

LocalStorage_BMP::~LocalStorage_BMP() = default;

// The good-finger case must come before the range test, which would otherwise return the table's
// own spelling for that code.
const char* LocalStorage_BMP::getRetString(unsigned int code) {
    if (code == COSRET_OK) return "OK";
    // The dump names keep this spelling of the good-finger result.
    if (code == COSRET_DEV_FP_GOOD_FINGER) return "DEV_FP_GOOG_FINGER";
    // The table begins one code below the first one accepted here: 0x80000002 reads entry 1. Table
    // order and code values must therefore change together.
    if (code >= COSRET_ARGUMENTBAD && code <= COSRET_DEV_FP_MULTI_FINGER) return g_COSRetNames[code - 0x80000001u];
    return "UNKOWN";
}

// Finds a name without reserving it: until something exists at that path, a second call in the
// same second returns the same one. On input *length is the capacity of the buffer, on output the
// path length with its zero.
COSRet LocalStorage_BMP::findFreePath(const char* resultName, char* buffer, uint64_t* length) const {
    if (!length) return COSRET_ARGUMENTBAD;
    COSRet trusted = checkDir();
    if (trusted != COSRET_OK) return trusted;
    char path[LOCALSTORAGE_PATH_MAX];
    for (unsigned counter = 0; counter < kCounterLimit; ++counter) {
        // The clock is read again for every counter: a new second frees the counters.
        long seconds = static_cast<long>(CommUtil_GetTickCount() / 1000);
        // The folder and the name are joined without a separator, so the stored folder path has to
        // end in one.
        int n = resultName ? std::snprintf(path, sizeof(path), "%s%010ld_%05u_%s.%s", m_dirPath.c_str(), seconds,
                                           counter, resultName, FILE_EXT)
                           : std::snprintf(path, sizeof(path), "%s%010ld_%05u.%s", m_dirPath.c_str(), seconds,
                                           counter, FILE_EXT);
        // A truncated path is refused, since the existence test below would otherwise look at a
        // different name from the one meant.
        if (n < 0 || n >= static_cast<int>(sizeof(path))) return COSRET_ARGUMENTBAD;
        // When the second changes during the search the counter carries on instead of restarting,
        // so the first name in a new second need not end in 00000.
        if (fileExists(path) == COSRET_OK) continue;
        uint64_t needed = static_cast<uint64_t>(n) + 1;
        if (buffer) {
            if (*length < needed) return COSRET_BUFFER_TOO_SMALL;
            std::memcpy(buffer, path, needed);
        }
        *length = needed;
        return COSRET_OK;
    }
    return COSRET_FILE_EXISTS;
}

COSRet LocalStorage_BMP::getRecordFilePath(char* buffer, uint64_t* length) const {
    return findFreePath(nullptr, buffer, length);
}

COSRet LocalStorage_BMP::getRecordFilePath(unsigned int code, char* buffer, uint64_t* length) const {
    return findFreePath(getRetString(code), buffer, length);
}

// Every limit is checked before the first field is set, so a refused size leaves all three outputs
// untouched.
COSRet LocalStorage_BMP::PrepareBmpHeader(unsigned long width, unsigned long height, tagBITMAPFILEHEADER* fileHeader,
                                          tagBITMAPINFOHEADER* infoHeader, unsigned char* palette) {
    if (!fileHeader || !infoHeader || !palette) return COSRET_ARGUMENTBAD;
    // The size fields are 32 bits wide and the dimensions signed.
    if (width > 0x7FFFFFFFul || height > 0x7FFFFFFFul) return COSRET_ARGUMENTBAD;
    // With both dimensions below 2^31 the product stays under 2^63 and cannot wrap. A 5 x 3 image
    // has rows of 8 bytes, 24 pixel bytes and a file size of 1078 + 24 = 1102.
    uint64_t pixelBytes = static_cast<uint64_t>(height) * rowStride(width);
    if (pixelBytes > 0xFFFFFFFFull - LOCALSTORAGE_BMP_PIXEL_OFFSET) return COSRET_ARGUMENTBAD;

    // Stored low byte first, this gives 0x42 'B' and then 0x4D 'M', the signature a BMP begins
    // with.
    fileHeader->bfType = 0x4D42;
    fileHeader->bfSize = static_cast<uint32_t>(LOCALSTORAGE_BMP_PIXEL_OFFSET + pixelBytes);
    fileHeader->bfReserved1 = 0;
    fileHeader->bfReserved2 = 0;
    fileHeader->bfOffBits = LOCALSTORAGE_BMP_PIXEL_OFFSET;

    infoHeader->biSize = sizeof(tagBITMAPINFOHEADER);
    infoHeader->biWidth = static_cast<int32_t>(width);
    infoHeader->biHeight = static_cast<int32_t>(height);
    infoHeader->biPlanes = 1;
    infoHeader->biBitCount = 8;
    // Zero means uncompressed rows, and for those the format allows biSizeImage to be zero too.
    infoHeader->biCompression = 0;
    infoHeader->biSizeImage = 0;
    infoHeader->biXPelsPerMeter = 19685;  // 500 dots per inch
    infoHeader->biYPelsPerMeter = 19685;
    // Zero stands for the full palette of the bit depth, here all 256 entries.
    infoHeader->biClrUsed = 0;
    infoHeader->biClrImportant = 0;

    for (unsigned i = 0; i < 256; ++i) {
        unsigned char* entry = palette + 4 * i;  // blue, green, red, reserved
        entry[0] = entry[1] = entry[2] = static_cast<unsigned char>(i);
        entry[3] = 0;
    }
    return COSRET_OK;
}

COSRet LocalStorage_BMP::encodeBmp(unsigned long width, unsigned long height, const unsigned char* pixels,
                                   std::vector<unsigned char>& out) {
    // Null pixels are accepted only when a dimension is zero; the result is then headers and
    // palette alone, 1078 bytes.
    if (!pixels && width && height) return COSRET_ARGUMENTBAD;
    tagBITMAPFILEHEADER fileHeader;
    tagBITMAPINFOHEADER infoHeader;
    unsigned char palette[1024];
    COSRet ret = PrepareBmpHeader(width, height, &fileHeader, &infoHeader, palette);
    if (ret != COSRET_OK) return ret;
    // Header fields are stored as the host lays them out: little-endian hosts only.
    out.assign(fileHeader.bfSize, 0);  // the row padding stays zero
    unsigned char* at = out.data();
    std::memcpy(at, &fileHeader, sizeof(fileHeader));
    std::memcpy(at + sizeof(fileHeader), &infoHeader, sizeof(infoHeader));
    std::memcpy(at + sizeof(fileHeader) + sizeof(infoHeader), palette, sizeof(palette));
    // Source rows are packed while file rows are padded: at width 5 the rows are read from 0, 5,
    // 10 and written at 1078, 1086, 1094.
    uint64_t stride = rowStride(width);
    for (uint64_t row = 0; row < height; ++row)
        std::memcpy(at + LOCALSTORAGE_BMP_PIXEL_OFFSET + row * stride, pixels + row * width, width);
    return COSRET_OK;
}

COSRet LocalStorage_BMP::writeBmpCore(const char* path, unsigned long width, unsigned long height,
                                      const unsigned char* pixels) {
    if (!path || !pixels) return COSRET_ARGUMENTBAD;
    std::vector<unsigned char> plain;
    COSRet ret = encodeBmp(width, height, pixels, plain);
    if (ret != COSRET_OK) return ret;
    std::vector<unsigned char> cipher;
    ret = cipherBuffer(COSKEY_FILE_KEY, COSKEY_FILE_IV, plain.data(), plain.size(), cipher, true);
    // The wipe comes before the result is tested, so the plain image is also cleared when
    // enciphering failed.
    LocalStorage_Wipe(plain.data(), plain.size());
    if (ret != COSRET_OK) return ret;
    return replaceFile(path, cipher.data(), cipher.size());
}

// The name search works before the folder exists, because checkDir accepts an absent folder and
// nothing in it can be taken. Pruning runs only after a successful write, so a failed dump never
// costs an older one.
COSRet LocalStorage_BMP::writeDump(const char* resultName, unsigned long width, unsigned long height,
                                   const unsigned char* pixels) {
    char path[LOCALSTORAGE_PATH_MAX];
    uint64_t length = sizeof(path);
    COSRet ret = findFreePath(resultName, path, &length);
    if (ret != COSRET_OK) return ret;
    mkdirs(m_dirPath.c_str());  // a failure shows in the write
    ret = writeBmpCore(path, width, height, pixels);
    if (ret != COSRET_OK) return ret;
    removeOldFiles();  // retention is best effort
    return COSRET_OK;
}

COSRet LocalStorage_BMP::writeBmpWithRetString(unsigned int code, unsigned long width, unsigned long height,
                                               const unsigned char* pixels, unsigned char encipher) {
    (void)encipher;  // dumps are always enciphered
    return writeDump(getRetString(code), width, height, pixels);
}

COSRet LocalStorage_BMP::writeBmpEx(unsigned long width, unsigned long height, const unsigned char* pixels,
                                    unsigned char encipher) {
    (void)encipher;
    return writeDump(nullptr, width, height, pixels);
}

COSRet LocalStorage_BMP::validateRecordFileName(const char* name) {
    if (!name) return COSRET_ARGUMENTBAD;
    // The shortest dump name has 16 characters of time and counter, a dot and the 3 of the
    // extension: 20, which is 3 + 17.
    if (std::strlen(name) < std::strlen(FILE_EXT) + 17) return COSRET_ARGUMENTBAD;
    // Searching for the first dot rejects names with a further suffix, such as one ending in
    // ".log.tmp".
    const char* dot = std::strchr(name, '.');
    if (!dot || std::strcmp(dot + 1, FILE_EXT) != 0) return COSRET_ARGUMENTBAD;
    return COSRET_OK;
}

COSRet LocalStorage_BMP::removeOldFiles() const {
    COSRet trusted = checkDir();
    if (trusted != COSRET_OK) return trusted;
    DIR* dir = ::opendir(m_dirPath.c_str());
    if (!dir) return COSRET_FILE_NOT_FOUND;
    // The descriptor belongs to the directory stream and ends with closedir. Checking and
    // unlinking relative to it keeps both on the folder that was listed, even if its path changes
    // meanwhile.
    int fd = ::dirfd(dir);
    std::vector<std::string> dumps;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        if (validateRecordFileName(name) != COSRET_OK) continue;
        struct stat st;
        // Links are examined themselves and not followed, so a link with a fitting name is neither
        // counted nor removed.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        dumps.emplace_back(name);
    }
    if (dumps.size() > LOCALSTORAGE_BMP_MAX_FILES) {
        // Oldest first by time and counter; the whole name settles ties so the
        // order does not depend on the folder's.
        std::sort(dumps.begin(), dumps.end(), [](const std::string& a, const std::string& b) {
            // Both fields are zero-padded, so comparing text gives numeric order:
            // "0000000100_00002" comes before "0000000100_00010".
            int order = a.compare(0, kOrderKeyLength, b, 0, kOrderKeyLength);
            return order != 0 ? order < 0 : a < b;
        });
        size_t excess = dumps.size() - LOCALSTORAGE_BMP_MAX_FILES;
        // A dump that cannot be removed is passed over; it is listed again on the next run.
        for (size_t i = 0; i < excess; ++i) ::unlinkat(fd, dumps[i].c_str(), 0);
    }
    ::closedir(dir);
    return COSRET_OK;
}

namespace {

// One pass of the area average: `count` lines of `length` source values become lines
// of `targetLength` values. Source value k of line i is src[i * lineStep + k * step],
// target value r of line i goes to dst[i * dstLineStep + r * dstStep].
void averagePass(const unsigned char* src, uint64_t length, uint64_t step, uint64_t lineStep, uint64_t count,
                 unsigned char* dst, uint64_t targetLength, uint64_t dstStep, uint64_t dstLineStep) {
    // The step is the width of one target value in 1/1024 of a source value. Rounding it down
    // keeps r * t + t within length * 1024, so no read passes the end of a line.
    const uint64_t t = length * 1024 / targetLength;
    // Adding half the divisor makes the final division round to nearest.
    const uint64_t half = t / 2;
    for (uint64_t line = 0; line < count; ++line) {
        const unsigned char* in = src + line * lineStep;
        unsigned char* out = dst + line * dstLineStep;
        for (uint64_t r = 0; r < targetLength; ++r) {
            uint64_t s = r * t;
            uint64_t k = s / 1024;
            // The first weight is what remains of source value k, or the whole step if that is
            // smaller. For 3 values into 2, t is 1536: target 0 weighs values 0 and 1 by 1024 and
            // 512, target 1 weighs values 1 and 2 by 512 and 1024.
            uint64_t w0 = std::min<uint64_t>(t, 1024 * (k + 1) - s);
            uint64_t sum = half + w0 * in[k * step];
            uint64_t rest = t - w0;
            // More than four source values: only the first is weighed.
            if (rest <= 3072) {
                for (uint64_t i = 1; rest > 0; ++i) {
                    uint64_t w = std::min<uint64_t>(rest, 1024);
                    sum += w * in[(k + i) * step];
                    rest -= w;
                }
            }
            out[r * dstStep] = static_cast<unsigned char>(sum / t);
        }
    }
}

}  // namespace

COSRet LocalStorage_BMP::resaleBmp(unsigned long sourceWidth, unsigned long sourceHeight, const unsigned char* source,
                                   unsigned long targetWidth, unsigned long targetHeight, unsigned char* target) {
    if (!source || !target) return COSRET_ARGUMENTBAD;
    if (!sourceWidth || !sourceHeight || !targetWidth || !targetHeight) return COSRET_ARGUMENTBAD;
    // A step below one unit would divide by zero.
    if (static_cast<uint64_t>(sourceHeight) * 1024 < targetHeight ||
        static_cast<uint64_t>(sourceWidth) * 1024 < targetWidth)
        return COSRET_ARGUMENTBAD;
    // The intermediate image already has the target height but still the source width.
    uint64_t middleSize = static_cast<uint64_t>(sourceWidth) * targetHeight;
    unsigned char* middle = static_cast<unsigned char*>(std::malloc(middleSize));
    if (!middle) return COSRET_HOST_MEMORY;
    // Vertical: every column of SH rows becomes TH rows (SW x TH).
    averagePass(source, sourceHeight, sourceWidth, 1, sourceWidth, middle, targetHeight, sourceWidth, 1);
    // Horizontal: every intermediate row of SW bytes becomes TW bytes.
    averagePass(middle, sourceWidth, 1, sourceWidth, targetHeight, target, targetWidth, 1, targetWidth);
    std::free(middle);
    return COSRET_OK;
}

// The two buffers must be distinct, since writing in place would overwrite pixels not yet read.
// With width 3 and height 2, the pixel at row 0, column 2 moves from index 2 to index 4.
COSRet LocalStorage_BMP::rotateBmp(unsigned long width, unsigned long height, const unsigned char* source,
                                   unsigned char* target) {
    if (!source || !target) return COSRET_ARGUMENTBAD;
    for (uint64_t r = 0; r < height; ++r)
        for (uint64_t j = 0; j < width; ++j) target[j * height + r] = source[r * width + j];
    return COSRET_OK;
}

COSRet LocalStorage_BMP::crop_image(const unsigned char* source, unsigned char* target, unsigned long sourceWidth,
                                    unsigned long sourceHeight, unsigned long targetWidth,
                                    unsigned long targetHeight) {
    // The size test also keeps the unsigned subtractions below from wrapping.
    if (!source || !target || sourceWidth < targetWidth || sourceHeight < targetHeight) return COSRET_ARGUMENTBAD;
    // An odd difference leaves the extra row at the bottom and the extra column at the right:
    // cutting 256 to 251 skips 2 before the part and 3 after it.
    uint64_t top = (sourceHeight - targetHeight) / 2;
    uint64_t left = (sourceWidth - targetWidth) / 2;
    for (uint64_t row = 0; row < targetHeight; ++row)
        std::memcpy(target + row * targetWidth, source + (top + row) * sourceWidth + left, targetWidth);
    return COSRET_OK;
}
