#include "alg_libctx.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace {

class LibCtx {
public:
    LibCtx() {
        // OpenSSL registers its own exit-time clean-up during this call. This
        // object is made afterwards, so its destructor runs first and hands the
        // providers back while the library is still whole.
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
    ~LibCtx() {
        if (legacyProv_) OSSL_PROVIDER_unload(legacyProv_);
        if (defaultProv_) OSSL_PROVIDER_unload(defaultProv_);
        if (ctx_) OSSL_LIB_CTX_free(ctx_);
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
    // Function-local static: made exactly once, thread-safe since C++11.
    static LibCtx ctx;
    return ctx.get();
}
