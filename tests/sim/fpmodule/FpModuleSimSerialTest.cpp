/*
 * Talks to the simulated module over its serial link, where a frame travels without the 7-byte USB
 * tag. Requests are built in the tagged form and cut down before sending, and answers get a tag
 * put back so that the common parser can read them. The tests cover framing on a noisy line, the
 * enciphered session and sensor images read in pieces. A last test, which needs no module, checks
 * the key sets made from a seed and the key file written from them.
 */
#include <gtest/gtest.h>

#include "FpSimTestFixture.h"

using fphost::Bytes;
using fphost::hx;
namespace cmdc = tvsim::fpcmd;

namespace {

class FpSimSerialTest : public FpSimTest {
protected:
    // The link type has to be set before the module is first used. The version is spelled out
    // because the first test compares literal bytes.
    FpSimSerialTest() {
        cfg.link = tvsim::FpLink::Serial;
        cfg.version = "V1.0.2_01|SIM";
    }
    // The module frame without the USB tag, as it goes over the line.
    static Bytes bare(const Bytes& tagged) { return Bytes(tagged.begin() + 7, tagged.end()); }
    fphost::Answer serialCmd(uint8_t code, const Bytes& data = {}) {
        return fphost::parse(fphost::tagged(dev().exchange(bare(fphost::request(code, data)))));
    }
};

TEST_F(FpSimSerialTest, TheBareModuleFrameIsTheWholeTransmission) {
    // The length 0x000E is 14: one status byte and the 13 characters of the version. The two CRC
    // bytes at the end are not counted.
    const Bytes expected = fphost::cat(hx("EF01FFFF00 00 000E 00"),
                                       fphost::cat(Bytes{'V', '1', '.', '0', '.', '2', '_', '0', '1', '|', 'S', 'I', 'M'},
                                                   hx("5AFE")));
    EXPECT_EQ(expected, dev().exchange(hx("EF01FFFF00 00 0001 A9 38CB")));
}

TEST_F(FpSimSerialTest, NoiseBeforeTheSyncBytesIsSkipped) {
    // The noise holds a lone EF and then a false start, EF 01 followed by FF 00 where a frame has
    // FF FF 00. The receiver has to give that up and still find the real frame right behind it.
    Bytes line = fphost::cat(hx("55 EF EF01 FF 00"), bare(fphost::request(cmdc::kVersion)));
    // Sent one byte at a time, as a slow line delivers it.
    for (uint8_t b : line) dev().onHostWrite(&b, 1);
    auto t = dev().takeIn();
    ASSERT_TRUE(t);
    fphost::Answer a = fphost::parse(fphost::tagged(t->bytes));
    ASSERT_TRUE(a.wellFormed);
    EXPECT_EQ(Bytes(cfg.version.begin(), cfg.version.end()), a.data);
    // The noise must not bring an answer of its own.
    EXPECT_FALSE(dev().takeIn());
}

TEST_F(FpSimSerialTest, EncipheredCommandsOverTheLine) {
    fphost::Answer ivAnswer = serialCmd(cmdc::kGetIv);
    // The IV has to be fetched before the key is set, because a new IV request drops the session
    // key. Both values are needed again to open the reply.
    iv = ivAnswer.data;
    key = Bytes(16, 0x3C);
    ASSERT_EQ(0x00, serialCmd(cmdc::kSetKey, fphost::sm2EncryptRaw(cfg.keys.commPublic, key)).status);
    Bytes reply = dev().exchange(bare(fphost::request(cmdc::kVersion, {}, &key, &iv)));
    fphost::Answer a = fphost::parse(fphost::tagged(reply), &key, &iv);
    ASSERT_TRUE(a.wellFormed);
    EXPECT_TRUE(a.enciphered);
    EXPECT_EQ(Bytes(cfg.version.begin(), cfg.version.end()), a.data);
}

TEST_F(FpSimSerialTest, BlockImageReadInPiecesOf3400Bytes) {
    // 7000 bytes are cut into 3400, 3400 and 200, hence the count of 3 below.
    Bytes image(7000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    cfg.images[3] = image;
    EXPECT_EQ(tvsim::fpstatus::kStateInvalid, serialCmd(cmdc::kBlockImageRead, {0, 0}).status) << "not started";
    ASSERT_EQ(0x00, serialCmd(cmdc::kBlockImageStart).status);
    // Each {0, 0} read uses up one press: the first finds no finger and gives 0xE7, the second
    // captures the image and returns the number of pieces. After that {1, i} fetches piece i, and
    // index 3 is refused.
    dev().pushPresses({tvsim::PressEvent::of(tvsim::FpPress::NoFinger), tvsim::PressEvent::good(1)});
    EXPECT_EQ(0xE7, serialCmd(cmdc::kBlockImageRead, {0, 0}).status);
    fphost::Answer count = serialCmd(cmdc::kBlockImageRead, {0, 0});
    ASSERT_EQ(0x00, count.status);
    ASSERT_EQ(Bytes{3}, count.data);
    Bytes joined;
    for (uint8_t i = 0; i < 3; ++i) {
        fphost::Answer block = serialCmd(cmdc::kBlockImageRead, {1, i});
        ASSERT_EQ(0x00, block.status);
        EXPECT_LE(block.data.size(), 3400u);
        joined = fphost::cat(joined, block.data);
    }
    EXPECT_EQ(image, joined);
    EXPECT_EQ(tvsim::fpstatus::kInvalid, serialCmd(cmdc::kBlockImageRead, {1, 3}).status);
}

TEST(FpSimKeys, SeedsGiveWholeRepeatableKeySetsAndTheirKeyFile) {
    tvsim::FpModuleKeys a = tvsim::FpModuleKeys::fromSeed(5);
    tvsim::FpModuleKeys b = tvsim::FpModuleKeys::fromSeed(5);
    tvsim::FpModuleKeys c = tvsim::FpModuleKeys::fromSeed(6);
    EXPECT_EQ(a.commPublic, b.commPublic);
    EXPECT_EQ(a.clearGuard, b.clearGuard);
    EXPECT_NE(a.commPublic, c.commPublic);
    EXPECT_NE(a.commPublic, a.authPublic);
    EXPECT_EQ(64u, a.commPublic.size());
    EXPECT_EQ(4u, a.loaderGuard.size());
    EXPECT_EQ(128u, a.clearGuard.size());

    const std::string json = a.keyFileJson();
    const struct {
        const char* name;
        const Bytes& value;
    } entries[] = {{"module_public_key", a.commPublic},
                   {"device_auth_public_key", a.authPublic},
                   {"loader_switch_guard", a.loaderGuard},
                   {"clear_guard", a.clearGuard}};
    for (const auto& e : entries) {
        // The search is for the exact spelling, with one space after the colon and the digits as
        // toHex writes them. This also makes the searches for the private keys below meaningful,
        // as they use the same digits.
        std::string pair = std::string("\"") + e.name + "\": \"" + tvsim::toHex(e.value) + "\"";
        EXPECT_NE(std::string::npos, json.find(pair)) << e.name;
    }
    EXPECT_EQ(std::string::npos, json.find(tvsim::toHex(a.commPrivate))) << "no private half in the host's file";
    EXPECT_EQ(std::string::npos, json.find(tvsim::toHex(a.authPrivate)));
}

}  // namespace
