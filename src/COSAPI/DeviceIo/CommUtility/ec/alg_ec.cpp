/*
 * Performs elliptic-curve work on fixed-length raw byte strings with OpenSSL: deriving public
 * keys, converting and adding points, ECDSA, Ed25519, and SM2 signatures and encryption. The _ex
 * entry points choose a scheme from the low byte of the algorithm number and pass the call to an
 * inner function, with BLS12-381 going to the blst functions. The Weierstrass functions open a
 * Curve for the call, decode the raw input into OpenSSL objects, compute, and encode back to raw
 * bytes. Where OpenSSL wants DER signatures or ciphertexts, raw halves are wrapped on the way in
 * and unwrapped on the way out. Nothing is stored here between calls.
 */
#include "alg_ec.h"

#include <openssl/asn1t.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "alg_blst.h"
#include "alg_libctx.h"
#include "alg_owned.h"

// The field order must match the DER sequence that OpenSSL's SM2 cipher reads and writes:
// CommUtil_sm2_encrypt parses the cipher's output with this template and CommUtil_sm2_decrypt
// builds its input with it. Swapping C3 and C2 would still compile, but the two octet strings
// would change places.
ASN1_SEQUENCE(SM2_Inner_Ciphertext) = {
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

namespace {

// Sizes in bytes of the raw forms. A point is X || Y with 32 bytes each and no prefix; the
// compressed form is one prefix byte plus X, hence 33; a signature is r || s, or the 64 bytes of
// Ed25519. They are uint64_t so that they compare directly with the callers' lengths.
constexpr uint64_t kScalar = 32, kPoint = 64, kCompressed = 33, kSig = 64, kDigest = 32, kEdKey = 32;
// The array also holds a terminator, so users pass sizeof - 1, which is 16 bytes. A signer and a
// verifier must use the same id, because it is hashed into the digest.
constexpr char kSm2DefaultId[] = "1234567812345678";

using commutil_ossl::Owned;

using BnPtr = Owned<BIGNUM, BN_free>;
using SecretBnPtr = Owned<BIGNUM, BN_clear_free>;
using BnCtxPtr = Owned<BN_CTX, BN_CTX_free>;
using GroupPtr = Owned<EC_GROUP, EC_GROUP_free>;
using PointPtr = Owned<EC_POINT, EC_POINT_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using SigPtr = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using ParamBldPtr = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using CipherTextPtr = Owned<SM2_Inner_Ciphertext, SM2_Inner_Ciphertext_free>;

// OPENSSL_free is a macro and cannot be a template argument, so this function stands in for it.
void FreeDer(unsigned char* p) { OPENSSL_free(p); }
using DerPtr = Owned<unsigned char, FreeDer>;

// Gatekeeper of the CommUtil_Inner_ec_* functions that take a curve. All three curves have 256-bit
// fields and orders, which is what lets one set of 32- and 64-byte sizes serve them; a curve of
// another size would need more than a new entry here.
bool IsWeierstrass(int curve) {
    return curve == NID_secp256k1 || curve == NID_X9_62_prime256v1 || curve == NID_sm2;
}

// The size-query and short-buffer rules shared by most outputs.
CommUtilRet Hand(const unsigned char* src, uint64_t size, unsigned char* output, uint64_t* outputLength) {
    // *outputLength is read only when there is an output, so a size query may pass it
    // uninitialised. The pointer itself must not be null; the callers check that first.
    if (!output) {
        *outputLength = size;
        return COMMUTIL_OK;
    }
    if (*outputLength < size) {
        *outputLength = size;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    // The callers pass a local array as src and have finished reading their inputs by now, so
    // output may overlap an input buffer.
    std::memcpy(output, src, static_cast<size_t>(size));
    *outputLength = size;
    return COMMUTIL_OK;
}

// The size query and the short buffer of an output of `size` bytes, answered
// before any work: true when *ret holds the answer.
bool SizeOnly(uint64_t size, unsigned char* output, uint64_t* outputLength, CommUtilRet* ret) {
    // The same answers as Hand, but given before keys are built or anything is signed. On false,
    // output is not null and has room for at least `size` bytes, and *ret is left untouched, so
    // the caller goes on and sets the length itself.
    if (!output) {
        *outputLength = size;
        *ret = COMMUTIL_OK;
        return true;
    }
    if (*outputLength < size) {
        *outputLength = size;
        *ret = COMMUTIL_BUFFER_TOO_SMALL;
        return true;
    }
    return false;
}

// The curve's group and the bits of arithmetic around it.
struct Curve {
    // Set by Open and used by MakeKey to name the group, so a key always lies on the curve its
    // point was computed on.
    int nid = 0;
    GroupPtr group;
    // Scratch space that even the const methods write to. One Curve must therefore not be used by
    // two threads at once; here each call opens its own.
    BnCtxPtr bn;

    // Has to succeed before any other method is used, since they take group and bn without a
    // check. A group that cannot be created and a context that cannot be allocated give the same
    // COMMUTIL_HOST_MEMORY.
    CommUtilRet Open(int curveNid) {
        nid = curveNid;
        OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
        if (!lib) return COMMUTIL_CRYPTO_INIT_FAIL;
        group.reset(EC_GROUP_new_by_curve_name_ex(lib, nullptr, curveNid));
        bn.reset(BN_CTX_new_ex(lib));
        return group && bn ? COMMUTIL_OK : COMMUTIL_HOST_MEMORY;
    }
    // The pointer belongs to the group: it must not be freed and is valid only while this Curve
    // lives.
    const BIGNUM* Order() const { return EC_GROUP_get0_order(group.get()); }

    // 64 bytes X || Y to a point on the curve; false when not on it.
    bool Decode(const unsigned char* xy, EC_POINT* p) const {
        // OpenSSL wants a form byte in front of the coordinates, so the 64 raw bytes are copied
        // behind one, 65 in all. oct2point itself checks the curve equation, which is why the
        // callers make no separate on-curve test.
        unsigned char oct[1 + kPoint];
        oct[0] = POINT_CONVERSION_UNCOMPRESSED;
        std::memcpy(oct + 1, xy, kPoint);
        return EC_POINT_oct2point(group.get(), p, oct, sizeof(oct), bn.get()) == 1;
    }
    // A point to 64 bytes X || Y; false at infinity.
    bool Encode(const EC_POINT* p, unsigned char* xy) const {
        unsigned char oct[1 + kPoint];
        // The point at infinity encodes to a single byte, so comparing the written length with 65
        // catches it as well as a plain failure.
        if (EC_POINT_point2oct(group.get(), p, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof(oct), bn.get()) !=
            sizeof(oct))
            return false;
        std::memcpy(xy, oct + 1, kPoint);
        return true;
    }
    // ECDSA by the book over a 32-byte digest (every curve here has a
    // 256-bit order, so the digest needs no truncation). r || s out.
    bool EcdsaSign(const BIGNUM* d, const unsigned char* digest, unsigned char* rs) const {
        // Each round draws a nonce k, takes r as the x coordinate of k*G mod n, and computes s.
        // Rounds that give a zero k, r or s are dropped and drawn again. Output is written only in
        // the round that succeeds; the result is not yet in low-s form, which
        // CommUtil_Inner_ec_signature sees to.
        const BIGNUM* n = Order();
        SecretBnPtr k(BN_secure_new()), kInv(BN_secure_new());
        BnPtr e(BN_bin2bn(digest, static_cast<int>(kDigest), nullptr)), x(BN_new()), r(BN_new()), s(BN_new()),
            t(BN_new());
        PointPtr big(EC_POINT_new(group.get()));
        if (!k || !kInv || !e || !x || !r || !s || !t || !big || BN_nnmod(e.get(), e.get(), n, bn.get()) != 1)
            return false;
        // Asks the BIGNUM code for its constant-time paths when it works with the nonce: knowing k
        // for one signature is enough to compute the private key from r, s and the digest.
        BN_set_flags(k.get(), BN_FLG_CONSTTIME);
        for (int round = 0; round < 64; ++round) {
            // The range function returns values from 0 to n-1, so only zero has to be refused to
            // get a nonce in 1 .. n-1.
            if (BN_priv_rand_range_ex(k.get(), n, 0, bn.get()) != 1) return false;
            if (BN_is_zero(k.get())) continue;
            if (EC_POINT_mul(group.get(), big.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
                EC_POINT_get_affine_coordinates(group.get(), big.get(), x.get(), nullptr, bn.get()) != 1 ||
                BN_nnmod(r.get(), x.get(), n, bn.get()) != 1)
                return false;
            if (BN_is_zero(r.get())) continue;
            // s = k^-1 (e + r d) mod n
            if (!BN_mod_inverse(kInv.get(), k.get(), n, bn.get()) || BN_mod_mul(t.get(), r.get(), d, n, bn.get()) != 1 ||
                BN_mod_add(t.get(), t.get(), e.get(), n, bn.get()) != 1 ||
                BN_mod_mul(s.get(), kInv.get(), t.get(), n, bn.get()) != 1)
                return false;
            if (BN_is_zero(s.get())) continue;
            // Both numbers are below a 256-bit n and fit in 32 bytes. The padded form keeps
            // leading zeros: a value with only 31 significant bytes is written as 00 followed by
            // those bytes, so s always begins at offset 32.
            return BN_bn2binpad(r.get(), rs, kScalar) == static_cast<int>(kScalar) &&
                   BN_bn2binpad(s.get(), rs + kScalar, kScalar) == static_cast<int>(kScalar);
        }
        // Reached only after 64 rounds in a row gave a zero, which a working random generator does
        // not do.
        return false;
    }
    // 1 valid, 0 invalid, -1 arithmetic failure.
    int EcdsaVerify(const EC_POINT* pub, const unsigned char* digest, const unsigned char* rs) const {
        const BIGNUM* n = Order();
        BnPtr r(BN_bin2bn(rs, kScalar, nullptr)), s(BN_bin2bn(rs + kScalar, kScalar, nullptr));
        BnPtr e(BN_bin2bn(digest, static_cast<int>(kDigest), nullptr)), w(BN_new()), u1(BN_new()), u2(BN_new()),
            x(BN_new());
        PointPtr big(EC_POINT_new(group.get()));
        if (!r || !s || !e || !w || !u1 || !u2 || !x || !big) return -1;
        // r and s must both lie in 1 .. n-1. This test has to come before the inversion below,
        // since a zero s has no inverse and would be reported as an arithmetic failure instead of
        // an invalid signature.
        if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0)
            return 0;
        // X = (e / s) G + (r / s) Q; valid when X's x mod n is r.
        if (!BN_mod_inverse(w.get(), s.get(), n, bn.get()) || BN_nnmod(e.get(), e.get(), n, bn.get()) != 1 ||
            BN_mod_mul(u1.get(), e.get(), w.get(), n, bn.get()) != 1 ||
            BN_mod_mul(u2.get(), r.get(), w.get(), n, bn.get()) != 1 ||
            EC_POINT_mul(group.get(), big.get(), u1.get(), pub, u2.get(), bn.get()) != 1)
            return -1;
        // Infinity has no affine coordinates. Without this exit the next call would fail and turn
        // an invalid signature into -1.
        if (EC_POINT_is_at_infinity(group.get(), big.get())) return 0;
        if (EC_POINT_get_affine_coordinates(group.get(), big.get(), x.get(), nullptr, bn.get()) != 1 ||
            BN_nnmod(x.get(), x.get(), n, bn.get()) != 1)
            return -1;
        // r is already known to be below n, so comparing it with the reduced x is enough.
        return BN_cmp(x.get(), r.get()) == 0 ? 1 : 0;
    }
    // A private scalar must lie in 1 .. n-1.
    SecretBnPtr Scalar(const unsigned char* bytes) const {
        // The bytes are read big-endian into memory that is cleared when the pointer lets go. Null
        // covers both a failed allocation and a scalar out of range, so the callers cannot tell
        // these apart and answer COMMUTIL_CRYPTO_INIT_FAIL for either. A scalar equal to n is
        // refused, not reduced to 0.
        SecretBnPtr d(BN_secure_new());
        if (!d || !BN_bin2bn(bytes, static_cast<int>(kScalar), d.get())) return nullptr;
        if (BN_is_zero(d.get()) || BN_cmp(d.get(), Order()) >= 0) return nullptr;
        return d;
    }
};

// An EVP key on the curve from the public point and, for a key pair, the
// private scalar. keyType "SM2" for the SM2 schemes, "EC" for ECDSA.
PkeyPtr MakeKey(const Curve& c, const char* keyType, const EC_POINT* pub, const BIGNUM* priv) {
    // The parts go in as a parameter list: group name, uncompressed public point and, if given,
    // the scalar. The curve must be open. Nothing here compares priv with pub, so the caller has
    // to pass a matching pair, as KeyPairFromPrivate does by computing the point from the scalar.
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    unsigned char oct[1 + kPoint];
    if (!lib ||
        EC_POINT_point2oct(c.group.get(), pub, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof(oct), c.bn.get()) !=
            sizeof(oct))
        return nullptr;
    // The builder only keeps references to the pushed buffers and numbers until
    // OSSL_PARAM_BLD_to_param copies them, so oct and priv must stay alive up to that call.
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(c.nid), 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct)) ||
        (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv)))
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(lib, keyType, nullptr));
    EVP_PKEY* key = nullptr;
    // The selection must agree with what was pushed: asking for a key pair without a private
    // scalar, or for a public key with one, would not describe the same key.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// The key pair for a 32-byte private key: scalar check, public point d*G.
