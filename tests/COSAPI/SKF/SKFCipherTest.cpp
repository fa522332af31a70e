// Session keys, SM4 ciphers, digests and MACs on the key through the function
// interface: results checked against OpenSSL's own digests and ciphers, the commands
// pinned byte for byte, the refusals that send nothing, and replies that do not fit.
#include "SKFAPIFixture.h"

using namespace skftest;

namespace {

// Sixteen bytes, one SM4 key. setKey() uses it by default, and the reply tests also pass it as an
// arbitrary 16-byte input.
const Bytes kKey = hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
const Bytes kIv = hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

// The reference digest from OpenSSL. If the algorithm cannot be fetched or the hash fails, the
// result is empty, so a comparison with a real digest fails instead of reading an unset buffer.
Bytes opensslDigest(const char* name, const Bytes& in) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md || EVP_Digest(in.data(), in.size(), out, &n, md.get(), nullptr) != 1) return {};
    return Bytes(out, out + n);
}

// SM4 with PKCS#7 padding, as `openssl enc` does by default.
Bytes sm4Padded(const char* mode, const Bytes& key, const Bytes& iv, const Bytes& in) {
    Bytes padded = in;
    // The pad is never zero: 17 bytes of input get 15 bytes of 0x0F and become 32, while 16 bytes
    // get a whole extra block of 0x10. The receiver can therefore always read the pad length from
    // the last byte.
    const size_t pad = 16 - in.size() % 16;
    padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
    return sm4(mode, key, iv, padded, true);
}

// High byte first, as the commands carry their two-byte fields: 0x0401 becomes 04 01.
Bytes be16(uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// Adds one application and one container to the on-key fixture, since the symmetric commands name
// both along with a key handle. Each test starts with an empty command log, so log indexes and
// counts in a test refer to its own commands.
class SKFCipher : public SKFAPIOnKey {
protected:
    void SetUp() override {
        SKFAPIOnKey::SetUp();
        app = makeApp();
        // The name goes in as bytes with an explicit length of 2, and the container's id comes
        // back through the last argument.
        ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, text("c1").data(), 2, &container));
        // Drops the commands that set up the application and container. Tests that expect an empty
        // log or index into it from 0 depend on this.
        engine.log.clear();
    }
    // A plain SM4 key under the container; its handle.
    uint16_t setKey(uint32_t alg, const Bytes& key = kKey) {
        uint16_t handle = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. On failure the handle stays 0 and the calling test goes on.
        EXPECT_EQ(COSRET_OK, api()->setSymmKey(dev(), &options, app, container, alg, key.data(), key.size(), &handle));
        // Clears the log after setting the key, so the caller's first command is engine.log[0]. A
        // test must not call this between a command and the check on its log entry.
        engine.log.clear();
        return handle;
    }
    // The six bytes that open the data of the cipher, MAC and destroy commands: application,
    // container, key handle. A command with nothing else to say therefore has the length 06.
    Bytes ids(uint16_t handle) const { return be16(app) + be16(container) + be16(handle); }

    uint16_t app = 0;
    uint16_t container = 0;
};

// ---- digests ----

