// The TF card and the block disk end to end: the function interface, the builders,
// the bindings and the registered transports, against the simulators' own behaviour.
#include "../OverReportingLine.h"
#include "BaseAPIEx_QXerm.h"
#include "BlockStoreSim.h"
#include "COSCommon.h"
#include "QXermFixture.h"

namespace qxtest {
namespace {

// Runs whole sessions over simulated devices: the TF card through the COSAPI functions and the
// instance's KWTN object, the block disk through the instance's disk object. runCardSession is one
// ordered script, since its later steps need the PIN, keys and certificate left by earlier ones,
// and two tests run it over different device types. The transports sit in a device table that
// outlives a test, so a test that changes the table also puts it back. BlockDisk drops the calls
// logged while connecting, which lets its tests count requests from zero.
const Bytes kKeyId = hex("57 4B 30 31 32 33 34 35 36 37 38 39 41");

// One user's session with the card: PINs, key pair, work key, bulk cipher,
// certificates, free space, flash id.
void runCardSession(tfsim::TFCard& card, _COSAPIContext* context, _cosDeviceContext* options) {
    // A failed ASSERT leaves only this helper and the caller runs on, so SessionAsDeviceType38
    // still disconnects and puts its table entry back.
    KWTNAPI* store = context->instance->m_kwtnAPI;
    ASSERT_NE(nullptr, store);
    void* dev = context->devHandle;

    // 0xFF is neither of the two expected answers, so the 0 read next must have been written by
    // the call.
    uint8_t state = 0xFF;
    ASSERT_EQ(COSRET_OK, COSAPI_GetPINInitState(context, options, 1, &state));
    EXPECT_EQ(0, state);
    Bytes pin = text("1234"), newPin = text("567890"), wrong = text("0000");
    ASSERT_EQ(COSRET_OK, COSAPI_InitPIN(context, options, 1, pin.data(), pin.size()));
    ASSERT_EQ(COSRET_OK, COSAPI_GetPINInitState(context, options, 1, &state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(COSRET_DEV_PIN_VERIFY_FAIL, COSAPI_VerifyPIN(context, options, 1, wrong.data(), wrong.size()));
    uint64_t retries = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_GetRetryCount(context, options, 1, &retries));
    EXPECT_EQ(tfsim::TFCard::kRetryMax - 1u, retries);
    // The wrong PIN above cost one try. After the change and a correct verification the counter
    // must stand at kRetryMax again.
    ASSERT_EQ(COSRET_OK, COSAPI_ChangePIN(context, options, 1, pin.data(), pin.size(), newPin.data(), newPin.size()));
    EXPECT_EQ(newPin, card.pin);
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyPIN(context, options, 1, newPin.data(), newPin.size()));
    ASSERT_EQ(COSRET_OK, COSAPI_GetRetryCount(context, options, 1, &retries));
    EXPECT_EQ(tfsim::TFCard::kRetryMax, retries);

    ASSERT_EQ(COSRET_OK, store->genKeyPair(dev, options, 2, 0, 2048));
    uint8_t loaded[2] = {};
    ASSERT_EQ(COSRET_OK, store->keyLoaded(dev, options, 2, loaded));
    EXPECT_EQ(1, loaded[1]);
    // With no buffer the export only reports the length, 2048 / 8 = 256 bytes; the second call
    // passes that number back as the room it has.
    uint32_t len = 0;
    ASSERT_EQ(COSRET_OK, store->exportPubKey(dev, options, 2, nullptr, &len));
    EXPECT_EQ(256u, len);
    Bytes pub(len);
    ASSERT_EQ(COSRET_OK, store->exportPubKey(dev, options, 2, pub.data(), &len));

    Bytes workKey = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    // The bulk calls below name the work key by this id, so the import has to come first. The id
    // goes as a bare pointer with no length beside it.
    ASSERT_EQ(COSRET_OK, store->importWorkKey(dev, options, kKeyId.data(), workKey.data(), 16, 16, 1, 0, 0));
    // 10000 bytes do not fit one command, so the data goes in chunks of 4000, 4000 and 2000. The
    // pattern repeats every 256 bytes and 4000 is no multiple of that, so chunks put together in
    // the wrong order would not match.
    Bytes plain(10000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    Bytes sealed(plain.size());
    len = static_cast<uint32_t>(sealed.size());
    ASSERT_EQ(COSRET_OK, store->encryptWithWorkKey(dev, options, plain.data(), 10000, kKeyId.data(), sealed.data(),
                                                  &len));
    ASSERT_EQ(10000u, len);
    // The round trip alone would also pass if both directions handed the data through unchanged.
    EXPECT_NE(plain, sealed);
    Bytes back(plain.size());
    // The length is room on the way in and bytes written on the way out, so it is set again before
    // each call.
    len = static_cast<uint32_t>(back.size());
    ASSERT_EQ(COSRET_OK, store->decryptWithWorkKey(dev, options, sealed.data(), 10000, kKeyId.data(), back.data(),
                                                  &len));
    EXPECT_EQ(plain, back);

    // The key pair and work key stored above do not count against the free space, which still
    // equals the card's capacity; the 9000-byte certificate lowers it by exactly 9000.
    uint32_t freeBefore = 0, freeAfter = 0;
    ASSERT_EQ(COSRET_OK, store->getFreeSpaceSize(dev, options, &freeBefore));
    EXPECT_EQ(card.capacity, freeBefore);
    Bytes cert(9000);
    for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i ^ 0x5A);
    ASSERT_EQ(COSRET_OK, store->writeCert(dev, options, 0x0102, cert.data(), static_cast<uint32_t>(cert.size())));
    ASSERT_EQ(COSRET_OK, store->getFreeSpaceSize(dev, options, &freeAfter));
    EXPECT_EQ(freeBefore - cert.size(), freeAfter);
    Bytes read(cert.size());
    len = static_cast<uint32_t>(read.size());
    ASSERT_EQ(COSRET_OK, store->readCert(dev, options, 0x0102, read.data(), &len));
    EXPECT_EQ(cert, read);
    ASSERT_EQ(COSRET_OK, store->deleteCert(dev, options, 0x0102));
    // The full 9000 bytes of room are offered again, so the failure comes from the deleted
    // certificate and not from a short buffer.
    len = static_cast<uint32_t>(read.size());
    EXPECT_NE(COSRET_OK, store->readCert(dev, options, 0x0102, read.data(), &len));

    uint8_t flash[16];
    len = sizeof flash;
    ASSERT_EQ(COSRET_OK, store->getFlashID(dev, options, flash, &len));
    EXPECT_EQ(hex("EF 40 18 00 11 22 33 44"), Bytes(flash, flash + len));

    ASSERT_EQ(COSRET_OK, COSAPI_ClearPINState(context, options, 1));
    EXPECT_FALSE(card.verified);
}

TEST_F(TFCardFixture, SessionAsDeviceType40) { runCardSession(card, context, &options); }

// COS type 39 opens device type 38, whose built-in entry is put back afterwards.
TEST(QXermTFType38, SessionAsDeviceType38) {
    // Type 38 already has an entry, and registering the simulator replaces it; the old functions
    // must be copied out first or there would be nothing to put back.
    _DEV_FUNCLIST builtIn{};
    ASSERT_EQ(DEVIORET_OK, DeviceIo_GetUserDevFuncList(38, &builtIn));
    tfsim::TFCard card;
    tfsim::Attach(&card);
    ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(38, tfsim::FuncList()));
    _cosDeviceContext options{};
    _COSAPIContext* context = openElement(39, "tfcard0", &options);
    ASSERT_NE(nullptr, context);
    runCardSession(card, context, &options);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    tfsim::Attach(nullptr);
    ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(38, &builtIn));
    // Reading the entry back and comparing its send function shows that the built-in transport,
    // not the simulator's, is in the table again.
    _DEV_FUNCLIST now{};
    ASSERT_EQ(DEVIORET_OK, DeviceIo_GetUserDevFuncList(38, &now));
    EXPECT_EQ(builtIn.sendCmd, now.sendCmd);
}

