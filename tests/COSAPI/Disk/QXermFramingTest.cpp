// The TF card's framing and the two device-management objects without a device.
#include <gtest/gtest.h>

#include "BaseAPIEx_QXerm.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "COSAPI_Types.h"
#include "DevAPI_QXerm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Length is both input and output: capacity going in, frame size coming out. It is therefore set
// again before each call that depends on it.
TEST(QXermFraming, ExtendedApduOutAndKindsRefused) {
    CmdProtocal_QXerm framing;
    CmdSet_UKeyEx apdu;
    const Bytes data = {0x31, 0x32};
    ASSERT_EQ(COSRET_OK, apdu.compose(0x80, 0x20, 0x00, 0x00, data.data(), data.size()));
    uint8_t out[16];
    uint64_t len = 0;
    // A null buffer asks for the size only: 4 header bytes, 3 length bytes and 2 data bytes make
    // 9.
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &apdu, nullptr, &len));
    EXPECT_EQ(9u, len);
    // One byte less than the frame needs, the closest capacity that must be refused.
    len = 8;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, nullptr, &apdu, out, &len));
    len = sizeof out;
    ASSERT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &apdu, out, &len));
    EXPECT_EQ((Bytes{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x02, 0x31, 0x32}), Bytes(out, out + len));

    // The short form composes without error; it is the framing that turns this kind of command
    // down.
    CmdSet_UKey shortForm;
    ASSERT_EQ(COSRET_OK, shortForm.compose(0x80, 0x20, 0x00, 0x00));
    len = sizeof out;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, nullptr, &shortForm, out, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, out, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &apdu, out, nullptr));
}

// The status word and data length are compared only when the result is OK. The length leaves out
// the two status bytes.
struct ReplyCase {
    Bytes reply;
    COSRet result;
    uint16_t sw;
    uint64_t dataLen;
};

TEST(QXermFraming, ResponseApduIn) {
    // The last two bytes form the status word, high byte first, so 0A 63 C2 yields one data byte
    // and 0x63C2. An error status from the card is still a successful unwrap; a single byte is too
    // short to hold a status.
    const ReplyCase cases[] = {
        {{0x90, 0x00}, COSRET_OK, 0x9000, 0},
        {{0x0A, 0x63, 0xC2}, COSRET_OK, 0x63C2, 1},
        {{0x90}, COSRET_RECEIVE_DATA_INVALID, 0, 0},
    };
    CmdProtocal_QXerm framing;
    for (const ReplyCase& c : cases) {
        CmdSet_UKeyEx reply;
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(c.result, framing.unwrapCmd(nullptr, nullptr, c.reply.data(), c.reply.size(), &reply));
        if (c.result != COSRET_OK) continue;
        EXPECT_EQ(c.sw, reply.getSW());
        EXPECT_EQ(c.dataLen, reply.getInDataLen());
    }
    CmdSet_UKeyEx reply;
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, nullptr, 0, &reply));
}

// The null check comes before the refusal of the kind, so a missing command gives the argument
// error.
TEST(QXermFraming, BlockDiskFramesNothing) {
    CmdProtocal_QXermCryptStore framing;
    CmdSet_BinStream bytes;
    uint8_t out[4];
    uint64_t len = sizeof out;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, nullptr, &bytes, out, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, out, &len));
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, out, 1, &bytes));
}

TEST(QXermDevices, AnswerNoInformationItem) {
    BaseAPIEx_QXerm card;
    BaseAPIEx_QXermCryptStore disk;
    DevAPI_QXermTF tf(&card);
    DevAPI_QXermBlockDisk block(&disk);
    DevAPI_QXermTF orphan(nullptr);
    // The casts give both list entries one type, without which the loop's list could not be
    // deduced.
    for (DevAPI* dev : {static_cast<DevAPI*>(&tf), static_cast<DevAPI*>(&block)}) {
        // Starts non-zero, so the zero expected below must have been written by the call.
        uint32_t mask = 0xFFFF;
        ASSERT_EQ(COSRET_OK, dev->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
        _COSAPI_DevInfo info{};
        // Asking for no item succeeds, whereas asking for one is unsupported.
        EXPECT_EQ(COSRET_OK, dev->getDeviceInfo(nullptr, nullptr, 0, &info));
        EXPECT_EQ(COSRET_NOT_SUPPORTED, dev->getDeviceInfo(nullptr, nullptr, 1, &info));
        EXPECT_EQ(COSRET_ARGUMENTBAD, dev->getDeviceInfo(nullptr, nullptr, 0, nullptr));
    }
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_BASEAPI_INVALID, orphan.getDeviceInfo(nullptr, nullptr, 0, &info));
    uint64_t len = 4;
    const uint8_t cmd[1] = {0};
    EXPECT_EQ(COSRET_BASEAPI_INVALID, orphan.sendCommand(nullptr, nullptr, cmd, 1, nullptr, &len));
    // This object has a binding, yet without a length pointer it returns the same code as the
    // unbound one.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, tf.sendCommand(nullptr, nullptr, cmd, 1, nullptr, nullptr));
}

}  // namespace