TEST_P(SKFCipher, DigestsEqualOpenSslInOneCallAndInParts) {
    // Checks the reference against a fixed digest first, so that an agreement between the key and
    // OpenSSL further down rests on a known value.
    EXPECT_EQ(hex("66 c7 f0 f4 62 ee ed d9 d1 f2 d4 6b dc 10 e4 e2 41 67 c4 87 5c f2 f7 a2 29 7d a0 2b 8f 4b a8 e0"),
              opensslDigest("SM3", text("abc")));
    struct Case {
        uint32_t alg;
        const char* name;
        uint8_t p2;
    };
    // The algorithm number and the P2 byte on the wire are not the same thing: algorithm 4 goes
    // out as 3, while 1 and 2 go out unchanged.
    const Case cases[] = {{1, "SM3", 1}, {2, "SHA1", 2}, {4, "SHA256", 3}};
    const Bytes part1 = text("The quick brown fox ");
    const Bytes part2 = text("jumps over the lazy dog");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.log.clear();
        uint8_t out[64];
        // The length is the buffer's capacity on the way in and the digest's size on the way out.
        // It has to be reset before each later call, or the last digest's size would count as the
        // capacity.
        uint64_t len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->digestInit(dev(), &options, c.alg, 0, nullptr, 0, nullptr, 0));
        ASSERT_EQ(COSRET_OK, api()->digest(dev(), &options, c.alg, text("abc").data(), 3, out, &len));
        EXPECT_EQ(opensslDigest(c.name, text("abc")), Bytes(out, out + len));
        if (c.alg == 1) {
            EXPECT_EQ(hex("66 c7 f0 f4 62 ee ed d9 d1 f2 d4 6b dc 10 e4 e2 41 67 c4 87 5c f2 f7 a2 29 7d a0 2b 8f 4b a8 e0"), Bytes(out, out + len));
        }
        ASSERT_EQ(2u, engine.log.size());
        // Without a public key the init command has no data: after the four header bytes comes an
        // extended length of three bytes, all zero.
        EXPECT_EQ(hex("80 B4 00") + Bytes{c.p2} + hex("00 00 00"), engine.log[0]);
        // The data length is 00 00 03 in extended form, followed by the three letters. No expected
        // reply length is appended.
        EXPECT_EQ(hex("80 B6 00 00 00 00 03 61 62 63"), engine.log[1]);

        const Bytes whole = part1 + part2;
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->digestInit(dev(), &options, c.alg, 0, nullptr, 0, nullptr, 0));
        ASSERT_EQ(COSRET_OK, api()->digest(dev(), &options, c.alg, whole.data(), whole.size(), out, &len));
        const Bytes oneCall(out, out + len);
        EXPECT_EQ(opensslDigest(c.name, whole), oneCall);

        len = sizeof out;
        // A new init starts a fresh run; the two updates then feed the same bytes in the same
        // order as the single call above, so the digests must match.
        ASSERT_EQ(COSRET_OK, api()->digestInit(dev(), &options, c.alg, 0, nullptr, 0, nullptr, 0));
        ASSERT_EQ(COSRET_OK, api()->digestUpdate(dev(), &options, part1.data(), part1.size()));
        ASSERT_EQ(COSRET_OK, api()->digestUpdate(dev(), &options, part2.data(), part2.size()));
        ASSERT_EQ(COSRET_OK, api()->digestFinal(dev(), &options, c.alg, nullptr, 0, out, &len));
        EXPECT_EQ(oneCall, Bytes(out, out + len));
        // The final step without data still sends a command, with a length of zero, since the key
        // holds the running hash.
        EXPECT_EQ(hex("80 BA 00 00 00 00 00"), engine.log.back());

        // The last part may come with the final step.
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->digestInit(dev(), &options, c.alg, 0, nullptr, 0, nullptr, 0));
        ASSERT_EQ(COSRET_OK, api()->digestUpdate(dev(), &options, part1.data(), part1.size()));
        ASSERT_EQ(COSRET_OK, api()->digestFinal(dev(), &options, c.alg, part2.data(), part2.size(), out, &len));
        EXPECT_EQ(oneCall, Bytes(out, out + len));
    }
}

