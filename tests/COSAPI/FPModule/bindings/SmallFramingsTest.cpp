// The lock-module package, the plain serial stream, the text-loader line and the
// SPI-bridge command, pinned by their bytes; the refusals of malformed replies.
#include <gtest/gtest.h>

#include <string>

#include "CmdProtocal_SerialLockFPModule.h"
#include "CmdProtocal_SerialSimple.h"
#include "CmdProtocal_SerialVUZ.h"
#include "CmdProtocal_USBMockSPI.h"
#include "FramingTestUtil.h"

namespace {

// Checks four framings without a device: composed commands are wrapped and compared with complete
// byte strings, and hand-written replies are unwrapped into command objects whose fields are read
// back. The class of the command object selects the treatment, so one framing may build a package,
// add a sum to a ready packet or pass a stream through. On the receiving side the length set on a
// reply also limits how much it can take. The lock-module tests share a fixture holding the
// framing and its parameter; kAll is the address their packages carry.
const uint8_t kAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};

using tvtest::text;

// ---------------------------------------------------------------- lock-module package

class LockFrame : public ::testing::Test {
protected:
    // Empty data is passed as a null pointer with length 0. The compose result is checked with
    // EXPECT because ASSERT needs a function returning void. A caller that expects a refusal
    // passes rc to receive the code.
    Bytes wrap(CmdSet_LockModule::_PackageType type, uint8_t code, const Bytes& data, COSRet* rc = nullptr) {
        CmdSet_LockModule cmd;
        EXPECT_EQ(COSRET_OK, cmd.compose_package(type, kAll, code, data.empty() ? nullptr : data.data(), data.size()));
        return WrapWith(framing, nullptr, &param, &cmd, rc);
    }
    CmdProtocal_SerialLockFPModule framing;
    ProtocalParam_SerialLockFPModule param;
};

TEST_F(LockFrame, PackagesByType) {
    struct Case {
        const char* what;
        CmdSet_LockModule::_PackageType type;
        uint8_t code;
        Bytes data;
        Bytes frame;
    };
    // The length field counts the code byte if there is one, the data and the two sum bytes:
    // command FE with four bytes gives 1 + 4 + 2 = 7. The sum runs from the type byte to the last
    // data byte and leaves out sync and address: 01 + 00 + 07 + FE + 54 + 56 + 44 + 52 = 0x0246. A
    // data package drops the code, so 0x77 appears neither in the frame nor in its sum 02 + 00 +
    // 04 + 41 + 42 = 0x89.
    const Case cases[] = {
        {"command 0x10, no data", CmdSet_LockModule::PACKAGE_COMMAND, 0x10, {},
         {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x10, 0x00, 0x14}},
        {"command FE with the guard", CmdSet_LockModule::PACKAGE_COMMAND, 0xFE, {0x54, 0x56, 0x44, 0x52},
         {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x07, 0xFE, 0x54, 0x56, 0x44, 0x52, 0x02, 0x46}},
        {"command 0E, speed 57600", CmdSet_LockModule::PACKAGE_COMMAND, 0x0E, {0x04, 0x06},
         {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x0E, 0x04, 0x06, 0x00, 0x1E}},
        {"data: no code byte", CmdSet_LockModule::PACKAGE_DATA, 0x77, {0x41, 0x42},
         {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x04, 0x41, 0x42, 0x00, 0x89}},
        {"end of data", CmdSet_LockModule::PACKAGE_END_OF_DATA, 0, {0x01},
         {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x03, 0x01, 0x00, 0x0C}},
        {"acknowledge", CmdSet_LockModule::PACKAGE_ACK, 0x00, {},
         {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.frame, wrap(c.type, c.code, c.data)) << c.what;
}

TEST_F(LockFrame, SumKeepsItsLow16Bits) {
    const Bytes data(300, 0xFF);  // 300 x 255 alone is above 0xFFFF
    const Bytes frame = wrap(CmdSet_LockModule::PACKAGE_DATA, 0, data);
    ASSERT_EQ(9u + 300 + 2, frame.size());
    // The length is 300 + 2 = 302, or 01 2E, and both bytes enter the sum. The total is 76549 =
    // 0x12B05, so the frame must end in 2B 05 with the carry dropped. Nine leading bytes and 300
    // of data put the sum at indexes 309 and 310.
    uint32_t sum = 0x02 + 0x01 + 0x2E + 300u * 0xFF;
    EXPECT_EQ(static_cast<uint8_t>(sum >> 8), frame[309]);
    EXPECT_EQ(static_cast<uint8_t>(sum), frame[310]);
}

TEST_F(LockFrame, RefusedWraps) {
    CmdSet_LockModule cmd;
    // compose_package() accepts a type outside the known ones; the refusal comes from the wrap.
    ASSERT_EQ(COSRET_OK, cmd.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), kAll, 1, nullptr, 0));
    COSRet rc = COSRET_OK;
    WrapWith(framing, nullptr, &param, &cmd, &rc);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, rc) << "package type 5";
    CmdSet_LockModuleBin shortPacket;
    // Eight bytes end in the middle of the length field, so the packet cannot even state its own
    // length.
    const Bytes eight(8, 0xEF);
    ASSERT_EQ(COSRET_OK, shortPacket.compose(eight.data(), eight.size()));
    WrapWith(framing, nullptr, &param, &shortPacket, &rc);
    EXPECT_EQ(COSRET_ARGUMENTBAD, rc) << "a packet of 8 bytes";
    CmdSet_SModule other;
    ASSERT_EQ(COSRET_OK, other.compose(0x01, nullptr, 0));
    WrapWith(framing, nullptr, &param, &other, &rc);
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, rc);
    uint64_t len = 0;
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, nullptr, &len));
}