CommUtilRet KeyPairFromPrivate(const Curve& c, const char* keyType, const unsigned char* privateKey,
                               PkeyPtr* key, EC_POINT* pubOut) {
    // pubOut must be a point allocated on c's group; it receives d*G, so a caller that needs the
    // public point does not compute it a second time. *key is set only in the last step, and the
    // earlier failures leave it as it was.
    SecretBnPtr d = c.Scalar(privateKey);
    if (!d) return COMMUTIL_CRYPTO_INIT_FAIL;
    if (EC_POINT_mul(c.group.get(), pubOut, d.get(), nullptr, nullptr, c.bn.get()) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    key->reset(MakeKey(c, keyType, pubOut, d.get()).release());
    return *key ? COMMUTIL_OK : COMMUTIL_CRYPTO_INIT_FAIL;
}

// The public key of 64 bytes X || Y; an off-curve point cannot be set up.
CommUtilRet KeyFromPublic(const Curve& c, const char* keyType, const unsigned char* publicKey, PkeyPtr* key) {
    PointPtr p(EC_POINT_new(c.group.get()));
    if (!p) return COMMUTIL_HOST_MEMORY;
    // A point that is off the curve ends here with COMMUTIL_CRYPTO_INIT_FAIL, before any key
    // object is made.
    if (!c.Decode(publicKey, p.get())) return COMMUTIL_CRYPTO_INIT_FAIL;
    key->reset(MakeKey(c, keyType, p.get(), nullptr).release());
    return *key ? COMMUTIL_OK : COMMUTIL_CRYPTO_INIT_FAIL;
}

// The SM2 key pair for a 32-byte private key.
CommUtilRet Sm2KeyPair(const unsigned char* privateKey, PkeyPtr* key) {
    // The Curve is local and gone on return; the key stays usable because it was built from copied
    // parameters and does not refer to c.
    Curve c;
    CommUtilRet ret = c.Open(NID_sm2);
    if (ret != COMMUTIL_OK) return ret;
    PointPtr q(EC_POINT_new(c.group.get()));
    if (!q) return COMMUTIL_HOST_MEMORY;
    // The point is needed only while the key is put together, so q is dropped on return.
    return KeyPairFromPrivate(c, "SM2", privateKey, key, q.get());
}

// The SM2 public key of 64 bytes X || Y.
CommUtilRet Sm2PublicKey(const unsigned char* publicKey, PkeyPtr* key) {
    Curve c;
    CommUtilRet ret = c.Open(NID_sm2);
    if (ret != COMMUTIL_OK) return ret;
    return KeyFromPublic(c, "SM2", publicKey, key);
}

// DER signature to r || s, each right-aligned in 32 bytes.
bool DerToRaw(const unsigned char* der, size_t derLength, unsigned char* rs) {
    const unsigned char* p = der;
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength)));
    // d2i moves p past what it has parsed. Requiring p to end exactly at the end refuses trailing
    // bytes, so the callers must pass the real signature length and not the size of a larger
    // buffer.
    if (!sig || p != der + derLength) return false;
    // A number too large for 32 bytes makes BN_bn2binpad return -1, which fails the comparison
    // instead of cutting the value short.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, kScalar) == static_cast<int>(kScalar) &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + kScalar, kScalar) == static_cast<int>(kScalar);
}

