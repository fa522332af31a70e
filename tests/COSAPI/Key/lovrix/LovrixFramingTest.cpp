// The 6958 key's frames on their own: the send frame, every check of the two reply
// forms in its order, the checksum, and the frame recorder's file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "CmdProtocal_6958Lovrix.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tvtest::hex;

// A reply frame as the key builds it: checksum over header and payload.
Bytes reply(uint16_t id, uint16_t error, const Bytes& payload) {
    // The twelve-byte header is magic (4), id, error, payload length and checksum, each of the
    // last four two bytes with the high byte first. The checksum field starts as zero, so summing
    // the whole frame gives the same result as skipping that field.
    Bytes f = hex("45 46 41 53");
    f.insert(f.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(error >> 8),
                       static_cast<uint8_t>(error), static_cast<uint8_t>(payload.size() >> 8),
                       static_cast<uint8_t>(payload.size()), 0, 0});
    f.insert(f.end(), payload.begin(), payload.end());
    // The stored value is the low 16 bits of the complemented byte sum. For id 0x1234, error 0 and
    // payload 90 00 the bytes add up to 0x1F7, and its complement ends in FE 08.
    uint32_t sum = 0;
    for (uint8_t b : f) sum += b;
    f[10] = static_cast<uint8_t>(~sum >> 8);
    f[11] = static_cast<uint8_t>(~sum);
    return f;
}

// A fixed command id makes the frames reproducible: 0x1234 lands in bytes 4 and 5 and counts in
// the checksum.
struct Param : ProtocalParam_6958Lovrix {
    Param() { cmdID = 0x1234; }
};

TEST(LovrixFraming, UsageRequestIsTheKnownFrameZeroFilledToOneUnit) {
    CmdProtocal_6958Lovrix framing;
    Param param;
    CmdSet_UKeyEx apdu;
    const uint8_t selector = 5;
    ASSERT_EQ(COSRET_OK, apdu.compose(0x80, 0xEB, 0, 0, &selector, 1));
    uint64_t len = 0;
    // A null buffer asks for the padded length. The second call takes that length as the room it
    // may fill.
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(nullptr, &param, &apdu, nullptr, &len));
    ASSERT_EQ(8192u, len);
    // The 0xCC fill shows that wrapCmd writes the zero padding itself rather than leaving the
    // caller's bytes there.
    Bytes out(len, 0xCC);
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(nullptr, &param, &apdu, out.data(), &len));
    // Twelve header bytes, then the APDU with its three-byte length 00 00 01 and the selector 05.
    // Without the checksum field the bytes add up to 0x352, whose complement ends in FC AD.
    const Bytes head = hex("53 41 46 45 12 34 70 04 00 08 FC AD 80 EB 00 00 00 00 01 05");
    EXPECT_EQ(head, Bytes(out.begin(), out.begin() + 20));
    EXPECT_EQ(Bytes(8192 - 20, 0), Bytes(out.begin() + 20, out.end()));
}

TEST(LovrixFraming, PayloadSizesAgainstTheUnitAndTheRoomGiven) {
    CmdProtocal_6958Lovrix framing;
    Param param;
    struct Case {
        size_t payload;
        uint64_t room;
        COSRet expected;
        uint64_t length;  // padded length asked with a null buffer
    };
    // The twelve header bytes count towards the 8192-byte unit: 8180 + 12 fills one exactly, and
    // 8181 + 12 = 8193 needs two. 0xFFFF + 12 = 65547 rounds up to nine units, 73728. 0x10000 no
    // longer fits the two-byte length field and is refused whatever the room.
    const Case cases[] = {
        {0, 8192, COSRET_OK, 8192},          {8180, 8192, COSRET_OK, 8192},
        {8181, 8192, COSRET_BUFFER_TOO_SMALL, 16384}, {8181, 16384, COSRET_OK, 16384},
        {0xFFFF, 1 << 17, COSRET_OK, 73728}, {0x10000, 1 << 17, COSRET_ARGUMENTBAD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const Bytes payload(c.payload, 0x11);
        CmdSet_BinStream raw;
        ASSERT_EQ(COSRET_OK, raw.compose(payload.data(), payload.size()));
        uint64_t len = 0;
        // A length of 0 in the table marks a payload that is refused even when just the length is
        // asked for.
        EXPECT_EQ(c.length ? COSRET_OK : COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &raw, nullptr, &len));
        if (c.length) {
            EXPECT_EQ(c.length, len);
        }
        Bytes out(c.room, 0xCC);
        len = c.room;
        EXPECT_EQ(c.expected, framing.wrapCmd(nullptr, &param, &raw, out.data(), &len));
        // When the room is too small, nothing may be written, not even the part of the frame that
        // would fit.
        if (c.expected == COSRET_BUFFER_TOO_SMALL) {
            EXPECT_EQ(Bytes(c.room, 0xCC), out);
        }
    }
}

