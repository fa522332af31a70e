// Golden bytes, worked out by hand from the frame layouts (CRC-16/KERMIT bit by
// bit, SM4-CBC with the openssl command line), against what the simulator sends.
#include <gtest/gtest.h>

#include "FpModuleSim.h"
#include "FpSimTestHost.h"
#include "FpSimWire.h"

using fphost::Bytes;
using fphost::hx;

namespace {

struct CrcCase {
    const char* name;
    Bytes data;
    uint16_t crc;
};

TEST(FpSimWire, Crc16KermitCheckValues) {
    const CrcCase cases[] = {
        {"check string 123456789", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x2189},
        {"nothing", {}, 0x0000},
        {"one byte A9", {0xA9}, 0x38CB},
        {"one byte 01", {0x01}, 0x1189},
        {"FF 00", {0xFF, 0x00}, 0xFFC0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.crc, tvsim::crc16Kermit(c.data)) << c.name;
}

tvsim::FpModuleConfig goldenConfig() {
    tvsim::FpModuleConfig cfg;
    cfg.version = "V1.0.2_01|SIM";
    cfg.fixedIv = hx("101112131415161718191a1b1c1d1e1f");
    return cfg;
}

TEST(FpSimWire, PlainVersionExchangeMatchesGoldenFrames) {
    tvsim::FpModuleSim sim(goldenConfig());
    // "TVDR" C0, L = 11, EF 01 FF FF 00, plain, n = 1, command A9, CRC 38 CB.
    const Bytes request = hx("54564452C0000B EF01FFFF00 00 0001 A9 38CB");
    ASSERT_EQ(request, fphost::request(0xA9)) << "the test's own frame builder agrees with the layout";
    // Status 00 and the 13 characters of the version text: n = 14, L = 24, CRC 5A FE.
    const Bytes expected = fphost::cat(hx("54564452C00018 EF01FFFF00 00 000E 00"),
                                       fphost::cat(Bytes{'V', '1', '.', '0', '.', '2', '_', '0', '1', '|', 'S', 'I', 'M'},
                                                   hx("5AFE")));
    EXPECT_EQ(expected, sim.exchange(request));
}

TEST(FpSimWire, EncipheredVersionExchangeMatchesGoldenFrames) {
    tvsim::FpModuleSim sim(goldenConfig());
    const Bytes key = hx("000102030405060708090a0b0c0d0e0f");
    const Bytes iv = hx("101112131415161718191a1b1c1d1e1f");
    ASSERT_EQ(iv, fphost::parse(sim.exchange(fphost::request(0xB1))).data);
    const Bytes keyCipher = fphost::sm2EncryptRaw(goldenConfig().keys.commPublic, key);
    ASSERT_EQ(96u + 16u, keyCipher.size());
    ASSERT_EQ(0x00, fphost::parse(sim.exchange(fphost::request(0xB5, keyCipher))).status);

    // The single byte A9 padded to one block: n = 16, L = 26, cipher flag 1.
    const Bytes request = hx("54564452C0001A EF01FFFF00 01 0010 61b13e967d13e55aeca8cc78bbd71869 EC4C");
    ASSERT_EQ(request, fphost::request(0xA9, {}, &key, &iv));
    const Bytes expected = hx("54564452C0001A EF01FFFF00 01 0010 ed212380bae6ab1b76f420a9c0cdc39d 4D8B");
    EXPECT_EQ(expected, sim.exchange(request));
}

}  // namespace