// r and s (two halves of `length` bytes) to DER.
DerPtr RawToDer(const unsigned char* rs, uint64_t length, int* derLength) {
    // length must be even and half of it must fit an int; the callers ensure both. The halves need
    // not be 32 bytes: a 128-byte input is read as two 64-byte numbers, and leading zeros vanish
    // in the DER integers.
    const int half = static_cast<int>(length / 2);
    SigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs, half, nullptr);
    BIGNUM* s = BN_bin2bn(rs + half, half, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On each path into this branch they
    // still belong to this function, and BN_free accepts null for the one that could not be made.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return nullptr;
    }
    // Starting from null makes i2d allocate the buffer itself; the returned DerPtr frees it.
    unsigned char* der = nullptr;
    *derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (*derLength <= 0) return nullptr;
    return DerPtr(der);
}

// Tells whether a 32-byte big-endian number would be a minimal positive DER integer as it stands:
// top bit clear, and no zero byte in front that could be left out. A half starting 7F passes, 80
// fails, 00 80 passes because the zero keeps the number positive, and 00 7F fails because the zero
// is not needed.
bool CanonicalHalf(const unsigned char* v) { return v[0] < 0x80 && !(v[0] == 0 && v[1] < 0x80); }

// Verification of a DER signature over the given bytes, as they are (e for
// the SM2 core check, the digest for ECDSA). 1 valid, 0 invalid, -1 set-up.
int VerifyRaw(EVP_PKEY* key, const unsigned char* der, int derLength, const unsigned char* tbs, size_t tbsLength) {
    // Set-up trouble is kept apart from a bad signature so that callers can report different
    // codes. Once verification has started, any result other than 1 counts as invalid, including
    // the library's negative error values.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return -1;
    return EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLength), tbs, tbsLength) == 1 ? 1 : 0;
}

// Signs the given bytes as they are; DER out.
bool SignRaw(EVP_PKEY* key, const unsigned char* tbs, size_t tbsLength, std::vector<unsigned char>* der) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key, nullptr));
    size_t len = 0;
    // With a null output the library reports the largest DER size, not the real one. For a 256-bit
    // order that is 72 bytes, while a pair whose r and s both fill 32 bytes with clear top bits
    // takes only 70.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &len, tbs, tbsLength) != 1)
        return false;
    der->resize(len);
    if (EVP_PKEY_sign(ctx.get(), der->data(), &len, tbs, tbsLength) != 1) return false;
    // Cuts the vector to the length really written. DerToRaw refuses trailing bytes, so without
    // this any signature shorter than the maximum would fail.
    der->resize(len);
    return true;
}

// Z-value signing contexts take the id; null or empty means the standard one.
bool SetSm2Id(EVP_PKEY_CTX* ctx, const unsigned char* userId, uint64_t userIdLength) {
    // The id goes into the Z value that SM2 hashes ahead of the message, so this must run after
    // the sign or verify init and before any message data. userIdLength is narrowed to int; the
    // callers have already limited it to INT_MAX.
    if (!userId || userIdLength == 0) return EVP_PKEY_CTX_set1_id(ctx, kSm2DefaultId, sizeof(kSm2DefaultId) - 1) > 0;
    return EVP_PKEY_CTX_set1_id(ctx, userId, static_cast<int>(userIdLength)) > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Weierstrass curves

CommUtilRet CommUtil_Inner_ec_private2public(int curve, const unsigned char* privateKey, uint64_t privateKeyLength,
                                             unsigned char* output, uint64_t* outputLength) {
    // A scalar of zero or one not below the order gives COMMUTIL_CRYPTO_INIT_FAIL. The point is
    // computed before the output is looked at, so even a size query needs a valid private key.
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!privateKey || privateKeyLength != kScalar || !outputLength) return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    SecretBnPtr d = c.Scalar(privateKey);
    if (!d) return COMMUTIL_CRYPTO_INIT_FAIL;
    PointPtr q(EC_POINT_new(c.group.get()));
    if (!q) return COMMUTIL_HOST_MEMORY;
    unsigned char xy[kPoint];
    if (EC_POINT_mul(c.group.get(), q.get(), d.get(), nullptr, nullptr, c.bn.get()) != 1 || !c.Encode(q.get(), xy))
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return Hand(xy, kPoint, output, outputLength);
}

// Keeps X and replaces Y by its parity: the result starts with 02 for an even Y and 03 for an odd
// one. The point is decoded first, so coordinates that are not on the curve give
// COMMUTIL_CRYPTO_UPDATE_FAIL and no compressed form.
CommUtilRet CommUtil_Inner_ec_point2compress(int curve, const unsigned char* point, uint64_t pointLength,
                                             unsigned char* output, uint64_t* outputLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!point || pointLength != kPoint || !outputLength) return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    PointPtr p(EC_POINT_new(c.group.get()));
    if (!p) return COMMUTIL_HOST_MEMORY;
    unsigned char oct[kCompressed];
    if (!c.Decode(point, p.get()) ||
        EC_POINT_point2oct(c.group.get(), p.get(), POINT_CONVERSION_COMPRESSED, oct, sizeof(oct), c.bn.get()) !=
            sizeof(oct))
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return Hand(oct, kCompressed, output, outputLength);
}

// Recovers Y from X by solving the curve equation and taking the root whose parity the prefix
// names. Many X values have no point on the curve; these fail with COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_Inner_ec_compress2point(int curve, const unsigned char* compressed, uint64_t compressedLength,
                                             unsigned char* output, uint64_t* outputLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!compressed || compressedLength != kCompressed || !outputLength) return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    PointPtr p(EC_POINT_new(c.group.get()));
    if (!p) return COMMUTIL_HOST_MEMORY;
    unsigned char xy[kPoint];
    // Only the two compressed prefixes: oct2point would also take other forms.
    if ((compressed[0] != 0x02 && compressed[0] != 0x03) ||
        EC_POINT_oct2point(c.group.get(), p.get(), compressed, kCompressed, c.bn.get()) != 1 ||
        !c.Encode(p.get(), xy))
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return Hand(xy, kPoint, output, outputLength);
}

