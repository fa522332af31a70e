// Host side of the smart-key interface, no key needed: the algorithm table and the
// wrap of command secrets, checked against OpenSSL and the GB/T 32907 SM4 vector.
#include "SKFAPIFixture.h"
#include "SKFAPI_SKFUKey.h"

using namespace skftest;

namespace {

TEST(SKFHostChecks, AlgorithmTable) {
    // None of the methods called in this test takes a device handle, so an object built on nullptr
    // can answer them all.
    SKFAPI_SKFUKey api(nullptr);
    struct Row {
        uint32_t alg;
        COSRet blockRc;
        uint64_t block;
        COSRet keyRc;
        COSRet hashRc;
    };
    // The refused rows show that identifiers are compared whole: 0x003 has the bits of 0x001 and
    // 0x002 together, and 0x500 joins the upper parts of 0x101 and 0x410, so a table that tested
    // single bits would let them through. For the hashes the block length is the digest size, 20
    // or 32 bytes, not the 64-byte block they work on.
    const Row rows[] = {
        {0x001, COSRET_OK, 32, COSRET_ARGUMENTBAD, COSRET_OK},  // SM3
        {0x002, COSRET_OK, 20, COSRET_ARGUMENTBAD, COSRET_OK},  // SHA-1
        {0x004, COSRET_OK, 32, COSRET_ARGUMENTBAD, COSRET_OK},  // SHA-256
        {0x003, COSRET_ARGUMENTBAD, 0, COSRET_ARGUMENTBAD, COSRET_ARGUMENTBAD},
        {0x101, COSRET_OK, 16, COSRET_OK, COSRET_ARGUMENTBAD},  // SM1 ECB
        {0x210, COSRET_OK, 16, COSRET_OK, COSRET_ARGUMENTBAD},  // SSF33 MAC
        {0x410, COSRET_OK, 16, COSRET_OK, COSRET_ARGUMENTBAD},  // SM4 MAC
        {0x420, COSRET_ARGUMENTBAD, 0, COSRET_ARGUMENTBAD, COSRET_ARGUMENTBAD},
        {0x500, COSRET_ARGUMENTBAD, 0, COSRET_ARGUMENTBAD, COSRET_ARGUMENTBAD},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alg);
        // Both start at 0, so a refused row, which expects 0 again, also fails if the call left
        // some other length behind.
        uint64_t block = 0, key = 0;
        EXPECT_EQ(r.blockRc, api.getAlgBlockLen(r.alg, &block));
        EXPECT_EQ(r.block, block);
        EXPECT_EQ(r.keyRc, api.getAlgKeyLen(r.alg, &key));
        EXPECT_EQ(r.keyRc == COSRET_OK ? 16u : 0u, key);
        EXPECT_EQ(r.hashRc, api.checkHashAlg(r.alg));
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.getAlgBlockLen(0x401, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.getAlgKeyLen(0x401, nullptr));
    // Between them the four values tell the checks apart: 0 passes for PIN and padding but not for
    // signing, 1 passes everywhere, 2 passes for signing alone, and 3 is refused by each.
    for (uint8_t t = 0; t < 4; ++t) {
        const COSRet pinOrPadding = t <= 1 ? COSRET_OK : COSRET_ARGUMENTBAD;
        EXPECT_EQ(pinOrPadding, api.checkPinType(t));
        EXPECT_EQ(pinOrPadding, api.checkPaddingType(t));
        EXPECT_EQ(t == 1 || t == 2 ? COSRET_OK : COSRET_ARGUMENTBAD, api.checkSignType(t));
    }
}

// The same 16 bytes serve as key and as plaintext in the standard's example, which is why the next
// test passes them twice.
const Bytes kVectorKey = hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");

TEST(SKFEncryptCmd, StandardVectorWithoutPadding) {
    SKFAPI_SKFUKey api(nullptr);
    uint8_t out[16];
    // Exactly one block of room. It is enough only because the last argument turns the padding
    // off; with it, 2 + 16 + 1 bytes would need 32.
    uint64_t outLen = sizeof out;
    ASSERT_EQ(COSRET_OK, api.encryptCmd(nullptr, nullptr, 0x401, kVectorKey.data(), 16, nullptr, 0, kVectorKey.data(),
                                        16, out, &outLen, true));
    EXPECT_EQ(hex("68 1E DF 34 D2 06 96 5E 86 B3 E9 4F 53 6E 42 46"), Bytes(out, out + outLen));
}

// Each mode's padded block, deciphered by OpenSSL, is: length (low byte first), the
// data, 80, zeros; its size leaves room for both in whole blocks.
TEST(SKFEncryptCmd, PaddedBlockOfEachModeDeciphersToLengthDataAndPadding) {
    SKFAPI_SKFUKey api(nullptr);
    const Bytes iv = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    struct Mode {
        uint32_t alg;
        const char* cipher;
    };
    const Mode modes[] = {{0x401, "SM4-ECB"}, {0x402, "SM4-CBC"}, {0x404, "SM4-CFB"}, {0x408, "SM4-OFB"}};
    struct Size {
        uint64_t data;
        uint64_t wrapped;
    };
    // The wrapped size is 16 * ((2 + data) / 16 + 1). With 8 bytes, 2 + 8 + 1 = 11 fits in 16;
    // with 14 the length and the data fill the block, so the 80 opens a second one and the size is
    // 32; 30 moves to 48 in the same way.
    const Size sizes[] = {{8, 16}, {14, 32}, {16, 32}, {1, 16}, {30, 48}};
    for (const Mode& m : modes) {
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::string(m.cipher) + " " + std::to_string(s.data));
            Bytes data(s.data);
            // The bytes run from A0 to BD at most, each different, so a shifted block shows and no
            // data byte can pass for the 80 marker or a zero.
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
            // With a null buffer this call is a size query. The length it stores then serves as
            // the room for the second call, so the buffer is exactly as large as promised.
            uint64_t outLen = 0;
            ASSERT_EQ(COSRET_OK, api.encryptCmd(nullptr, nullptr, m.alg, kVectorKey.data(), 16, iv.data(), 16,
                                                data.data(), data.size(), nullptr, &outLen, false));
            ASSERT_EQ(s.wrapped, outLen);
            Bytes out(outLen);
            ASSERT_EQ(COSRET_OK, api.encryptCmd(nullptr, nullptr, m.alg, kVectorKey.data(), 16, iv.data(), 16,
                                                data.data(), data.size(), out.data(), &outLen, false));
            // For 8 bytes of data this builds 08 00, A0 to A7, 80 and five zeros, 16 bytes in all.
            Bytes expected{static_cast<uint8_t>(s.data), 0x00};
            expected.insert(expected.end(), data.begin(), data.end());
            expected.push_back(0x80);
            expected.resize(s.wrapped, 0);
            // The call above passed the IV in ECB mode too. Deciphering without one shows that
            // encryptCmd leaves it out of the calculation there.
            const bool ecb = m.alg == 0x401;
            EXPECT_EQ(expected, sm4(m.cipher, kVectorKey, ecb ? Bytes{} : iv, out, false));
        }
    }
}

