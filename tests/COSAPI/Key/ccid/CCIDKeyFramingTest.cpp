// The CCID keys' framing on its own: what each kind puts on the wire and how a reply
// is split.
#include <gtest/gtest.h>

#include <vector>

#include "CmdProtocal_CCIDKey.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "ProtocalParam_CCIDKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CCIDKeyFraming, CommandsGoOutAsTheirOwnBytes) {
    CmdProtocal_CCIDKey framing;
    ProtocalParam_CCIDKey param;
    const Bytes data = {0xA1, 0xB2};
    // The short form puts one length byte, 02, between the header and the two data bytes.
    CmdSet_UKey shortApdu;
    ASSERT_EQ(COSRET_OK, shortApdu.compose(0x80, 0xE0, 0x00, 0x00, data.data(), data.size()));
    CmdSet_UKeyEx extended;
    // The expected length 0x100 does not fit in one byte, so the extended form writes 00 and then
    // the two bytes 01 00 after the header.
    ASSERT_EQ(COSRET_OK, extended.compose(0x00, 0xB0, 0x00, 0x00, 0x100));
    const Bytes rawBytes = {0x01, 0x02, 0x03};
    CmdSet_BinStream raw;
    ASSERT_EQ(COSRET_OK, raw.compose(rawBytes.data(), rawBytes.size()));
    struct Row {
        const char* name;
        const CmdSet* cmd;
        Bytes wire;
    } table[] = {
        {"short APDU", &shortApdu, {0x80, 0xE0, 0x00, 0x00, 0x02, 0xA1, 0xB2}},
        {"extended APDU", &extended, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {"raw bytes", &raw, rawBytes},
    };
    for (const Row& row : table) {
        // With a null output wrapCmd stores the length the command needs; the buffer below is
        // sized from it.
        uint64_t length = 0;
        ASSERT_EQ(COSRET_OK, framing.wrapCmd(nullptr, &param, row.cmd, nullptr, &length)) << row.name;
        EXPECT_EQ(row.wire.size(), length) << row.name << ": the length alone";
        Bytes out(length);
        // One byte short, the closest miss: a looser size check would write past the room it was
        // told of.
        uint64_t room = length - 1;
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, row.cmd, out.data(), &room)) << row.name;
        // The length parameter is both room and result, so it is set again before the call that
        // must succeed.
        room = out.size();
        ASSERT_EQ(COSRET_OK, framing.wrapCmd(nullptr, &param, row.cmd, out.data(), &room)) << row.name;
        EXPECT_EQ(row.wire, out) << row.name;
    }
    // The APDU kinds need the framing parameters; other kinds are not carried.
    uint64_t length = 64;
    Bytes out(64);
    // The same null parameter is refused for an APDU and accepted for raw bytes on the next line.
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &shortApdu, out.data(), &length));
    EXPECT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &raw, out.data(), &length));
    // A reader command composes well but has no form in this framing, so even with parameters and
    // 64 bytes of room it is refused.
    CmdSet_Reader reader;
    ASSERT_EQ(COSRET_OK, reader.compose(0x10, 0, 0, nullptr, 0));
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &reader, out.data(), &length));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, out.data(), &length));
}

TEST(CCIDKeyFraming, RepliesEndInTheStatusWordUnlessRaw) {
    CmdProtocal_CCIDKey framing;
    ProtocalParam_CCIDKey param;
    // Three data bytes followed by the status word 6A 82.
    const Bytes reply = {0x11, 0x22, 0x33, 0x6A, 0x82};

    CmdSet_UKey apdu;
    ASSERT_EQ(COSRET_OK, apdu.resetInData());
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &apdu));
    // The last two bytes are read high byte first. An error status from the card is still a
    // successful unwrap, so callers must look at getSW as well.
    EXPECT_EQ(0x6A82, apdu.getSW());
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), Bytes(apdu.getInData(), apdu.getInData() + apdu.getInDataLen()));

    CmdSet_UKey statusOnly;  // no receive buffer: the length alone
    // Without a receive buffer the call still succeeds and counts the three data bytes, status
    // word excluded.
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &statusOnly));
    EXPECT_EQ(3u, statusOnly.getInDataLen());

    CmdSet_BinStream raw;
    ASSERT_EQ(COSRET_OK, raw.resetInData());
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &raw));
    // For raw bytes the status word is not split off: all five bytes are data.
    EXPECT_EQ(reply, Bytes(raw.getInData(), raw.getInData() + raw.getInDataLen()));

    CmdSet_UKeyEx one;
    // One byte cannot hold a status word.
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, &param, reply.data(), 1, &one));
    // As with wrapping, an APDU kind needs the framing parameters.
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &one));

    // More data than the receive buffer holds: the status word is set all the same.
    const Bytes big = [] {
        // One data byte more than the capacity, then 90 00. The status word itself does not count
        // as data, so the overflow is exactly one byte.
        Bytes b(CMDSET_INDATA_CAPACITY + 1, 0x5A);
        b.push_back(0x90);
        b.push_back(0x00);
        return b;
    }();
    CmdSet_UKey small;
    ASSERT_EQ(COSRET_OK, small.resetInData());
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, &param, big.data(), big.size(), &small));
    EXPECT_EQ(0x9000, small.getSW());
}

}  // namespace
