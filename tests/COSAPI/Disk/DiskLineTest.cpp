// The RoruRudu (COS 19, 50, 175) and Rulv (COS 13, 14, 15) disks against the disk
// simulator on an emulated SCSI node: opening through the function interface, their
// device information, the APDU pass-through, sector I/O and locking through the
// instance's disk object, and the fingerprint disks' lock round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "COSInstance.h"
#include "CommTime.h"
#include "DevAPI_RoruRudu.h"
#include "DevAPI_RulvDisk.h"
#include "DiskAPI_RoruRudu.h"
#include "FPDiskFixture.h"

using namespace disktest;

namespace {

// The opening of a Rulv disk uses these three CDBs in this order: read the random, write the
// authentication block, open the link. 0x3C and 0x3B are the SCSI READ BUFFER and WRITE BUFFER
// operation codes. All three end in 4F 00, which the RoruRudu opening CDBs do not carry.
const Bytes kRandomCdb = cdbOf({0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00});
const Bytes kRulvAuthCdb = cdbOf({0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00});
const Bytes kLinkCdb = cdbOf({0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00});

// Runs the tests through COSAPI_Connect or on objects built directly. No connection is open when a
// test body starts: tests of the function interface call open(), and those that drive an object
// themselves call connect() for a handle of their own. Either way primeLine() comes first, so the
// simulator holds the keys of the line.
class DiskLineFixture : public FPDiskFixture {
protected:
    void SetUp() override {
        FPDiskFixture::SetUp();
        // When the base set-up skipped or failed there may be no handle to close, so the rest is
        // left out.
        if (IsSkipped() || HasFatalFailure()) return;
        // The function interface opens its own connection.
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
        // The connection is gone, so the stale value must not be used again; connect() supplies a
        // new one where a test needs it.
        handle = nullptr;
    }

    void TearDown() override {
        // The context is released before the base fixture takes the rest down. A test that
        // disconnects by itself has to set context to null, or this would disconnect it a second
        // time.
        if (context) {
            EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
        }
        context = nullptr;
        FPDiskFixture::TearDown();
    }

    // The simulator as a disk of the COS type's line, with that line's keys.
    void primeLine(_COSAPI_COSTYPE cosType) {
        // COS types 13 to 15 are the Rulv line and all others are treated as RoruRudu here. Type
        // 14 thus gets the Rulv transport key, and 50 the RoruRudu one. A fingerprint disk needs
        // its key set separately after this.
        const bool rulv = cosType >= 13 && cosType <= 15;
        sim.setKey(installedKeys().at(rulv ? COSKEY_DISK_TRANSPORT_KEY_RULV : COSKEY_DISK_TRANSPORT_KEY_RORURUDU));
        auto g = sim.lock();
        sim.storage.rulvLine = rulv;
        // The authentication block and both authentication keys are loaded for either line, so a
        // test can spoil one of them afterwards without caring which line it primed.
        sim.storage.rulvAuthBlock = rulvAuthBlock();
        sim.authKeys[0] = installedKeys().at(COSKEY_RORURUDU_AUTH_KEY_0);
        sim.authKeys[1] = installedKeys().at(COSKEY_RORURUDU_AUTH_KEY_1);
    }

    COSRet open(_COSAPI_COSTYPE cosType) {
        // Only the COS type and the node name are filled in. The rest is zero, and copying at most
        // one byte less than the field leaves the name terminated.
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        std::strncpy(element.devName, device->node().c_str(), sizeof element.devName - 1);
        return COSAPI_Connect(&element, &ctx, &context);
    }

    // Valid only between a successful open() and the disconnect, because context is null outside
    // that span and is not checked here.
    DiskAPI* diskAPI() { return context->instance->m_diskAPI; }

