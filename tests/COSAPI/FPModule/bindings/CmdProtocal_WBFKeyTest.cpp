/*
 * Checks the framing that puts a five-byte tag and a two-byte length L in front of what it sends,
 * comparing whole frames in both directions. Requests are composed, wrapped and matched with fixed
 * bytes; replies are built by hand, unwrapped into a reply object and checked for return code,
 * status and data. Some command kinds carry a module frame inside the tag, others a bare APDU or
 * raw bytes, and only module frames built by the framing are enciphered. A group of tests fixes
 * which plain replies still count once a channel is in use, and others the rules for buffers that
 * are missing or too small.
 */
#include <gtest/gtest.h>

#include "CmdProtocal_WBFKey.h"
#include "FramingTestUtil.h"

namespace {

// 0x31 followed by 01 .. 0F under the test key and IV.
const Bytes kSealedEnroll = {0xF1, 0xF2, 0xDC, 0x0B, 0xD7, 0x3E, 0x03, 0x49, 0xA6, 0xCF, 0x01,
                             0x30, 0x94, 0xC2, 0x7A, 0x79, 0x5C, 0x51, 0x20, 0x49, 0xE8, 0x1E,
                             0x28, 0xD4, 0xF4, 0x64, 0xB2, 0x6F, 0x9C, 0x50, 0xAA, 0x2A};
// 00 | 00 07 01 F4 under the test key and IV.
const Bytes kSealedVerifyReply = {0xDF, 0x30, 0x20, 0x1D, 0x8E, 0x02, 0xE4, 0x7F,
                                  0xCB, 0xCB, 0xD7, 0x92, 0x74, 0x32, 0x02, 0x42};
// 01 02 90 00 under the test key and IV.
const Bytes kSealedApduReply = {0x6A, 0xDD, 0xE4, 0xA1, 0xA5, 0xE8, 0x7C, 0xBC,
                                0x9C, 0x04, 0x21, 0x76, 0x3E, 0xE5, 0x30, 0xDC};
// 00 A4 04 00 00 00 02 A0 00 under the test key and IV.
const Bytes kSealedSelect = {0xC6, 0x09, 0x96, 0xC8, 0xFA, 0x45, 0x46, 0x22,
                             0x18, 0x06, 0x1E, 0xAD, 0xCC, 0x98, 0xED, 0x4E};

// Puts the tag and the length of the body, high byte first, in front of the body: 11 bytes of body
// give 00 0B and 18 bytes in all. L counts the body only, not the 7 bytes before it. Cases that
// need a wrong tag or a wrong L build their bytes with cat instead.
Bytes tagged(const Bytes& body) {
    return cat({Tvdr(), {static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())}, body});
}

// GoogleTest builds a new fixture for each test, so changes to the record or the channel do not
// carry over from one test to the next.
class WBFKeyFraming : public ::testing::Test {
protected:
    CmdProtocal_WBFKey framing;
    ProtocalParam_WBFKey param;
    TestChannel channel;
};

}  // namespace

