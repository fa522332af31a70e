// What the SKF keys' commands look like on each wire, and the HID key of COS type 140
// whose fingerprint object only aborts.
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_WBFKey.h"
#include "FpSimWire.h"
#include "SKFExchange.h"
#include "SKFKeyFixture.h"

using namespace skftest;

namespace {

// A HID write reaches the front as a whole 64-byte report, so an expected 14-byte frame is filled
// up with zeros before it is compared.
Bytes padded(Bytes b, size_t size) {
    b.resize(size, 0);
    return b;
}

// Each test calls open() itself, since the key kind differs from test to test. TearDown's close()
// disconnects only if there is a context but restores the transport table in either case, so a
// failed open is cleared up too.
class SKFKeyWire : public ::testing::Test, public KeyFixture {
protected:
    void TearDown() override { close(); }
};

// The frame is four fixed bytes, the tag C0, a two-byte length and the APDU: 00 07 counts the
// seven bytes from 80 F4 on. open() clears the recorded writes after connecting, so writes[0]
// belongs to the abort.
TEST_F(SKFKeyWire, VendorUsbSendsOneTaggedFrame) {
    open({"VendorUsb169", 105, 169, Wire::Tagged});
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    ASSERT_EQ(1u, front->writes.size());
    EXPECT_EQ(hex("54 56 44 52 C0 00 07 80 F4 00 00 00 00 00"), front->writes[0]);
}

TEST_F(SKFKeyWire, HidKeySendsOneReportAndReadsNoTrailingReport) {
    open({"Hid9", 21, 9, Wire::Hid});
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    ASSERT_EQ(1u, front->writes.size());
    // The layout matches the vendor USB frame except for the tag, D0 in place of C0, and the zero
    // padding that the length 00 07 leaves out.
    EXPECT_EQ(padded(hex("54 56 44 52 D0 00 07 80 F4 00 00 00 00 00"), 64), front->writes[0]);
    EXPECT_EQ(1u, front->reads());
    EXPECT_EQ(0u, front->pending());
}

TEST_F(SKFKeyWire, HidKeySkipsReportsOfAnotherId) {
    open({"Hid9", 21, 9, Wire::Hid});
    // The stray report carries the tag C0 where this key uses D0, and an error status, 6A 82.
    // Taken for the reply, it would make the abort fail. It is queued after open() so that
    // connecting cannot use it up.
    engine.injections.push_back(fault(skfsim::Injection::Noise, 0, hex("54 56 44 52 C0 00 02 6A 82")));
    EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    // One read for the stray report, one for the real reply.
    EXPECT_EQ(2u, front->reads());
}

TEST_F(SKFKeyWire, HidReplyOverSeveralReports) {
    open({"Hid9", 21, 9, Wire::Hid});
    // The two bytes go in low byte first: 0x34, 0x12 is read back as the word 0x1234.
    engine.devInfo = skfsim::DevInfoBlock("LONG-REPLY", 0x34, 0x12);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x18, &info));
    EXPECT_EQ(0x1234u, info.ulDevWord);
    EXPECT_EQ(std::string("LONG-REPLY"), std::string(reinterpret_cast<char*>(info.pbSerialNumber)));
    // At least five reads, so the host had to join the reply from several reports; none may stay
    // queued, or the next command would meet it first.
    EXPECT_GT(front->reads(), 4u);
    EXPECT_EQ(0u, front->pending());
}

TEST_F(SKFKeyWire, MosKeyReadsOneTrailingReportAndOnlyAborts) {
    open({"Hid140", 21, 140, Wire::Hid, true});
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    EXPECT_EQ(padded(hex("54 56 44 52 D0 00 07 80 F4 00 00 00 00 00"), 64), front->writes[0]);
    // The reply and then the closing report, which has to be read although it answers nothing.
    EXPECT_EQ(2u, front->reads());
    EXPECT_EQ(0u, front->pending());

    // Emptied here so that the check after the calls covers them alone: each refusal has to come
    // from the host, with no APDU reaching the key.
    engine.log.clear();
    _COSAPI_EnrollFPMessage enroll{};
    _COSAPI_VerifyFPMessage verify{};
    _COSAPI_FPRecord record{};
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 1;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_EnrollFP(context, &options, &enroll));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetEnrollFPState(context, &options, &record));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_VerifyFP(context, &options, &verify));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, fp()->verifyFP(dev(), &options, uint16_t{1}));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetVerifyFPState(context, &options, &result, &count));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetFPList(context, &options, &record, &count));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_DeleteFP(context, &options, nullptr, 0));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_CalibrateFP(context, &options));
    EXPECT_TRUE(engine.log.empty());

    // Its device operations are those of the other HID key.
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x100000, &info));
    EXPECT_EQ(8u, info.ulPressCount2);
}