// Both inputs must be points on the curve. Adding a point to itself works, as EC_POINT_add handles
// doubling; adding a point and its negative gives infinity and ends in
// COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_Inner_ec_point_add(int curve, const unsigned char* first, uint64_t firstLength,
                                        const unsigned char* second, uint64_t secondLength, unsigned char* output,
                                        uint64_t* outputLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!first || firstLength != kPoint || !second || secondLength != kPoint || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    PointPtr a(EC_POINT_new(c.group.get())), b(EC_POINT_new(c.group.get())), sum(EC_POINT_new(c.group.get()));
    if (!a || !b || !sum) return COMMUTIL_HOST_MEMORY;
    unsigned char xy[kPoint];
    if (!c.Decode(first, a.get()) || !c.Decode(second, b.get()) ||
        EC_POINT_add(c.group.get(), sum.get(), a.get(), b.get(), c.bn.get()) != 1 || !c.Encode(sum.get(), xy))
        return COMMUTIL_CRYPTO_UPDATE_FAIL;  // a sum at infinity has no 64-byte form
    return Hand(xy, kPoint, output, outputLength);
}

CommUtilRet CommUtil_Inner_ec_point_is_infinity(int curve, const unsigned char* point, uint64_t pointLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!point || pointLength != kPoint) return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    PointPtr p(EC_POINT_new(c.group.get()));
    if (!p) return COMMUTIL_HOST_MEMORY;
    if (!c.Decode(point, p.get())) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return EC_POINT_is_at_infinity(c.group.get(), p.get()) ? 1 : 0;
}

// Returns 1 when both halves pass CanonicalHalf and 0 when one does not, in the same return value
// that carries error codes. Callers should therefore compare with 1, as
// CommUtil_Inner_ec_signature does.
CommUtilRet CommUtil_Inner_ec_is_canonical(const unsigned char* signature, uint64_t signatureLength) {
    if (!signature || signatureLength != kSig) return COMMUTIL_ARGUMENTBAD;
    return CanonicalHalf(signature) && CanonicalHalf(signature + kScalar) ? 1 : 0;
}

// Signs a ready 32-byte digest with ECDSA and repeats until r || s is in low-s, canonical form.
// publicKey is optional; when given it must match the private key, and each signature is verified
// under it before use. The output is examined last, so a size query makes a signature too and
// throws it away, and the next call gives a different one.
CommUtilRet CommUtil_Inner_ec_signature(int curve, const unsigned char* privateKey, uint64_t privateKeyLength,
                                        const unsigned char* publicKey, uint64_t publicKeyLength,
                                        const unsigned char* digest, uint64_t digestLength, unsigned char* output,
                                        uint64_t* outputLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!privateKey || privateKeyLength != kScalar || !digest || digestLength != kDigest || !outputLength ||
        (publicKey && publicKeyLength != kPoint))
        return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    PointPtr q(EC_POINT_new(c.group.get()));
    // Becomes n/2 rounded down by the shift below. With a toy order of 23 it is 11: an s of 15 is
    // above it and is replaced by 23 - 15 = 8, while an s of 11 stays.
    BnPtr half(BN_dup(c.Order()));
    BnPtr s(BN_new());
    if (!q || !half || !s || BN_rshift1(half.get(), half.get()) != 1) return COMMUTIL_HOST_MEMORY;
    SecretBnPtr d = c.Scalar(privateKey);
    if (!d) return COMMUTIL_CRYPTO_INIT_FAIL;
    if (EC_POINT_mul(c.group.get(), q.get(), d.get(), nullptr, nullptr, c.bn.get()) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    if (publicKey) {
        PointPtr given(EC_POINT_new(c.group.get()));
        if (!given) return COMMUTIL_HOST_MEMORY;
        // EC_POINT_cmp returns 0 for equal points, 1 for different ones and -1 on error, so
        // testing for anything but 0 refuses both other cases.
        if (!c.Decode(publicKey, given.get()) || EC_POINT_cmp(c.group.get(), given.get(), q.get(), c.bn.get()) != 0)
            return COMMUTIL_CRYPTO_INIT_FAIL;
    }
    // OpenSSL's "EC" keys refuse the SM2 curve (an SM2 key would sign with the
    // SM2 scheme), so ECDSA on that curve is done with the group arithmetic.
    PkeyPtr key;
    if (curve != NID_sm2) {
        key = MakeKey(c, "EC", q.get(), d.get());
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
    }

    unsigned char rs[kSig];
    std::vector<unsigned char> der;
    // About half of all signatures have an r with its top bit set, so a
    // canonical pair comes within a few rounds; the bound only guards a broken
    // generator.
    bool found = false;
    // Each round signs afresh with a new nonce, since r depends on nothing else. The low-s step
    // brings s below half the order and so clears its top bit; what is mostly left to chance is r.
    for (int round = 0; round < 256 && !found; ++round) {
        if (key) {
            if (!SignRaw(key.get(), digest, kDigest, &der) || !DerToRaw(der.data(), der.size(), rs))
                return COMMUTIL_CRYPTO_UPDATE_FAIL;
        } else if (!c.EcdsaSign(d.get(), digest, rs)) {
            return COMMUTIL_CRYPTO_UPDATE_FAIL;
        }
        // Runs on the pair as it was signed, before s may be changed. It uses the group arithmetic
        // for all three curves, so a signature from the EVP path is checked by separate code.
        if (publicKey && c.EcdsaVerify(q.get(), digest, rs) != 1) return COMMUTIL_CRYPTO_UPDATE_FAIL;
        // Low s: s and n - s are both valid; take the one not above n/2.
        if (!BN_bin2bn(rs + kScalar, kScalar, s.get())) return COMMUTIL_HOST_MEMORY;
        if (BN_cmp(s.get(), half.get()) > 0) {
            if (BN_sub(s.get(), c.Order(), s.get()) != 1 ||
                BN_bn2binpad(s.get(), rs + kScalar, kScalar) != static_cast<int>(kScalar))
                return COMMUTIL_CRYPTO_UPDATE_FAIL;
        }
        // Tested after s has been replaced, because the new s may itself begin with a zero byte
        // that is not needed.
        found = CommUtil_Inner_ec_is_canonical(rs, kSig) == 1;
    }
    if (!found) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return Hand(rs, kSig, output, outputLength);
}

// Verifies over the digest as given. Either of s and n - s is accepted: low s is a property of
// what CommUtil_Inner_ec_signature emits, not a condition here. A public key off the curve gives
// COMMUTIL_CRYPTO_INIT_FAIL, a signature that does not match COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_Inner_ec_verify_signature(int curve, const unsigned char* publicKey, uint64_t publicKeyLength,
                                               const unsigned char* digest, uint64_t digestLength,
                                               const unsigned char* signature, uint64_t signatureLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!publicKey || publicKeyLength != kPoint || !digest || digestLength != kDigest || !signature ||
        signatureLength != kSig)
        return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    int ok;
    // Follows the split made when signing: the SM2 curve uses EcdsaVerify directly, and the other
    // two go through an "EC" key and a DER signature.
    if (curve == NID_sm2) {
        PointPtr p(EC_POINT_new(c.group.get()));
        if (!p) return COMMUTIL_HOST_MEMORY;
        if (!c.Decode(publicKey, p.get())) return COMMUTIL_CRYPTO_INIT_FAIL;
        ok = c.EcdsaVerify(p.get(), digest, signature);
    } else {
        PkeyPtr key;
        ret = KeyFromPublic(c, "EC", publicKey, &key);
        if (ret != COMMUTIL_OK) return ret;
        int derLength = 0;
        DerPtr der = RawToDer(signature, kSig, &derLength);
        if (!der) return COMMUTIL_CRYPTO_INIT_FAIL;
        ok = VerifyRaw(key.get(), der.get(), derLength, digest, kDigest);
    }
    if (ok < 0) return COMMUTIL_CRYPTO_INIT_FAIL;
    return ok == 1 ? COMMUTIL_OK : COMMUTIL_CRYPTO_UPDATE_FAIL;
}