// The command body is built only when both pointers are present: key bits, key, identifier length,
// identifier. With either one missing, the command still goes out but with no body.
TEST_P(SKFCipher, DigestInitCarriesAPublicKeyOnlyWithAnIdentifier) {
    const Bytes point(64, 0x5A);
    const Bytes id = text("1234567812345678");
    struct Case {
        const char* what;
        const uint8_t* key;
        const uint8_t* id;
        uint64_t idLen;
        Bytes body;
    };
    // The pointers decide, not the lengths. A null identifier with length 16 sends no body, while
    // a present identifier of length 0 sends the key and four zero length bytes.
    const Case cases[] = {
        {"key and identifier", point.data(), id.data(), id.size(),
         hex("00 00 01 00") + point + hex("00 00 00 10") + id},
        {"identifier of length 0", point.data(), id.data(), 0, hex("00 00 01 00") + point + hex("00 00 00 00")},
        {"key without identifier", point.data(), nullptr, 16, {}},
        {"identifier without key", nullptr, id.data(), id.size(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.log.clear();
        // This key does not hash with a public key; only the command is looked at.
        api()->digestInit(dev(), &options, 1, 256, c.key, point.size(), c.id, c.idLen);
        ASSERT_EQ(1u, engine.log.size());
        // With both parts the body is 4 + 64 + 4 + 16 = 88 bytes, so the length is 00 58; with an
        // identifier of length 0 it is 72, or 00 48; without a body it is 00 00.
        const Bytes lc = be16(static_cast<uint16_t>(c.body.size()));
        EXPECT_EQ(hex("80 B4 00 01 00") + lc + c.body, engine.log[0]);
    }
}

TEST_P(SKFCipher, DigestRefusalsSendNothing) {
    uint8_t out[32];
    // Shared by the lambdas through reference capture. It must still be 32 after every refused
    // call, which shows that a refusal leaves the caller's length alone.
    uint64_t len = sizeof out;
    const Bytes data = text("abc");
    struct Case {
        const char* what;
        std::function<COSRet()> call;
    };
    // A missing input is refused for digest and digestUpdate even with length 0, whereas
    // digestFinal accepts null with 0 because its last part is optional. Null with a length of 5
    // is refused there as well.
    const Case cases[] = {
        {"init, algorithm 3", [&] { return api()->digestInit(dev(), &options, 3, 0, nullptr, 0, nullptr, 0); }},
        {"init, algorithm 0", [&] { return api()->digestInit(dev(), &options, 0, 0, nullptr, 0, nullptr, 0); }},
        {"digest, algorithm 3", [&] { return api()->digest(dev(), &options, 3, data.data(), 3, out, &len); }},
        {"digest, no input", [&] { return api()->digest(dev(), &options, 1, nullptr, 0, out, &len); }},
        {"digest, no length", [&] { return api()->digest(dev(), &options, 1, data.data(), 3, out, nullptr); }},
        {"update, no input", [&] { return api()->digestUpdate(dev(), &options, nullptr, 0); }},
        {"final, algorithm 8", [&] { return api()->digestFinal(dev(), &options, 8, nullptr, 0, out, &len); }},
        {"final, no length", [&] { return api()->digestFinal(dev(), &options, 1, nullptr, 0, out, nullptr); }},
        {"final, a length without bytes", [&] { return api()->digestFinal(dev(), &options, 1, nullptr, 5, out, &len); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(COSRET_ARGUMENTBAD, c.call());
        EXPECT_EQ(32u, len);
    }
    EXPECT_TRUE(engine.log.empty());
}

// ---- session keys and ciphers ----

TEST_P(SKFCipher, PlainKeysOnTheWireAndTheirHandles) {
    uint16_t set = 0, imported = 0;
    ASSERT_EQ(COSRET_OK, api()->setSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 16, &set));
    ASSERT_EQ(COSRET_OK, api()->importSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 16, &imported));
    EXPECT_NE(set, imported);
    // Eight bytes: two for the application, two for the container and four for the algorithm.
    const Bytes head = be16(app) + be16(container) + hex("00 00 04 01");
    ASSERT_EQ(2u, engine.log.size());
    // Length 0x18 is 24: the 8-byte head and the 16-byte key. The closing 00 02 asks for the two
    // bytes of the handle.
    EXPECT_EQ(hex("80 8C 00 00 00 00 18") + head + kKey + hex("00 02"), engine.log[0]);
    // Import puts a four-byte key length before the key, so the data is 8 + 4 + 16 = 28 bytes, or
    // 0x1C. Set leaves that length out.
    EXPECT_EQ(hex("80 A2 00 00 00 00 1C") + head + hex("00 00 00 10") + kKey + hex("00 02"), engine.log[1]);

    // The handle is the first two reply bytes; fewer than two are refused.
    struct Reply {
        const char* what;
        Bytes reply;
        COSRet rc;
        uint16_t handle;
    };
    // Bytes after the first two are ignored, so 12 34 56 yields 0x1234. On any failure the
    // caller's handle must keep the 0x7777 put there beforehand.
    const Reply replies[] = {
        {"three bytes", hex("12 34 56 90 00"), COSRET_OK, 0x1234},
        {"two bytes", hex("AB CD 90 00"), COSRET_OK, 0xABCD},
        {"one byte", hex("12 90 00"), COSRET_RECEIVE_DATA_INVALID, 0x7777},
        {"none", hex("90 00"), COSRET_RECEIVE_DATA_INVALID, 0x7777},
        {"refused", hex("6A 99"), COSRET_SESSKEY_ALG_INVALID, 0x7777},
    };
    for (const Reply& r : replies) {
        for (bool withLength : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (withLength ? ", import" : ", set"));
            // One prepared reply is queued for each call, so set and import face the same answer.
            engine.injections.push_back(replyWith(r.reply));
            uint16_t handle = 0x7777;
            EXPECT_EQ(r.rc, withLength ? api()->importSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 16,
                                                              &handle)
                                       : api()->setSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 16,
                                                           &handle));
            EXPECT_EQ(r.handle, handle);
        }
    }
    // The key refuses what it does not hold or do.
    uint16_t handle = 0x7777;
    EXPECT_EQ(COSRET_SESSKEY_ALG_INVALID,
              api()->setSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 15, &handle));
    EXPECT_EQ(COSRET_CONT_NOT_FOUND,
              api()->setSymmKey(dev(), &options, app, 0x0999, 0x401, kKey.data(), 16, &handle));
    EXPECT_EQ(0x7777, handle);
}