TEST_F(SKFKeyWire, HidKeyListGivesADataRecordTheUserIdentifier) {
    open({"Hid9", 21, 9, Wire::Hid});
    engine.fingers = {3, 4};
    _COSAPI_FPRecord records[2] = {};
    // The type a record has before the call selects what the list puts into it. The index record
    // gets finger 3; the data record gets the user identifier, not finger 4.
    COSAPI_InitFPRecord_Index(&records[0], 0);
    const uint8_t one = 1;
    COSAPI_InitFPRecord_Data(&records[1], &one, 1);
    uint64_t count = 2;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, records, &count));
    EXPECT_EQ(3u, records[0].data.fingerIndex);
    ASSERT_EQ(uint32_t{COSAPI_FPDATA_DATA}, records[1].dataType);
    EXPECT_EQ(engine.userId, Bytes(records[1].data.fingerData, records[1].data.fingerData + records[1].dataLen));
    EXPECT_EQ(hex("80 7F 00 00 00 00 00"), lastApdu());
    COSAPI_FreeFPRecord(&records[1]);
}

// The same request for a data record as on the HID key, but here the record's type is changed to
// index and it receives the finger number, with a single command sent.
TEST_F(SKFKeyWire, OtherKeysListADataRecordAsAnIndex) {
    open({"VendorUsb169", 105, 169, Wire::Tagged});
    engine.fingers = {3};
    _COSAPI_FPRecord record = {};
    const uint8_t one = 1;
    COSAPI_InitFPRecord_Data(&record, &one, 1);
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, &record, &count));
    EXPECT_EQ(uint32_t{COSAPI_FPDATA_INDEX}, record.dataType);
    EXPECT_EQ(3u, record.data.fingerIndex);
    EXPECT_EQ(1u, engine.log.size());
}

TEST_F(SKFKeyWire, UartBridgeCutsFramesIntoPiecesAndJoinsTheReply) {
    open({"UartBridge193", 115, 193, Wire::Uart});
    auto* binding = dynamic_cast<BaseAPIEx_WBFKey*>(context->instance->m_baseAPI);
    ASSERT_NE(nullptr, binding);
    ASSERT_TRUE(binding->isCascade());
    std::unique_ptr<SKFExchange> exchange = SKFExchange_ForWBFKey(binding, true);
    // A 97-byte APDU: 80 7F 00 00 00 00 5A and 90 data bytes, a 107-byte module frame.
    const Bytes data(90, 0x3C);
    // Makes the answer longer than the 53 bytes that one piece carries, so that joining is tested
    // on the way back as well.
    engine.userId.assign(60, 0x77);
    std::unique_ptr<CmdSet_APDU> reply;
    ASSERT_EQ(COSRET_OK, exchange->command(dev(), &options, 0x80, 0x7F, 0, 0, true, data.data(), data.size(), &reply));
    // 107 bytes split as 53 + 53 + 1. With the 7-byte head the writes are 60, 60 and 8 bytes long;
    // 0x35 is 53. The tag C1 marks a piece with more to follow, C0 the last one.
    ASSERT_EQ(3u, front->writes.size());
    EXPECT_EQ(hex("54 56 44 52 C1 00 35"), Bytes(front->writes[0].begin(), front->writes[0].begin() + 7));
    EXPECT_EQ(60u, front->writes[0].size());
    EXPECT_EQ(hex("54 56 44 52 C1 00 35"), Bytes(front->writes[1].begin(), front->writes[1].begin() + 7));
    EXPECT_EQ(8u, front->writes[2].size());
    EXPECT_EQ(hex("54 56 44 52 C0 00 01"), Bytes(front->writes[2].begin(), front->writes[2].begin() + 7));
    // The key saw one APDU of 7 + 90 bytes, so the pieces were joined before it was carried out.
    ASSERT_EQ(1u, engine.log.size());
    EXPECT_EQ(97u, engine.log[0].size());
    // The 60-byte answer came back in two pieces.
    EXPECT_EQ(2u, front->reads());
    EXPECT_EQ(0x9000, reply->getSW());
    EXPECT_EQ(Bytes(60, 0x77), Bytes(reply->getInData(), reply->getInData() + reply->getInDataLen()));
}