// Finds the public key under which the signature is valid for the digest. It follows from the
// signing equation s = k^-1 (e + r d): multiplying R = k*G by s gives e*G + r*Q, which is solved
// for Q. Only ids 0 and 1 are taken, so R's x coordinate is r itself and never r + n.
CommUtilRet CommUtil_Inner_ec_recover_public(int curve, int recoveryId, const unsigned char* digest,
                                             uint64_t digestLength, const unsigned char* signature,
                                             uint64_t signatureLength, unsigned char* output,
                                             uint64_t* outputLength) {
    if (curve != NID_secp256k1 && curve != NID_X9_62_prime256v1) return COMMUTIL_ARGUMENTBAD;
    if ((recoveryId != 0 && recoveryId != 1) || !digest || digestLength != kDigest || !signature ||
        signatureLength != kSig || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    // R: x = r, y of the parity the recovery id names.
    unsigned char compressed[kCompressed];
    // Id 0 gives prefix 02 for an even y, id 1 gives 03 for an odd one.
    compressed[0] = static_cast<unsigned char>(0x02 + recoveryId);
    std::memcpy(compressed + 1, signature, kScalar);
    unsigned char rPoint[kPoint];
    uint64_t rLength = sizeof(rPoint);
    // Any failure here becomes COMMUTIL_CRYPTO_INIT_FAIL; the usual cause is an r that is not the
    // x coordinate of a point.
    if (CommUtil_Inner_ec_compress2point(curve, compressed, kCompressed, rPoint, &rLength) != COMMUTIL_OK)
        return COMMUTIL_CRYPTO_INIT_FAIL;

    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    const BIGNUM* n = c.Order();
    PointPtr big(EC_POINT_new(c.group.get())), q(EC_POINT_new(c.group.get())), key(EC_POINT_new(c.group.get()));
    BnPtr r(BN_bin2bn(signature, kScalar, nullptr)), s(BN_bin2bn(signature + kScalar, kScalar, nullptr));
    BnPtr e(BN_bin2bn(digest, kDigest, nullptr)), minusE(BN_new()), rInv(BN_new());
    if (!big || !q || !key || !r || !s || !e || !minusE || !rInv) return COMMUTIL_HOST_MEMORY;
    // Still needed although r has already decoded as a coordinate: the field prime of both curves
    // is larger than n, so an x can be valid and yet not below n. A zero r would also have no
    // inverse.
    if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    unsigned char xy[kPoint];
    // Q = r^-1 ((n - e) G + s R)
    if (!c.Decode(rPoint, big.get()) || BN_nnmod(e.get(), e.get(), n, c.bn.get()) != 1 ||
        BN_mod_sub(minusE.get(), n, e.get(), n, c.bn.get()) != 1 ||
        !BN_mod_inverse(rInv.get(), r.get(), n, c.bn.get()) ||
        EC_POINT_mul(c.group.get(), q.get(), minusE.get(), big.get(), s.get(), c.bn.get()) != 1 ||
        EC_POINT_mul(c.group.get(), key.get(), nullptr, q.get(), rInv.get(), c.bn.get()) != 1 ||
        !c.Encode(key.get(), xy))
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return Hand(xy, kPoint, output, outputLength);
}

// Writes the group order n as 32 big-endian bytes. Private scalars and the r and s of a signature
// must be at least 1 and below this value.
CommUtilRet CommUtil_Inner_ec_get_order(int curve, unsigned char* output, uint64_t* outputLength) {
    if (!IsWeierstrass(curve)) return COMMUTIL_CURVE_UNSUPPORTED;
    if (!outputLength) return COMMUTIL_ARGUMENTBAD;
    Curve c;
    CommUtilRet ret = c.Open(curve);
    if (ret != COMMUTIL_OK) return ret;
    unsigned char order[kScalar];
    if (BN_bn2binpad(c.Order(), order, kScalar) != static_cast<int>(kScalar)) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return Hand(order, kScalar, output, outputLength);
}

// ---------------------------------------------------------------------------
// Ed25519

CommUtilRet CommUtil_Inner_ed_private2public(const unsigned char* privateKey, uint64_t privateKeyLength,
                                             unsigned char* output, uint64_t* outputLength) {
    // The size asked for is 64 although 32 bytes are written: callers size
    // one buffer for every curve.
    constexpr uint64_t kAsked = 64;
    // The key is the 32-byte Ed25519 seed, which any 32 bytes can be, so there is no range check
    // like the one for Weierstrass scalars. A buffer of 32 to 63 bytes is refused as too short,
    // and after success *outputLength is 32, not the 64 that was asked for.
    if (!privateKey || privateKeyLength != kEdKey || !outputLength) return COMMUTIL_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(kAsked, output, outputLength, &ret)) return ret;
    PkeyPtr key(EVP_PKEY_new_raw_private_key_ex(CommUtil_Inner_LibCtx(), "ED25519", nullptr, privateKey, kEdKey));
    if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
    size_t len = kEdKey;
    if (EVP_PKEY_get_raw_public_key(key.get(), output, &len) != 1 || len != kEdKey)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    *outputLength = kEdKey;
    return COMMUTIL_OK;
}

// Ed25519 hashes the message itself and derives its nonce from key and message, so the same input
// gives the same signature each time. A size query is answered before the key is used and so does
// not show whether the key can be loaded.
CommUtilRet CommUtil_Inner_ed_signature(const unsigned char* privateKey, uint64_t privateKeyLength,
                                        const unsigned char* message, uint64_t messageLength, unsigned char* output,
                                        uint64_t* outputLength) {
    // An empty message is a valid Ed25519 input; only its pointer is required.
    if (!privateKey || privateKeyLength != kEdKey || !message || !outputLength) return COMMUTIL_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(kSig, output, outputLength, &ret)) return ret;
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    PkeyPtr key(EVP_PKEY_new_raw_private_key_ex(lib, "ED25519", nullptr, privateKey, kEdKey));
    MdCtxPtr md(EVP_MD_CTX_new());
    // The digest name stays null because Ed25519 has its hash built in; naming one would make the
    // init fail.
    if (!key || !md || EVP_DigestSignInit_ex(md.get(), nullptr, nullptr, lib, nullptr, key.get(), nullptr) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    // Signing into a local array leaves the caller's buffer untouched on failure and lets output
    // overlap the message.
    unsigned char sig[kSig];
    size_t len = sizeof(sig);
    if (EVP_DigestSign(md.get(), sig, &len, message, static_cast<size_t>(messageLength)) != 1 || len != kSig)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    std::memcpy(output, sig, kSig);
    *outputLength = kSig;
    return COMMUTIL_OK;
}

// Takes a message of exactly 32 bytes; another length is answered with COMMUTIL_ARGUMENTBAD before
// the key is looked at. A key that cannot be loaded gives COMMUTIL_CRYPTO_INIT_FAIL, a signature
// that does not match COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_Inner_ed_verify_signature(const unsigned char* publicKey, uint64_t publicKeyLength,
                                               const unsigned char* message, uint64_t messageLength,
                                               const unsigned char* signature, uint64_t signatureLength) {
    if (!publicKey || publicKeyLength != kEdKey || !message || messageLength != kDigest || !signature ||
        signatureLength != kSig)
        return COMMUTIL_ARGUMENTBAD;
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    PkeyPtr key(EVP_PKEY_new_raw_public_key_ex(lib, "ED25519", nullptr, publicKey, kEdKey));
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!key || !md || EVP_DigestVerifyInit_ex(md.get(), nullptr, nullptr, lib, nullptr, key.get(), nullptr) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    return EVP_DigestVerify(md.get(), signature, kSig, message, kDigest) == 1 ? COMMUTIL_OK
                                                                             : COMMUTIL_CRYPTO_UPDATE_FAIL;
}