TEST_P(SKFCipher, Sm4EqualsOpenSslAndDecryptsBack) {
    Bytes plain;
    // Three whole blocks, for the cases without padding. The step of 11 is odd, so no byte value
    // repeats within 48 bytes and all blocks differ; a swapped or repeated block would show even
    // in ECB.
    for (int i = 0; i < 48; ++i) plain.push_back(static_cast<uint8_t>(i * 11 + 3));
    // One byte more than a block, so the padded cases end in 15 pad bytes and give 32 bytes of
    // cipher text.
    const Bytes odd = text("seventeen bytes!!");
    struct Case {
        const char* what;
        uint32_t alg;
        const char* mode;
        uint32_t padding;
        Bytes input;
        Bytes expected;
    };
    // The last case passes padding type 7 to show that any non-zero value acts as PKCS#7 padding;
    // the wire check below expects 1 for it.
    const Case cases[] = {
        {"ECB", 0x401, "SM4-ECB", 0, plain, sm4("SM4-ECB", kKey, {}, plain, true)},
        {"CBC", 0x402, "SM4-CBC", 0, plain, sm4("SM4-CBC", kKey, kIv, plain, true)},
        {"ECB padded", 0x401, "SM4-ECB", 1, odd, sm4Padded("SM4-ECB", kKey, {}, odd)},
        {"CBC padded", 0x402, "SM4-CBC", 7, odd, sm4Padded("SM4-CBC", kKey, kIv, odd)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new handle because the loop ends by destroying the one it used. The
        // call also empties the log, so encryptInit is entry 0 and encrypt entry 1.
        const uint16_t handle = setKey(c.alg);
        const bool cbc = c.alg == 0x402;
        const uint8_t* iv = cbc ? kIv.data() : nullptr;
        const uint64_t ivLen = cbc ? 16 : 0;
        uint8_t out[128];
        uint64_t len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, c.alg, iv, ivLen, c.padding, 0));
        ASSERT_EQ(COSRET_OK,
                  api()->encrypt(dev(), &options, app, container, handle, c.input.data(), c.input.size(), out, &len));
        const Bytes cipher(out, out + len);
        EXPECT_EQ(c.expected, cipher);
        ASSERT_EQ(2u, engine.log.size());
        // The algorithm takes four bytes, written here as two halves, then come a two-byte IV
        // length, the IV, a four-byte padding flag and four zero bytes. That makes 20 bytes for
        // ECB and 36 for CBC with its IV.
        const Bytes params = ids(handle) + be16(0) + be16(static_cast<uint16_t>(c.alg)) + be16(static_cast<uint16_t>(ivLen)) +
                             (cbc ? kIv : Bytes{}) + hex("00 00 00") + Bytes{c.padding ? uint8_t{1} : uint8_t{0}} +
                             hex("00 00 00 00");
        EXPECT_EQ(hex("80 A4 00 00 00") + be16(static_cast<uint16_t>(params.size())) + params, engine.log[0]);
        const Bytes encryptData = ids(handle) + c.input;
        const Bytes lc = be16(static_cast<uint16_t>(encryptData.size()));
        // Encrypt ends in an expected reply length of 00 00, unlike the decrypt command checked
        // below.
        EXPECT_EQ(hex("80 A6 00 00 00") + lc + encryptData + hex("00 00"), engine.log[1]);

        // Deciphering gives the input back; the one-shot step has no Le.
        engine.log.clear();
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->decryptInit(dev(), &options, app, container, handle, c.alg, iv, ivLen, c.padding, 0));
        ASSERT_EQ(COSRET_OK, api()->decrypt(dev(), &options, app, container, handle, cipher.data(), cipher.size(), out, &len));
        EXPECT_EQ(c.input, Bytes(out, out + len));
        EXPECT_EQ(hex("80 AE 00 00 00") + be16(static_cast<uint16_t>(6 + cipher.size())) + ids(handle) + cipher,
                  engine.log[1]);

        // In parts: two updates and a final give the one call's bytes.
        Bytes parts;
        // The one-shot call ended its run, so going through the data again in parts takes another
        // init.
        ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, c.alg, iv, ivLen, c.padding, 0));
        // Five is less than a block, so the key has to carry a partial block over to the next
        // update. How many bytes each step returns is left open; only the joined output is
        // compared.
        const size_t cut = 5;
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->encryptUpdate(dev(), &options, app, container, handle, c.input.data(), cut, out, &len));
        parts.insert(parts.end(), out, out + len);
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->encryptUpdate(dev(), &options, app, container, handle, c.input.data() + cut,
                                                  c.input.size() - cut, out, &len));
        parts.insert(parts.end(), out, out + len);
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->encryptFinal(dev(), &options, app, container, handle, nullptr, 0, out, &len));
        parts.insert(parts.end(), out, out + len);
        EXPECT_EQ(cipher, parts);
        EXPECT_EQ(hex("80 AA 00 00 00 00 06") + ids(handle), engine.log.back());

        Bytes back;
        ASSERT_EQ(COSRET_OK, api()->decryptInit(dev(), &options, app, container, handle, c.alg, iv, ivLen, c.padding, 0));
        len = sizeof out;
        ASSERT_EQ(COSRET_OK, api()->decryptUpdate(dev(), &options, app, container, handle, cipher.data(), cipher.size(), out, &len));
        back.insert(back.end(), out, out + len);
        len = sizeof out;
        // Null data with a length of 8 is accepted, and the command below carries only the ids, so
        // the length is ignored when there are no bytes. digestFinal, by contrast, refuses such a
        // pair.
        ASSERT_EQ(COSRET_OK, api()->decryptFinal(dev(), &options, app, container, handle, nullptr, 8, out, &len));
        back.insert(back.end(), out, out + len);
        EXPECT_EQ(c.input, back);
        EXPECT_EQ(hex("80 B2 00 00 00 00 06") + ids(handle), engine.log.back());

        // Released: the key no longer knows the handle.
        engine.log.clear();
        ASSERT_EQ(COSRET_OK, api()->destroySessionKey(dev(), &options, app, container, handle));
        EXPECT_EQ(hex("80 C4 00 00 00 00 06") + ids(handle) + hex("00 00"), engine.log.back());
        EXPECT_EQ(COSRET_SYM_KEY_NOT_FOUND,
                  api()->encryptInit(dev(), &options, app, container, handle, c.alg, iv, ivLen, c.padding, 0));
    }
}