// The same SELECT is composed as three APDU kinds to show how they differ on the wire: extended
// length with the 00 marker, the length without the marker, and the extended form inside a module
// frame. Of these only the last is enciphered when a channel is given.
TEST_F(WBFKeyFraming, GoldenRequests) {
    const uint8_t enrollData[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t selectData[2] = {0xA0, 0x00};
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F};

    CmdSet_SModule plain;
    ASSERT_EQ(COSRET_OK, plain.compose(0x1F, nullptr, 0));
    CmdSet_SModule enroll;
    // One command byte and 15 data bytes make exactly 16. Padding is added even to a full block,
    // so the ciphertext takes 32 bytes and L becomes 32 + 10 = 42.
    ASSERT_EQ(COSRET_OK, enroll.compose(0x31, enrollData, sizeof enrollData));
    CmdSet_UKeyEx select;
    ASSERT_EQ(COSRET_OK, select.compose(0x00, 0xA4, 0x04, 0x00, selectData, sizeof selectData));
    CmdSet_UKeyEx2 select2;
    ASSERT_EQ(COSRET_OK, select2.compose(0x00, 0xA4, 0x04, 0x00, selectData, sizeof selectData));
    CmdSet_UartUKeyEx uartSelect;
    ASSERT_EQ(COSRET_OK, uartSelect.compose(0x00, 0xA4, 0x04, 0x00, selectData, sizeof selectData));
    // The packet already has its header, so the framing adds the tag, L and the CRC of the payload
    // byte 1F. The result is the same as for the plain command 1F.
    CmdSet_SModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.compose(packet.data(), packet.size()));
    CmdSet_BinStream stream;
    ASSERT_EQ(COSRET_OK, stream.compose(selectData, sizeof selectData));
    // The one kind here that is sent without a tag; the ordinary byte stream with the same two
    // bytes gets tag and L.
    CmdSet_PureBinStream pure;
    ASSERT_EQ(COSRET_OK, pure.compose(selectData, sizeof selectData));

    struct Case {
        const char* what;
        const CmdSet* cmd;
        bool enciphered;
        Bytes frame;
    } cases[] = {
        {"module command 1F, L = 11", &plain, false, tagged(ModFrame(0, {0x1F}, 0xE876))},
        {"16 plain bytes enciphered: n = 32, L = 42", &enroll, true, tagged(ModFrame(1, kSealedEnroll, 0xC790))},
        {"APDU behind the tag, no CRC", &select, false,
         tagged({0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0xA0, 0x00})},
        {"APDU kinds stay plain with a channel", &select, true,
         tagged({0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0xA0, 0x00})},
        {"UKEYEX2: lengths without the marker", &select2, false, tagged({0x00, 0xA4, 0x04, 0x00, 0x00, 0x02, 0xA0, 0x00})},
        {"UART APDU in a module frame", &uartSelect, false,
         tagged(ModFrame(0, {0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0xA0, 0x00}, 0x1EFD))},
        {"UART APDU enciphered", &uartSelect, true, tagged(ModFrame(1, kSealedSelect, 0x4FB1))},
        {"packet and the CRC of its payload", &bin, false, tagged(cat({packet, {0xE8, 0x76}}))},
        {"packets are never enciphered", &bin, true, tagged(cat({packet, {0xE8, 0x76}}))},
        {"byte stream behind the tag", &stream, false, tagged({0xA0, 0x00})},
        {"pure byte stream", &pure, false, {0xA0, 0x00}},
    };
    for (const Case& c : cases) {
        COSRet rc;
        EXPECT_EQ(c.frame, WrapWith(framing, c.enciphered ? &channel.crypt : nullptr, &param, c.cmd, &rc)) << c.what;
        EXPECT_EQ(COSRET_OK, rc) << c.what;
    }
}

// A null output buffer asks for the size needed, and a second call with a buffer of that size does
// the work. The size must already include the padding, or a caller that trusts it would allocate
// too little.
TEST_F(WBFKeyFraming, OutputConvention) {
    CmdSet_SModule cmd;
    ASSERT_EQ(COSRET_OK, cmd.compose(0x1F, nullptr, 0));
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(&channel.crypt, &param, &cmd, nullptr, &len));
    // 5 tag bytes and 2 of L, then the 10 framing bytes and one 16-byte block: 33 in all.
    EXPECT_EQ(7u + 26u, len) << "the padded size";
    // Filled with 5A so that any byte written by the failing call shows up. With one byte too few
    // the call must change neither the buffer nor the length passed in.
    Bytes out(len, 0x5A);
    uint64_t shortLen = len - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, framing.wrapCmd(&channel.crypt, &param, &cmd, out.data(), &shortLen));
    EXPECT_EQ(len - 1, shortLen);
    EXPECT_EQ(Bytes(len, 0x5A), out);
}