    _COSAPIContext* context = nullptr;
};

// ---------------------------------------------------------------- opening

class DiskLineOpenTest : public DiskLineFixture, public ::testing::WithParamInterface<_COSAPI_COSTYPE> {};

TEST_P(DiskLineOpenTest, RoruRuduLinesAuthenticateWithKeyIndex1AndOpenNoLink) {
    primeLine(GetParam());
    ASSERT_EQ(open(GetParam()), COSRET_OK);
    auto g = sim.lock();
    // Opening takes exactly two transfers: reading a random and writing the answer. The fourth CDB
    // byte of the write, 01, is the key index.
    ASSERT_EQ(sim.transfers.size(), 2u);
    EXPECT_EQ(sim.transfers[0].cdb, cdbOf({0x3C, 0x06, 0x01}));
    EXPECT_EQ(sim.transfers[1].cdb, cdbOf({0x3B, 0x07, 0x01, 0x01}));
    EXPECT_EQ(sim.authResults, std::vector<bool>{true});
    EXPECT_FALSE(sim.linkOpen);
}

// Runs the test above once for each of the three RoruRudu COS types.
INSTANTIATE_TEST_SUITE_P(RoruRudu, DiskLineOpenTest, ::testing::Values(19, 50, 175));

TEST_F(DiskLineFixture, ARoruRuduDiskWithOtherKeysRefusesTheConnect) {
    primeLine(19);
    {
        auto g = sim.lock();
        // Only key 1 is changed, the one the opening uses. The host still answers with the key
        // from its key file, so the simulator records one failed authentication.
        sim.authKeys[1] = testKey(0x99);
    }
    // The test asks only that the connect fails and leaves no context; the particular error code
    // is not fixed here.
    EXPECT_NE(open(19), COSRET_OK);
    EXPECT_EQ(context, nullptr);
    auto g = sim.lock();
    EXPECT_EQ(sim.authResults, std::vector<bool>{false});
}

TEST_F(DiskLineFixture, RulvDiskOpensWithTheBlockUnderItsReversedRandomThenTheLink) {
    primeLine(13);
    ASSERT_EQ(open(13), COSRET_OK);
    auto g = sim.lock();
    ASSERT_EQ(sim.transfers.size(), 3u);
    EXPECT_EQ(sim.transfers[0].cdb, kRandomCdb);
    EXPECT_EQ(sim.transfers[1].cdb, kRulvAuthCdb);
    EXPECT_EQ(sim.transfers[2].cdb, kLinkCdb);
    EXPECT_EQ(sim.storage.rulvAuthResults, std::vector<bool>{true});
    // What went out is the block enciphered under the random reversed, checked here
    // with OpenSSL directly.
    Bytes key = sim.storage.randoms.at(0);
    // The 32 random bytes in reverse order are used directly as the AES-256 key, so the same block
    // goes out differently for each random.
    std::reverse(key.begin(), key.end());
    Bytes block = rulvAuthBlock();
    // The block is filled with zeros to 512 bytes before it is enciphered. Enciphering the shorter
    // block and padding afterwards would give different bytes on the wire.
    block.resize(512, 0);
    EXPECT_EQ(sim.transfers[1].dataOut, aes256ecb(key, block, true));
    EXPECT_TRUE(sim.linkOpen);
}

TEST_F(DiskLineFixture, ARefusedRulvAuthenticationIsDevAuthFailWithTheLinkClosed) {
    primeLine(14);
    {
        auto g = sim.lock();
        // One bit differs between what the disk expects and what the host sends from its key file,
        // so the exchange runs normally and the disk itself gives the refusal.
        sim.storage.rulvAuthBlock[64] ^= 1;
    }
    EXPECT_EQ(open(14), COSRET_DEV_AUTH_FAIL);
    EXPECT_EQ(context, nullptr);
    auto g = sim.lock();
    EXPECT_EQ(sim.storage.rulvAuthResults, std::vector<bool>{false});
    EXPECT_FALSE(sim.linkOpen);
    // The link CDB must not appear at all: it is sent only after a successful authentication, and
    // giving up must not send one for a link that was never opened.
    for (const auto& t : sim.transfers) EXPECT_NE(t.cdb, kLinkCdb);  // no closing write either
}

TEST_F(DiskLineFixture, MissingKeyFileEntriesFailTheOpenBeforeAnythingIsSent) {
    struct Case {
        _COSAPI_COSTYPE cosType;
        const char* missing;
    };
    // Rulv needs its authentication block and RoruRudu its key 1. With that single entry left out,
    // the open has to notice before it talks to the disk.
    const Case cases[] = {{13, COSKEY_RULV_AUTH_BLOCK}, {19, COSKEY_RORURUDU_AUTH_KEY_1}, {175, COSKEY_RORURUDU_AUTH_KEY_1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cosType);
        primeLine(c.cosType);
        writeKeyFile({c.missing});
        // The records are cleared right before the open, so the zero transfers checked below refer
        // to this attempt alone.
        clearRecords();
        EXPECT_EQ(open(c.cosType), COSRET_KEY_NOT_FOUND);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(transferCount(), 0u);
    }
}

TEST_F(DiskLineFixture, RulvObjectOpeningRules) {
    primeLine(13);
    connect();
    // The device object is built directly here, because a refused COSAPI_Connect leaves no
    // instance to look into.
    BaseAPIEx_Rulv binding;
    DevAPI_RulvDisk dev(&binding);
    // A block the disk refuses: DEV_AUTH_FAIL, no link, and no closing write after.
    {
        auto g = sim.lock();
        sim.storage.rulvAuthBlock[0] ^= 1;
    }
    EXPECT_EQ(dev.initdevice(handle, &ctx, nullptr, 0), COSRET_DEV_AUTH_FAIL);
    EXPECT_FALSE(dev.linkOpen());
    // The close succeeds even though the opening was refused. It also ends the connection, so the
    // handle is cleared and a new one is made before the next checks.
    EXPECT_EQ(dev.uninitdevice(handle, &ctx), COSRET_OK);
    handle = nullptr;
    EXPECT_EQ(vendorWrites().size(), 1u);  // the authentication only

    connect();
    const uint8_t key[32] = {};
    // A key of 31 bytes and a missing key are both bad arguments: devAuth takes exactly the length
    // it needs and does not fill up a short key.
    EXPECT_EQ(dev.devAuth(handle, &ctx, key, 31), COSRET_ARGUMENTBAD);
    EXPECT_EQ(dev.devAuth(handle, &ctx, nullptr, 32), COSRET_ARGUMENTBAD);
    uint64_t length = 0;
    // Asking with a null buffer reports 32 bytes but still reads a random from the disk, and so
    // does the call with a buffer one byte too short. Together with the opening that makes the
    // three randoms counted below.
    EXPECT_EQ(dev.genRandom(handle, &ctx, nullptr, &length), COSRET_OK);
    EXPECT_EQ(length, 32u);
    uint8_t random[32];
    length = 31;
    EXPECT_EQ(dev.genRandom(handle, &ctx, random, &length), COSRET_BUFFER_TOO_SMALL);
    {
        auto g = sim.lock();
        EXPECT_EQ(sim.storage.randoms.size(), 3u);  // the opening's and both reads
        sim.identityReply = Bytes(48, 'x');
        // The two leading words are little-endian, so 34 12 reads as 0x1234 and 78 56 as 0x5678.
        // The eight-byte text follows at offset 4, which is why it starts with AB and goes on with
        // six x.
        const Bytes head = {0x34, 0x12, 0x78, 0x56, 'A', 'B'};
        std::copy(head.begin(), head.end(), sim.identityReply.begin());
    }
    _Rulv_DiskInfo info{};
    ASSERT_EQ(dev.getDiskInfo(handle, &ctx, &info), COSRET_OK);
    EXPECT_EQ(info.word0, 0x1234);
    EXPECT_EQ(info.word1, 0x5678);
    EXPECT_STREQ(info.text8, "ABxxxxxx");
    // The reply has no zero byte in this text, so a length of 20 shows that the parse adds the
    // terminator itself.
    EXPECT_EQ(std::strlen(info.text20), 20u);
}

// ---------------------------------------------------------------- device management

TEST_F(DiskLineFixture, RulvDeviceWordAndSerialComeFromTheVersionAndExtraTexts) {
    primeLine(13);
    ASSERT_EQ(open(13), COSRET_OK);
    // Returns the command codes seen since the last call and empties the record, so each check
    // covers just the calls made in between.
    auto commandCodes = [this]() {
        auto g = sim.lock();
        std::vector<uint8_t> codes;
        for (const auto& c : sim.commands) codes.push_back(c.code);
        sim.commands.clear();
        return codes;
    };
    struct Case {
        const char* version;
        COSRet expected;
        Bytes word;
    };
    // The word is taken from the text after "-v": one digit, a point and two digits. "RULV-v1.23"
    // gives the bytes 1, 0, 2, 3, with a fixed zero in second place. Text after the second decimal
    // is ignored, while a missing marker or decimal makes the reply invalid.
    const Case cases[] = {
        {"RULV-v1.23", COSRET_OK, {1, 0, 2, 3}},
        {"-v9.87 and more", COSRET_OK, {9, 0, 8, 7}},
        {"no version", COSRET_RECEIVE_DATA_INVALID, {}},
        {"text-v1", COSRET_RECEIVE_DATA_INVALID, {}},
        {"text-v1.2", COSRET_RECEIVE_DATA_INVALID, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        {
            auto g = sim.lock();
            sim.versionText.assign(c.version, c.version + std::strlen(c.version));
            sim.extraInfo = Bytes(32, 'S');
        }
        _COSAPI_DevInfo info{};
        // 0x18 asks for two items at once: 0x10 is the device word, fetched with command 0x7F, and
        // 0x08 the serial, fetched with 0x7E. The word comes first, and if it cannot be parsed the
        // serial is not asked for.
        EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x18, &info), c.expected);
        if (c.expected == COSRET_OK) {
            // The word is compared by its bytes in memory and not as a number, so the expected
            // values are in the order in which they are stored.
            EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&info.ulDevWord), reinterpret_cast<uint8_t*>(&info.ulDevWord) + 4),
                      c.word);
            EXPECT_EQ(Bytes(info.pbSerialNumber, info.pbSerialNumber + 32), Bytes(32, 'S'));
            EXPECT_EQ(commandCodes(), (std::vector<uint8_t>{0x7F, 0x7E}));
        } else {
            EXPECT_EQ(commandCodes(), std::vector<uint8_t>{0x7F});
        }
    }
    {
        auto g = sim.lock();
        // The serial field holds 32 bytes. A text of 33 is refused as too large, not cut to fit.
        sim.extraInfo = Bytes(33, 'S');
    }
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x8, &info), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(commandCodes(), std::vector<uint8_t>{0x7E});
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x20, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FormatDevice(context, &ctx, 0, nullptr, 0), COSRET_OK);
    // The list holds only 0x55, the format command, which also shows that the refused query for
    // 0x20 before it sent nothing.
    EXPECT_EQ(commandCodes(), std::vector<uint8_t>{0x55});
}