TEST_P(SKFCipher, OutputRuleAndRefusedSteps) {
    const uint16_t handle = setKey(0x401);
    const Bytes block = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
    // A length query runs the step on the key: the run is over afterwards.
    uint64_t len = 3;
    ASSERT_EQ(COSRET_OK, api()->encrypt(dev(), &options, app, container, handle, block.data(), 16, nullptr, &len));
    EXPECT_EQ(16u, len);
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    // The length query used up the run, so the same call with a real buffer fails. A caller who
    // asks for the length first has to call encryptInit again before fetching the data.
    EXPECT_EQ(COSRET_DEV_STATE_INVALID,
              api()->encrypt(dev(), &options, app, container, handle, block.data(), 16, out, &len));
    // A buffer one byte short: the length stays, nothing is copied.
    ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
    len = 15;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              api()->encrypt(dev(), &options, app, container, handle, block.data(), 16, out, &len));
    EXPECT_EQ(15u, len);
    // The 0xEE filling from above must be intact, so not even the 15 bytes that would have fitted
    // were written.
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(out, out + 16));
    // Input that is no whole block without padding, a handle the key never gave.
    ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
    len = 16;
    // The init chose padding 0, so 15 bytes cannot be completed to a block and the key rejects
    // them.
    EXPECT_EQ(COSRET_IN_DATA_INVALID, api()->encrypt(dev(), &options, app, container, handle, block.data(), 15, out, &len));
    EXPECT_EQ(COSRET_SYM_KEY_NOT_FOUND,
              api()->encryptInit(dev(), &options, app, container, 0x4242, 0x401, nullptr, 0, 0, 0));
    EXPECT_EQ(16u, len);
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(out, out + 16));
}