// The block disk as COS type 44 over device type 41, with the simulator as the only registered
// transport.
class BlockDisk : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceIo_Test_ClearTable();
        blocksim::Attach(&medium);
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(41, blocksim::FuncList()));
        context = openElement(44, "blockstore0", &options);
        ASSERT_NE(nullptr, context);
        // Whatever connecting sent is dropped here, so calls[0] in a test is that test's own first
        // request.
        medium.calls.clear();
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no context to close.
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        }
        blocksim::Attach(nullptr);
        DeviceIo_Test_RestoreTable();
    }
    DiskAPI* disk() { return context->instance->m_diskAPI; }

    // 2048 blocks of 512 bytes, so block 2047 is the last one.
    blocksim::BlockStore medium{2048};
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
};

TEST_F(BlockDisk, SizeWriteAndReadThroughSpecialOperations) {
    ASSERT_NE(nullptr, disk());
    uint64_t size = 0;
    ASSERT_EQ(COSRET_OK, disk()->getSectorSize(context->devHandle, &options, &size));
    // Despite its name, getSectorSize gives the size of the whole medium in bytes.
    EXPECT_EQ(medium.medium.size(), size);
    ASSERT_EQ(1u, medium.calls.size());
    EXPECT_EQ(2u, medium.calls[0].specialOp);

    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
    ASSERT_EQ(COSRET_OK, disk()->writeBlockData(context->devHandle, &options, 100, data.data(), 8));
    // The last argument counts blocks: 8 * 512 = 4096 bytes, starting at byte 100 * 512 = 51200 of
    // the medium.
    EXPECT_EQ(data, Bytes(medium.medium.begin() + 100 * 512, medium.medium.begin() + 100 * 512 + 4096));
    Bytes back(4096);
    ASSERT_EQ(COSRET_OK, disk()->readBlockData(context->devHandle, &options, 100, back.data(), 8));
    EXPECT_EQ(data, back);

    ASSERT_EQ(3u, medium.calls.size());
    const auto& write = medium.calls[1];
    EXPECT_EQ(3u, write.specialOp);
    EXPECT_EQ(100u, write.block);
    // The transport sees the caller's own pointer, so the data is not copied on the way; the same
    // holds for the read below.
    EXPECT_EQ(data.data(), write.pointer);
    EXPECT_EQ(4096u, write.length);
    const auto& read = medium.calls[2];
    EXPECT_EQ(4u, read.specialOp);
    EXPECT_EQ(100u, read.block);
    EXPECT_EQ(back.data(), read.pointer);
    EXPECT_EQ(4096u, read.length);
    for (const auto& call : medium.calls) {
        // Block, pointer and length travel in the special operation's record, so the ordinary
        // command is empty and no reply buffer is offered.
        EXPECT_EQ(0u, call.bytesSent);
        EXPECT_FALSE(call.replyOffered);
    }
    // The caller's options record is never written.
    EXPECT_EQ(0u, options.specialOp);
    EXPECT_EQ(nullptr, options.specialParam);
}

