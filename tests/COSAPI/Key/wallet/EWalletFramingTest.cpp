// The e-wallet's channel framing on its own: the cipher blocks against the openssl
// tool's own deciphering, and the checks of a deciphered reply.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "../OpensslTool.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "EWalletSim.h"
#include "alg_enc.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKey = tvtest::seq(32, 0xA0);
// The same all-zero IV is written out in the openssl command below, so both sides decipher alike.
const uint8_t kZeroIv[16] = {};

using tvtest::hexOf;

// Deciphers with the openssl command-line tool: AES-256-CBC, IV 0, no padding.
Bytes opensslDecipher(const Bytes& key, const Bytes& cipher) {
    // With -nopad the tool returns the pad bytes too, so a test can compare them. Without it,
    // openssl would expect its own padding and fail on a block that carries none, such as the
    // 14-byte case.
    return tvtest::opensslDecipher("-aes-256-cbc -nopad -K " + hexOf(key) + " -iv 00000000000000000000000000000000",
                                   cipher);
}

TEST(EWalletFraming, RequestBlocksDecipherToLengthDataAndPad) {
    struct Case {
        size_t length;
        size_t cipherLength;
        uint8_t pad;
        size_t padCount;
    };
    // Two length bytes come before the data, and the pad fills the last block with its own count.
    // 13 bytes make 15, so one 01 follows; 14 fill the block exactly and get no pad at all; 15
    // make 17, so fifteen 0F bytes run into a second block.
    const Case cases[] = {{13, 16, 0x01, 1}, {14, 16, 0, 0}, {15, 32, 0x0F, 15}, {1, 16, 0x0D, 13}, {30, 32, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes data = tvtest::seq(c.length, 1);
        uint64_t n = 0;
        // A null output only asks for the size: n comes back as the room the second call needs.
        ASSERT_EQ(COSRET_OK, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kZeroIv, data.data(), data.size(),
                                                                 nullptr, &n));
        EXPECT_EQ(c.cipherLength, n);
        Bytes cipher(n);
        ASSERT_EQ(COSRET_OK, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kZeroIv, data.data(), data.size(),
                                                                 cipher.data(), &n));
        Bytes expected = {0x00, static_cast<uint8_t>(c.length)};
        expected.insert(expected.end(), data.begin(), data.end());
        expected.insert(expected.end(), c.padCount, c.pad);
        EXPECT_EQ(expected, opensslDecipher(kKey, cipher));
    }
}

TEST(EWalletFraming, ShortRoomAndBadArgumentsAreRefused) {
    const Bytes data = tvtest::seq(15, 1);
    // 15 bytes of data need 32 bytes enciphered, so this room is one short. The refusal still
    // reports the size needed through n.
    Bytes out(31);
    uint64_t n = out.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              CmdProtocal_HIDEWallet::encryptData(kKey.data(), kZeroIv, data.data(), data.size(), out.data(), &n));
    EXPECT_EQ(32u, n);
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              CmdProtocal_HIDEWallet::encryptData(kKey.data(), kZeroIv, data.data(), 0, out.data(), &n));
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              CmdProtocal_HIDEWallet::decryptData(kKey.data(), kZeroIv, nullptr, 16, out.data(), &n));
}