// Everything refused here is refused before anything goes to the key.
TEST_P(SKFCipher, ArgumentRefusalsSendNothing) {
    const uint16_t h = setKey(0x402);
    const Bytes data(16, 0x42);
    // 65536 bytes, one more than the two-byte IV length field can express; cut to 16 bits, the
    // length would go out as 0.
    const Bytes bigIv(0x10000, 0x01);
    uint8_t out[32];
    uint64_t len = sizeof out;
    uint16_t handle = 0x7777;
    using Init = COSRet (SKFAPI::*)(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t,
                                    uint32_t, uint32_t);
    using Step = COSRet (SKFAPI::*)(void*, void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*,
                                    uint64_t*);
    struct Case {
        // A std::string and not a char pointer, because some names are joined at run time and must
        // outlive the loop that builds them.
        std::string what;
        std::function<COSRet()> call;
    };
    // macUpdate stands here by itself because it returns no output and so does not fit the Step
    // signature.
    std::vector<Case> cases = {
        {"setSymmKey, no key", [&] { return api()->setSymmKey(dev(), &options, app, container, 0x401, nullptr, 16, &handle); }},
        {"setSymmKey, no handle", [&] { return api()->setSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 16, nullptr); }},
        {"importSymmKey, no key", [&] { return api()->importSymmKey(dev(), &options, app, container, 0x401, nullptr, 0, &handle); }},
        {"importSymmKey, no handle", [&] { return api()->importSymmKey(dev(), &options, app, container, 0x401, kKey.data(), 16, nullptr); }},
        {"macUpdate, no input", [&] { return api()->macUpdate(dev(), &options, app, container, h, nullptr, 0); }},
    };
    const std::pair<const char*, Init> inits[] = {
        {"encryptInit", &SKFAPI::encryptInit}, {"decryptInit", &SKFAPI::decryptInit}, {"macInit", &SKFAPI::macInit}};
    for (const auto& init : inits) {
        cases.push_back({std::string(init.first) + ", IV length 16 without an IV", [&, init] {
                             return (api()->*init.second)(dev(), &options, app, container, h, 0x402, nullptr, 16, 0, 0);
                         }});
        cases.push_back({std::string(init.first) + ", IV over 65535 bytes", [&, init] {
                             return (api()->*init.second)(dev(), &options, app, container, h, 0x402, bigIv.data(),
                                                          bigIv.size(), 0, 0);
                         }});
    }
    const std::pair<const char*, Step> steps[] = {
        {"encrypt", &SKFAPI::encrypt},       {"encryptUpdate", &SKFAPI::encryptUpdate},
        {"decrypt", &SKFAPI::decrypt},       {"decryptUpdate", &SKFAPI::decryptUpdate},
        {"mac", &SKFAPI::mac},
    };
    for (const auto& s : steps) {
        // Each step is tried without input and then without a length pointer. Both entries carry
        // the same name, so a failure trace does not tell which of the two it was.
        cases.push_back({s.first, [&, s] { return (api()->*s.second)(dev(), &options, app, container, h, nullptr, 0, out, &len); }});
        cases.push_back({s.first, [&, s] { return (api()->*s.second)(dev(), &options, app, container, h, data.data(), 16, out, nullptr); }});
    }
    for (Step final : {&SKFAPI::encryptFinal, &SKFAPI::decryptFinal, &SKFAPI::macFinal})
        cases.push_back({"final, no length", [&, final] { return (api()->*final)(dev(), &options, app, container, h, nullptr, 0, out, nullptr); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(COSRET_ARGUMENTBAD, c.call());
    }
    EXPECT_EQ(0x7777, handle);
    EXPECT_EQ(32u, len);
    EXPECT_TRUE(engine.log.empty());

    // A zero IV length is taken with or without an IV: no IV bytes go out; any
    // non-zero padding type goes out as 1.
    ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, h, 0x401, kIv.data(), 0, 5, 0x80));
    EXPECT_EQ(hex("80 A4 00 00 00 00 14") + ids(h) + hex("00 00 04 01 00 00 00 00 00 01 00 00 00 80"),
              engine.log.back());
    // The key was set for 0x402, yet the init with 0x401 above and this one with 0x410 both
    // succeed: the algorithm given at init need not be the one the key was set with.
    ASSERT_EQ(COSRET_OK, api()->macInit(dev(), &options, app, container, h, 0x410, nullptr, 0, 0, 0));
    EXPECT_EQ(hex("80 BC 00 00 00 00 14") + ids(h) + hex("00 00 04 10 00 00 00 00 00 00 00 00 00 00"),
              engine.log.back());
}

// ---- MAC ----