TEST_F(LockFrame, PacketGetsItsSumAndStreamsPassUnchanged) {
    // The packet's length 3 already counts the two sum bytes it does not have yet; the wrap
    // appends 00 14 and leaves the rest alone. A stream gets neither a sum nor a format check.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x10};
    CmdSet_LockModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.compose(packet.data(), packet.size()));
    EXPECT_EQ(cat({packet, {0x00, 0x14}}), WrapWith(framing, nullptr, &param, &bin));
    CmdSet_BinStream stream;
    const Bytes raw = {0x01, 0x02, 0x03};
    ASSERT_EQ(COSRET_OK, stream.compose(raw.data(), raw.size()));
    EXPECT_EQ(raw, WrapWith(framing, nullptr, &param, &stream));
    CmdSet_BinStream empty;
    ASSERT_EQ(COSRET_OK, empty.compose(nullptr, 0));
    // Starting from a failure code proves that the wrap reported success; an empty result alone
    // could also come from a refusal.
    COSRet rc = COSRET_UNKOWN;
    EXPECT_TRUE(WrapWith(framing, nullptr, &param, &empty, &rc).empty());
    EXPECT_EQ(COSRET_OK, rc);
}

TEST_F(LockFrame, AcknowledgeIsReadBack) {
    CmdSet_LockModule reply;
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param,
                                     {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A}, &reply));
    EXPECT_EQ(CmdSet_LockModule::PACKAGE_ACK, reply.getPackageType());
    EXPECT_EQ(0, reply.getCode());
    EXPECT_EQ(0u, reply.getDataLen());

    // The address is handed out as received and need not be FF FF FF FF. It is not part of the sum
    // either, which is 0x89 just as with the broadcast-style address in the wrap cases.
    CmdSet_LockModule data;
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param,
                                     {0xEF, 0x01, 0x12, 0x34, 0x56, 0x78, 0x02, 0x00, 0x04, 0x41, 0x42, 0x00, 0x89},
                                     &data));
    EXPECT_EQ(CmdSet_LockModule::PACKAGE_DATA, data.getPackageType());
    EXPECT_EQ(Bytes({0x12, 0x34, 0x56, 0x78}), Bytes(data.getAddress(), data.getAddress() + 4));
    EXPECT_EQ(Bytes({0x41, 0x42}), Bytes(data.getData(), data.getData() + data.getDataLen()));
}