// ---------------------------------------------------------------------------
// Dispatchers

namespace {

// Only the low byte counts, so numbers that differ in higher bits name the same curve. NID_undef
// marks what has no Weierstrass group here; the dispatchers must test for it before calling an
// inner function.
int CurveOf(uint32_t algorithm) {
    switch (algorithm & 0xFF) {
        case COMMUTIL_EC_SECP256K1: return NID_secp256k1;
        case COMMUTIL_EC_P256: return NID_X9_62_prime256v1;
        case COMMUTIL_EC_SM2CURVE: return NID_sm2;
        default: return NID_undef;
    }
}

// The answer for numbers without an implementation of the operation.
CommUtilRet Unsupported(uint32_t algorithm) {
    // Separates numbers that are known but lack the operation, which get
    // COMMUTIL_CURVE_UNSUPPORTED, from unknown ones, which get COMMUTIL_ARGUMENTBAD. It looks at
    // the number only, so a dispatcher must handle the schemes it does support before coming here.
    return (algorithm & 0xFF) == COMMUTIL_EC_RESERVED || (algorithm & 0xFF) == COMMUTIL_EC_ED25519 ||
                   (algorithm & 0xFF) == COMMUTIL_EC_BLS12381
               ? COMMUTIL_CURVE_UNSUPPORTED
               : COMMUTIL_ARGUMENTBAD;
}

}  // namespace

// Output sizes differ by scheme: the Weierstrass curves give 64 bytes, Ed25519 asks for 64 and
// fills 32, and BLS12-381 follows the blst function. Lengths are checked in the inner functions,
// not here.
CommUtilRet CommUtil_ec_private2public_ex(uint32_t algorithm, const unsigned char* privateKey,
                                          uint64_t privateKeyLength, unsigned char* output, uint64_t* outputLength) {
    switch (algorithm & 0xFF) {
        case COMMUTIL_EC_ED25519:
            return CommUtil_Inner_ed_private2public(privateKey, privateKeyLength, output, outputLength);
        case COMMUTIL_EC_BLS12381:
            return CommUtil_Inner_blst_private2public(privateKey, privateKeyLength, output, outputLength);
        default:
            if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
            return CommUtil_Inner_ec_private2public(CurveOf(algorithm), privateKey, privateKeyLength, output,
                                                    outputLength);
    }
}

// Ed25519 has no Weierstrass curve here, so it falls through CurveOf to Unsupported and gets
// COMMUTIL_CURVE_UNSUPPORTED. The decompression and addition dispatchers below treat it the same
// way.
CommUtilRet CommUtil_ec_point2compress_ex(uint32_t algorithm, const unsigned char* point, uint64_t pointLength,
                                          unsigned char* output, uint64_t* outputLength) {
    if ((algorithm & 0xFF) == COMMUTIL_EC_BLS12381)
        return CommUtil_Inner_blst_point2compress(point, pointLength, output, outputLength);
    if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
    return CommUtil_Inner_ec_point2compress(CurveOf(algorithm), point, pointLength, output, outputLength);
}

CommUtilRet CommUtil_ec_compress2point_ex(uint32_t algorithm, const unsigned char* compressed,
                                          uint64_t compressedLength, unsigned char* output, uint64_t* outputLength) {
    if ((algorithm & 0xFF) == COMMUTIL_EC_BLS12381)
        return CommUtil_Inner_blst_compress2point(compressed, compressedLength, output, outputLength);
    if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
    return CommUtil_Inner_ec_compress2point(CurveOf(algorithm), compressed, compressedLength, output, outputLength);
}

CommUtilRet CommUtil_ec_point_add_ex(uint32_t algorithm, const unsigned char* first, uint64_t firstLength,
                                     const unsigned char* second, uint64_t secondLength, unsigned char* output,
                                     uint64_t* outputLength) {
    if ((algorithm & 0xFF) == COMMUTIL_EC_BLS12381)
        return CommUtil_Inner_blst_point_add(first, firstLength, second, secondLength, output, outputLength);
    if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
    return CommUtil_Inner_ec_point_add(CurveOf(algorithm), first, firstLength, second, secondLength, output,
                                       outputLength);
}

CommUtilRet CommUtil_ec_point_is_infinity_ex(uint32_t algorithm, const unsigned char* point, uint64_t pointLength) {
    if ((algorithm & 0xFF) == COMMUTIL_EC_BLS12381) return CommUtil_Inner_blst_point_is_infinity(point, pointLength);
    if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
    return CommUtil_Inner_ec_point_is_infinity(CurveOf(algorithm), point, pointLength);
}

// publicKey is used only for the Weierstrass curves; Ed25519 and BLS12-381 drop it without a
// check. What message means also varies: for the Weierstrass curves it must be a 32-byte digest,
// while Ed25519 takes the message itself at any length.
CommUtilRet CommUtil_ec_signature_ex(uint32_t algorithm, const unsigned char* privateKey, uint64_t privateKeyLength,
                                     const unsigned char* publicKey, uint64_t publicKeyLength,
                                     const unsigned char* message, uint64_t messageLength, unsigned char* output,
                                     uint64_t* outputLength) {
    switch (algorithm & 0xFF) {
        case COMMUTIL_EC_ED25519:
            return CommUtil_Inner_ed_signature(privateKey, privateKeyLength, message, messageLength, output,
                                               outputLength);
        case COMMUTIL_EC_BLS12381:
            return CommUtil_Inner_blst_signature(privateKey, privateKeyLength, message, messageLength, output,
                                                 outputLength);
        default:
            if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
            return CommUtil_Inner_ec_signature(CurveOf(algorithm), privateKey, privateKeyLength, publicKey,
                                               publicKeyLength, message, messageLength, output, outputLength);
    }
}

CommUtilRet CommUtil_ec_verify_signature_ex(uint32_t algorithm, const unsigned char* publicKey,
                                            uint64_t publicKeyLength, const unsigned char* message,
                                            uint64_t messageLength, const unsigned char* signature,
                                            uint64_t signatureLength) {
    // The cases are listed one by one instead of relying on CurveOf, because CurveOf also knows
    // the SM2 curve, which must not reach the ECDSA check from here.
    switch (algorithm & 0xFF) {
        case COMMUTIL_EC_SECP256K1:
        case COMMUTIL_EC_P256:
            return CommUtil_Inner_ec_verify_signature(CurveOf(algorithm), publicKey, publicKeyLength, message,
                                                      messageLength, signature, signatureLength);
        case COMMUTIL_EC_ED25519:
            return CommUtil_Inner_ed_verify_signature(publicKey, publicKeyLength, message, messageLength, signature,
                                                      signatureLength);
        case COMMUTIL_EC_BLS12381:
            return CommUtil_Inner_blst_verify_signature(publicKey, publicKeyLength, message, messageLength,
                                                        signature, signatureLength);
        case COMMUTIL_EC_SM2CURVE:
            return COMMUTIL_ARGUMENTBAD;  // SM2 signatures go through CommUtil_sm2_verify_signature*
        default:
            return Unsupported(algorithm);
    }
}