TEST_P(SKFCipher, MacIsTheLastSm4CbcBlockInOneCallAndInParts) {
    const uint16_t handle = setKey(0x410);
    Bytes input;
    for (int i = 0; i < 40; ++i) input.push_back(static_cast<uint8_t>(0xC0 ^ i));
    Bytes padded = input;
    // MAC padding is not the PKCS#7 of the ciphers: one 0x80 byte, then zeros to the block end.
    // The 40 input bytes become 40 + 1 + 7 = 48.
    padded.push_back(0x80);
    padded.resize(48, 0);
    const Bytes chain = sm4("SM4-CBC", kKey, kIv, padded, true);
    // The MAC is the last 16 bytes of the CBC output; it depends on the whole input through the
    // chaining.
    const Bytes expected(chain.end() - 16, chain.end());

    uint8_t out[16];
    uint64_t len = sizeof out;
    ASSERT_EQ(COSRET_OK, api()->macInit(dev(), &options, app, container, handle, 0x410, kIv.data(), 16, 1, 0));
    ASSERT_EQ(COSRET_OK, api()->mac(dev(), &options, app, container, handle, input.data(), input.size(), out, &len));
    EXPECT_EQ(expected, Bytes(out, out + len));
    // Length 0x2E is 46, the 6 bytes of ids and 40 of input. The padding is not in the command, so
    // it is added on the key's side. The closing 00 10 asks for the 16-byte MAC.
    EXPECT_EQ(hex("80 BE 00 00 00 00 2E") + ids(handle) + input + hex("00 10"), engine.log.back());

    // Needed for the count and indexes below: entry 0 is the init, 1 and 2 are the updates and 3
    // is the final step.
    engine.log.clear();
    len = sizeof out;
    ASSERT_EQ(COSRET_OK, api()->macInit(dev(), &options, app, container, handle, 0x410, kIv.data(), 16, 1, 0));
    ASSERT_EQ(COSRET_OK, api()->macUpdate(dev(), &options, app, container, handle, input.data(), 7));
    ASSERT_EQ(COSRET_OK, api()->macUpdate(dev(), &options, app, container, handle, input.data() + 7, input.size() - 7));
    ASSERT_EQ(COSRET_OK, api()->macFinal(dev(), &options, app, container, handle, nullptr, 0, out, &len));
    EXPECT_EQ(expected, Bytes(out, out + len));
    ASSERT_EQ(4u, engine.log.size());
    // The first part is 7 bytes, which with the ids makes 13, or 0x0D. It ends inside a block, so
    // the key must join it with the second update's 33 bytes.
    EXPECT_EQ(hex("80 C0 00 00 00 00 0D") + ids(handle) + Bytes(input.begin(), input.begin() + 7), engine.log[1]);
    // The final step without data: the three ids alone, and Le 16.
    EXPECT_EQ(hex("80 C2 00 00 00 00 06") + ids(handle) + hex("00 10"), engine.log[3]);

    // Whole blocks without padding, the IV left out (zero).
    len = sizeof out;
    const Bytes two(input.begin(), input.begin() + 32);
    // An omitted IV must give the same chain as sixteen zero bytes.
    const Bytes plainChain = sm4("SM4-CBC", kKey, Bytes(16, 0), two, true);
    ASSERT_EQ(COSRET_OK, api()->macInit(dev(), &options, app, container, handle, 0x410, nullptr, 0, 0, 0));
    // The final step takes all the data itself; no update is needed between init and final.
    ASSERT_EQ(COSRET_OK, api()->macFinal(dev(), &options, app, container, handle, two.data(), two.size(), out, &len));
    EXPECT_EQ(Bytes(plainChain.end() - 16, plainChain.end()), Bytes(out, out + len));
}

// Whatever the key answers before its status word is handed out, however long; a
// refusal writes nothing.
TEST_P(SKFCipher, RepliesAreHandedOutAsTheyCome) {
    struct Case {
        const char* what;
        Bytes reply;
        COSRet rc;
        Bytes out;
    };
    // The buffer holds 8 bytes, so the 9-byte reply is one too long and is dropped whole. Data
    // that comes with an error status is dropped too, and in both cases the 0xEE filling stays.
    const Case cases[] = {
        {"empty", hex("90 00"), COSRET_OK, {}},
        {"five bytes", hex("01 02 03 04 05 90 00"), COSRET_OK, hex("01 02 03 04 05")},
        {"refused with data", hex("01 02 6A 8C"), COSRET_SYM_KEY_NOT_FOUND, hex("EE EE EE EE EE EE EE EE")},
        {"more than the buffer", Bytes(9, 0x33) + hex("90 00"), COSRET_BUFFER_TOO_SMALL, hex("EE EE EE EE EE EE EE EE")},
    };
    using Step = COSRet (SKFAPI::*)(void*, void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*,
                                    uint64_t*);
    // One one-shot step, one update and one final step stand for their kinds. No init is needed,
    // as the prepared reply replaces the key's own answer.
    const Step steps[] = {&SKFAPI::encrypt, &SKFAPI::decryptUpdate, &SKFAPI::macFinal};
    for (const Case& c : cases) {
        for (Step s : steps) {
            SCOPED_TRACE(c.what);
            engine.injections.push_back(replyWith(c.reply));
            Bytes out(8, 0xEE);
            uint64_t len = out.size();
            EXPECT_EQ(c.rc, (api()->*s)(dev(), &options, app, container, 1, kKey.data(), 16, out.data(), &len));
            // On success the length becomes the reply's size, 0 for an empty one; on any failure
            // it keeps the capacity of 8.
            EXPECT_EQ(c.rc == COSRET_OK ? c.out.size() : 8u, len);
            EXPECT_EQ(c.out, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.rc == COSRET_OK ? len : 8)));
        }
        engine.injections.push_back(replyWith(c.reply));
        Bytes out(8, 0xEE);
        uint64_t len = out.size();
        // digest takes an algorithm instead of the three ids, so it does not fit the Step
        // signature and gets its own prepared reply.
        EXPECT_EQ(c.rc, api()->digest(dev(), &options, 1, kKey.data(), 16, out.data(), &len));
        EXPECT_EQ(c.rc == COSRET_OK ? c.out.size() : 8u, len);
    }
}