TEST(LovrixFraming, RefusesOtherKindsAndMissingParameters) {
    CmdProtocal_6958Lovrix framing;
    Param param;
    CmdSet_SModule module;
    ASSERT_EQ(COSRET_OK, module.compose(1, nullptr, 0));
    uint64_t len = 0;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &module, nullptr, &len));
    CmdSet_BinStream raw;
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &raw, nullptr, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &raw, nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, nullptr, &len));
    // The plain CmdSet_UKey is refused here, while the other tests use CmdSet_UKeyEx. One byte is
    // also too short for a reply header, so this result shows that the kind is checked before the
    // frame.
    CmdSet_UKey shortApdu;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, &param, hex("00").data(), 1, &shortApdu));
}

TEST(LovrixFraming, ChecksumComplementsTheByteSum) {
    // No bytes add up to 0, and the complement is taken over 32 bits. Callers mask it to 16 bits
    // to compare it with the field.
    EXPECT_EQ(0xFFFFFFFFu, CmdProtocal_6958Lovrix::calc_checksum(nullptr, 0, false));
    const Bytes golden = hex("45 46 41 53 12 34 00 00 00 02 FE 08 90 00");
    EXPECT_EQ(0xFE08u, CmdProtocal_6958Lovrix::calc_checksum(golden, true) & 0xFFFF);
    // Without skipping, the field's own bytes count.
    EXPECT_EQ((CmdProtocal_6958Lovrix::calc_checksum(golden, true) - 0xFE - 0x08) & 0xFFFF,
              CmdProtocal_6958Lovrix::calc_checksum(golden, false) & 0xFFFF);
}

// Works on a copy, so the frame passed in stays as it was. The frame must hold at least the twelve
// header bytes.
Bytes withChecksum(Bytes f, uint16_t sum) {
    f[10] = static_cast<uint8_t>(sum >> 8);
    f[11] = static_cast<uint8_t>(sum);
    return f;
}

TEST(LovrixFraming, ReplyChecksInOrder) {
    const Bytes ok = hex("45 46 41 53 12 34 00 00 00 02 FE 08 90 00");
    Bytes otherMagic = ok;
    otherMagic[0] = 'S';
    Bytes past = ok;
    // The checksum is left as it was and no longer matches the changed length byte. Getting
    // RECEIVE_DATA_INVALID instead of DEV_CHECKDATA_FAIL therefore shows that the length is
    // checked first.
    past[9] = 3;  // announces one byte more than came
    struct Case {
        const char* name;
        Bytes frame;
        COSRet apdu;  // reply as an APDU command's
        COSRet raw;   // reply as a raw command's
    };
    // Errors 1, 4 and 6 come with a wrong checksum and still give their own results, so the error
    // field is judged before the checksum. The two columns differ in two ways: an APDU reply needs
    // two bytes for its status word where a raw one may be empty, and the id is compared for raw
    // commands but not for APDUs.
    const Case cases[] = {
        {"golden", ok, COSRET_OK, COSRET_OK},
        {"eleven bytes", Bytes(ok.begin(), ok.begin() + 11), COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
        {"other magic", otherMagic, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
        {"error 1, any checksum", withChecksum(reply(0x1234, 1, {}), 0), COSRET_COMMAND_INVALID, COSRET_COMMAND_INVALID},
        {"error 2", reply(0x1234, 2, {}), COSRET_DEV_TIMEOUT, COSRET_DEV_TIMEOUT},
        {"error 3", reply(0x1234, 3, {}), COSRET_COMMUNICATE_FAIL, COSRET_COMMUNICATE_FAIL},
        {"error 4, any checksum", withChecksum(reply(0x1234, 4, {}), 0), COSRET_DEV_BUSY, COSRET_DEV_BUSY},
        {"error 5", reply(0x1234, 5, {}), COSRET_CMD_TYPE_INVALID, COSRET_CMD_TYPE_INVALID},
        {"error 6, any checksum", withChecksum(reply(0x1234, 6, {}), 1), COSRET_UNKOWN, COSRET_UNKOWN},
        {"payload of one byte", reply(0x1234, 0, {0x90}), COSRET_RECEIVE_DATA_INVALID, COSRET_OK},
        {"empty payload", reply(0x1234, 0, {}), COSRET_RECEIVE_DATA_INVALID, COSRET_OK},
        {"payload past the bytes", past, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
        {"bad checksum", withChecksum(ok, 0xFE09), COSRET_DEV_CHECKDATA_FAIL, COSRET_DEV_CHECKDATA_FAIL},
        {"another id", reply(0x1235, 0, hex("90 00")), COSRET_OK, COSRET_RECEIVE_DATA_INVALID},
    };
    CmdProtocal_6958Lovrix framing;
    Param param;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmdSet_UKeyEx apdu;
        apdu.resetInData();
        EXPECT_EQ(c.apdu, framing.unwrapCmd(nullptr, &param, c.frame.data(), c.frame.size(), &apdu));
        CmdSet_BinStream raw;
        raw.resetInData();
        EXPECT_EQ(c.raw, framing.unwrapCmd(nullptr, &param, c.frame.data(), c.frame.size(), &raw));
    }
}

TEST(LovrixFraming, RepliesFillTheReplySet) {
    CmdProtocal_6958Lovrix framing;
    Param param;
    const Bytes golden = hex("45 46 41 53 12 34 00 00 00 02 FE 08 90 00");
    CmdSet_UKeyEx apdu;
    apdu.resetInData();
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(nullptr, &param, golden.data(), golden.size(), &apdu));
    EXPECT_EQ(0x9000, apdu.getSW());
    EXPECT_EQ(0u, apdu.getInDataLen());

    // Data and status word; bytes past the payload are not the reply's.
    Bytes withData = reply(0x0001, 0, hex("0A 0B 0C 6A 82"));
    // These five bytes are outside the checksum too, so both the sum and the copied data must stop
    // at the announced payload length. The id 0x0001 is not the request's, which an APDU reply
    // allows.
    withData.insert(withData.end(), 5, 0xEE);
    apdu.resetInData();
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(nullptr, &param, withData.data(), withData.size(), &apdu));
    EXPECT_EQ(0x6A82, apdu.getSW());
    EXPECT_EQ(hex("0A 0B 0C"), Bytes(apdu.getInData(), apdu.getInData() + apdu.getInDataLen()));

    CmdSet_BinStream raw;
    raw.resetInData();
    const Bytes rawReply = reply(0x1234, 0, hex("01 02 03"));
    ASSERT_EQ(COSRET_OK, framing.unwrapCmd(nullptr, &param, rawReply.data(), rawReply.size(), &raw));
    // A raw reply keeps its whole payload; no status word is split off the end.
    EXPECT_EQ(hex("01 02 03"), Bytes(raw.getInData(), raw.getInData() + raw.getInDataLen()));
}