TEST_F(LockFrame, MalformedRepliesAreRefused) {
    struct Case {
        const char* what;
        Bytes in;
        COSRet expect;
    };
    // Most entries are valid but for the one fault, so an earlier check cannot hide the one meant.
    // Identifier 03 has the right sum 03 + 00 + 03 = 06, and length 0x40 has the right sum 0x47
    // but just three bytes behind it. A length below 2 cannot hold the sum, so it must be refused
    // before 2 is subtracted from it.
    const Case cases[] = {
        {"sum off by one", {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0B},
         COSRET_RECEIVE_DATA_INVALID},
        {"EF 02", {0xEF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A},
         COSRET_RECEIVE_DATA_INVALID},
        {"identifier 03", {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x03, 0x00, 0x00, 0x06},
         COSRET_RECEIVE_DATA_INVALID},
        {"ten bytes", {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x01, 0x00}, COSRET_RECEIVE_DATA_INVALID},
        // An acknowledge whose LEN leaves no room for the code byte.
        {"acknowledge LEN 2", {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x02, 0x00, 0x09, 0x00},
         COSRET_RECEIVE_DATA_INVALID},
        {"data LEN 1", {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x01, 0x00, 0x03, 0x00},
         COSRET_RECEIVE_DATA_INVALID},
        {"LEN beyond the bytes", {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x40, 0x00, 0x00, 0x47},
         COSRET_RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        CmdSet_LockModule reply;
        EXPECT_EQ(c.expect, UnwrapExact(framing, nullptr, &param, c.in, &reply)) << c.what;
    }
    CmdSet_LockModule reply;
    // A missing buffer or reply object is the caller's mistake and gets ARGUMENTBAD, unlike the
    // malformed bytes above, which are reported as invalid received data.
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, nullptr, 12, &reply));
    const Bytes ok = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, ok.data(), ok.size(), nullptr));
    CmdSet_Reader other;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, &param, ok.data(), ok.size(), &other));
}

TEST_F(LockFrame, RawRepliesByKind) {
    // Length 4 covers the code 00, one data byte 5A and the sum 07 + 00 + 04 + 00 + 5A = 0x65. A
    // packet reply therefore receives the first 11 of the 13 bytes.
    const Bytes ack = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x04, 0x00, 0x5A, 0x00, 0x65};
    CmdSet_LockModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, ack, &bin));
    EXPECT_EQ(Bytes(ack.begin(), ack.end() - 2), InData(bin)) << "the package without its sum";
    Bytes badSum = ack;
    badSum.back() ^= 1;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(framing, nullptr, &param, badSum, &bin));
    // Ten bytes give ARGUMENTBAD for a packet reply, while the parsed reply type reports a
    // ten-byte package as RECEIVE_DATA_INVALID. Callers that compare codes have to know which type
    // they passed.
    EXPECT_EQ(COSRET_ARGUMENTBAD, UnwrapExact(framing, nullptr, &param, Bytes(ack.begin(), ack.begin() + 10), &bin));

    CmdSet_BinStream stream;
    ASSERT_EQ(COSRET_OK, stream.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, badSum, &stream));
    EXPECT_EQ(badSum, InData(stream)) << "whole, the sum unchecked";
    // For a reply about to be filled this length is its room: 13 bytes do not fit in 5, and the
    // refusal replaces a cut-off copy.
    stream.setInDataLen(5);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, UnwrapExact(framing, nullptr, &param, ack, &stream));
}

TEST_F(LockFrame, SyncBytes) {
    uint64_t len = 0;
    EXPECT_EQ(COSRET_OK, framing.getSyncByteLen(&len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.getSyncByteLen(nullptr));
    // The pair is checked as a whole and the byte-by-byte check is not offered, so a reader has to
    // fetch both bytes before it can judge them.
    const uint8_t good[2] = {0xEF, 0x01}, bad[2] = {0xEF, 0x02};
    EXPECT_EQ(COSRET_OK, framing.checkSyncBytes(good, 2));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.checkSyncBytes(bad, 2));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.checkSyncBytes(good, 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.checkSyncBytes(nullptr, 2));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, framing.checkSyncByte(0xEF, 0));
}

// ---------------------------------------------------------------- plain serial

