/*
 * Fills a caller's buffer from OpenSSL's generator in the shared library context, piece by piece
 * until the whole length is done.
 */
#include "alg_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "alg_libctx.h"

CommUtilRet CommUtil_GenRandom(unsigned char* buffer, uint64_t length) {
    if (!buffer || length == 0) return COMMUTIL_ARGUMENTBAD;
    OSSL_LIB_CTX* ctx = CommUtil_Inner_LibCtx();
    if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t chunk = std::min<uint64_t>(length - done, INT_MAX);
        if (RAND_bytes_ex(ctx, buffer + done, static_cast<size_t>(chunk), 0) != 1) {
            // Wipes the full length, so that pieces filled by earlier rounds go as well.
            OPENSSL_cleanse(buffer, static_cast<size_t>(length));
            return COMMUTIL_CRYPTO_UPDATE_FAIL;
        }
        done += chunk;
    }
    return COMMUTIL_OK;
}