// ---- the frame recorder ----

class FrameRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/tv-lovrix-log-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        path = dir + "/apdu.log";
        recordLog_SetPathForTest(path);
    }
    void TearDown() override {
        // Switching off writes out buffered frames, so it comes before the unlinks. A file written
        // after them would keep rmdir from removing the directory.
        recordLog_SetEnabled(false);
        unlink(path.c_str());
        unlink((dir + "/target").c_str());
        rmdir(dir.c_str());
    }
    // A missing file reads as an empty string, so comparing with "" does not tell the two apart.
    std::string read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string dir, path;
    // The frame that ends an index-table download, and any other.
    const Bytes last = hex("53 41 46 45 00 01 70 05 00 03 00 00 9F FF 02");
    // The command bytes are 70 04 here and 70 05 in the frame above. Neither checksum field
    // matches its frame, as the recorder writes frames without checking them.
    const Bytes other = hex("53 41 46 45 00 01 70 04 00 01 ab cd 7f");
};

TEST_F(FrameRecorder, WritesNothingUntilSwitchedOn) {
    recordLog(other.data(), other.size());
    // Even the frame that makes an enabled recorder write out must not create the file.
    recordLog(last.data(), last.size());
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st));
}

TEST_F(FrameRecorder, WritesHexLinesToAPrivateFileAtTheDownloadsEnd) {
    recordLog_SetEnabled(true);
    recordLog(other.data(), other.size());
    EXPECT_EQ("", read(path));  // buffered
    recordLog(last.data(), last.size());
    EXPECT_EQ("53414645000170040001ABCD7F\r\n5341464500017005000300009FFF02\r\n", read(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Switching off writes out what is left.
    recordLog(other.data(), other.size());
    recordLog_SetEnabled(false);
    const std::string all = read(path);
    // Two lines from the first write and one from switching off: the later write adds to the file
    // instead of replacing it.
    EXPECT_EQ(3, std::count(all.begin(), all.end(), '\n'));
}

TEST_F(FrameRecorder, FollowsNoLinkAndTightensAnOpenMode) {
    const std::string target = dir + "/target";
    { std::ofstream(target) << "kept"; }
    // The log path is now a link to a file with known content, which a recorder that followed the
    // link would change.
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    recordLog_SetEnabled(true);
    recordLog(last.data(), last.size());
    EXPECT_EQ("kept", read(target));
    // Removes the link itself, not its target, so that a regular file can take its place.
    unlink(path.c_str());

    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The mode given to open is narrowed by the umask; fchmod makes the file 0644 whatever that
    // is.
    fchmod(fd, 0644);
    close(fd);
    // The recorder stayed enabled while the file at its path was exchanged, so it has to open the
    // path again for this write.
    recordLog(last.data(), last.size());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_FALSE(read(path).empty());
}

}  // namespace