TEST(SimpleFrame, BytesPassUnchangedBothWays) {
    CmdProtocal_SerialSimple framing;
    ProtocalParam_SerialSimple param;
    // The bytes include EF 01 and a line feed, which carry meaning in the other framings and must
    // have none here.
    const Bytes raw = {0x00, 0xEF, 0x01, 0x0A};
    CmdSet_BinStream cmd;
    ASSERT_EQ(COSRET_OK, cmd.compose(raw.data(), raw.size()));
    EXPECT_EQ(raw, WrapWith(framing, nullptr, &param, &cmd));
    // A stream that was never composed wraps to nothing and succeeds; the text loader refuses the
    // same state.
    CmdSet_BinStream empty;
    COSRet rc = COSRET_UNKOWN;
    EXPECT_TRUE(WrapWith(framing, nullptr, &param, &empty, &rc).empty());
    EXPECT_EQ(COSRET_OK, rc);
    CmdSet_BinStream reply;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, raw, &reply));
    EXPECT_EQ(raw, InData(reply));
    CmdSet_SModuleBin other;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, UnwrapExact(framing, nullptr, &param, raw, &other));
    uint64_t len = 0;
    // With no sync bytes to look for, a reader has to know the reply's size beforehand.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, framing.getSyncByteLen(&len));
}

// ---------------------------------------------------------------- text loader

TEST(VUZFrame, LinesOut) {
    CmdProtocal_SerialVUZ framing;
    ProtocalParam_SerialVUZ param;
    const Bytes bin = {0x01, 0xAB};
    CmdSet_VUZBinCmd binCmd;
    ASSERT_EQ(COSRET_OK, binCmd.compose(bin.data(), bin.size()));
    // Each byte becomes two upper-case hex digits between 'U' and the line feed: 01 AB is sent as
    // "01AB". Text commands are placed there unchanged.
    EXPECT_EQ(Bytes({0x55, 0x30, 0x31, 0x41, 0x42, 0x0A}), WrapWith(framing, nullptr, &param, &binCmd));

    const Bytes txt = text("GETVER");
    CmdSet_VUZTextCmd textCmd;
    ASSERT_EQ(COSRET_OK, textCmd.compose(txt.data(), txt.size()));
    EXPECT_EQ(text("UGETVER\n"), WrapWith(framing, nullptr, &param, &textCmd));

    // An empty text line is "U" and a line feed; a command without bytes is refused.
    CmdSet_VUZTextCmd emptyText;
    // The pointer is valid and the length zero, which makes a composed but empty command. That
    // differs from noBytes below, which was never composed.
    ASSERT_EQ(COSRET_OK, emptyText.compose(txt.data(), 0));
    EXPECT_EQ(text("U\n"), WrapWith(framing, nullptr, &param, &emptyText));
    COSRet rc = COSRET_OK;
    CmdSet_VUZTextCmd noBytes;
    WrapWith(framing, nullptr, &param, &noBytes, &rc);
    EXPECT_EQ(COSRET_ARGUMENTBAD, rc);
    CmdSet_VUZBinCmd emptyBin;
    ASSERT_EQ(COSRET_OK, emptyBin.compose(bin.data(), 0));
    WrapWith(framing, nullptr, &param, &emptyBin, &rc);
    EXPECT_EQ(COSRET_ARGUMENTBAD, rc) << "no bytes to write as digits";
}

