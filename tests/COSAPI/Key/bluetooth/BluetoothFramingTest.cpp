// The Bluetooth framing on its own: module commands plain and enciphered (the cipher
// checked with the openssl tool), caller-built packets, raw bytes, and the checks of
// every reply form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../OpensslTool.h"
#include "BluetoothFrames.h"
#include "CmdProtocal_Bluetooth.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tvtest::hex;
using tvtest::hexOf;
using tvtest::kermit;
using tvtest::moduleFrame;

// Calls wrapCmd twice: with a null output it returns the frame's length, then a buffer of that
// size is filled. A refusal in either pass gives empty bytes, with the status in rc when the
// caller passes one, so a test that expects a refusal reads rc rather than the bytes.
Bytes wrap(const CmdCryptParam* crypt, const CmdSet& cmd, COSRet* rc = nullptr) {
    CmdProtocal_Bluetooth framing;
    uint64_t len = 0;
    COSRet r = framing.wrapCmd(crypt, nullptr, &cmd, nullptr, &len);
    if (r == COSRET_OK) {
        Bytes out(len);
        r = framing.wrapCmd(crypt, nullptr, &cmd, out.data(), &len);
        if (rc) *rc = r;
        return r == COSRET_OK ? out : Bytes();
    }
    if (rc) *rc = r;
    return {};
}

// Deciphers with the openssl command-line tool: SM4-CBC, PKCS#7 padding.
Bytes opensslDecipher(const Bytes& key, const Bytes& iv, const Bytes& cipher) {
    return tvtest::opensslDecipher("-sm4-cbc -K " + hexOf(key) + " -iv " + hexOf(iv), cipher);
}

TEST(BluetoothFraming, PrinterConfigurationFrame) {
    CmdSet_SModule cmd;
    const Bytes abc = hex("41 42 43");
    ASSERT_EQ(COSRET_OK, cmd.compose(0x50, abc.data(), abc.size()));
    // The flag is 00 because no cipher parameters are given. The length 00 04 counts the command
    // code 50 and the three data bytes, not the CRC.
    Bytes expected = hex("EF 01 FF FF 00 00 00 04 50 41 42 43");
    // The CRC covers the payload alone; the eight header bytes stay out of it.
    const uint16_t crc = kermit(hex("50 41 42 43"));
    expected.push_back(static_cast<uint8_t>(crc >> 8));
    expected.push_back(static_cast<uint8_t>(crc));
    EXPECT_EQ(expected, wrap(nullptr, cmd));
    // CRC-16/KERMIT starts at 0 and has no final inversion, so empty input gives 0, and the null
    // pointer must not be read.
    EXPECT_EQ(0, CmdProtocal_Bluetooth::crc16_calc(nullptr, 0));
}

TEST(BluetoothFraming, EncipheredCommandDeciphersWithTheStandardTool) {
    const Bytes key = hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
    const Bytes iv = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    CmdCryptParam crypt;
    ASSERT_EQ(COSRET_OK, crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16));
    CmdSet_SModule cmd;
    const uint8_t data = 0x7E;
    ASSERT_EQ(COSRET_OK, cmd.compose(0x31, &data, 1));
    const Bytes frame = wrap(&crypt, cmd);
    // The plaintext 31 7E is two bytes and PKCS#7 adds fourteen bytes of 0E to fill one 16-byte
    // block: 8 header + 16 cipher + 2 CRC = 26.
    ASSERT_EQ(26u, frame.size());
    // Flag 01 marks an enciphered payload, and the length 00 10 counts the 16 cipher bytes, not
    // the two plain ones.
    EXPECT_EQ(hex("EF 01 FF FF 00 01 00 10"), Bytes(frame.begin(), frame.begin() + 8));
    const Bytes sealed(frame.begin() + 8, frame.begin() + 24);
    // The CRC is taken over the ciphertext, so a receiver can check it without the key.
    EXPECT_EQ(kermit(sealed), static_cast<uint16_t>(frame[24] << 8 | frame[25]));
    EXPECT_EQ(hex("31 7E"), opensslDecipher(key, iv, sealed));
}

TEST(BluetoothFraming, PacketsAndRawBytesAndOtherKinds) {
    COSRet rc = COSRET_OK;
    // Eight bytes are a bare header with no payload behind it. compose takes them; the refusal
    // comes from wrapCmd.
    CmdSet_SModuleBin eight;
    const Bytes p8 = hex("EF 01 FF FF 00 00 00 04");
    ASSERT_EQ(COSRET_OK, eight.compose(p8.data(), p8.size()));
    wrap(nullptr, eight, &rc);
    EXPECT_EQ(COSRET_ARGUMENTBAD, rc);

    CmdSet_SModuleBin twelve;
    const Bytes p12 = hex("EF 01 FF FF 00 00 00 04 01 02 03 04");
    // The caller's packet holds header and payload without a CRC. Wrapping keeps its 12 bytes as
    // they are and appends the two CRC bytes, which makes 14.
    ASSERT_EQ(COSRET_OK, twelve.compose(p12.data(), p12.size()));
    const Bytes frame = wrap(nullptr, twelve);
    ASSERT_EQ(14u, frame.size());
    EXPECT_EQ(p12, Bytes(frame.begin(), frame.begin() + 12));
    EXPECT_EQ(kermit(hex("01 02 03 04")), static_cast<uint16_t>(frame[12] << 8 | frame[13]));

    CmdSet_BinStream raw;
    const Bytes bytes = hex("00 FF 10");
    ASSERT_EQ(COSRET_OK, raw.compose(bytes.data(), bytes.size()));
    // Raw bytes get neither header nor CRC.
    EXPECT_EQ(bytes, wrap(nullptr, raw));
    CmdProtocal_Bluetooth framing;
    // One byte less than the three that the raw command needs.
    uint64_t room = 2;
    uint8_t small[2];
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, nullptr, &raw, small, &room));

    // APDU kinds do not travel in this framing: wrapping and unwrapping both answer with the same
    // status.
    CmdSet_UKeyEx apdu;
    ASSERT_EQ(COSRET_OK, apdu.compose(0x80, 0x04, 0, 0));
    wrap(nullptr, apdu, &rc);
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, rc);
    uint64_t len = 0;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, p12.data(), p12.size(), &apdu));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len));
}

