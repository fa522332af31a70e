/*
 * Gives the fuzz targets their common ground: fixed key material, a quiet run on a scaled clock, a
 * check that ends the process, a key folder on disk and a way to cut one input into pieces. The
 * set-up steps sit in function-local statics, so they run on the first call and later calls cost
 * almost nothing. The key folder gets its key file written from the fixed keys before the library
 * is told the path, and both are removed at normal exit.
 */
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../TestBytes.h"
#include "COSKeyFile.h"
#include "CommLog.h"
#include "CommTime.h"
#include "FuzzTargets.h"

const uint8_t kTvFuzzKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kTvFuzzIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const uint8_t kTvFuzzSignPrivate[32] = {
    0x47, 0x66, 0x1C, 0xED, 0x92, 0x1C, 0xE9, 0xE1, 0x02, 0xF8, 0x85, 0x5C,
    0x89, 0x76, 0xCA, 0xB7, 0xEA, 0x8A, 0x0B, 0x25, 0x87, 0x9A, 0x09, 0x6B,
    0x6A, 0xCF, 0xD3, 0x7D, 0xE5, 0xED, 0x71, 0xE3};
const uint8_t kTvFuzzSignPublic[64] = {
    0xFF, 0x74, 0xE4, 0xD5, 0x1F, 0x76, 0x3B, 0x8F, 0x16, 0x7F, 0x86, 0xE3,
    0x8B, 0x51, 0x8B, 0xB5, 0x2E, 0xF6, 0x28, 0xDD, 0xD7, 0x6E, 0xE0, 0x8F,
    0xB0, 0x85, 0xCE, 0x3C, 0x00, 0x32, 0x8F, 0x7C, 0x7D, 0x90, 0x01, 0x2B,
    0x45, 0x9C, 0xCF, 0xB6, 0x48, 0x38, 0xB8, 0xB2, 0x4F, 0x02, 0x9D, 0x04,
    0x19, 0x2B, 0x33, 0x33, 0x19, 0x63, 0x70, 0x4A, 0x53, 0x9C, 0x06, 0xC9,
    0x1D, 0xDC, 0x27, 0xF2};
const uint8_t kTvFuzzNonce[32] = {0x4E, 0x4F, 0x4E, 0x43, 0x45, 0x21, 0x00, 0x01, 0x02, 0x03, 0x04,
                                  0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                  0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};

namespace {
void discard(const char*, int, const char*, void*) {}
}  // namespace

void TvFuzz_Quiet() {
    static const bool done = []() {
        CommUtil_SetLogSink(discard, nullptr);
        CommUtil_SetTimeScale(1000000);
        // The bindings take and free buffers of 100 KiB per command: the heap keeps
        // what is freed rather than handing it back and growing again every time.
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)done;
}

void TvFuzz_Check(bool ok) {
    // Aborts instead of using assert, so it also holds in builds with NDEBUG. An abort skips the
    // atexit handlers, so a failed check leaves the key folder on disk.
    if (!ok) std::abort();
}

const std::string& TvFuzz_KeyFolder() {
    static const std::string folder = []() {
        const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzzkeysXXXXXX";
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // own buffer.
        TvFuzz_Check(mkdtemp(&tmpl[0]) != nullptr);
        const std::string keyFile = tmpl + "/keys.json";
        FILE* f = std::fopen(keyFile.c_str(), "w");
        TvFuzz_Check(f != nullptr);
        const std::string k = tvtest::hexOf(kTvFuzzKey, 16), iv = tvtest::hexOf(kTvFuzzIv, 16);
        const std::string pub = tvtest::hexOf(kTvFuzzSignPublic, 64);
        std::fprintf(f,
                     "{\"template_key\": \"%s\", \"template_iv\": \"%s\", \"file_key\": \"%s\", \"file_iv\": \"%s\", "
                     "\"" COSKEY_DEVICE_AUTH_PUBLIC_KEY "\": \"%s\"}",
                     k.c_str(), iv.c_str(), k.c_str(), iv.c_str(), pub.c_str());
        std::fclose(f);
        COSCommon_SetKeyFilePath(keyFile.c_str());
        return tmpl + "/";
    }();
    // Registered once the folder's name is made, so that it runs before the name goes.
    static const bool cleanup = []() {
        std::atexit([]() {
            // rmdir removes only an empty folder, so the key file goes first; any other file put
            // there must be gone before this handler runs.
            unlink((TvFuzz_KeyFolder() + "keys.json").c_str());
            rmdir(TvFuzz_KeyFolder().c_str());
        });
        return true;
    }();
    (void)cleanup;
    return folder;
}

void TvFuzz_ForEachPiece(const uint8_t* data, size_t size, const std::function<bool(const uint8_t*, size_t)>& take) {
    size_t at = 0;
    while (at < size) {
        // A length byte leads each piece and is cut to what is left: 03 41 42 gives the two bytes
        // 41 42. A zero byte gives an empty piece, still handed to take.
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        // A block of exactly n bytes, so a read past the piece leaves the allocation instead of
        // landing in the next piece. It is freed after take returns, so callers copy what they
        // keep.
        std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
        if (n) std::memcpy(piece.get(), data + at, n);
        at += n;
        if (!take(piece.get(), n)) return;
    }
}