TEST(VUZFrame, RepliesIn) {
    struct Case {
        const char* line;
        COSRet expect;
        uint16_t sw;
        Bytes data;
    };
    // The last four digits are the status word and the pairs before them are data, so "U0a0A6a82"
    // gives 0A 0A and 0x6A82; both letter cases are accepted. In refused entries the 0 and {} are
    // not compared, since the loop moves on after checking the code.
    const Case cases[] = {
        {"U9000\n", COSRET_OK, 0x9000, {}},
        {"U019000\n", COSRET_OK, 0x9000, {0x01}},
        {"U0a0A6a82\n", COSRET_OK, 0x6A82, {0x0A, 0x0A}},
        {"U90\n", COSRET_ARGUMENTBAD, 0, {}},      // 4 bytes
        {"U90000\n", COSRET_ARGUMENTBAD, 0, {}},   // five digits
        {"U90G0\n", COSRET_ARGUMENTBAD, 0, {}},    // not a digit
        {"X9000\n", COSRET_ARGUMENTBAD, 0, {}},    // no U
        {"U9000\r", COSRET_ARGUMENTBAD, 0, {}},    // no line feed
    };
    CmdProtocal_SerialVUZ framing;
    ProtocalParam_SerialVUZ param;
    for (const Case& c : cases) {
        for (int kind = 0; kind < 2; ++kind) {
            CmdSet_VUZTextCmd textReply;
            CmdSet_VUZBinCmd binReply;
            // Both reply types go through their common base. One branch needs the cast because the
            // conditional operator finds no common type for two unrelated derived classes. Fresh
            // objects each time keep one line's result out of the next.
            CmdSet_VUZLine& reply = kind ? static_cast<CmdSet_VUZLine&>(binReply) : textReply;
            ASSERT_EQ(COSRET_OK, reply.resetInData());
            EXPECT_EQ(c.expect, UnwrapExact(framing, nullptr, &param, text(c.line), &reply)) << c.line;
            if (c.expect != COSRET_OK) continue;
            EXPECT_EQ(c.sw, reply.getSW()) << c.line;
            EXPECT_EQ(c.data, InData(reply)) << c.line;
        }
    }
    CmdSet_VUZBinCmd small;
    ASSERT_EQ(COSRET_OK, small.resetInData());
    // The line carries two data bytes, 01 and 02, for a reply with room for one. The status word
    // must be available even though the call fails.
    small.setInDataLen(1);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, UnwrapExact(framing, nullptr, &param, text("U01029000\n"), &small));
    EXPECT_EQ(0x9000, small.getSW()) << "the status word is stored first";
}

// ---------------------------------------------------------------- SPI bridge

TEST(SPIBridgeFrame, CommandForms) {
    CmdProtocal_USBMockSPI framing;
    ProtocalParam_USBMockSPI param;
    const Bytes three = {0xA1, 0xA2, 0xA3};
    CmdSet_Simplest value, data, only, never;
    // The cast selects the form that takes a number. Number and data forms both put two bytes
    // after the command, high byte first: the value itself in one, the count of data bytes, 00 03,
    // in the other.
    ASSERT_EQ(COSRET_OK, value.compose(0x5C, static_cast<uint64_t>(1)));
    ASSERT_EQ(COSRET_OK, data.compose(0x5D, three.data(), three.size()));
    ASSERT_EQ(COSRET_OK, only.compose(0x5E));
    EXPECT_EQ(Bytes({0x5C, 0x00, 0x01}), WrapWith(framing, nullptr, &param, &value));
    EXPECT_EQ(Bytes({0x5D, 0x00, 0x03, 0xA1, 0xA2, 0xA3}), WrapWith(framing, nullptr, &param, &data));
    EXPECT_EQ(Bytes({0x5E}), WrapWith(framing, nullptr, &param, &only));
    EXPECT_EQ(Bytes({0x00}), WrapWith(framing, nullptr, &param, &never)) << "a command never composed: its byte";
    // 0xFFFF is the largest value the two bytes can carry.
    CmdSet_Simplest top;
    ASSERT_EQ(COSRET_OK, top.compose(0x5C, static_cast<uint64_t>(0xFFFF)));
    EXPECT_EQ(Bytes({0x5C, 0xFF, 0xFF}), WrapWith(framing, nullptr, &param, &top));
}

TEST(SPIBridgeFrame, Replies) {
    CmdProtocal_USBMockSPI framing;
    ProtocalParam_USBMockSPI param;
    CmdSet_Simplest reply;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, {0x00}, &reply));
    EXPECT_EQ(0, reply.getStatus());
    EXPECT_EQ(0u, reply.getInDataLen());
    // The first reply left the length at 0, so the object is reset before it takes data again.
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, {0x02, 0x11, 0x22}, &reply));
    // A non-zero status does not fail the unwrap: the call returns COSRET_OK with status 2 and the
    // data, so callers have to check getStatus() themselves.
    EXPECT_EQ(2, reply.getStatus());
    EXPECT_EQ(Bytes({0x11, 0x22}), InData(reply));
    // An answer without its status byte is invalid received data; a null pointer or a missing
    // reply is an argument error.
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(framing, nullptr, &param, {}, &reply));
    const uint8_t one = 0;
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, nullptr, 1, &reply));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, &one, 1, nullptr));
}

}  // namespace