// The SM2 curve is not listed and falls to COMMUTIL_ARGUMENTBAD along with unknown numbers,
// whereas the schemes that cannot recover a key answer COMMUTIL_FAIL.
CommUtilRet CommUtil_ec_recover_public_ex(uint32_t algorithm, int recoveryId, const unsigned char* digest,
                                          uint64_t digestLength, const unsigned char* signature,
                                          uint64_t signatureLength, unsigned char* output, uint64_t* outputLength) {
    switch (algorithm & 0xFF) {
        case COMMUTIL_EC_SECP256K1:
        case COMMUTIL_EC_P256:
            return CommUtil_Inner_ec_recover_public(CurveOf(algorithm), recoveryId, digest, digestLength, signature,
                                                    signatureLength, output, outputLength);
        case COMMUTIL_EC_ED25519:
        case COMMUTIL_EC_BLS12381:
        case COMMUTIL_EC_RESERVED:
            return COMMUTIL_FAIL;  // no recovery for these schemes
        default:
            return COMMUTIL_ARGUMENTBAD;
    }
}

CommUtilRet CommUtil_ec_get_order_ex(uint32_t algorithm, unsigned char* output, uint64_t* outputLength) {
    if (CurveOf(algorithm) == NID_undef) return Unsupported(algorithm);
    return CommUtil_Inner_ec_get_order(CurveOf(algorithm), output, outputLength);
}

// ---------------------------------------------------------------------------
// SM2

CommUtilRet CommUtil_sm2_genkey(unsigned char* publicKey, uint64_t* publicKeyLength, unsigned char* privateKey,
                                uint64_t* privateKeyLength) {
    if (!publicKey || !publicKeyLength || !privateKey || !privateKeyLength) return COMMUTIL_ARGUMENTBAD;
    // The two lengths are checked in turn and only the first short one is reported. A caller
    // starting with both at 0 learns 64 for the public key, then 32 for the private key on the
    // next call, and gets keys on the third.
    if (*publicKeyLength < kPoint) {
        *publicKeyLength = kPoint;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    if (*privateKeyLength < kScalar) {
        *privateKeyLength = kScalar;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    if (!lib) return COMMUTIL_CRYPTO_INIT_FAIL;
    PkeyPtr key(EVP_PKEY_Q_keygen(lib, nullptr, "SM2"));
    if (!key) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    // Null asks EVP_PKEY_get_bn_param to allocate the number, which then belongs to this function.
    BIGNUM* d = nullptr;
    unsigned char oct[1 + kPoint];
    size_t octLength = 0;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct), &octLength) != 1 ||
        octLength != sizeof(oct) || oct[0] != POINT_CONVERSION_UNCOMPRESSED) {
        // d may already be set if a later getter or test failed, so it is cleared here; it may
        // also still be null, which BN_clear_free accepts.
        BN_clear_free(d);
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    }
    // From here on d is cleared and freed on every return.
    SecretBnPtr owned(d);
    unsigned char scalar[kScalar];
    if (BN_bn2binpad(d, scalar, kScalar) != static_cast<int>(kScalar)) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    // Both outputs are written only after nothing can fail any more, so an error never leaves half
    // a key pair with the caller.
    std::memcpy(privateKey, scalar, kScalar);
    OPENSSL_cleanse(scalar, sizeof(scalar));
    std::memcpy(publicKey, oct + 1, kPoint);
    *privateKeyLength = kScalar;
    *publicKeyLength = kPoint;
    return COMMUTIL_OK;
}

namespace {

// Shared tail of both SM2 signers: DER to r || s in the zeroed output.
CommUtilRet HandSm2Signature(const std::vector<unsigned char>& der, unsigned char* output, uint64_t* outputLength) {
    // Expects that SizeOnly has already passed: output is not null and *outputLength is its real
    // size, at least 64. The whole buffer is zeroed, not just the part used, so a 100-byte buffer
    // ends with 64 signature bytes and 36 zeros.
    unsigned char rs[kSig];
    if (!DerToRaw(der.data(), der.size(), rs)) return COMMUTIL_CRYPTO_FINAL_FAIL;
    std::memset(output, 0, static_cast<size_t>(*outputLength));
    std::memcpy(output, rs, kSig);
    *outputLength = kSig;
    return COMMUTIL_OK;
}

}  // namespace

// Signs with SM3 over the Z value and the message, where Z binds the user id, the curve and the
// public key. That is why the full key pair is built from the private key alone. An empty message
// is refused, unlike in the Ed25519 signer.
CommUtilRet CommUtil_sm2_signature(const unsigned char* privateKey, uint64_t privateKeyLength,
                                   const unsigned char* userId, uint64_t userIdLength, const unsigned char* message,
                                   uint64_t messageLength, unsigned char* output, uint64_t* outputLength) {
    if (!privateKey || privateKeyLength != kScalar || !message || messageLength == 0 || !outputLength ||
        userIdLength > INT_MAX)
        return COMMUTIL_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(kSig, output, outputLength, &ret)) return ret;
    PkeyPtr key;
    ret = Sm2KeyPair(privateKey, &key);
    if (ret != COMMUTIL_OK) return ret;
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md) return COMMUTIL_HOST_MEMORY;
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    if (EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", CommUtil_Inner_LibCtx(), nullptr, key.get(), nullptr) != 1 ||
        !SetSm2Id(pctx, userId, userIdLength))
        return COMMUTIL_CRYPTO_INIT_FAIL;
    size_t len = 0;
    std::vector<unsigned char> der;
    // The null output only asks for the largest DER length; the message is hashed and signed in
    // the second call.
    if (EVP_DigestSign(md.get(), nullptr, &len, message, static_cast<size_t>(messageLength)) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    der.resize(len);
    if (EVP_DigestSign(md.get(), der.data(), &len, message, static_cast<size_t>(messageLength)) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    // The signature may be shorter than the announced maximum, and DerToRaw insists on the exact
    // length.
    der.resize(len);
    return HandSm2Signature(der, output, outputLength);
}

// The user id must be the one used for signing, with null or empty standing for the default on
// both sides. The signature may have any even length and is split in the middle into r and s. A
// mismatch gives COMMUTIL_CRYPTO_FINAL_FAIL here, but COMMUTIL_CRYPTO_UPDATE_FAIL in the core
// variant.
CommUtilRet CommUtil_sm2_verify_signature(const unsigned char* publicKey, uint64_t publicKeyLength,
                                          const unsigned char* userId, uint64_t userIdLength,
                                          const unsigned char* message, uint64_t messageLength,
                                          const unsigned char* signature, uint64_t signatureLength) {
    if (!publicKey || publicKeyLength != kPoint || !message || messageLength == 0 || !signature ||
        signatureLength == 0 || signatureLength % 2 != 0 || signatureLength / 2 > INT_MAX ||
        userIdLength > INT_MAX)
        return COMMUTIL_ARGUMENTBAD;
    PkeyPtr key;
    CommUtilRet ret = Sm2PublicKey(publicKey, &key);
    if (ret != COMMUTIL_OK) return ret;
    int derLength = 0;
    DerPtr der = RawToDer(signature, signatureLength, &derLength);
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!der || !md) return COMMUTIL_HOST_MEMORY;
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    if (EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", CommUtil_Inner_LibCtx(), nullptr, key.get(), nullptr) != 1 ||
        !SetSm2Id(pctx, userId, userIdLength))
        return COMMUTIL_CRYPTO_INIT_FAIL;
    return EVP_DigestVerify(md.get(), der.get(), static_cast<size_t>(derLength), message,
                            static_cast<size_t>(messageLength)) == 1
               ? COMMUTIL_OK
               : COMMUTIL_CRYPTO_FINAL_FAIL;
}