TEST_F(SKFKeyWire, UartBridgeSendsTheApduInAModuleFrame) {
    open({"UartBridge193", 115, 193, Wire::Uart});
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    ASSERT_EQ(1u, front->writes.size());
    const Bytes apdu = hex("80 F4 00 00 00 00 00");
    // 0x11 is 17: the 7-byte APDU plus the 10 bytes the module frame adds. That fits one piece,
    // hence the closing tag C0 at once.
    Bytes piece = hex("54 56 44 52 C0 00 11");
    const Bytes frame = tvsim::buildModuleFrame(apdu, false);
    piece.insert(piece.end(), frame.begin(), frame.end());
    EXPECT_EQ(piece, front->writes[0]);
}

TEST_F(SKFKeyWire, SerialKeyFrameIsFoundBehindNoise) {
    open({"Serial195", 20, 195, Wire::Serial});
    // These bytes arrive ahead of the reply, and the abort succeeds only if the host passes over
    // them to the real frame.
    engine.injections.push_back(fault(skfsim::Injection::Noise, 0, hex("00 EF 13 EF 01 FF 42")));
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    ASSERT_EQ(1u, front->writes.size());
    EXPECT_EQ(tvsim::buildModuleFrame(hex("80 F4 00 00 00 00 00"), false), front->writes[0]);
}

TEST_F(SKFKeyWire, SerialRawCommandTravelsAsOneApdu) {
    open({"Serial195", 20, 195, Wire::Serial});
    const Bytes command = hex("80 7F 00 00 00 00 00");
    uint8_t reply[64];
    // Holds the buffer's size going in and the reply's length coming out.
    uint64_t room = sizeof reply;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &room));
    // The caller passes a bare APDU and the host wraps it in the module frame. The reply comes
    // back unwrapped: 32 data bytes and the status 90 00, 34 in all.
    EXPECT_EQ(tvsim::buildModuleFrame(command, false), front->writes[0]);
    ASSERT_EQ(34u, room);
    EXPECT_EQ(hex("90 00"), Bytes(reply + 32, reply + 34));
}

TEST_F(SKFKeyWire, HidKeyMakesItsLockAtConnectAndTheOthersNone) {
    open({"Hid9", 21, 9, Wire::Hid});
    auto* hid = dynamic_cast<BaseAPIEx_HIDKey*>(context->instance->m_baseAPI);
    ASSERT_NE(nullptr, hid);
    // The connect made it for the key's path; initdevice names it after another one.
    EXPECT_STREQ("COSAPI_Lock_skfkey0", hid->getLockName());
    EXPECT_EQ(COSRET_OK, devapi()->initdevice(dev(), &options, reinterpret_cast<const uint8_t*>("a&b&c"), 5));
    // From "a&b&c" the name keeps the tail that starts at the last ampersand.
    EXPECT_STREQ("COSAPI_Lock_&c", hid->getLockName());
    // The fixture holds one front and one context, so the first key must be closed before another
    // is opened; this also resets the context, which open() checks to tell whether the key was
    // found.
    close();
    open({"VendorUsb196", 113, 196, Wire::Tagged});
    EXPECT_EQ(COSRET_OK, devapi()->initdevice(dev(), &options, reinterpret_cast<const uint8_t*>("x"), 1));
}

}  // namespace
