/*
 * Drives ten cipher wrappers through shared, table-driven tests and compares the retail MAC with a
 * second computation built on OpenSSL's EVP calls. Cipher hides the difference between ECB
 * wrappers, which take no IV, and the others, so the loops over kAll and kKats can call Run for
 * any entry. In the last two arguments of Run, 1 turns padding on and 1 selects enciphering.
 * Several tests fill the output with 0xEE first, which makes an unwanted write visible, and
 * compare the length written back as well.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "CryptoTestUtil.h"
#include "alg_enc.h"

namespace {

using EcbFn = CommUtilRet (*)(const unsigned char*, const unsigned char*, uint64_t, unsigned char*, uint64_t*, int,
                              int);
using IvFn = CommUtilRet (*)(const unsigned char*, const unsigned char*, const unsigned char*, uint64_t,
                             unsigned char*, uint64_t*, int, int);

// One entry per wrapper; ECB wrappers get the IV argument dropped.
struct Cipher {
    // Appears in failure messages, where it tells which entry of a loop went wrong.
    const char* name;
    // Exactly one of ecb and withIv is set. Run tests ecb and otherwise calls withIv, so an entry
    // with neither would call a null pointer.
    EcbFn ecb;
    IvFn withIv;
    // Both in bytes. The tests also use block as the IV length, for the stream modes too.
    size_t keySize, block;
    bool stream;  // OFB and CFB: any length, no padding needed

    // For an ECB entry iv is ignored, so an empty one will do, as in the ECB rows of kKats.
    CommUtilRet Run(const Bytes& key, const Bytes& iv, const Bytes& in, unsigned char* out, uint64_t* outLen,
                    int padding, int direction) const {
        return ecb ? ecb(key.data(), in.data(), in.size(), out, outLen, padding, direction)
                   : withIv(key.data(), iv.data(), in.data(), in.size(), out, outLen, padding, direction);
    }
};

const Cipher kAes256Ecb{"aes256_ecb", CommUtil_aes256_ecb, nullptr, 32, 16, false};
const Cipher kAes256Cbc{"aes256_cbc", nullptr, CommUtil_aes256_cbc, 32, 16, false};
const Cipher kAes128Ecb{"aes128_ecb", CommUtil_aes128_ecb, nullptr, 16, 16, false};
const Cipher kAes128Cbc{"aes128_cbc", nullptr, CommUtil_aes128_cbc, 16, 16, false};
// Triple DES takes three 8-byte keys in a row, hence 24, and works on 8-byte blocks.
const Cipher k3desEcb{"3des_ede3_ecb", CommUtil_3des_ede3_ecb, nullptr, 24, 8, false};
const Cipher k3desCbc{"3des_ede3_cbc", nullptr, CommUtil_3des_ede3_cbc, 24, 8, false};
const Cipher kSm4Ecb{"sm4_ecb", CommUtil_sm4_ecb, nullptr, 16, 16, false};
const Cipher kSm4Cbc{"sm4_cbc", nullptr, CommUtil_sm4_cbc, 16, 16, false};
const Cipher kSm4Ofb{"sm4_ofb", nullptr, CommUtil_sm4_ofb, 16, 16, true};
const Cipher kSm4Cfb{"sm4_cfb", nullptr, CommUtil_sm4_cfb, 16, 16, true};
// The length, short-buffer and argument tests loop over this list, so a new wrapper has to be
// added here to be covered. Known answers need their own row in kKats.
const Cipher* const kAll[] = {&kAes256Ecb, &kAes256Cbc, &kAes128Ecb, &kAes128Cbc, &k3desEcb,
                              &k3desCbc,   &kSm4Ecb,    &kSm4Cbc,    &kSm4Ofb,    &kSm4Cfb};

// Four 16-byte blocks, so the CBC rows also check the chaining from block to block.
const char kSp80038aPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
    "17ad2b417be66c3710";
const char kSm4Plain[] = "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb";

// The last four strings are hex, and iv is empty for ECB. The rows are run without padding, so for
// the block modes plain must be a multiple of the block size.
struct Kat {
    const Cipher* cipher;
    const char* source;
    const char *key, *iv, *plain, *enciphered;
};

// The OFB and CFB rows agree in their first 16 bytes, because both XOR the first block with the
// enciphered IV. They part in the second block, where OFB feeds back the keystream and CFB the
// ciphertext.
const Kat kKats[] = {
    {&kAes128Ecb, "FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {&kAes256Ecb, "FIPS-197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {&kAes128Cbc, "SP 800-38A F.2.1", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681f"
     "ac09120eca307586e1a7"},
    {&kAes256Cbc, "SP 800-38A F.2.5", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39b"
     "e9fcda6c19078c6a9d1b"},
    {&k3desEcb, "SP 800-67 example", "0123456789abcdef23456789abcdef01456789abcdef0123", "",
     "5468652071756663" "6b2062726f776e20" "666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    // Three equal keys make triple DES single DES: the classic DES example.
    {&k3desCbc, "DES example, K1=K2=K3", "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "0000000000000000",
     "0123456789abcdef", "85e813540f0ab405"},
    {&kSm4Ecb, "GB/T 32907 example 1", "0123456789abcdeffedcba9876543210", "", "0123456789abcdeffedcba9876543210",
     "681edf34d206965e86b3e94f536e4246"},
    {&kSm4Cbc, "SM4 modes example", "0123456789abcdeffedcba9876543210", "000102030405060708090a0b0c0d0e0f",
     kSm4Plain, "78ebb11cc40b0a48312aaeb2040244cb4cb7016951909226979b0d15dc6a8f6d"},
    {&kSm4Ofb, "SM4 modes example", "0123456789abcdeffedcba9876543210", "000102030405060708090a0b0c0d0e0f",
     kSm4Plain, "ac3236cb861dd316e6413b4e3c7524b71d01aca2487ca582cbf5463e6698539b"},
    {&kSm4Cfb, "SM4 modes example", "0123456789abcdeffedcba9876543210", "000102030405060708090a0b0c0d0e0f",
     kSm4Plain, "ac3236cb861dd316e6413b4e3c7524b769d4c54ed433b9a0346009beb37b2b3f"},
};

TEST(BlockCipher, KnownAnswersBothWays) {
    for (const auto& k : kKats) {
        const Bytes key = hexPairs(k.key), iv = hexPairs(k.iv), plain = hexPairs(k.plain);
        // The 16 spare bytes make the capacity differ from the result size, so len must really
        // have been updated for the comparison to hold.
        Bytes out(plain.size() + 16, 0xEE);
        uint64_t len = out.size();
        ASSERT_EQ(COMMUTIL_OK, k.cipher->Run(key, iv, plain, out.data(), &len, 0, 1)) << k.cipher->name;
        EXPECT_EQ(k.enciphered, hexOf(out.data(), len)) << k.cipher->name << " " << k.source;

        // Deciphering starts from the table's ciphertext and not from the output above, so an
        // error that cancels out between the two directions would still show.
        const Bytes enc = hexPairs(k.enciphered);
        Bytes back(enc.size() + 16);
        len = back.size();
        ASSERT_EQ(COMMUTIL_OK, k.cipher->Run(key, iv, enc, back.data(), &len, 0, 0)) << k.cipher->name;
        EXPECT_EQ(k.plain, hexOf(back.data(), len)) << k.cipher->name << " " << k.source;
    }
}

// What the cipher produces for each input length, padding and mode.
TEST(BlockCipher, OutputLengthsAndPadding) {
    for (const Cipher* c : kAll) {
        const Bytes key(c->keySize, 0x5A), iv(c->block, 0xA5);
        // For a 16-byte block these are 1, 15, 16, 17 and 48: both sides of a block boundary, the
        // boundary itself and several whole blocks.
        for (size_t n : {size_t{1}, c->block - 1, c->block, c->block + 1, 3 * c->block}) {
            Bytes plain(n);
            // At most 48 different values, so a repeated or misplaced byte would show after
            // deciphering.
            for (size_t i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i + 1);
            for (int padding : {0, 1}) {
                // Padding adds at most one whole block, so this capacity is enough for each
                // combination.
                Bytes out(n + c->block, 0xEE);
                uint64_t len = out.size();
                const CommUtilRet ret = c->Run(key, iv, plain, out.data(), &len, padding, 1);
                const std::string where = std::string(c->name) + " n=" + std::to_string(n) +
                                          " padding=" + std::to_string(padding);
                // Without padding a block mode cannot finish a partial block, so the call has to
                // fail at its last step. There is no ciphertext to decipher then, hence the
                // continue.
                if (!c->stream && !padding && n % c->block != 0) {
                    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, ret) << where;
                    EXPECT_EQ(Bytes(n + c->block, 0xEE), out) << where << ": output touched by a failed call";
                    continue;
                }
                ASSERT_EQ(COMMUTIL_OK, ret) << where;
                // Padding adds between one byte and a whole block: with 16-byte blocks n = 15
                // gives (0 + 1) * 16 = 16, and n = 16 gives (1 + 1) * 16 = 32. Stream modes ignore
                // the padding flag and keep n.
                const size_t expected = (!c->stream && padding) ? (n / c->block + 1) * c->block : n;
                EXPECT_EQ(expected, len) << where;

                Bytes back(len + c->block);
                uint64_t backLen = back.size();
                // Only the first len bytes are ciphertext; the rest of out is still the 0xEE fill
                // and would spoil the result.
                ASSERT_EQ(COMMUTIL_OK, c->Run(key, iv, Bytes(out.begin(), out.begin() + static_cast<long>(len)),
                                              back.data(), &backLen, padding, 0))
                    << where;
                EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + static_cast<long>(backLen))) << where;
            }
        }
    }
}

TEST(BlockCipher, ShortOutputIsRefusedWithoutWriting) {
    for (const Cipher* c : kAll) {
        const Bytes key(c->keySize, 1), iv(c->block, 2), plain(2 * c->block, 3);
        // Two whole blocks still gain a full block of padding: 32 bytes become 48 with a 16-byte
        // block, and 16 become 24 with triple DES. A stream mode needs just the input size.
        const uint64_t needed = c->stream ? plain.size() : plain.size() + c->block;  // padding on
        // The 8 extra bytes lie beyond the capacity given to the call and catch a write past it.
        Bytes out(needed + 8, 0xEE);
        uint64_t len = needed - 1;
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, c->Run(key, iv, plain, out.data(), &len, 1, 1)) << c->name;
        EXPECT_EQ(needed, len) << c->name;
        EXPECT_EQ(Bytes(needed + 8, 0xEE), out) << c->name;
        // The exact size must be enough; a wrapper that asked for spare room would fail here.
        len = needed;
        EXPECT_EQ(COMMUTIL_OK, c->Run(key, iv, plain, out.data(), &len, 1, 1)) << c->name;
        EXPECT_EQ(0xEE, out[needed]) << c->name;
    }
}

TEST(BlockCipher, BadArguments) {
    for (const Cipher* c : kAll) {
        const Bytes key(c->keySize, 1), iv(c->block, 2), plain(c->block, 3);
        // Larger than any output in this test, so a short buffer cannot be the reason for a
        // refusal.
        unsigned char out[64];
        uint64_t len = sizeof(out);
        // An empty input is refused even with padding on, where a cipher could have produced a
        // block made of padding alone.
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->Run(key, iv, Bytes(), out, &len, 1, 1)) << c->name << " zero length";
        // The wrappers are called directly from here on, because Run takes its key, IV and input
        // by reference and cannot pass null for them.
        if (c->ecb) {
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->ecb(nullptr, plain.data(), plain.size(), out, &len, 1, 1));
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->ecb(key.data(), nullptr, plain.size(), out, &len, 1, 1));
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->ecb(key.data(), plain.data(), plain.size(), nullptr, &len, 1, 1));
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->ecb(key.data(), plain.data(), plain.size(), out, nullptr, 1, 1));
        } else {
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->withIv(key.data(), nullptr, plain.data(), plain.size(), out, &len, 1, 1))
                << c->name << " null IV";
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->withIv(nullptr, iv.data(), plain.data(), plain.size(), out, &len, 1, 1));
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c->withIv(key.data(), iv.data(), plain.data(), plain.size(), out, nullptr,
                                                      1, 1));
        }
    }
}

TEST(BlockCipher, BadPaddingOnDecipher) {
    const Bytes key(16, 7), iv(16, 8);
    // Enciphered without padding, the last byte (0x00) is no valid pad.
    const Bytes plain(32, 0);
    // One block more than the 32 bytes of plaintext; resize then cuts enc to the real ciphertext,
    // so that no stray zero block gets deciphered.
    Bytes enc(48);
    uint64_t len = enc.size();
    ASSERT_EQ(COMMUTIL_OK, kSm4Cbc.Run(key, iv, plain, enc.data(), &len, 0, 1));
    enc.resize(len);
    Bytes out(48, 0xEE);
    len = out.size();
    // The blocks themselves decipher correctly and just the padding check at the end fails, so the
    // wrapper has to hold its result back until that check has passed.
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, kSm4Cbc.Run(key, iv, enc, out.data(), &len, 1, 0));
    EXPECT_EQ(Bytes(48, 0xEE), out) << "no plaintext of a failed decipherment reaches the caller";
}

// The retail MAC by a different road: CBC-MAC under K1 over all but the last
// block, then the last block through one triple-DES (K1, K2, K3) encipherment,
// since E_K3(D_K2(E_K1(x))) is exactly DES-EDE3.
Bytes ReferenceRetailMac(const Bytes& key, const Bytes& iv, const Bytes& data) {
    // For a single block there is nothing to chain, and the IV itself is mixed into the last
    // block. data must be a non-empty multiple of 8 bytes.
    Bytes chain = iv;
    int len = 0;
    Bytes k1k1k1;
    // Encipher, decipher, encipher with one and the same key leaves a single encipherment, so this
    // key turns triple DES into DES under K1.
    for (int i = 0; i < 3; ++i) k1k1k1.insert(k1k1k1.end(), key.begin(), key.begin() + 8);
    if (data.size() > 8) {
        Bytes out(data.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(ctx, EVP_des_ede3_cbc(), k1k1k1.data(), iv.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // The input is whole blocks, so Update delivers the complete output and no Final call is
        // needed.
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size() - 8));
        EVP_CIPHER_CTX_free(ctx);
        // Only the last cipher block goes on: with 24 bytes of data, 16 are enciphered and bytes 8
        // to 15 become the chain value.
        chain.assign(out.begin() + len - 8, out.begin() + len);
    }
    Bytes last(8), mac(16);
    // This is the CBC step done by hand, because the encipherment that follows runs in ECB mode.
    for (int i = 0; i < 8; ++i) last[i] = data[data.size() - 8 + i] ^ chain[i];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_des_ede3_ecb(), key.data(), nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, mac.data(), &len, last.data(), 8);
    EVP_CIPHER_CTX_free(ctx);
    mac.resize(8);
    return mac;
}

TEST(RetailMac, MatchesTheConstruction) {
    // The three 8-byte parts differ, so a MAC that mixed up K1, K2 and K3 would not match.
    const Bytes key = hexPairs("0123456789abcdeffedcba987654321089abcdef01234567");
    // The second case is a single block with a non-zero IV, which takes the path in
    // ReferenceRetailMac that skips the CBC part.
    const struct {
        const char* iv;
        const char* data;
    } cases[] = {
        {"0000000000000000", "4e6f77206973207468652074696d6520666f7220616c6c20"},  // "Now is the time for all "
        {"1122334455667788", "0102030405060708"},
        {"0000000000000000", "00000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        const Bytes iv = hexPairs(c.iv), data = hexPairs(c.data);
        unsigned char mac[9];
        // A guard byte right behind the 8-byte MAC, checked after the call.
        mac[8] = 0xEE;
        uint64_t len = 8;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_2des_mac8(key.data(), iv.data(), data.data(), data.size(), mac, &len));
        EXPECT_EQ(8u, len);
        EXPECT_EQ(hexOf(ReferenceRetailMac(key, iv, data)), hexOf(mac, 8)) << c.data;
        EXPECT_EQ(0xEE, mac[8]);
    }
    // Three equal keys: the plain DES example.
    const Bytes des = hexPairs("133457799bbcdff1133457799bbcdff1133457799bbcdff1"), zero(8, 0);
    const Bytes block = hexPairs("0123456789abcdef");
    unsigned char mac[8];
    uint64_t len = sizeof(mac);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_2des_mac8(des.data(), zero.data(), block.data(), 8, mac, &len));
    // The same value as in the equal-keys row of kKats, since with one block and a zero IV the MAC
    // is just that encipherment.
    EXPECT_EQ("85e813540f0ab405", hexOf(mac, 8));
}

TEST(RetailMac, Errors) {
    const Bytes key(24, 1), iv(8, 0), data(16, 2);
    unsigned char mac[8] = {};
    // One byte short; the needed 8 is written back.
    uint64_t len = 7;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_2des_mac8(key.data(), iv.data(), data.data(), 16, mac, &len));
    EXPECT_EQ(8u, len);
    const struct {
        const unsigned char *key, *iv, *data;
        uint64_t length;
        unsigned char* out;
    } bad[] = {
        {key.data(), iv.data(), data.data(), 15, mac}, {key.data(), iv.data(), data.data(), 0, mac},
        {nullptr, iv.data(), data.data(), 16, mac},    {key.data(), nullptr, data.data(), 16, mac},
        {key.data(), iv.data(), nullptr, 16, mac},     {key.data(), iv.data(), data.data(), 16, nullptr},
    };
    // The rows are a length that is no multiple of 8, a zero length, and then a null for key, IV,
    // data and output in turn.
    for (const auto& b : bad) {
        len = sizeof(mac);
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_2des_mac8(b.key, b.iv, b.data, b.length, b.out, &len));
    }
}

}  // namespace
