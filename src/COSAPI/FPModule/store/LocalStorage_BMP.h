// Image dump store of the modules that match on the host: 8-bit grey BMP files of
// captured frames and judged images, named by time, counter and (optionally) the
// name of a result code, at most 1000 dump files per folder, the newest kept.
//
// Names behind the folder: "%010ld_%05zd.log" or "%010ld_%05zd_<result name>.log"
// (seconds since the epoch, a counter 0..9999 for dumps of the same second).
//
// A dump is a fingerprint image: it never reaches the disk in the clear. The BMP is
// built in memory, enciphered there with the host file cipher (LocalStorage: SM4-CBC,
// PKCS#7, file key and IV) and written once, atomically; the file on disk is the
// same as a plain BMP enciphered in place. Without the file keys nothing is written.
// Readers decipher a dump with the file key and IV to get the BMP back.
#pragma once
#include <cstdint>
#include <vector>

#include "COSKeyFile.h"
#include "LocalStorage.h"

#pragma pack(push, 1)
struct tagBITMAPFILEHEADER {
    uint16_t bfType;  // "BM"
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: the first row given is the bottom row shown
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(tagBITMAPFILEHEADER) == 14, "BMP file header");
static_assert(sizeof(tagBITMAPINFOHEADER) == 40, "BMP info header");

// Bytes before the pixel rows: both headers and the 256-entry grey palette.
#define LOCALSTORAGE_BMP_PIXEL_OFFSET 1078
// Dumps a folder keeps after each dump.
#define LOCALSTORAGE_BMP_MAX_FILES 1000

class LocalStorage_BMP : public LocalStorage {
public:
    static const char* const FILE_EXT;  // "log"

    explicit LocalStorage_BMP(const char* dir);
    ~LocalStorage_BMP() override;

    // Whether dumps can be written: the file keys and a folder that can be made.
    COSRet checkReady() const { return checkWritable(COSKEY_FILE_KEY, COSKEY_FILE_IV); }

    // One dump named with the result code's name; then the oldest dumps beyond 1000
    // are removed. The image is always enciphered: `encipher` is kept for the
    // callers, which always set it. Nothing is written when enciphering fails
    // (KEY_NOT_FOUND without the file keys).
    COSRet writeBmpWithRetString(unsigned int code, unsigned long width, unsigned long height,
                                 const unsigned char* pixels, unsigned char encipher);
    // The same with the plain name form.
    COSRet writeBmpEx(unsigned long width, unsigned long height, const unsigned char* pixels, unsigned char encipher);

    // The first dump path of the current second not yet taken (FILE_EXISTS when all
    // 10000 counters are). Without `buffer` *length receives the path length plus 1;
    // a smaller capacity gives BUFFER_TOO_SMALL with *length unchanged.
    COSRet getRecordFilePath(char* buffer, uint64_t* length) const;
    COSRet getRecordFilePath(unsigned int code, char* buffer, uint64_t* length) const;

    // The dump name of a result code: "OK" for 0, the result-code name for
    // 0x80000002..0x80000060 (0x80000024 spelled "DEV_FP_GOOG_FINGER"), "UNKOWN"
    // for everything else.
    static const char* getRetString(unsigned int code);

    // Fills the two headers and the 1024-byte grey palette of a width x height image.
    // ARGUMENTBAD for null outputs and for sizes a BMP cannot hold.
    static COSRet PrepareBmpHeader(unsigned long width, unsigned long height, tagBITMAPFILEHEADER* fileHeader,
                                   tagBITMAPINFOHEADER* infoHeader, unsigned char* palette);
    // The whole BMP file in memory: headers, palette, the rows in the order given,
    // each padded with zero bytes to a multiple of 4.
    static COSRet encodeBmp(unsigned long width, unsigned long height, const unsigned char* pixels,
                            std::vector<unsigned char>& out);
    // Writes one enciphered BMP file at `path` (replaced atomically). The plain
    // image exists only in memory and is wiped there.
    static COSRet writeBmpCore(const char* path, unsigned long width, unsigned long height,
                               const unsigned char* pixels);

    // 0 for a dump file name: at least 20 characters and "log" after its first '.'.
    static COSRet validateRecordFileName(const char* name);
    // Keeps the newest 1000 dump files of the folder (by the time and counter part
    // of their names); other files are neither counted nor removed.
    COSRet removeOldFiles() const;

    // Area-averaging resampling of a plain 8-bit image (fixed point, 1024 units per
    // source pixel; a target pixel spans at most four source pixels, beyond that
    // only the first is weighed). ARGUMENTBAD for empty sizes and for a target more
    // than 1024 times the source in a direction.
    static COSRet resaleBmp(unsigned long sourceWidth, unsigned long sourceHeight, const unsigned char* source,
                            unsigned long targetWidth, unsigned long targetHeight, unsigned char* target);
    // Transposition: H rows of W bytes become W rows of H bytes.
    static COSRet rotateBmp(unsigned long width, unsigned long height, const unsigned char* source,
                            unsigned char* target);
    // The centred targetWidth x targetHeight part of the source.
    static COSRet crop_image(const unsigned char* source, unsigned char* target, unsigned long sourceWidth,
                             unsigned long sourceHeight, unsigned long targetWidth, unsigned long targetHeight);

private:
    COSRet findFreePath(const char* resultName, char* buffer, uint64_t* length) const;
    COSRet writeDump(const char* resultName, unsigned long width, unsigned long height,
                     const unsigned char* pixels);
};