TEST_F(DiskLineFixture, RoruRuduPassesApdusThroughPlainAndFormatsNothing) {
    primeLine(19);
    ASSERT_EQ(open(19), COSRET_OK);
    const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
    {
        auto g = sim.lock();
        // The last two bytes are the status word. This command kind does not split them off, so
        // all five bytes are expected back in the caller's buffer.
        sim.storage.apduReply = {0x01, 0x02, 0x03, 0x90, 0x00};
    }
    clearRecords();
    uint8_t reply[16] = {};
    uint64_t replyLen = sizeof reply;
    ASSERT_EQ(COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_UKEYBIN, apdu.data(), apdu.size(), reply, &replyLen),
              COSRET_OK);
    EXPECT_EQ(Bytes(reply, reply + replyLen), (Bytes{0x01, 0x02, 0x03, 0x90, 0x00}));
    {
        auto g = sim.lock();
        // The APDU travels as data of command code 0, in one transfer out and one back for the
        // reply.
        ASSERT_EQ(sim.commands.size(), 1u);
        EXPECT_EQ(sim.commands[0].code, 0x00);
        EXPECT_EQ(sim.commands[0].data, apdu);
        // One plain command block: n = 5 and the APDU readable on the wire.
        ASSERT_EQ(sim.transfers.size(), 2u);
        const Bytes& block = sim.transfers[0].dataOut;
        // The recorded data has no CDB in front, so offset 8 is the data length in the block
        // header and the APDU follows from offset 10.
        EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 15), (Bytes{0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08}));
    }
    // With a null reply buffer the call reports the five bytes needed. With room for four it fails
    // and leaves the length at four.
    replyLen = 0;
    EXPECT_EQ(COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_UKEYBIN, apdu.data(), apdu.size(), nullptr, &replyLen),
              COSRET_OK);
    EXPECT_EQ(replyLen, 5u);
    replyLen = 4;
    EXPECT_EQ(COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_UKEYBIN, apdu.data(), apdu.size(), reply, &replyLen),
              COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(replyLen, 4u);

    // The records are cleared so that the count of zero at the end proves that the four refusals
    // below are decided on the host. An empty APDU gets a different error from an unsupported
    // command kind.
    clearRecords();
    EXPECT_EQ(COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_BINSTREAM, apdu.data(), apdu.size(), reply, &replyLen),
              COSRET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_UKEYBIN, nullptr, 0, reply, &replyLen),
              COSRET_BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_FormatDevice(context, &ctx, 0, nullptr, 0), COSRET_NOT_SUPPORTED);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x10, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(transferCount(), 0u);
}

