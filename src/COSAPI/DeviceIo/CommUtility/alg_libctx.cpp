#include "alg_libctx.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace {

class LibCtx {
public:
    LibCtx() {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        ctx_ = OSSL_LIB_CTX_new();
        if (!ctx_) return;
        defaultProv_ = OSSL_PROVIDER_load(ctx_, "default");
        if (!defaultProv_) {
            OSSL_LIB_CTX_free(ctx_);
            ctx_ = nullptr;
            return;
        }
        // Without "legacy" everything but single DES still works, so a missing
        // legacy module is not fatal here; the DES wrappers then fail at set-up.
        legacyProv_ = OSSL_PROVIDER_load(ctx_, "legacy");
    }
    LibCtx(const LibCtx&) = delete;
    LibCtx& operator=(const LibCtx&) = delete;

    OSSL_LIB_CTX* get() const { return ctx_; }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* defaultProv_ = nullptr;
    OSSL_PROVIDER* legacyProv_ = nullptr;
};

}  // namespace

OSSL_LIB_CTX* CommUtil_Inner_LibCtx() {
    // Made exactly once (function-local statics are thread-safe) and never
    // freed: a thread of the host process may still be in a wrapper while the
    // process exits, and a context torn down under it would crash it. The
    // memory stays reachable, so leak checkers do not count it.
    static const LibCtx* const ctx = new LibCtx();
    return ctx->get();
}