TEST(SKFEncryptCmd, Refusals) {
    SKFAPI_SKFUKey api(nullptr);
    const Bytes iv(16, 0x5A);
    // Twenty bytes wrap to 32, since 2 + 20 + 1 = 23, and are no multiple of 16. So a room of 32
    // is enough in every row but the last, and the unpadded row fails for its length, not for lack
    // of room.
    const Bytes data(20, 0x11);
    struct Case {
        const char* what;
        uint32_t alg;
        uint64_t keyLen;
        const uint8_t* iv;
        uint64_t ivLen;
        bool noPad;
        uint64_t room;
        COSRet rc;
        uint64_t lenAfter;
    };
    // The last column is the length after the call. It stays at the room passed in, except when
    // the buffer is too small: there 16 becomes the 32 that are needed, so the caller can retry
    // without a separate query.
    const Case cases[] = {
        {"SM1 cannot be computed here", 0x101, 16, nullptr, 0, false, 32, COSRET_NOT_SUPPORTED, 32},
        {"SM4 MAC is no cipher", 0x410, 16, nullptr, 0, false, 32, COSRET_NOT_SUPPORTED, 32},
        {"unknown identifier", 0x999, 16, nullptr, 0, false, 32, COSRET_ARGUMENTBAD, 32},
        {"a key of 15 bytes", 0x401, 15, nullptr, 0, false, 32, COSRET_ARGUMENTBAD, 32},
        {"CBC without IV", 0x402, 16, nullptr, 0, false, 32, COSRET_ARGUMENTBAD, 32},
        {"CBC with an 8-byte IV", 0x402, 16, iv.data(), 8, false, 32, COSRET_ARGUMENTBAD, 32},
        {"OFB without IV", 0x408, 16, nullptr, 0, false, 32, COSRET_ARGUMENTBAD, 32},
        {"ECB unpadded, not whole blocks", 0x401, 16, nullptr, 0, true, 32, COSRET_CRYPTO_FAIL, 32},
        {"room one block short", 0x401, 16, nullptr, 0, false, 16, COSRET_BUFFER_TOO_SMALL, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is larger than any room stated below, so a write past that room shows up in
        // the pattern as well.
        Bytes out(64, 0xEE);
        uint64_t outLen = c.room;
        EXPECT_EQ(c.rc, api.encryptCmd(nullptr, nullptr, c.alg, kVectorKey.data(), c.keyLen, c.iv, c.ivLen, data.data(),
                                       data.size(), out.data(), &outLen, c.noPad));
        EXPECT_EQ(c.lenAfter, outLen);
        if (c.rc != COSRET_OK) {
            EXPECT_EQ(Bytes(64, 0xEE), out);
        }
    }
    // A size query needs nothing but the length; a missing length is refused.
    uint64_t outLen = 0;
    // SM1 is refused above when it has to be computed, yet its size can be asked for, with neither
    // key nor IV: 8 bytes of data give 16.
    EXPECT_EQ(COSRET_OK,
              api.encryptCmd(nullptr, nullptr, 0x101, nullptr, 0, nullptr, 0, data.data(), 8, nullptr, &outLen, false));
    EXPECT_EQ(16u, outLen);
    uint8_t out[16];
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.encryptCmd(nullptr, nullptr, 0x401, kVectorKey.data(), 16, nullptr, 0,
                                                 data.data(), 8, out, nullptr, false));
}