// Skips the hashing: the caller supplies the 32-byte e, which in standard SM2 is SM3 over Z and
// the message. There is no user id parameter because the id has already gone into e.
CommUtilRet CommUtil_sm2_signature_core(const unsigned char* privateKey, uint64_t privateKeyLength,
                                        const unsigned char* digest, uint64_t digestLength, unsigned char* output,
                                        uint64_t* outputLength) {
    if (!privateKey || privateKeyLength != kScalar || !digest || digestLength != kDigest || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(kSig, output, outputLength, &ret)) return ret;
    PkeyPtr key;
    ret = Sm2KeyPair(privateKey, &key);
    if (ret != COMMUTIL_OK) return ret;
    // An SM2 key signs what EVP_PKEY_sign is given as e itself.
    std::vector<unsigned char> der;
    if (!SignRaw(key.get(), digest, kDigest, &der)) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    return HandSm2Signature(der, output, outputLength);
}

// Counterpart of CommUtil_sm2_signature_core, checking against an e the caller computed. Unlike
// CommUtil_sm2_verify_signature it takes exactly 64 signature bytes.
CommUtilRet CommUtil_sm2_verify_signature_core(const unsigned char* publicKey, uint64_t publicKeyLength,
                                               const unsigned char* digest, uint64_t digestLength,
                                               const unsigned char* signature, uint64_t signatureLength) {
    if (!publicKey || publicKeyLength != kPoint || !digest || digestLength != kDigest || !signature ||
        signatureLength != kSig)
        return COMMUTIL_ARGUMENTBAD;
    PkeyPtr key;
    CommUtilRet ret = Sm2PublicKey(publicKey, &key);
    if (ret != COMMUTIL_OK) return ret;
    int derLength = 0;
    DerPtr der = RawToDer(signature, kSig, &derLength);
    if (!der) return COMMUTIL_CRYPTO_INIT_FAIL;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    if (EVP_PKEY_verify_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    return EVP_PKEY_verify(ctx.get(), der.get(), static_cast<size_t>(derLength), digest, kDigest) == 1
               ? COMMUTIL_OK
               : COMMUTIL_CRYPTO_UPDATE_FAIL;
}

// Encrypts to the library's DER form and repacks it as X || Y || C3 || C2, with 32 bytes each for
// X, Y and C3. The result is 96 bytes longer than the plaintext, so 16 bytes become 112. Output
// size is examined only after encrypting, so a size query needs a valid key, and each call gives a
// different ciphertext because SM2 draws a fresh random number.
CommUtilRet CommUtil_sm2_encrypt(const unsigned char* publicKey, uint64_t publicKeyLength,
                                 const unsigned char* plaintext, uint64_t plaintextLength, unsigned char* output,
                                 uint64_t* outputLength) {
    if (!publicKey || publicKeyLength != kPoint || !plaintext || plaintextLength == 0 || !outputLength ||
        plaintextLength > INT_MAX)
        return COMMUTIL_ARGUMENTBAD;
    PkeyPtr key;
    CommUtilRet ret = Sm2PublicKey(publicKey, &key);
    if (ret != COMMUTIL_OK) return ret;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    size_t derLength = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLength, plaintext, static_cast<size_t>(plaintextLength)) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    std::vector<unsigned char> der(derLength);
    // derLength held an upper bound until now; this call replaces it with the length written, and
    // the parser below must be given that one.
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLength, plaintext, static_cast<size_t>(plaintextLength)) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;

    const unsigned char* p = der.data();
    CipherTextPtr ct(d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(derLength)));
    // These checks make the copies below fit: the coordinates need at most 32 bytes, so
    // BN_bn2binpad cannot fail, and C3 and C2 have exactly the sizes that are copied.
    if (!ct || ASN1_STRING_length(ct->C3) != static_cast<int>(kDigest) || BN_num_bytes(ct->C1x) > 32 ||
        BN_num_bytes(ct->C1y) > 32 || static_cast<uint64_t>(ASN1_STRING_length(ct->C2)) != plaintextLength)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    const uint64_t needed = kPoint + kDigest + plaintextLength;
    if (SizeOnly(needed, output, outputLength, &ret)) return ret;
    // Clears the caller's whole buffer, so bytes beyond the ciphertext are zero. It has to stay
    // ahead of the copies.
    std::memset(output, 0, static_cast<size_t>(*outputLength));
    BN_bn2binpad(ct->C1x, output, kScalar);
    BN_bn2binpad(ct->C1y, output + kScalar, kScalar);
    std::memcpy(output + kPoint, ASN1_STRING_get0_data(ct->C3), kDigest);
    std::memcpy(output + kPoint + kDigest, ASN1_STRING_get0_data(ct->C2), static_cast<size_t>(plaintextLength));
    *outputLength = needed;
    return COMMUTIL_OK;
}

CommUtilRet CommUtil_sm2_decrypt(const unsigned char* privateKey, uint64_t privateKeyLength,
                                 const unsigned char* ciphertext, uint64_t ciphertextLength, unsigned char* output,
                                 uint64_t* outputLength) {
    // The fixed part of a ciphertext: X, Y and C3, 96 bytes together. What follows is as long as
    // the plaintext, so 112 bytes hold 16.
    constexpr uint64_t kOverhead = kPoint + kDigest;
    if (!privateKey || privateKeyLength != kScalar || !ciphertext || ciphertextLength < kOverhead ||
        !outputLength || ciphertextLength - kOverhead > INT_MAX)
        return COMMUTIL_ARGUMENTBAD;
    const uint64_t plainLength = ciphertextLength - kOverhead;
    CommUtilRet ret;
    // The length follows from the input alone, so a size query is answered without using the key
    // or checking the ciphertext; a good answer here says nothing about whether decryption will
    // succeed.
    if (SizeOnly(plainLength, output, outputLength, &ret)) return ret;
    PkeyPtr key;
    ret = Sm2KeyPair(privateKey, &key);
    if (ret != COMMUTIL_OK) return ret;

    CipherTextPtr ct(SM2_Inner_Ciphertext_new());
    if (!ct) return COMMUTIL_HOST_MEMORY;
    // Undoes the packing of CommUtil_sm2_encrypt. The numbers are read into the BIGNUMs that the
    // new structure already owns, so they are freed with it. Whether X and Y form a point on the
    // curve is left to the decryption.
    if (!BN_bin2bn(ciphertext, kScalar, ct->C1x) || !BN_bin2bn(ciphertext + kScalar, kScalar, ct->C1y) ||
        ASN1_OCTET_STRING_set(ct->C3, ciphertext + kPoint, static_cast<int>(kDigest)) != 1 ||
        ASN1_OCTET_STRING_set(ct->C2, ciphertext + kOverhead, static_cast<int>(plainLength)) != 1)
        return COMMUTIL_HOST_MEMORY;
    unsigned char* derRaw = nullptr;
    const int derLength = i2d_SM2_Inner_Ciphertext(ct.get(), &derRaw);
    if (derLength <= 0) return COMMUTIL_HOST_MEMORY;
    DerPtr der(derRaw);

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.get(), static_cast<size_t>(derLength)) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    // Decipher into a wiped work buffer: the library's size answer is an upper
    // bound, and a failed check must leave no plaintext in the caller's buffer.
    std::vector<unsigned char> plain(len + 1);
    ret = COMMUTIL_OK;
    // The library recomputes the SM2 hash and compares it with C3, so changed ciphertext fails
    // here. The extra byte in the buffer keeps data() from being null even if len is 0.
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, der.get(), static_cast<size_t>(derLength)) != 1 ||
        len != plainLength)
        ret = COMMUTIL_CRYPTO_UPDATE_FAIL;
    else {
        std::memcpy(output, plain.data(), len);
        *outputLength = len;
    }
    // Runs on success and failure alike, which is why the branches above set ret instead of
    // returning.
    OPENSSL_cleanse(plain.data(), plain.size());
    return ret;
}