// A reply block: 00 03 AA BB CC and eleven bytes 0B, enciphered by the wallet's side.
TEST(EWalletFraming, ReplyBlockGivesItsInnerBytesAndEveryPadByteCounts) {
    const Bytes inner = {0xAA, 0xBB, 0xCC};
    const Bytes good = ewalletsim::EWalletSim::sealBlock(kKey, inner);
    ASSERT_EQ(16u, good.size());
    Bytes out(16);
    uint64_t n = out.size();
    ASSERT_EQ(COSRET_OK, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kZeroIv, good.data(), good.size(),
                                                             out.data(), &n));
    // On success n drops from the room given to the inner length, 3: the length bytes and the pad
    // are not handed out.
    EXPECT_EQ(inner, Bytes(out.begin(), out.begin() + static_cast<long>(n)));

    // One wrong pad byte, wherever it is, and a length beyond the block (byte 1).
    Bytes plain = {0x00, 0x03, 0xAA, 0xBB, 0xCC};
    plain.resize(16, 0x0B);
    // Offsets 5, 10 and 15 are the first, a middle and the last pad byte; a check of the last byte
    // alone would miss the other two.
    for (size_t at : {size_t(5), size_t(10), size_t(15), size_t(1)}) {
        SCOPED_TRACE(at);
        Bytes bad = plain;
        // A length of 0F claims 15 inner bytes, but only 14 fit after the two length bytes of a
        // 16-byte block.
        bad[at] = at == 1 ? 0x0F : 0x0C;
        Bytes cipher(16);
        uint64_t c = cipher.size();
        ASSERT_EQ(0, CommUtil_aes256_cbc(kKey.data(), kZeroIv, bad.data(), bad.size(), cipher.data(), &c, 0, 1));
        // The call before may have changed n, so the full room is given again; otherwise a refusal
        // could come from the room instead of the block.
        n = out.size();
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kZeroIv,
                                                                                   cipher.data(), c, out.data(), &n));
    }
    // Room below the inner length.
    n = 2;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kZeroIv, good.data(),
                                                                           good.size(), out.data(), &n));
}

TEST(EWalletFraming, KindsChooseTheFrame) {
    CmdProtocal_HIDEWallet framing;
    CmdCryptParam channel;
    ASSERT_EQ(COSRET_OK, channel.createBuffers());
    const uint8_t iv[16] = {};
    // The channel gets the key and zero IV used above, so the simulator's openBlock and sealBlock
    // with kKey can work on its frames.
    ASSERT_EQ(COSRET_OK, channel.setSymmKey(static_cast<_CmdCryptAlgID>(2), CMDCRYPT_MODE_CBC, kKey.data(), 32, iv, 16));
    uint8_t out[64];
    uint64_t n = sizeof out;
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(&channel, nullptr, nullptr, out, &n));
    CmdSet_SModuleBin other;
    const uint8_t byte = 1;
    other.compose(&byte, 1);
    // A command set of a kind the framing does not handle is refused, not passed through plain.
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.wrapCmd(&channel, nullptr, &other, out, &n));

    // The little-endian kind never goes enciphered; the short kind does.
    CmdSet_UKeyEx_LittleEndian little;
    little.compose(0x80, 0x10, 0x00, 0x00, 0x00);
    n = sizeof out;
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(&channel, nullptr, &little, out, &n));
    uint64_t plainLen = 0;
    little.serialize(nullptr, &plainLen);
    Bytes plain(plainLen);
    little.serialize(plain.data(), &plainLen);
    // The output equals the serialized command, without length bytes or pad, although the channel
    // holds a key.
    EXPECT_EQ(plain, Bytes(out, out + n));

    CmdSet_UKey shortApdu;
    shortApdu.compose(0x80, 0x10, 0x00, 0x00, 0x00);
    n = sizeof out;
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(&channel, nullptr, &shortApdu, out, &n));
    // Only the five command bytes come back from the block; inside it they stand behind the length
    // 00 05.
    EXPECT_EQ((Bytes{0x80, 0x10, 0x00, 0x00, 0x00}), ewalletsim::EWalletSim::openBlock(kKey, Bytes(out, out + n)));

    // An APDU reply on the channel: data and status word out of the block.
    const Bytes sealed = ewalletsim::EWalletSim::sealBlock(kKey, {0x01, 0x02, 0x90, 0x00});
    CmdSet_UKey reply;
    reply.resetInData();
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(&channel, nullptr, sealed.data(), sealed.size(), &reply));
    EXPECT_EQ(0x9000, reply.getSW());
    EXPECT_EQ((Bytes{0x01, 0x02}), Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()));
    // The block itself is well formed, but its single inner byte cannot hold a two-byte status
    // word, so the reply is refused after deciphering.
    const Bytes one = ewalletsim::EWalletSim::sealBlock(kKey, {0x90});
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, framing.unwrapCmd(&channel, nullptr, one.data(), one.size(), &reply));
}

}  // namespace