// All calls pass a null output buffer, so these errors have to appear in the size query already,
// before a caller allocates anything.
TEST_F(WBFKeyFraming, RefusedRequests) {
    CmdSet_SModule cmd;
    ASSERT_EQ(COSRET_OK, cmd.compose(0x1F, nullptr, 0));
    CmdSet_Reader reader;
    ASSERT_EQ(COSRET_OK, reader.compose(0xA4, 0x04, 0x00, nullptr, 0));
    CmdSet_UKey ukey;
    ASSERT_EQ(COSRET_OK, ukey.compose(0x00, 0x84, 0x00, 0x00, 8));
    // The APDU kind is supported but holds no command yet, so it gets its own code,
    // COSRET_CMD_TYPE_INVALID, apart from a kind the framing does not take.
    CmdSet_UKeyEx never;  // never composed
    // Eight bytes cover the header only; the smallest packet has nine, with one payload byte.
    const Bytes shortPacket(8, 0xEF);
    CmdSet_SModuleBin shortBin;
    ASSERT_EQ(COSRET_OK, shortBin.compose(shortPacket.data(), shortPacket.size()));
    // An empty byte stream is refused here, whereas the serial framing turns it into an empty
    // frame and reports success.
    CmdSet_BinStream empty;
    ProtocalParam_WBFKey noTag;
    // The record holds its tag as an array from new[], hence delete[]. Setting the pointer to null
    // afterwards makes the tag count as absent and leaves no dangling pointer to be read.
    delete[] noTag.m_sendTag;
    noTag.m_sendTag = nullptr;
    uint64_t len = 0;
    struct Case {
        const char* what;
        ProtocalParam* param;
        const CmdSet* cmd;
        uint64_t* outLen;
        COSRet rc;
    } cases[] = {
        {"no command", &param, nullptr, &len, COSRET_ARGUMENTBAD},
        {"reader kind", &param, &reader, &len, COSRET_CMDSET_NOT_SUPPORT},
        {"short APDU kind", &param, &ukey, &len, COSRET_CMDSET_NOT_SUPPORT},
        {"no parameter record", nullptr, &cmd, &len, COSRET_ARGUMENTBAD},
        {"no send tag", &noTag, &cmd, &len, COSRET_ARGUMENTBAD},
        {"no output length", &param, &cmd, nullptr, COSRET_ARGUMENTBAD},
        {"APDU never composed", &param, &never, &len, COSRET_CMD_TYPE_INVALID},
        {"packet of 8 bytes", &param, &shortBin, &len, COSRET_ARGUMENTBAD},
        {"byte stream without data", &param, &empty, &len, COSRET_ARGUMENTBAD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rc, framing.wrapCmd(nullptr, c.param, c.cmd, nullptr, c.outLen)) << c.what;
}

// Each refused frame breaks one rule, so the cases show that tag, L, n and CRC are checked
// separately. L = 12 with 11 bytes behind it fails against the received size; n = 5 with L = 11
// fails because it would need L = 15. Six bytes do not even hold the tag and L.
TEST_F(WBFKeyFraming, ModuleReplies) {
    const Bytes verifyData = {0x00, 0x07, 0x01, 0xF4};
    struct Case {
        const char* what;
        Bytes in;
        bool withChannel;
        COSRet rc;
        uint8_t status;
        Bytes data;
    } cases[] = {
        {"status and data", tagged(ModFrame(0, cat({{0x00}, verifyData}), 0x2476)), false, COSRET_OK, 0x00,
         verifyData},
        {"L = 11, n = 1: status, no data", tagged(ModFrame(0, {0xE0}, 0xE70E)), false, COSRET_OK, 0xE0, {}},
        {"enciphered reply", tagged(ModFrame(1, kSealedVerifyReply, 0x46CA)), true, COSRET_OK, 0x00, verifyData},
        {"enciphered reply, no channel", tagged(ModFrame(1, kSealedVerifyReply, 0x46CA)), false,
         COSRET_ARGUMENTBAD, 0, {}},
        {"L = 10", tagged(ModFrame(0, {}, 0x0000)), false, COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"tag ends in C1", cat({Tvdr(0xC1), {0x00, 0x0B}, ModFrame(0, {0xE0}, 0xE70E)}), false,
         COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"wrong CRC", tagged(ModFrame(0, {0xE0}, 0xE70F)), false, COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"six bytes", Bytes({'T', 'V', 'D', 'R', 0xC0, 0x00}), false, COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"L beyond the bytes received", cat({Tvdr(), {0x00, 0x0C}, ModFrame(0, {0xE0}, 0xE70E)}), false,
         COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"n beyond L", tagged(cat({{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xE0}, {0xE7, 0x0E}})), false,
         COSRET_RECEIVE_DATA_INVALID, 0, {}},
    };
    for (const Case& c : cases) {
        CmdSet_SModule reply;
        // The buffer is readied for each new reply, so data from an earlier case cannot be
        // compared by mistake.
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(c.rc, UnwrapExact(framing, c.withChannel ? &channel.crypt : nullptr, &param, c.in, &reply)) << c.what;
        if (c.rc == COSRET_OK) {
            EXPECT_EQ(c.status, reply.getStatus()) << c.what;
            EXPECT_EQ(c.data, InData(reply)) << c.what;
        }
    }
}

// Under the channel anyone on the line can write a plain frame: a plain reply counts
// only when it is a bare failure status of a module that could not take the frame.
TEST_F(WBFKeyFraming, PlainReplyUnderTheChannelOnlyNamesAFailure) {
    // Computes the proper CRC for each payload, so a refusal below comes from the frame being
    // plain and not from a damaged frame.
    auto plain = [](const Bytes& payload) {
        return tagged(ModFrame(0, payload,
                               CmdProtocal_WBFKey::crc16_calc(payload.data(), payload.size())));
    };
    // Accepted are FF, FC and FB, each as a lone byte. FC followed by 01 is refused, so the status
    // value alone is not enough: the payload must also be one byte long. In the forged match, 00
    // 64 is index 100 and 00 5A is score 90, behind the status 00.
    struct Case {
        const char* what;
        Bytes payload;
        COSRet rc;
    } cases[] = {
        {"forged match: index 100, score 90", {0x00, 0x00, 0x64, 0x00, 0x5A}, COSRET_RECEIVE_DATA_INVALID},
        {"bare OK", {0x00}, COSRET_RECEIVE_DATA_INVALID},
        {"waiting", {0xE0}, COSRET_RECEIVE_DATA_INVALID},
        {"good finger", {0xE4}, COSRET_RECEIVE_DATA_INVALID},
        {"no match (answered enciphered by a module that took the frame)", {0xE2}, COSRET_RECEIVE_DATA_INVALID},
        {"a failure that carries data", {0xFC, 0x01}, COSRET_RECEIVE_DATA_INVALID},
        {"CRC error", {0xFF}, COSRET_OK},
        {"not decipherable", {0xFC}, COSRET_OK},
        {"wrong state (the loader)", {0xFB}, COSRET_OK},
    };
    for (const Case& c : cases) {
        CmdSet_SModule reply;
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(c.rc, UnwrapExact(framing, &channel.crypt, &param, plain(c.payload), &reply)) << c.what;
        if (c.rc == COSRET_OK) {
            // The payload has one byte, which becomes the status, so no data may be reported.
            EXPECT_EQ(c.payload[0], reply.getStatus()) << c.what;
            EXPECT_EQ(0u, reply.getInDataLen()) << c.what;
        } else {
            // Without a channel the same frame is a reply like any other.
            ASSERT_EQ(COSRET_OK, reply.resetInData());
            EXPECT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, plain(c.payload), &reply)) << c.what;
        }
    }

    // The APDU kind in a module frame: a bare status word other than 90 00, nothing else.
    struct ApduCase {
        const char* what;
        Bytes payload;
        COSRet rc;
    } apduCases[] = {
        {"data and 90 00", {0x01, 0x02, 0x90, 0x00}, COSRET_RECEIVE_DATA_INVALID},
        {"bare 90 00", {0x90, 0x00}, COSRET_RECEIVE_DATA_INVALID},
        {"bare failure word", {0x6A, 0x82}, COSRET_OK},
    };
    for (const ApduCase& c : apduCases) {
        CmdSet_UartUKeyEx reply;
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(c.rc, UnwrapExact(framing, &channel.crypt, &param, plain(c.payload), &reply)) << c.what;
    }
}

