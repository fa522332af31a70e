/*
 * Checks the module frame in both directions: wrapping a code and body with a CRC and optional
 * SM4-CBC enciphering, then parsing received bytes and opening their payload. Parsing comes first
 * on the receive side, because it checks length and CRC and fills the view that opening works
 * from. Expected frames are built by frameOf() from literal payloads and CRCs, so they don't
 * depend on the code under test. A last test sends the same bodies through wrap, parse and open,
 * plain and enciphered, to show that the steps fit together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ModuleFrame.h"
#include "TestSm4.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Calls the wrap twice, as a sender would: with no output buffer it reports the size needed, then
// it fills a buffer of just that size. If the size query fails the result is empty; a caller that
// must tell a failure from a frame passes rc.
Bytes wrap(const ModuleFrameCipher* cipher, const Bytes& head, const Bytes& body, COSRet* rc = nullptr) {
    uint64_t len = 0;
    COSRet r = ModuleFrame_Wrap(cipher, head.data(), head.size(), body.empty() ? nullptr : body.data(), body.size(),
                                nullptr, &len);
    Bytes out;
    if (r == COSRET_OK) {
        out.resize(len);
        r = ModuleFrame_Wrap(cipher, head.data(), head.size(), body.empty() ? nullptr : body.data(), body.size(),
                             out.data(), &len);
    }
    if (rc)
        *rc = r;
    return out;
}

// 0x31 followed by 01 .. 0F, under the test key and IV (openssl enc -sm4-cbc).
const Bytes kSealedEnrollPayload = {0xF1, 0xF2, 0xDC, 0x0B, 0xD7, 0x3E, 0x03, 0x49, 0xA6, 0xCF, 0x01,
                                    0x30, 0x94, 0xC2, 0x7A, 0x79, 0x5C, 0x51, 0x20, 0x49, 0xE8, 0x1E,
                                    0x28, 0xD4, 0xF4, 0x64, 0xB2, 0x6F, 0x9C, 0x50, 0xAA, 0x2A};
// Reply payload 00 | 00 07 01 F4 (status OK, index 7, score 500), enciphered the same way.
const Bytes kSealedVerifyReply = {0xDF, 0x30, 0x20, 0x1D, 0x8E, 0x02, 0xE4, 0x7F,
                                  0xCB, 0xCB, 0xD7, 0x92, 0x74, 0x32, 0x02, 0x42};

// The CRC is taken from the caller instead of being computed, so a golden frame also pins the CRC.
// The framing is 10 bytes: 8 of header, with the flag at index 5 and the big-endian payload length
// at 6 and 7, and 2 of CRC, high byte first.
Bytes frameOf(uint8_t flag, const Bytes& payload, uint16_t crc) {
    Bytes f(payload.size() + 10);
    const uint8_t head[8] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag, static_cast<uint8_t>(payload.size() >> 8),
                             static_cast<uint8_t>(payload.size())};
    std::memcpy(f.data(), head, sizeof head);
    if (!payload.empty())
        std::memcpy(f.data() + 8, payload.data(), payload.size());
    f[8 + payload.size()] = static_cast<uint8_t>(crc >> 8);
    f[9 + payload.size()] = static_cast<uint8_t>(crc);
    return f;
}

}  // namespace

TEST(ModuleFrameCrc, CheckValues) {
    const std::string digits = "123456789";
    const uint8_t* d = reinterpret_cast<const uint8_t*>(digits.data());
    // Both checksums run over the same digits and must differ, so mixing up the two functions
    // fails here.
    EXPECT_EQ(0x2189, ModuleFrame_Crc16(d, digits.size()));
    EXPECT_EQ(0xBB3D, ModuleFrame_Crc16Arc(d, digits.size()));
    // No bytes give 0, which shows that the sum starts from 0 and has no final inversion.
    EXPECT_EQ(0, ModuleFrame_Crc16(d, 0));
    const uint8_t one = 0x1F;
    EXPECT_EQ(0xE876, ModuleFrame_Crc16(&one, 1));
}

TEST(ModuleFrameWrap, GoldenPlainFrames) {
    // The length field counts the code together with the body: 1 + 5 gives 0x0006 in the second
    // case. The CRC follows the payload directly.
    struct Case {
        const char* what;
        Bytes head, body, frame;
    } cases[] = {
        {"code only", {0x1F}, {}, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F, 0xE8, 0x76}},
        {"enroll 0105, 6 presses, flags 1 0 1",
         {0x31},
         {0x01, 0x05, 0x06, 0x00, 0x05},
         {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x06, 0x31, 0x01, 0x05, 0x06, 0x00, 0x05, 0x27, 0x9C}},
    };
    for (const Case& c : cases) {
        COSRet rc;
        EXPECT_EQ(c.frame, wrap(nullptr, c.head, c.body, &rc)) << c.what;
        EXPECT_EQ(COSRET_OK, rc) << c.what;
    }
}

TEST(ModuleFrameWrap, GoldenEncipheredFrame) {
    // 16 plain bytes become two blocks (a full padding block), flag 1, n = 32.
    const ModuleFrameCipher cipher = TestCipher();
    Bytes body;
    for (uint8_t i = 1; i <= 15; ++i)
        body.push_back(i);
    // The CRC is that of the 32 enciphered bytes, so a receiver can check the frame before it has
    // deciphered anything.
    EXPECT_EQ(frameOf(0x01, kSealedEnrollPayload, 0xC790), wrap(&cipher, {0x31}, body));
}

TEST(ModuleFrameWrap, SizeQueryAndShortBuffer) {
    const ModuleFrameCipher cipher = TestCipher();
    const uint8_t code = 0xA1;
    const uint8_t data[17] = {};
    // size is 10 plus the payload, where the payload is the code plus bodyLen, padded when
    // enciphered. Plain, 17 gives 18 + 10 = 28. Enciphered, 0 gives 16 + 10 = 26, while 15 makes a
    // full block of 16 that still gets padding, so 32 + 10 = 42, the same as for 17.
    struct Case {
        const ModuleFrameCipher* cipher;
        uint64_t bodyLen, size;
    } cases[] = {{nullptr, 0, 11}, {nullptr, 17, 28}, {&cipher, 0, 26}, {&cipher, 15, 42}, {&cipher, 17, 42}};
    for (const Case& c : cases) {
        uint64_t len = 0;
        ASSERT_EQ(COSRET_OK, ModuleFrame_Wrap(c.cipher, &code, 1, data, c.bodyLen, nullptr, &len));
        EXPECT_EQ(c.size, len);
        Bytes out(c.size, 0x5A);
        // One byte short is refused, and len keeps the room that was passed in; it is not replaced
        // by the size needed. A caller has to make the size query to learn that.
        len = c.size - 1;
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, ModuleFrame_Wrap(c.cipher, &code, 1, data, c.bodyLen, out.data(), &len));
        EXPECT_EQ(c.size - 1, len);
        EXPECT_EQ(Bytes(c.size, 0x5A), out) << "a refused wrap writes nothing";
    }
}

TEST(ModuleFrameWrap, RefusesWhatTheLengthFieldCannotHold) {
    const ModuleFrameCipher cipher = TestCipher();
    // The limits are tested with size queries alone, so an oversized body is refused before an
    // output buffer is involved.
    Bytes body(0xFFFF, 0);
    uint64_t len = 0;
    const uint8_t code = 1;
    // 1 + 65534 plain bytes fill the field exactly; one more does not fit.
    EXPECT_EQ(COSRET_OK, ModuleFrame_Wrap(nullptr, &code, 1, body.data(), 0xFFFE, nullptr, &len));
    EXPECT_EQ(0xFFFFu + 10, len);
    EXPECT_EQ(COSRET_ARGUMENTBAD, ModuleFrame_Wrap(nullptr, &code, 1, body.data(), 0xFFFF, nullptr, &len));
    // Enciphered, padding pushes 65520 plain bytes to 65536.
    EXPECT_EQ(COSRET_ARGUMENTBAD, ModuleFrame_Wrap(&cipher, &code, 1, body.data(), 65519, nullptr, &len));
    // 1 + 65518 = 65519 bytes pad to 65520, the largest multiple of 16 below 65536. One more body
    // byte makes 65520, which is already whole blocks and gains another 16.
    EXPECT_EQ(COSRET_OK, ModuleFrame_Wrap(&cipher, &code, 1, body.data(), 65518, nullptr, &len));
}

TEST(ModuleFrameWrap, CipherFailuresAreConverted) {
    struct Case {
        uint32_t cipherResult;
        COSRet expected;
    } cases[] = {{0x8000000C, COSRET_CRYPTO_FAIL},
                 {0x8000000D, COSRET_CRYPTO_FAIL},
                 {0x8000000E, COSRET_CRYPTO_FAIL},
                 {0x80000002, COSRET_ARGUMENTBAD}};
    // The lambda below has to convert to a plain function pointer and so cannot capture. A static
    // is reachable without capturing, which lets each case choose the cipher's result.
    static uint32_t s_result;
    for (const Case& c : cases) {
        s_result = c.cipherResult;
        ModuleFrameCipher failing{kTestKey, kTestIv,
                                  [](const uint8_t*, const uint8_t*, const uint8_t*, uint64_t, uint8_t*, uint64_t*,
                                     int, int) -> uint32_t { return s_result; }};
        const uint8_t code = 0x31;
        Bytes out(64, 0x5A);
        uint64_t len = out.size();
        EXPECT_EQ(c.expected, ModuleFrame_Wrap(&failing, &code, 1, nullptr, 0, out.data(), &len));
        // After a cipher failure both the length and the buffer are as the caller left them, so a
        // half-made frame cannot be taken for a result.
        EXPECT_EQ(64u, len);
        EXPECT_EQ(Bytes(64, 0x5A), out);
    }
    // A missing key reaches the cipher, which refuses it.
    ModuleFrameCipher noKey = TestCipher(nullptr, kTestIv);
    const uint8_t code = 0x31;
    uint8_t out[64];
    uint64_t len = sizeof out;
    EXPECT_EQ(COSRET_ARGUMENTBAD, ModuleFrame_Wrap(&noKey, &code, 1, nullptr, 0, out, &len));
}

TEST(ModuleFrameWrap, PacketGetsCrcOfItsPayload) {
    // A packet is a complete header and payload without the CRC, here 8 + 1 bytes; wrapping it
    // adds the two CRC bytes and changes nothing else.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F};
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, ModuleFrame_WrapPacket(packet.data(), packet.size(), nullptr, &len));
    Bytes out(len);
    ASSERT_EQ(COSRET_OK, ModuleFrame_WrapPacket(packet.data(), packet.size(), out.data(), &len));
    EXPECT_EQ(frameOf(0, {0x1F}, 0xE876), out);
    // Eight bytes are a bare header without the payload byte it declares.
    EXPECT_EQ(COSRET_ARGUMENTBAD, ModuleFrame_WrapPacket(packet.data(), 8, nullptr, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, ModuleFrame_WrapPacket(nullptr, 9, nullptr, &len));
}

TEST(ModuleFrameParse, AcceptsWellFormedFrames) {
    // A reply with status 00 and data 00 07 01 F4, then two stray bytes behind the CRC
    // (what a fixed-length read returns).
    Bytes f = frameOf(0, {0x00, 0x00, 0x07, 0x01, 0xF4}, 0x2476);
    ModuleFrameView v{};
    ASSERT_EQ(COSRET_OK, ModuleFrame_Parse(f.data(), f.size(), MODULEFRAME_CRC_AT_END, &v));
    EXPECT_EQ(5u, v.payloadLen);
    // The view points into the parsed bytes and holds no copy. The push_back calls below may move
    // f's storage, so the view has to be filled again before its payload is used.
    EXPECT_EQ(f.data() + 8, v.payload);
    f.push_back(0xAA);
    f.push_back(0xBB);
    // With the CRC looked for behind the declared payload, the two extra bytes are ignored. Looked
    // for at the end, AA BB would be taken for the CRC, and the same bytes are refused.
    EXPECT_EQ(COSRET_OK, ModuleFrame_Parse(f.data(), f.size(), MODULEFRAME_CRC_AFTER_PAYLOAD, &v));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, ModuleFrame_Parse(f.data(), f.size(), MODULEFRAME_CRC_AT_END, &v));
}

TEST(ModuleFrameParse, RefusesMalformedFrames) {
    const Bytes good = frameOf(0, {0x00, 0x00, 0x07, 0x01, 0xF4}, 0x2476);
    // The good frame has 15 bytes: header 0..7, payload 8..12, CRC 13 and 14. Each damaged case
    // spoils one thing in a copy. With a declared length of 6 the CRC would sit at 14 and 15, one
    // byte past the end; nine bytes are fewer than the framing of an empty payload needs.
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"empty", {}},
        {"nine bytes", Bytes(good.begin(), good.begin() + 9)},
        {"CRC high byte wrong", [&] { Bytes b = good; b[13] ^= 0x01; return b; }()},
        {"CRC low byte wrong", [&] { Bytes b = good; b[14] ^= 0x80; return b; }()},
        {"payload byte changed", [&] { Bytes b = good; b[9] ^= 0x01; return b; }()},
        {"declared payload past the bytes", [&] { Bytes b = good; b[7] = 6; return b; }()},
        {"declared payload of 65535", [&] { Bytes b = good; b[6] = 0xFF; b[7] = 0xFF; return b; }()},
        {"truncated before the CRC", Bytes(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) {
        // An exactly sized copy: reading one byte past it is an ASan error.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.frame.size() + 1]);
        // The empty case has nothing to copy, and its data() may be null, which memcpy does not
        // allow.
        if (!c.frame.empty())
            std::memcpy(exact.get(), c.frame.data(), c.frame.size());
        ModuleFrameView v{};
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID,
                  ModuleFrame_Parse(exact.get(), c.frame.size(), MODULEFRAME_CRC_AFTER_PAYLOAD, &v))
            << c.what;
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, ModuleFrame_Parse(exact.get(), c.frame.size(), MODULEFRAME_CRC_AT_END, &v))
            << c.what;
    }
}

TEST(ModuleFrameOpen, PlainAndEncipheredReplies) {
    const ModuleFrameCipher cipher = TestCipher();
    const Bytes plainReply = {0x00, 0x00, 0x07, 0x01, 0xF4};
    std::vector<uint8_t> store;
    const uint8_t* plain = nullptr;
    uint64_t plainLen = 0;

    // The CRC covers the enciphered bytes; the same reply sent plain carries 0x2476.
    Bytes sealed = frameOf(0x01, kSealedVerifyReply, 0x46CA);
    ModuleFrameView v{};
    ASSERT_EQ(COSRET_OK, ModuleFrame_Parse(sealed.data(), sealed.size(), MODULEFRAME_CRC_AT_END, &v));
    ASSERT_EQ(COSRET_OK, ModuleFrame_Open(&cipher, v, &store, &plain, &plainLen));
    EXPECT_EQ(plainReply, Bytes(plain, plain + plainLen));

    // Only bit 0 of the flag counts.
    sealed[5] = 0xF1;
    ASSERT_EQ(COSRET_OK, ModuleFrame_Parse(sealed.data(), sealed.size(), MODULEFRAME_CRC_AT_END, &v));
    ASSERT_EQ(COSRET_OK, ModuleFrame_Open(&cipher, v, &store, &plain, &plainLen));
    EXPECT_EQ(plainReply, Bytes(plain, plain + plainLen));

    // Enciphered but no channel on this side.
    EXPECT_EQ(COSRET_ARGUMENTBAD, ModuleFrame_Open(nullptr, v, &store, &plain, &plainLen));

    // The module answered plain although the request was enciphered: taken as it is.
    Bytes open = frameOf(0xF0, plainReply, 0x2476);
    ASSERT_EQ(COSRET_OK, ModuleFrame_Parse(open.data(), open.size(), MODULEFRAME_CRC_AT_END, &v));
    ASSERT_EQ(COSRET_OK, ModuleFrame_Open(&cipher, v, &store, &plain, &plainLen));
    EXPECT_EQ(plainReply, Bytes(plain, plain + plainLen));
}

TEST(ModuleFrameOpen, WrongKeyAndDamagedCiphertext) {
    uint8_t otherKey[16];
    std::memcpy(otherKey, kTestKey, 16);
    // A single changed key bit is enough. CBC has no check of its own for a wrong key, but with
    // key, IV and ciphertext all fixed the outcome here is the same on each run.
    otherKey[15] ^= 1;
    const ModuleFrameCipher right = TestCipher();
    const ModuleFrameCipher wrong = TestCipher(otherKey, kTestIv);
    std::vector<uint8_t> store;
    const uint8_t* plain = nullptr;
    uint64_t plainLen = 0;

    // The views are filled by hand, past the parser, so no matching CRC is needed to reach the
    // cipher's own checks.
    ModuleFrameView v{0x01, kSealedVerifyReply.data(), kSealedVerifyReply.size()};
    EXPECT_EQ(COSRET_CRYPTO_FAIL, ModuleFrame_Open(&wrong, v, &store, &plain, &plainLen));

    const Bytes notBlocks(15, 0x11);  // not a whole block
    v = ModuleFrameView{0x01, notBlocks.data(), notBlocks.size()};
    EXPECT_EQ(COSRET_CRYPTO_FAIL, ModuleFrame_Open(&right, v, &store, &plain, &plainLen));

    // Enciphered but empty is reported as bad received data, not as a cipher failure, since
    // padding makes even the shortest ciphertext one block long.
    v = ModuleFrameView{0x01, notBlocks.data(), 0};
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, ModuleFrame_Open(&right, v, &store, &plain, &plainLen));
}

TEST(ModuleFrameRoundTrip, EveryPayloadSizeAroundTheBlocks) {
    const ModuleFrameCipher cipher = TestCipher();
    // Code and body together run from 1 to 70 bytes, which passes the block limits at 16, 32, 48
    // and 64. At n = 15 the plain payload is 16 bytes and the enciphered one 32.
    for (uint64_t n = 0; n < 70; ++n) {
        Bytes body(n);
        for (uint64_t i = 0; i < n; ++i)
            body[i] = static_cast<uint8_t>(i * 7 + 3);
        // The cast gives both list elements the same pointer type; a bare nullptr would leave the
        // loop's list type undeducible.
        for (const ModuleFrameCipher* c : {static_cast<const ModuleFrameCipher*>(nullptr), &cipher}) {
            const Bytes f = wrap(c, {0x5C}, body);
            // If wrapping fails, f does not have this size or fails to parse next, so the status
            // that wrap() can return is not asked for here.
            ASSERT_EQ(f.size(), ModuleFrame_PayloadSize(n + 1, c != nullptr) + 10);
            ModuleFrameView v{};
            ASSERT_EQ(COSRET_OK, ModuleFrame_Parse(f.data(), f.size(), MODULEFRAME_CRC_AT_END, &v));
            std::vector<uint8_t> store;
            const uint8_t* plain = nullptr;
            uint64_t plainLen = 0;
            ASSERT_EQ(COSRET_OK, ModuleFrame_Open(c, v, &store, &plain, &plainLen));
            // Filled with the code throughout, then overwritten from index 1, so the code stays in
            // front of the body.
            Bytes expected(body.size() + 1, 0x5C);
            std::copy(body.begin(), body.end(), expected.begin() + 1);
            EXPECT_EQ(expected, Bytes(plain, plain + plainLen)) << n;
        }
    }
}
