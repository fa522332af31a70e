// Result codes of the common utilities. They have no texts; the layers above
// convert them into their own code sets at the boundary.
#pragma once
#include <cstdint>

typedef uint32_t CommUtilRet;

enum : CommUtilRet {
    COMMUTIL_OK = 0,
    COMMUTIL_FAIL = 0x80000001,                // unclassified failure
    COMMUTIL_ARGUMENTBAD = 0x80000002,         // null pointer, bad text, bad length
    COMMUTIL_MUTEX_INIT_FAIL = 0x80000003,     // named mutex set-up failed
    COMMUTIL_MUTEX_DESTROY_FAIL = 0x80000004,  // named mutex destroy failed
    COMMUTIL_UNLOCK_FAIL = 0x80000008,
    COMMUTIL_CURVE_UNSUPPORTED = 0x80000009,
    COMMUTIL_HOST_MEMORY = 0x8000000A,
    COMMUTIL_BUFFER_TOO_SMALL = 0x8000000B,
    COMMUTIL_CRYPTO_INIT_FAIL = 0x8000000C,    // cipher, digest, key or context set-up
    COMMUTIL_CRYPTO_FINAL_FAIL = 0x8000000D,   // final cipher or digest step
    COMMUTIL_CRYPTO_UPDATE_FAIL = 0x8000000E,  // cipher, digest or key operation step
    COMMUTIL_LOCK_FAIL = 0x80000012,
};