// ---- enciphered session keys ----

TEST_P(SKFCipher, ImportSessionKeyLaysTheCipherBlockOut) {
    Bytes blob;
    // Each byte equals its offset, so a slice taken from the wrong place or in the wrong order
    // shows up in the comparison.
    for (int i = 0; i < 128; ++i) blob.push_back(static_cast<uint8_t>(i));
    auto part = [&](size_t from, size_t n) {
        return Bytes(blob.begin() + static_cast<std::ptrdiff_t>(from), blob.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    const Bytes head = be16(app) + be16(container) + hex("00 00 04 01");
    // n is the length of the block passed in, sent the expected length of the command data, and
    // body what follows the 8-byte head.
    struct Case {
        const char* what;
        uint8_t kind;
        uint32_t bits;
        size_t n;
        size_t sent;
        Bytes body;
    };
    // An ECC block is 96 bytes of point and hash, then cipher text. For 112 bytes the first length
    // counts 4 + 96 + 4 + 16 = 120, or 0x78, and the data is 8 + 4 + 120 = 132 bytes. The RSA form
    // is only a length and the block, so its bits value is not sent.
    const Case cases[] = {
        {"ECC kind 2, 256 bits, 112 bytes", 2, 256, 112, 132,
         hex("00 00 00 78 00 00 01 00") + part(0, 96) + hex("00 00 00 10") + part(96, 16)},
        {"ECC kind 1, 256 bits, 100 bytes", 1, 256, 100, 120,
         hex("00 00 00 6C 00 00 01 00") + part(0, 96) + hex("00 00 00 04") + part(96, 4)},
        {"ECC, no cipher text", 1, 256, 96, 116, hex("00 00 00 68 00 00 01 00") + part(0, 96) + hex("00 00 00 00")},
        {"RSA, 128 bytes", 0, 256, 128, 140, hex("00 00 00 80") + part(0, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.log.clear();
        uint16_t handle = 0x7777;
        // This key holds no key pair to take the session key in.
        EXPECT_EQ(COSRET_CONT_KEYPAIR_NOT_FOUND, api()->importSessionKey(dev(), &options, app, container, 0x401, c.kind,
                                                                          c.bits, blob.data(), c.n, &handle));
        EXPECT_EQ(0x7777, handle);
        const Bytes data = head + c.body;
        // Checks the hand-written bodies against the separately stated size, so a slip in the
        // table is caught here and not mistaken for a wrong command.
        EXPECT_EQ(c.sent, data.size());
        ASSERT_EQ(1u, engine.log.size());
        EXPECT_EQ(hex("80 A0 00 00 00") + be16(static_cast<uint16_t>(data.size())) + data, engine.log[0]);
    }

    struct Reply {
        const char* what;
        Bytes reply;
        COSRet rc;
        uint16_t handle;
    };
    // The handle is read as in the plain key calls: two bytes, high byte first, and a shorter
    // reply leaves the caller's value alone.
    const Reply replies[] = {
        {"handle", hex("00 05 90 00"), COSRET_OK, 5},
        {"one byte", hex("05 90 00"), COSRET_RECEIVE_DATA_INVALID, 0x7777},
        {"refused", hex("6A 9B"), COSRET_ASYM_DEC_ERROR, 0x7777},
    };
    for (const Reply& r : replies) {
        SCOPED_TRACE(r.what);
        engine.injections.push_back(replyWith(r.reply));
        uint16_t handle = 0x7777;
        EXPECT_EQ(r.rc, api()->importSessionKey(dev(), &options, app, container, 0x401, 1, 256, blob.data(), 112, &handle));
        EXPECT_EQ(r.handle, handle);
    }

    // A block too short for its point and hash, or missing pointers: nothing sent.
    engine.log.clear();
    uint16_t handle = 0x7777;
    // 95 is one byte below the 96 that point and hash need; 96 itself is accepted above, with an
    // empty cipher text.
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              api()->importSessionKey(dev(), &options, app, container, 0x401, 1, 256, blob.data(), 95, &handle));
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              api()->importSessionKey(dev(), &options, app, container, 0x401, 0, 0, nullptr, 0, &handle));
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              api()->importSessionKey(dev(), &options, app, container, 0x401, 0, 0, blob.data(), 16, nullptr));
    EXPECT_EQ(0x7777, handle);
    EXPECT_TRUE(engine.log.empty());
}

// Runs every test of the suite once for each entry in kConformanceKeys, with the entry's name as
// the suffix. GoogleTest requires these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Conformance, SKFCipher, ::testing::ValuesIn(kConformanceKeys),
                         [](const ::testing::TestParamInfo<KeyKind>& p) { return std::string(p.param.name); });

}  // namespace