// Feeds a frame that unwraps well under the right key to a channel whose key differs in one bit.
// Its CRC is correct, so the frame checks pass and the error arises in deciphering, with a code of
// its own that is not the one for damaged data.
TEST_F(WBFKeyFraming, WrongKeyIsACipherFailure) {
    CmdCryptParam other;
    uint8_t key[16];
    // Works on a copy, so the shared test key stays as it is for the other tests.
    std::memcpy(key, kTestKey, 16);
    key[0] ^= 0x80;
    other.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, 16, kTestIv, 16);
    CmdSet_SModule reply;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    EXPECT_EQ(COSRET_CRYPTO_FAIL,
              UnwrapExact(framing, &other, &param, tagged(ModFrame(1, kSealedVerifyReply, 0x46CA)), &reply));
}

// The receive length is read as the room available before the call and holds the data length
// afterwards. For this reply of 5 payload bytes that is 4, as the status byte is not counted.
TEST_F(WBFKeyFraming, ReplyBufferRules) {
    const Bytes in = tagged(ModFrame(0, {0x00, 0x00, 0x07, 0x01, 0xF4}, 0x2476));
    // No receive buffer: status and length, no data.
    CmdSet_SModule lengthOnly;
    // resetInData is left out on purpose: success here means that a caller can learn the status
    // and the length without offering a buffer.
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, in, &lengthOnly));
    EXPECT_EQ(4u, lengthOnly.getInDataLen());
    EXPECT_EQ(nullptr, lengthOnly.getInData());
    // Too little room: BUFFER_TOO_SMALL, the status already stored.
    CmdSet_SModule small;
    ASSERT_EQ(COSRET_OK, small.resetInData());
    // Room for 3 bytes against 4 of data, one short. The 77 is a marker that the reply does not
    // contain, so reading 00 afterwards proves that the status was stored although the call
    // failed.
    small.setInDataLen(3);
    small.setStatus(0x77);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, UnwrapExact(framing, nullptr, &param, in, &small));
    EXPECT_EQ(0x00, small.getStatus());
}