TEST_F(BlockDisk, RefusalsSendNothing) {
    uint8_t buffer[512];
    // UINT64_MAX / 256 is 2^56 - 1 blocks, and times 512 that is 2^65 - 512 bytes, more than 64
    // bits hold. The count has to be refused before the product is used.
    EXPECT_EQ(COSRET_ARGUMENTBAD, disk()->readBlockData(context->devHandle, &options, 0, buffer, UINT64_MAX / 256));
    EXPECT_EQ(COSRET_ARGUMENTBAD, disk()->writeBlockData(context->devHandle, &options, 0, nullptr, 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, disk()->getSectorSize(context->devHandle, &options, nullptr));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, disk()->lockDisk(context->devHandle, &options, 0));
    EXPECT_TRUE(medium.calls.empty());
    // A transfer past the medium's end: the transport's refusal comes back converted.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIORET_ARGUMENTBAD),
              disk()->readBlockData(context->devHandle, &options, 2047, buffer, 2));
}

// A registered transport that reports more bytes than the card's answer buffer holds:
// the binding takes none of them, and the same card through a truthful line answers.
TEST(QXermTFOverReported, AReplyLongerThanItsRoomIsRefused) {
    DeviceIo_Test_ClearTable();
    tfsim::TFCard card;
    tfsim::Attach(&card);
    // The second round, with nothing added, is the control: the same card and the same call must
    // then succeed.
    for (const uint64_t extra : {QXERM_IO_BUFFER, uint64_t{0}}) {
        SCOPED_TRACE(extra);
        overreport::Line faulty(40, tfsim::FuncList(), 0);
        _cosDeviceContext options{};
        _COSAPIContext* context = openElement(43, "tfcard0", &options);
        ASSERT_NE(nullptr, context);
        // The surplus is switched on only after connecting, so that the reply of GetPINInitState
        // is the first one it can touch.
        faulty.setExtra(extra);
        uint8_t state = 0xFF;
        EXPECT_EQ(extra ? COSRET_RECEIVE_DATA_INVALID : COSRET_OK, COSAPI_GetPINInitState(context, &options, 1, &state));
        // A refused reply leaves the caller's byte at 0xFF; the truthful one writes 0, as the card
        // has no PIN yet.
        EXPECT_EQ(extra ? 0xFF : 0, state);
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    }
    tfsim::Attach(nullptr);
    DeviceIo_Test_RestoreTable();
}

// Without a registered transport the devices cannot be opened.
TEST(QXermUnregistered, CannotConnect) {
    DeviceIo_Test_ClearTable();
    for (_COSAPI_COSTYPE cos : {43, 44}) {
        // One device name serves both types, because the expected refusal is about the unknown
        // device type.
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cos;
        strcpy(element.devName, "tfcard0");
        _cosDeviceContext options{};
        _COSAPIContext* context = nullptr;
        EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIORET_DEVTYPE_INVALID), COSAPI_Connect(&element, &options, &context))
            << "COS type " << cos;
        // A failed connect hands out no context, so there is nothing to disconnect.
        EXPECT_EQ(nullptr, context);
    }
    DeviceIo_Test_RestoreTable();
}

}  // namespace
}  // namespace qxtest