// ---------------------------------------------------------------- sectors and locks

TEST_F(DiskLineFixture, SectorsWrittenThroughTheDiskObjectReadBackAndTravelPlain) {
    for (_COSAPI_COSTYPE cosType : {19, 175}) {
        SCOPED_TRACE(cosType);
        primeLine(cosType);
        ASSERT_EQ(open(cosType), COSRET_OK);
        Bytes data(3 * 512);
        // Adding the COS type makes the two runs write different bytes, so data left over from the
        // first run cannot pass for the second.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + cosType);
        clearRecords();
        ASSERT_EQ(diskAPI()->writeBlockData(context->devHandle, &ctx, 10, data.data(), 3), COSRET_OK);
        Bytes back(data.size());
        ASSERT_EQ(diskAPI()->readBlockData(context->devHandle, &ctx, 10, back.data(), 3), COSRET_OK);
        EXPECT_EQ(back, data);
        // Type 19 places its sectors behind a base of 0x80000 and type 175 at their plain number.
        // The second of the three sectors written from 10 on therefore lies at 0x8000B for type 19
        // and at 11 for type 175.
        const uint32_t base = cosType == 19 ? 0x80000 : 0;
        auto g = sim.lock();
        EXPECT_EQ(sim.storage.sectors.at(base + 11), Bytes(data.begin() + 512, data.begin() + 1024));
        ASSERT_EQ(sim.transfers.size(), 2u);
        EXPECT_EQ(sim.transfers[0].dataOut, data);
        EXPECT_EQ(sim.transfers[1].length, 3u * 512);
        // The lock on the simulator is released before the disconnect. The context is then
        // cleared, so that neither the next open nor TearDown meets the old one.
        g.unlock();
        EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
        context = nullptr;
        clearRecords();
    }
}