// Bare APDU kinds take the L bytes behind the tag as data and status word. The UART kind expects a
// module frame there and is stricter: L must equal n + 10, so n = 4 needs 14, and the case with
// one added byte has 15.
TEST_F(WBFKeyFraming, ApduAndStreamReplies) {
    struct Case {
        const char* what;
        // The kind is kept as a name because the cases need different reply classes; the loop
        // turns it into an object.
        const char* kind;
        Bytes in;
        bool withChannel;
        COSRet rc;
        Bytes data;
        uint16_t sw;
    } cases[] = {
        {"APDU reply", CMDSET_NAME_UKEYEX, tagged({0x01, 0x02, 0x90, 0x00}), false, COSRET_OK, {0x01, 0x02}, 0x9000},
        {"status word only", CMDSET_NAME_UKEYEX2, tagged({0x6A, 0x82}), false, COSRET_OK, {}, 0x6A82},
        {"L = 1", CMDSET_NAME_UKEYEX, cat({tagged({0x90}), {0x00}}), false, COSRET_RECEIVE_DATA_INVALID, {}, 0},
        {"one byte", CMDSET_NAME_UKEYEX, {'T'}, false, COSRET_RECEIVE_DATA_INVALID, {}, 0},
        {"eight bytes", CMDSET_NAME_UKEYEX, cat({Tvdr(), {0x00, 0x01, 0x90}}), false, COSRET_RECEIVE_DATA_INVALID,
         {}, 0},
        {"APDU L past the bytes", CMDSET_NAME_UKEYEX, cat({Tvdr(), {0x00, 0x09, 0x90, 0x00}}), false,
         COSRET_RECEIVE_DATA_INVALID, {}, 0},
        {"UART APDU reply", CMDSET_NAME_UARTUKEYEX, tagged(ModFrame(0, {0x01, 0x02, 0x90, 0x00}, 0xB05E)), false,
         COSRET_OK, {0x01, 0x02}, 0x9000},
        {"UART APDU reply enciphered", CMDSET_NAME_UARTUKEYEX, tagged(ModFrame(1, kSealedApduReply, 0x267C)), true,
         COSRET_OK, {0x01, 0x02}, 0x9000},
        {"UART reply with L other than n + 10", CMDSET_NAME_UARTUKEYEX,
         tagged(cat({ModFrame(0, {0x01, 0x02, 0x90, 0x00}, 0xB05E), {0x00}})), false, COSRET_RECEIVE_DATA_INVALID,
         {}, 0},
        {"UART reply of one plain byte", CMDSET_NAME_UARTUKEYEX, tagged(ModFrame(0, {0xE0}, 0xE70E)), false,
         COSRET_RECEIVE_DATA_INVALID, {}, 0},
    };
    // In the L = 1 case a stray byte brings the input to 9 bytes, as many as the shortest valid
    // reply has. The refusal therefore has to come from L, which leaves no room for a status word.
    for (const Case& c : cases) {
        // Held through the common APDU base, so that data and status word are read in the same way
        // for all three kinds. A name that matches neither comparison gets the UART kind.
        std::unique_ptr<CmdSet_APDU> reply;
        if (std::string(c.kind) == CMDSET_NAME_UKEYEX)
            reply.reset(new CmdSet_UKeyEx);
        else if (std::string(c.kind) == CMDSET_NAME_UKEYEX2)
            reply.reset(new CmdSet_UKeyEx2);
        else
            reply.reset(new CmdSet_UartUKeyEx);
        ASSERT_EQ(COSRET_OK, reply->resetInData());
        EXPECT_EQ(c.rc, UnwrapExact(framing, c.withChannel ? &channel.crypt : nullptr, &param, c.in, reply.get()))
            << c.what;
        if (c.rc == COSRET_OK) {
            EXPECT_EQ(c.data, InData(*reply)) << c.what;
            EXPECT_EQ(c.sw, reply->getSW()) << c.what;
        }
    }
}

