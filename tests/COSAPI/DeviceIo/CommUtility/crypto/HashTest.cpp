/*
 * Checks the digest, HMAC, PBKDF2 and Base64 calls of the library, mostly with tables of published
 * answers run through a shared loop. DigestFn and HmacFn let one loop drive functions of the same
 * shape, and an HMAC function is also what PBKDF2 takes as its building block. Buffers are filled
 * with a marker first, so the tests see writes past the result or into a refused buffer. The
 * families do not share one set of length rules: on a short buffer some report the needed size and
 * others leave the length as given, and some refuse empty input that others accept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CryptoTestUtil.h"
#include "alg_hash.h"
#include "sha3.h"

namespace {

using DigestFn = CommUtilRet (*)(const unsigned char*, uint64_t, unsigned char*, uint64_t*);
using HmacFn = CommUtilRet (*)(const unsigned char*, uint64_t, const unsigned char*, uint64_t, unsigned char*,
                               uint64_t*);

// A million bytes are exactly 15625 blocks of 64, so for SHA-256 the padding falls into a block of
// its own.
const std::string kMillionA(1000000, 'a');

// One known answer. The message comes from the pointer if there is one, otherwise from text, so
// one of the two must be set. The digest is lowercase hex whose length also fixes the expected
// size: 40 digits mean 20 bytes.
struct DigestCase {
    const char* name;
    DigestFn fn;
    const std::string* message;  // null: the text below
    const char* text;
    const char* digest;
};

// FIPS 180 examples, the RIPEMD-160 authors' vectors, GB/T 32905 examples.
const DigestCase kDigests[] = {
    {"sha1 abc", CommUtil_sha1, nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1 empty", CommUtil_sha1, nullptr, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1 two blocks", CommUtil_sha1, nullptr, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha256 abc", CommUtil_sha256, nullptr, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256 empty", CommUtil_sha256, nullptr, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256 two blocks", CommUtil_sha256, nullptr, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256 million a", CommUtil_sha256, &kMillionA, nullptr,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha512 abc", CommUtil_sha512, nullptr, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
     "e80e2a9ac94fa54ca49f"},
    {"sha512 empty", CommUtil_sha512, nullptr, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
     "7a81a538327af927da3e"},
    {"ripemd160 abc", CommUtil_ripemd160, nullptr, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"ripemd160 empty", CommUtil_ripemd160, nullptr, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"ripemd160 message digest", CommUtil_ripemd160, nullptr, "message digest",
     "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {"sm3 abc", CommUtil_sm3, nullptr, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {"sm3 64 bytes", CommUtil_sm3, nullptr, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

// The two-block texts have 56 bytes: with the 0x80 marker and the 8-byte length they come to 65,
// one more than a 64-byte block, so the padding has to spill over.
TEST(Digest, KnownAnswers) {
    for (const auto& c : kDigests) {
        // The text may be null when message is set, and building a std::string from a null pointer
        // is undefined, so the choice has to come before the conversion.
        const std::string msg = c.message ? *c.message : std::string(c.text);
        // Larger than the longest digest, 64 bytes, so that out[len] below is still inside the
        // array for each function in the table.
        unsigned char out[80];
        std::memset(out, 0xEE, sizeof(out));
        uint64_t len = sizeof(out);
        // A zero length digests the empty message, also with a null pointer.
        const unsigned char* data = msg.empty() ? nullptr : reinterpret_cast<const unsigned char*>(msg.data());
        ASSERT_EQ(COMMUTIL_OK, c.fn(data, msg.size(), out, &len)) << c.name;
        EXPECT_EQ(c.digest, hexOf(out, len)) << c.name;
        EXPECT_EQ(0xEE, out[len]) << c.name << ": wrote past the digest";
    }
}

// Runs the five digest functions through the same rules: a null output asks for the size, one byte
// too few is refused, and a null length pointer or null data with a nonzero length is an argument
// error.
TEST(Digest, SizeQueryAndShortBuffer) {
    const struct {
        DigestFn fn;
        uint64_t size;
    } sizes[] = {{CommUtil_sha1, 20}, {CommUtil_sha256, 32}, {CommUtil_sha512, 64}, {CommUtil_ripemd160, 20},
                 {CommUtil_sm3, 32}};
    const unsigned char data[] = "abc";
    for (const auto& s : sizes) {
        uint64_t len = 0;
        EXPECT_EQ(COMMUTIL_OK, s.fn(data, 3, nullptr, &len));
        EXPECT_EQ(s.size, len);

        Bytes small(s.size - 1, 0xEE);
        len = small.size();
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s.fn(data, 3, small.data(), &len));
        // The curve calls and CommUtil_EncodeBase64 answer a short buffer with the needed size.
        // These functions do not, so a caller has to ask with a null output first.
        EXPECT_EQ(s.size - 1, len) << "the length stays as given";
        EXPECT_EQ(Bytes(s.size - 1, 0xEE), small) << "nothing is written into a short buffer";

        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s.fn(data, 3, small.data(), nullptr));
        len = 64;
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s.fn(nullptr, 3, small.data(), &len));
    }
}

// The expected values are those of the original Keccak padding, not of the FIPS 202 SHA3-256,
// which differs in the padding byte. Replacing the code with a standard SHA3-256 would therefore
// change the results, despite the function names.
TEST(Keccak256, KnownAnswers) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"The quick brown fox jumps over the lazy dog",
         "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
    };
    for (const auto& c : cases) {
        sha3_context ctx;
        sha3_Init256(&ctx);
        sha3_Update(&ctx, c.text, std::strlen(c.text));
        EXPECT_EQ(c.digest, hexOf(sha3_Finalize(&ctx), 32)) << '"' << c.text << '"';
        if (!*c.text) continue;  // the wrapper refuses empty data
        unsigned char out[32];
        uint64_t len = sizeof(out);
        // The same text goes through the wrapper as well, so the one-shot call and the init,
        // update and finalize steps are held to one answer.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sha3(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text),
                                             out, &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(c.digest, hexOf(out, len));
    }
}

// Three rate blocks: the value was computed with a separate, independently
// written Keccak (a direct transcription of the FIPS 202 permutation).
TEST(Keccak256, SeveralRateBlocks) {
    // With a 256-bit digest the rate is 136 bytes (1600 - 2 * 256 = 1088 bits), so 300 bytes fill
    // two blocks and leave 28 for the third.
    Bytes msg(300);
    // The multiplier is odd, so the pattern repeats only after 256 bytes and two neighbouring
    // blocks never look alike. Byte 36 is 255 and byte 37 wraps to 6.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 7 + 3);
    unsigned char out[32];
    uint64_t len = sizeof(out);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sha3(msg.data(), msg.size(), out, &len));
    EXPECT_EQ("fa75f2293be9f9a14dcdeeff53f7b91ff6a2b1331b13886e69077ab1cf8252a9", hexOf(out, len));
}

// The sponge collects bytes into words and absorbs whole words directly:
// every way of cutting the input, across several rate blocks and for all
// three capacities, must give the same state.
TEST(Keccak256, AbsorbIsIndependentOfHowInputIsCut) {
    Bytes msg(500);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 7 + 3);
    // The three variants absorb 136, 104 and 72 bytes per block, so the same cuts fall at
    // different places in a block.
    void (*inits[])(sha3_context*) = {sha3_Init256, sha3_Init384, sha3_Init512};
    for (auto init : inits) {
        // 135, 136 and 137 sit around the rate of the 256-bit variant, 71 and 72 reach the rate of
        // the 512-bit one, and 500 crosses several blocks in all three.
        for (size_t total : {size_t{135}, size_t{136}, size_t{137}, size_t{71}, size_t{72}, size_t{500}}) {
            sha3_context whole;
            init(&whole);
            sha3_Update(&whole, msg.data(), total);
            // Takes 64 bytes for the shorter variants too, so the comparison also covers state
            // beyond their digest.
            const std::string expected = hexOf(sha3_Finalize(&whole), 64);
            // Steps of 8 keep to whole words, while 1, 3 and 13 leave part of a word pending
            // between calls; 13 is one word and 5 bytes.
            for (size_t step : {size_t{1}, size_t{3}, size_t{8}, size_t{13}}) {
                sha3_context parts;
                init(&parts);
                // The last piece is cut to what is left: 500 bytes in steps of 13 end with a piece
                // of 6.
                for (size_t off = 0; off < total; off += step)
                    sha3_Update(&parts, msg.data() + off, std::min(step, total - off));
                EXPECT_EQ(expected, hexOf(sha3_Finalize(&parts), 64)) << "total " << total << " step " << step;
            }
        }
    }
}

// The wrapper refuses a length of 0 even with a valid pointer, where the functions in the Digest
// tests hash the empty message. 31 bytes is one short of the digest.
TEST(Keccak256, WrapperRules) {
    const unsigned char data[] = "abc";
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sha3(data, 3, nullptr, &len));
    EXPECT_EQ(32u, len);
    unsigned char out[31];
    len = sizeof(out);
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sha3(data, 3, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sha3(data, 0, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sha3(nullptr, 3, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sha3(data, 3, out, nullptr));
}

TEST(Blake2b, KnownAnswersAndLengths) {
    // RFC 7693 appendix A, then the same message at other digest lengths
    // (a different length is a different function, not a truncation).
    const struct {
        const char* text;
        uint64_t outLen;
        const char* digest;
    } cases[] = {
        {"abc", 64,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1"
         "925ab92386edd4009923"},
        {"abc", 32, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
    };
    for (const auto& c : cases) {
        // The length is passed by value, so this function cannot report a size. One byte more than
        // requested is allocated to catch a write past the end.
        Bytes out(c.outLen + 1, 0xEE);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_blake2b(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text),
                                                out.data(), c.outLen));
        EXPECT_EQ(c.digest, hexOf(out.data(), c.outLen));
        EXPECT_EQ(0xEE, out[c.outLen]);
    }
    const unsigned char data[] = "abc";
    unsigned char out[65];
    EXPECT_EQ(COMMUTIL_OK, CommUtil_blake2b(data, 3, nullptr, 64)) << "null output computes and discards";
    // The digest length must lie between 1 and 64, so 0 and 65 are the nearest values outside.
    // Empty or null data is refused as well.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_blake2b(data, 3, out, 0));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_blake2b(data, 3, out, 65));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_blake2b(data, 0, out, 32));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_blake2b(nullptr, 3, out, 32));
}

TEST(Hmac, KnownAnswers) {
    // A key of 131 bytes is longer than SHA-256's 64-byte block, so HMAC must hash it first and
    // use the result as the key; the 20-byte key is padded instead.
    const Bytes key20(20, 0x0b), key131(131, 0xaa);
    const struct {
        const char* name;
        HmacFn fn;
        const Bytes* key;
        const char* keyText;
        const char* data;
        const char* mac;
    } cases[] = {
        // RFC 2202 (SHA-1) and RFC 4231 (SHA-256, SHA-512) cases 1, 2 and 6.
        {"sha1 case 1", CommUtil_hmac_sha1, &key20, nullptr, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"sha1 case 2", CommUtil_hmac_sha1, nullptr, "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"sha256 case 1", CommUtil_hmac_sha256, &key20, nullptr, "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"sha256 case 2", CommUtil_hmac_sha256, nullptr, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"sha256 case 6 (long key)", CommUtil_hmac_sha256, &key131, nullptr,
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"sha512 case 1", CommUtil_hmac_sha512, &key20, nullptr, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb"
         "61f1702e696c203a126854"},
        {"sha512 case 2", CommUtil_hmac_sha512, nullptr, "Jefe", "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d"
         "4a6b4b636e070a38bce737"},
    };
    for (const auto& c : cases) {
        // A row gives its key either as bytes or as text, and the other pointer is null.
        const Bytes key = c.key ? *c.key : text(c.keyText);
        unsigned char out[65];
        // The guard lies behind the 64 bytes offered to the call, not directly behind a shorter
        // MAC. For SHA-1 and SHA-256 the written size is judged by the reported length alone.
        out[64] = 0xEE;
        uint64_t len = 64;
        ASSERT_EQ(COMMUTIL_OK, c.fn(key.data(), key.size(), reinterpret_cast<const unsigned char*>(c.data),
                                    std::strlen(c.data), out, &len))
            << c.name;
        EXPECT_EQ(c.mac, hexOf(out, len)) << c.name;
        EXPECT_EQ(0xEE, out[64]);
    }
}

// The length rules match those of the digests, but the inputs are treated differently: empty data
// is refused here, while an empty key is accepted even as a null pointer.
TEST(Hmac, LengthRules) {
    const struct {
        HmacFn fn;
        uint64_t size;
    } sizes[] = {{CommUtil_hmac_sha1, 20}, {CommUtil_hmac_sha256, 32}, {CommUtil_hmac_sha512, 64}};
    // The arrays also hold a terminating NUL; passing a length of 1 keeps it out of the key and
    // the data.
    const unsigned char key[] = "k", data[] = "d";
    for (const auto& s : sizes) {
        uint64_t len = 0;
        EXPECT_EQ(COMMUTIL_OK, s.fn(key, 1, data, 1, nullptr, &len));
        EXPECT_EQ(s.size, len);
        Bytes small(s.size - 1, 0xEE);
        len = small.size();
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s.fn(key, 1, data, 1, small.data(), &len));
        EXPECT_EQ(s.size - 1, len);
        EXPECT_EQ(Bytes(s.size - 1, 0xEE), small);
        Bytes out(64);
        len = out.size();
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s.fn(key, 1, data, 0, out.data(), &len));
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s.fn(key, 1, nullptr, 1, out.data(), &len));
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s.fn(key, 1, data, 1, out.data(), nullptr));
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s.fn(nullptr, 1, data, 1, out.data(), &len));
        EXPECT_EQ(COMMUTIL_OK, s.fn(nullptr, 0, data, 1, out.data(), &len)) << "an empty key is a key";
    }
}

// Derives keys with SHA-1 and SHA-256 as the PRF, covering one block, several blocks, a cut last
// block and NUL bytes in the input.
TEST(Pbkdf2, KnownAnswers) {
    const struct {
        const char* name;
        HmacFn prf;
        // Bytes that one PRF call yields, which sets the block size of the derivation. It has to
        // fit the function: 20 for SHA-1, 32 for SHA-256.
        uint64_t prfLength;
        // Strings with a length of their own, because one case has a NUL inside: nine bytes of
        // password and five of salt would otherwise end at the NUL.
        std::string password, salt;
        // The key size is in bits, unlike the other lengths here. 200 bits are 25 bytes, one SHA-1
        // block of 20 and 5 bytes of the next; 320 bits are 40 bytes, one SHA-256 block of 32 and
        // 8 more.
        uint64_t iterations, keyBits;
        const char* key;
    } cases[] = {
        // RFC 6070
        {"rfc6070 1", CommUtil_hmac_sha1, 20, "password", "salt", 1, 160, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"rfc6070 2", CommUtil_hmac_sha1, 20, "password", "salt", 2, 160, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"rfc6070 4096", CommUtil_hmac_sha1, 20, "password", "salt", 4096, 160,
         "4b007901b765489abead49d926f721d065a429c1"},
        {"rfc6070 two blocks", CommUtil_hmac_sha1, 20, "passwordPASSWORDpassword",
         "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 200, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"rfc6070 embedded NUL", CommUtil_hmac_sha1, 20, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         128, "56fa6aa75548099dcc37d7f03425e0c3"},
        // keyBits is rounded up to whole bytes: one bit is one byte.
        {"one bit", CommUtil_hmac_sha1, 20, "password", "salt", 1, 1, "0c"},
        {"sha256 two blocks", CommUtil_hmac_sha256, 32, "password", "salt", 2, 320,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43830651afcb5c862f"},
    };
    for (const auto& c : cases) {
        Bytes out(64, 0xEE);
        uint64_t len = out.size();
        ASSERT_EQ(COMMUTIL_OK,
                  CommUtil_pbkdf2(c.prf, c.prfLength, reinterpret_cast<const unsigned char*>(c.password.data()),
                                  c.password.size(), reinterpret_cast<const unsigned char*>(c.salt.data()),
                                  c.salt.size(), c.iterations, c.keyBits, out.data(), &len))
            << c.name;
        // The expected size comes from the hex text, two digits per byte, so the one-bit case
        // checks a single byte. That byte, 0c, is also the first byte of the first case.
        const size_t n = std::strlen(c.key) / 2;
        EXPECT_EQ(c.key, hexOf(out.data(), n)) << c.name;
        EXPECT_EQ(64u, len) << "the output length is left as given";
        // A block that is needed only in part must not be copied whole: the one-bit case derives
        // 20 bytes, but the 63 after the first keep their marker.
        EXPECT_EQ(Bytes(64 - n, 0xEE), Bytes(out.begin() + static_cast<long>(n), out.end())) << c.name;
    }
}

// A PRF that fails at once with a code of its own and leaves its output untouched, so the test can
// see whether CommUtil_pbkdf2 hands that code through.
CommUtilRet FailingPrf(const unsigned char*, uint64_t, const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return COMMUTIL_CRYPTO_FINAL_FAIL;
}

TEST(Pbkdf2, Errors) {
    const unsigned char pw[] = "pw", salt[] = "salt";
    unsigned char out[32];
    // One byte less than needed: 81 bits round up to (81 + 7) / 8 = 11 bytes. On this error the
    // length is replaced by the needed size, although a successful call leaves it alone.
    uint64_t len = 10;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, pw, 2, salt, 4, 1, 81, out, &len));
    EXPECT_EQ(11u, len) << "81 bits need 11 bytes";
    len = sizeof(out);
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, CommUtil_pbkdf2(FailingPrf, 20, pw, 2, salt, 4, 1, 128, out, &len))
        << "the PRF's own code ends the derivation";
    EXPECT_EQ(COMMUTIL_OK, CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, pw, 2, nullptr, 0, 1, 128, out, &len))
        << "the salt may be absent";
    // Each row spoils one argument of an otherwise good call, so the refusal can be traced to it.
    // A null output is an error here and not a size query, and an empty password is refused
    // although HMAC takes an empty key.
    const struct {
        CommUtil_PRF prf;
        uint64_t prfLength;
        const unsigned char* pw;
        uint64_t pwLength, iterations, keyBits;
        unsigned char* out;
    } bad[] = {
        {nullptr, 20, pw, 2, 1, 128, out},          {CommUtil_hmac_sha1, 0, pw, 2, 1, 128, out},
        {CommUtil_hmac_sha1, 20, nullptr, 2, 1, 128, out}, {CommUtil_hmac_sha1, 20, pw, 0, 1, 128, out},
        {CommUtil_hmac_sha1, 20, pw, 2, 0, 128, out}, {CommUtil_hmac_sha1, 20, pw, 2, 1, 0, out},
        {CommUtil_hmac_sha1, 20, pw, 2, 1, 128, nullptr},
    };
    for (const auto& b : bad) {
        // Set again for each row, so that the length is in order and the spoiled argument remains
        // the reason for the refusal.
        len = sizeof(out);
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
                  CommUtil_pbkdf2(b.prf, b.prfLength, b.pw, b.pwLength, salt, 4, b.iterations, b.keyBits, b.out, &len));
    }
}

// The inputs of one to six bytes go through each remainder of three, so both kinds of padding and
// none occur. Each text is then decoded again and must give back the original bytes.
TEST(Base64, EncodeKnownAnswers) {
    // RFC 4648 section 10
    const struct {
        const char* data;
        const char* text;
    } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}};
    for (const auto& c : cases) {
        char out[16];
        // 0x7E is neither a Base64 character nor NUL, so finding it at out[len] shows that writing
        // stopped after the terminator.
        std::memset(out, 0x7E, sizeof(out));
        uint64_t len = sizeof(out);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_EncodeBase64(reinterpret_cast<const unsigned char*>(c.data),
                                                     std::strlen(c.data), out, &len));
        EXPECT_STREQ(c.text, out);
        EXPECT_EQ(std::strlen(c.text) + 1, len) << "the length counts the NUL";
        EXPECT_EQ(0x7E, out[len]);

        unsigned char back[16];
        uint64_t backLen = sizeof(back);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_DecodeBase64(c.text, std::strlen(c.text), back, &backLen));
        // The decoder's output is raw bytes, so the string is built with the returned length and
        // does not look for a terminator.
        EXPECT_EQ(std::string(c.data), std::string(reinterpret_cast<char*>(back), backLen));
    }
}

TEST(Base64, LongDataIsOneLine) {
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37);
    uint64_t len = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_EncodeBase64(data.data(), data.size(), nullptr, &len));
    // 100 bytes make 34 groups of three, the last one padded, so there are 34 * 4 = 136 characters
    // and one NUL.
    EXPECT_EQ(137u, len);
    // The string is sized to include the NUL that the encoder writes. That leaves text.size() at
    // 137 while strlen gives 136, and the NUL travels along into the split text below.
    std::string text(len, '\0');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_EncodeBase64(data.data(), data.size(), &text[0], &len));
    EXPECT_EQ(136u, std::strlen(text.c_str()));
    EXPECT_EQ(std::string::npos, text.find('\n'));

    // Decoding accepts the text split into lines, and the encoder's own length
    // (with its NUL).
    std::string lines = text.substr(0, 64) + "\n" + text.substr(64, 64) + "\r\n" + text.substr(128);
    Bytes back(100);
    uint64_t backLen = 0;
    // The extra 1 adds the string's own terminator to the NUL already copied from the encoder, so
    // two of them follow the text and are tolerated. The lines end once in LF and once in CR LF.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_DecodeBase64(lines.c_str(), lines.size() + 1, nullptr, &backLen));
    // The size query takes the padding into account: 34 groups give 102 bytes, less 2 for the two
    // equals signs. The exact size is then enough for the real decoding.
    EXPECT_EQ(100u, backLen);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_DecodeBase64(lines.c_str(), lines.size(), back.data(), &backLen));
    EXPECT_EQ(data, back);
}

TEST(Base64, Errors) {
    char text[8];
    // The text YWJj would fit into four characters, but the terminator needs a fifth.
    uint64_t len = 4;
    const unsigned char abc[] = "abc";
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_EncodeBase64(abc, 3, text, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_EncodeBase64(abc, 0, text, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_EncodeBase64(nullptr, 3, text, &len));

    // Refused texts: a blank inside, though line breaks are accepted, a character outside the
    // alphabet, an incomplete group, data after the padding, three equals signs, which leave too
    // few bits for a byte, and a stray character after a full group. Empty text is an argument
    // error instead of a decoding failure.
    const struct {
        const char* text;
        CommUtilRet expected;
    } decode[] = {
        {"YW Jj", COMMUTIL_CRYPTO_UPDATE_FAIL},  {"YW*j", COMMUTIL_CRYPTO_UPDATE_FAIL},
        {"YWJ", COMMUTIL_CRYPTO_UPDATE_FAIL},    {"Zg=a", COMMUTIL_CRYPTO_UPDATE_FAIL},
        {"Z===", COMMUTIL_CRYPTO_UPDATE_FAIL},   {"YWJj-", COMMUTIL_CRYPTO_UPDATE_FAIL},
        {"", COMMUTIL_ARGUMENTBAD},
    };
    for (const auto& d : decode) {
        unsigned char out[8];
        uint64_t outLen = sizeof(out);
        EXPECT_EQ(d.expected, CommUtil_DecodeBase64(d.text, std::strlen(d.text), out, &outLen)) << d.text;
    }
    // Four characters without padding decode to three bytes, one more than fits. The call reports
    // 3 and must not begin writing.
    unsigned char two[2] = {0xEE, 0xEE};
    len = sizeof(two);
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_DecodeBase64("YWJj", 4, two, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(0xEE, two[0]);
}

}  // namespace