TEST_F(DiskLineFixture, SectorCommandsCarryAddressAndCountAndStayWithinOneTransfer) {
    primeLine(19);
    connect();
    BaseAPIEx_RoruRudu binding;
    // Both disk objects share one connection and one binding and differ in their sector base,
    // which the first two CDBs below show for the same sector 0.
    DiskAPI_RoruRudu roru(&binding);
    DiskAPI_Ruve2Dude ruve(&binding);
    // Golden CDBs.
    ASSERT_EQ(roru.readBlockData(handle, &ctx, 0, nullptr, 1), COSRET_OK);
    ASSERT_EQ(ruve.readBlockData(handle, &ctx, 0, nullptr, 1), COSRET_OK);
    ASSERT_EQ(ruve.readBlockData(handle, &ctx, 0x12345678, nullptr, 1), COSRET_OK);
    {
        auto g = sim.lock();
        ASSERT_EQ(sim.transfers.size(), 3u);
        // Address and count are four bytes each, low byte first. Sector 0 with the base 0x80000
        // becomes 00 00 08 00, and 0x12345678 without a base becomes 78 56 34 12.
        EXPECT_EQ(sim.transfers[0].cdb, hex("3C0205 00000800 01000000 0000000000"));
        EXPECT_EQ(sim.transfers[0].length, 512u);
        EXPECT_EQ(sim.transfers[1].cdb, hex("3C0205 00000000 01000000 0000000000"));
        EXPECT_EQ(sim.transfers[2].cdb, hex("3C0205 78563412 01000000 0000000000"));
        sim.transfers.clear();
    }

    struct Case {
        const char* name;
        DiskAPI* disk;
        bool write;
        uint64_t sector;
        uint64_t count;
        bool withData;
        COSRet expected;
        bool sent;
    };
    // The write limit is 199 sectors on one object and the read limit 200 on the other. The base
    // counts towards the 32-bit address limit: sector 0xFFFFFFFF - 0x80000 still lands on
    // 0xFFFFFFFF, and the next one is refused. A count of zero is accepted only without data.
    const Case cases[] = {
        {"199 written", &roru, true, 0, 199, true, COSRET_OK, true},
        {"200 written", &roru, true, 0, 200, true, COSRET_BUFFER_TOO_SMALL, false},
        {"200 read", &ruve, false, 0, 200, true, COSRET_OK, true},
        {"201 read", &ruve, false, 0, 201, true, COSRET_BUFFER_TOO_SMALL, false},
        {"none written, no data", &roru, true, 5, 0, false, COSRET_OK, true},
        {"none written, data", &roru, true, 5, 0, true, COSRET_ARGUMENTBAD, false},
        {"one written, no data", &roru, true, 5, 1, false, COSRET_ARGUMENTBAD, false},
        {"past 32 bits with the base", &roru, true, 0xFFFFFFFFull - 0x80000 + 1, 1, true, COSRET_ARGUMENTBAD, false},
        {"last address with the base", &roru, true, 0xFFFFFFFFull - 0x80000, 1, true, COSRET_OK, true},
        {"past 32 bits", &ruve, false, 0x100000000ull, 1, true, COSRET_ARGUMENTBAD, false},
    };
    // Large enough for the longest case, 201 sectors, so even the requests that should be refused
    // pass a pointer to real memory.
    std::vector<uint8_t> buffer(201 * 512, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        // The withData flag matters for writes only; the reads pass the buffer regardless.
        const COSRet rc = c.write ? c.disk->writeBlockData(handle, &ctx, c.sector, c.withData ? buffer.data() : nullptr,
                                                           c.count)
                                  : c.disk->readBlockData(handle, &ctx, c.sector, buffer.data(), c.count);
        EXPECT_EQ(rc, c.expected);
        auto g = sim.lock();
        // An accepted request is a single transfer and is not split up. A refused one must not
        // reach the disk at all.
        EXPECT_EQ(sim.transfers.size(), c.sent ? 1u : 0u);
        if (c.sent && c.write && c.count == 0) {
            // A write of no sectors still sends its CDB, with no data behind it. Sector 5 plus the
            // base is 0x80005, or 05 00 08 00.
            EXPECT_EQ(sim.transfers[0].cdb, hex("3B0505 05000800 00000000 0000000000"));
            EXPECT_TRUE(sim.transfers[0].dataOut.empty());
        }
    }
    EXPECT_EQ(roru.getSectorSize(handle, &ctx, nullptr), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(roru.setPartitionInfo(handle, &ctx, nullptr, 1), COSRET_NOT_SUPPORTED);
    uint8_t state = 0;
    EXPECT_EQ(ruve.getLockStatus(handle, &ctx, 1, &state), COSRET_NOT_SUPPORTED);
}

TEST_F(DiskLineFixture, RoruRuduTableReplyIsDecipheredWithTheBindingsKey) {
    primeLine(175);
    ASSERT_EQ(open(175), COSRET_OK);
    std::vector<disksim::StorageModel::Lun> luns(2);
    luns[1].attribute2 = 0xA1B2C3D4;
    // The value needs more than 32 bits, so a parse that kept only the lower half of the extent
    // would return 0x23456789 and fail.
    luns[1].extent2 = 0x123456789ull;
    {
        auto g = sim.lock();
        sim.storage.luns = luns;
        sim.transfers.clear();
    }
    _COSAPI_LunInfo got[2]{};
    // The count goes in as the number of entries there is room for and comes back as the number
    // filled.
    uint64_t count = 2;
    ASSERT_EQ(diskAPI()->getPartitionInfo(context->devHandle, &ctx, got, &count), COSRET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(got[1].attribute2, 0xA1B2C3D4u);
    EXPECT_EQ(got[1].extent2, 0x123456789ull);
    EXPECT_EQ(got[1].validMask, 0x1Fu);
    auto g = sim.lock();
    ASSERT_EQ(sim.transfers.size(), 1u);
    EXPECT_EQ(sim.transfers[0].cdb, cdbOf({0x3C, 0x04, 0x02}));
}

TEST_F(DiskLineFixture, LockCallsThroughTheDiskObjectOfEachLine) {
    CommUtil_SetTimeScale(50);
    // RoruRudu lines have no lock.
    for (_COSAPI_COSTYPE cosType : {19, 175}) {
        SCOPED_TRACE(cosType);
        primeLine(cosType);
        ASSERT_EQ(open(cosType), COSRET_OK);
        clearRecords();
        EXPECT_EQ(diskAPI()->lockDisk(context->devHandle, &ctx, 1), COSRET_NOT_SUPPORTED);
        EXPECT_EQ(diskAPI()->unlockDisk(context->devHandle, &ctx, 1), COSRET_NOT_SUPPORTED);
        // The refusal is made on the host, since nothing was sent for either call.
        EXPECT_EQ(transferCount(), 0u);
        EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
        context = nullptr;
    }
    // Rulv: lock and unlock, no lock state.
    primeLine(13);
    ASSERT_EQ(open(13), COSRET_OK);
    void* dev = context->devHandle;
    EXPECT_EQ(diskAPI()->lockDisk(dev, &ctx, 1), COSRET_OK);
    // A second lock, like the second unlock further down, is reported with a code of its own
    // rather than as success.
    EXPECT_EQ(diskAPI()->lockDisk(dev, &ctx, 1), COSRET_DISK_ALREADY_LOCKED);
    uint8_t state = 0;
    EXPECT_EQ(diskAPI()->getLockStatus(dev, &ctx, 1, &state), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(diskAPI()->unlockDisk(dev, &ctx, 1), COSRET_OK);
    EXPECT_EQ(diskAPI()->unlockDisk(dev, &ctx, 1), COSRET_DISK_ALREADY_UNLOCKED);
    EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
    context = nullptr;
    {
        auto g = sim.lock();
        // Four calls leave only two codes: 0x02 for the lock and 0x01 for the unlock. The repeated
        // calls changed nothing and sent no lock code.
        EXPECT_EQ(sim.storage.lockCodes, (std::vector<uint8_t>{0x02, 0x01}));
    }

    // A fingerprint disk: lock, state, unlock, state.
    sim.setKey(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV));
    {
        auto g = sim.lock();
        sim.storage.rulvLine = false;
    }
    ASSERT_EQ(open(22), COSRET_OK);
    dev = context->devHandle;
    ASSERT_EQ(diskAPI()->lockDisk(dev, &ctx, 1), COSRET_OK);
    // After a lock the state reads 1 and after an unlock 0. Reading it back through the disk shows
    // that the change arrived there, beyond the return codes.
    ASSERT_EQ(diskAPI()->getLockStatus(dev, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(diskAPI()->unlockDisk(dev, &ctx, 1), COSRET_OK);
    ASSERT_EQ(diskAPI()->getLockStatus(dev, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 0);
    uint64_t size = 0;
    EXPECT_EQ(diskAPI()->getSectorSize(dev, &ctx, &size), COSRET_OK);
    EXPECT_EQ(size, 512u);
}

TEST_F(DiskLineFixture, EveryFingerprintDiskRowBuildsItsDiskObject) {
    CommUtil_SetTimeScale(50);
    for (_COSAPI_COSTYPE cosType : {17, 22, 29, 30, 177}) {
        SCOPED_TRACE(cosType);
        // Type 177 runs with an empty transport key, the others with the RULVTV one.
        sim.setKey(cosType == 177 ? Bytes{} : installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV));
        {
            auto g = sim.lock();
            sim.storage.lockState = {Bytes{}, {0x55, 0xAA}, {0x55, 0xAA}, {0x55, 0xAA}};
            // The list of reads grows with every query, so it is emptied for each type; otherwise
            // the comparison with a single entry would fail from the second type on.
            sim.storage.stateReads.clear();
        }
        ASSERT_EQ(open(cosType), COSRET_OK);
        ASSERT_NE(diskAPI(), nullptr);
        // The preset 0xEE makes sure that the 0 checked below was written by the call.
        uint8_t state = 0xEE;
        EXPECT_EQ(diskAPI()->getLockStatus(context->devHandle, &ctx, 1, &state), COSRET_OK);
        EXPECT_EQ(state, 0);
        _COSAPI_LunInfo lun{};
        // Only type 29 can write a partition table; the other disks refuse it as not supported.
        EXPECT_EQ(diskAPI()->setPartitionInfo(context->devHandle, &ctx, &lun, 1),
                  cosType == 29 ? COSRET_OK : COSRET_NOT_SUPPORTED);
        {
            auto g = sim.lock();
            // The KQVE disk asks for target 1 on selector 1, the others on selector 2.
            EXPECT_EQ(sim.storage.stateReads, std::vector<uint8_t>{static_cast<uint8_t>(cosType == 17 ? 1 : 2)});
        }
        EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
        context = nullptr;
    }
}

}  // namespace

namespace {

TEST_F(DiskLineFixture, RoruRuduVendorServicesFollowTheFingerprintDisks) {
    primeLine(50);
    connect();
    BaseAPIEx_RoruRudu binding;
    DevAPI_RoruRudu dev(&binding);
    // The object is used on the raw connection without opening the device first, so the
    // authentication recorded below is the one asked for here and not one from an opening.
    clearRecords();

    // Key index 0 travels as 00 in the CDB and checks against the disk's key 0.
    ASSERT_EQ(dev.externalAuth(handle, &ctx, 0), COSRET_OK);
    {
        auto g = sim.lock();
        EXPECT_EQ(sim.vendorWrites.back().cdb, cdbOf({0x3B, 0x07, 0x01, 0x00}));
        EXPECT_EQ(sim.authResults, std::vector<bool>{true});
    }
    // The ISO area: any offset, the covering sectors read with their length asked for.
    const Bytes iso = {'I', 'S', 'O', '-', 'a', 'r', 'e', 'a'};
    ASSERT_EQ(dev.writeISO(handle, &ctx, 1024, iso.data(), iso.size()), COSRET_OK);
    uint8_t back[6] = {};
    uint64_t len = sizeof back;
    clearRecords();
    // Byte 1026 lies two bytes into sector 2, since 1024 / 512 = 2. One whole sector is read, and
    // the six bytes from its offset 2 are copied out, which is the written text without its first
    // two letters.
    ASSERT_EQ(dev.readISO(handle, &ctx, 1026, back, &len), COSRET_OK);
    EXPECT_EQ(Bytes(back, back + 6), Bytes(iso.begin() + 2, iso.end()));
    {
        auto g = sim.lock();
        ASSERT_EQ(sim.transfers.size(), 1u);
        EXPECT_EQ(sim.transfers[0].cdb, hex("3C0200 02000000 01000000 0000000000"));
        EXPECT_EQ(sim.transfers[0].length, 512u);
    }
    // The serial block, plain, and BOOTROM under the channel.
    const Bytes sn = {'S', 'N', '1'};
    ASSERT_EQ(dev.writeSN(handle, &ctx, sn.data(), sn.size()), COSRET_OK);
    // An empty serial is refused. The block checked below still holds the earlier one, so the
    // refused call did not overwrite it.
    EXPECT_EQ(dev.writeSN(handle, &ctx, nullptr, 0), COSRET_ARGUMENTBAD);
    ASSERT_EQ(dev.clearCOS(handle, &ctx), COSRET_OK);
    auto g = sim.lock();
    ASSERT_EQ(sim.serialWritten.size(), 512u);
    // The block starts with the length of the serial, 3, followed by its characters, and ends with
    // the same four-byte trailer at offset 508 as the command blocks.
    EXPECT_EQ(Bytes(sim.serialWritten.begin(), sim.serialWritten.begin() + 4), (Bytes{3, 'S', 'N', '1'}));
    EXPECT_EQ(Bytes(sim.serialWritten.begin() + 508, sim.serialWritten.end()), hex("F62855AA"));
    EXPECT_TRUE(sim.inBootRom);
}

}  // namespace