// Packets lose the tag, L and the CRC but keep their header. Byte streams lose the tag and L, and
// pure streams lose nothing.
TEST_F(WBFKeyFraming, PacketAndStreamReplies) {
    const Bytes frame = ModFrame(0, {0x00, 0x00, 0x07, 0x01, 0xF4}, 0x2476);
    CmdSet_SModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, tagged(frame), &bin));
    EXPECT_EQ(Bytes(frame.begin(), frame.end() - 2), InData(bin));
    // Packets are handed back as they are, even when marked enciphered.
    const Bytes sealed = ModFrame(1, kSealedVerifyReply, 0x46CA);
    ASSERT_EQ(COSRET_OK, bin.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, tagged(sealed), &bin));
    EXPECT_EQ(Bytes(sealed.begin(), sealed.end() - 2), InData(bin));
    // Fewer than tag + 13 bytes is a bad argument, a wrong CRC bad data.
    EXPECT_EQ(COSRET_ARGUMENTBAD, UnwrapExact(framing, nullptr, &param, cat({Tvdr(), Bytes(12, 0)}), &bin));
    Bytes badCrc = tagged(frame);
    // Flips the lowest bit of the last byte, 76 to 77. The size stays valid, so only the CRC check
    // can refuse the frame.
    badCrc.back() ^= 1;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(framing, nullptr, &param, badCrc, &bin));

    CmdSet_BinStream stream;
    ASSERT_EQ(COSRET_OK, stream.resetInData());
    // L is 3, so the two 9s behind the body are left out and do not cause an error. The six bytes
    // tried next end inside L and are refused.
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, cat({tagged({1, 2, 3}), {9, 9}}), &stream));
    EXPECT_EQ(Bytes({1, 2, 3}), InData(stream));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(framing, nullptr, &param, Bytes({'T', 'V', 'D', 'R', 0xC0, 0}), &stream));

    // Without a tag there is no L to cut by, so everything received is data.
    CmdSet_PureBinStream pure;
    ASSERT_EQ(COSRET_OK, pure.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(framing, nullptr, &param, {1, 2, 3}, &pure));
    EXPECT_EQ(Bytes({1, 2, 3}), InData(pure));

    CmdSet_Reader reader;
    // The reader object has not been readied for a reply, and the kind is refused all the same. A
    // missing reply object is a bad argument instead.
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, UnwrapExact(framing, nullptr, &param, tagged({0x90, 0x00}), &reader));
    EXPECT_EQ(COSRET_ARGUMENTBAD, UnwrapExact(framing, nullptr, &param, tagged({0x90, 0x00}), nullptr));
}