TEST(BluetoothFraming, ModuleReplyChecks) {
    const Bytes ok = moduleFrame(0, hex("00 AA BB"));
    Bytes badCrc = ok;
    // The frame is 8 + 3 + 2 = 13 bytes long, which puts the CRC at indexes 11 and 12.
    badCrc[12] ^= 1;  // the CRC's low byte
    Bytes badSync = ok;
    badSync[1] = 0x02;
    Bytes past = ok;
    // Nine payload bytes would need a frame of 8 + 9 + 2 = 19 bytes, and 13 are there.
    past[7] = 0x09;  // announces more than came
    // moduleFrame gives this frame a valid CRC and a whole block of payload, so what is left to
    // refuse is the missing cipher parameters.
    Bytes enciphered = moduleFrame(1, Bytes(16, 0x33));
    struct Case {
        const char* name;
        Bytes reply;
        COSRet expected;
    };
    const Case cases[] = {
        {"plain", ok, COSRET_OK},
        {"bad CRC", badCrc, COSRET_RECEIVE_DATA_INVALID},
        {"bad sync", badSync, COSRET_RECEIVE_DATA_INVALID},
        {"length past the bytes", past, COSRET_RECEIVE_DATA_INVALID},
        {"too short", Bytes(ok.begin(), ok.begin() + 9), COSRET_RECEIVE_DATA_INVALID},
        {"no payload", moduleFrame(0, {}), COSRET_RECEIVE_DATA_INVALID},
        {"enciphered without a channel", enciphered, COSRET_ARGUMENTBAD},
    };
    CmdProtocal_Bluetooth framing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmdSet_SModule reply;
        // Gives the reply set its receive buffer; without one, getInData has no bytes to compare
        // below.
        reply.resetInData();
        EXPECT_EQ(c.expected, framing.unwrapCmd(nullptr, nullptr, c.reply.data(), c.reply.size(), &reply));
        if (c.expected == COSRET_OK) {
            // The first payload byte, 00, becomes the status, and the rest, AA BB, becomes the
            // data.
            EXPECT_EQ(0x00, reply.getStatus());
            EXPECT_EQ(hex("AA BB"), Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()));
        }
    }
}

TEST(BluetoothFraming, EncipheredModuleReplyOpensWithTheChannel) {
    const Bytes key(16, 0x5A), iv(16, 0xA5);
    CmdCryptParam crypt;
    ASSERT_EQ(COSRET_OK, crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16));
    // A reply is framed as a command is: status byte first, then data.
    CmdSet_SModule sent;
    const Bytes data = hex("01 02 03");
    ASSERT_EQ(COSRET_OK, sent.compose(0xE5, data.data(), data.size()));
    // Status E5 and three data bytes are four plain bytes, sealed into one 16-byte block. The
    // reply below must come back without the twelve padding bytes.
    const Bytes frame = wrap(&crypt, sent);
    CmdProtocal_Bluetooth framing;
    CmdSet_SModule reply;
    reply.resetInData();
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(&crypt, nullptr, frame.data(), frame.size(), &reply));
    EXPECT_EQ(0xE5, reply.getStatus());
    EXPECT_EQ(data, Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()));
}

TEST(BluetoothFraming, PacketReplyChecks) {
    const Bytes ok = moduleFrame(0, hex("07 08 09"));
    Bytes badCrc = ok;
    badCrc[12] ^= 1;  // the CRC's low byte
    Bytes past = ok;
    // One more than the three payload bytes present, the smallest overrun of the announced length.
    past[7] = 0x04;
    struct Case {
        const char* name;
        Bytes reply;
        COSRet expected;
    };
    // Ten bytes are too short for this kind and count as a bad argument, whereas the module kind
    // above reports a short reply as invalid data. A caller that tells the two statuses apart
    // depends on this.
    const Case cases[] = {
        {"whole", ok, COSRET_OK},
        {"ten bytes", Bytes(ok.begin(), ok.begin() + 10), COSRET_ARGUMENTBAD},
        {"bad CRC", badCrc, COSRET_RECEIVE_DATA_INVALID},
        {"length past the bytes", past, COSRET_RECEIVE_DATA_INVALID},
    };
    CmdProtocal_Bluetooth framing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmdSet_SModuleBin reply;
        reply.resetInData();
        EXPECT_EQ(c.expected, framing.unwrapCmd(nullptr, nullptr, c.reply.data(), c.reply.size(), &reply));
        if (c.expected == COSRET_OK) {
            // This kind hands back the packet itself, header and payload, with the two CRC bytes
            // cut off. The status byte is not split from the data as it is for CmdSet_SModule.
            EXPECT_EQ(Bytes(ok.begin(), ok.end() - 2), Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()));
        }
    }
}

}  // namespace