// The block becomes command data: a length no command carries is refused before the
// enciphered length is worked out from it (where 2 + length, or its whole blocks, wrap).
TEST(SKFEncryptCmd, LengthsPastOneCommandAreRefusedBeforeTheSize) {
    SKFAPI_SKFUKey api(nullptr);
    const Bytes data(16, 0x11);
    struct Case {
        const char* what;
        uint64_t dataLen;
        bool noPad;
        COSRet rc;
        uint64_t size;
    };
    // 0xFFFF padded gives 16 * 4097 = 65552, while the raw query returns the length as it is, not
    // rounded to blocks. UINT64_MAX - 1 plus 2 is 0 in 64 bits, which would pass for a very short
    // block if the limit were tested after the addition.
    const Case cases[] = {
        {"the most a command carries", 0xFFFF, false, COSRET_OK, 16 * (0x10001 / 16 + 1)},
        {"the most a command carries, raw", 0xFFFF, true, COSRET_OK, 0xFFFF},
        {"one byte more", 0x10000, false, COSRET_DATA_LEN_ERROR, 7},
        {"one byte more, raw", 0x10000, true, COSRET_DATA_LEN_ERROR, 7},
        {"2 + length wraps to 0", UINT64_MAX - 1, false, COSRET_DATA_LEN_ERROR, 7},
        {"whole blocks wrap", UINT64_MAX - 20, false, COSRET_DATA_LEN_ERROR, 7},
        {"the largest length, raw", UINT64_MAX, true, COSRET_DATA_LEN_ERROR, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No row has 7 as its true size, so a 7 afterwards means that the refused call did not
        // touch the length.
        uint64_t size = 7;
        EXPECT_EQ(c.rc, api.encryptCmd(nullptr, nullptr, 0x401, kVectorKey.data(), 16, nullptr, 0, data.data(),
                                       c.dataLen, nullptr, &size, c.noPad));
        EXPECT_EQ(c.size, size);
        // With a buffer as well, where a length that wrapped would not overrun it.
        if (c.rc == COSRET_OK || c.dataLen > 0x10000) continue;
        // Only the two rows of 0x10000 bytes get here. The input array holds 16 bytes, so the
        // refusal has to come before the data is read, and the unchanged 32 shows that no needed
        // size is reported with it.
        uint8_t out[32];
        size = sizeof out;
        EXPECT_EQ(c.rc, api.encryptCmd(nullptr, nullptr, 0x401, kVectorKey.data(), 16, nullptr, 0, data.data(),
                                       c.dataLen, out, &size, c.noPad));
        EXPECT_EQ(sizeof out, size);
    }
}

}  // namespace
