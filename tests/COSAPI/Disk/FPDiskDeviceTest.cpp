// Fingerprint-disk device management against the disk simulator on an emulated SCSI
// node: the road through the function interface for the three kinds of disk (COS 22
// on the channel, 177 plain, 17 KQVE), host authentication, the ISO area, the module
// firmware update and the serial block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "COSAPI_Biometric.h"
#include "CommTime.h"
#include "DevAPI_FPDisk.h"
#include "FPDiskFixture.h"

using namespace disktest;

namespace {

// Drives fingerprint-disk calls into an emulated SCSI node and compares what the simulator
// recorded with the bytes, command codes and states expected. FPDiskRoadTest repeats its tests for
// the rows of kRoads and uses the COSAPI functions on a connection it opens itself, while
// FPDiskDeviceTest mostly calls the device objects on the handle its base class opened. Both share
// the simulator's records, which accumulate, so they must be cleared before the step being
// measured. Tests touch the simulator's fields under its lock and release it before the next call
// that has to reach the disk.
struct Road {
    const char* name;
    _COSAPI_COSTYPE cosType;
    // True gives the simulator the installed transport key before connecting; false gives it an
    // empty key.
    bool channel;
    // Switches the expected results of shuffle, serial write and loader switch, and the
    // simulator's PIN type prefix.
    bool kqve;
    // Least time a successful connect must take, in ticks of CommUtil_GetTickCount. It is a lower
    // bound, so a slow machine still passes.
    uint64_t pauseMs;
};

const Road kRoads[] = {
    {"Type1", 22, true, false, 1100},
    {"Vevod", 177, false, false, 1100},
    {"KQVE", 17, true, true, 512},
};

// gtest finds this overload through the argument's namespace and uses it in messages; without it a
// row would be printed as raw bytes.
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class FPDiskRoadTest : public FPDiskFixture, public ::testing::WithParamInterface<Road> {
protected:
    // The base class opens a handle first. This closes it, sets the channel key for the row and
    // empties the records, so a test starts unconnected and counts from zero.
    void SetUp() override {
        FPDiskFixture::SetUp();
        // A skip or fatal assertion in the base SetUp returns only from that function, so it has
        // to be checked here before the handle is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The road opens its own connection.
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
        handle = nullptr;
        useChannel(GetParam().channel);
        clearRecords();
    }

    // Fills the element by hand with the simulated node instead of enumerating. The caller's
    // context pointer is passed straight on, so callers start it at null to see what a failed
    // connect leaves there.
    COSRet open(_COSAPIContext** context, _COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        // The copy stops one byte short of the field and the element was zeroed, so the name stays
        // terminated even when it is cut.
        std::strncpy(element.devName, device->node().c_str(), sizeof element.devName - 1);
        return COSAPI_Connect(&element, &ctx, context);
    }
};

// Follows one connection through its life: opening write, information read, enrolment,
// verification and closing write, with sim.linkOpen checked at both ends.
TEST_P(FPDiskRoadTest, ConnectOpensTheLinkAndEveryFamilyWorksUntilDisconnectClosesIt) {
    CommUtil_SetTimeScale(50);
    const uint64_t before = CommUtil_GetTickCount();
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(open(&context, GetParam().cosType), COSRET_OK);
    EXPECT_GE(CommUtil_GetTickCount() - before, GetParam().pauseMs);
    {
        auto w = vendorWrites();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].cdb, cdbOf({0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00}));
        // Just the first three bytes are compared. The closing write further down starts with the
        // first two the other way round, 55 AA.
        EXPECT_EQ(Bytes(w[0].data.begin(), w[0].data.begin() + 3), (Bytes{0xAA, 0x55, 0x00}));
        auto g = sim.lock();
        EXPECT_TRUE(sim.linkOpen);
    }

    // Device word and name come from one read.
    {
        auto g = sim.lock();
        sim.identityReply.assign(512, 0);
        // The word is little-endian, so 78 56 34 12 reads as 0x12345678. The name follows in
        // two-byte characters, 41 00 42 00 for "AB", and the zeros of the 512-byte reply end it.
        const Bytes head = {0x78, 0x56, 0x34, 0x12, 0x41, 0x00, 0x42, 0x00};
        std::copy(head.begin(), head.end(), sim.identityReply.begin());
        sim.transfers.clear();
    }
    _COSAPI_DevInfo info{};
    // 0x80010 asks for two items at once, 0x10 and the name item 0x80000. Separate reads would
    // leave two transfers where the check below allows one.
    ASSERT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x80010, &info), COSRET_OK);
    EXPECT_EQ(info.ulDevWord, 0x12345678u);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.szDiskName), "AB");
    {
        auto g = sim.lock();
        ASSERT_EQ(sim.transfers.size(), 1u);
        EXPECT_EQ(sim.transfers[0].cdb, cdbOf({0x3C, 0x05, 0x01}));
    }

    // A finger enrolls and verifies through the builder's fingerprint object.
    _COSAPI_EnrollFPMessage enrollMsg{};
    COSAPI_InitFPRecord_Index(&enrollMsg.record, 4);
    ASSERT_EQ(COSAPI_EnrollFP(context, &ctx, &enrollMsg), COSRET_OK);
    _COSAPI_FPRecord got{};
    ASSERT_EQ(COSAPI_GetEnrollFPState(context, &ctx, &got), COSRET_OK);
    // The slot is taken from the disk's reply instead of being assumed; the simulator's finger
    // table and match list are then addressed with it as one byte.
    const uint64_t stored = got.data.fingerIndex;
    {
        auto g = sim.lock();
        EXPECT_EQ(sim.fingers.count(static_cast<uint8_t>(stored)), 1u);
        sim.verifyMatches = {static_cast<uint8_t>(stored)};
    }
    _COSAPI_VerifyFPMessage verifyMsg{};
    ASSERT_EQ(COSAPI_VerifyFP(context, &ctx, &verifyMsg), COSRET_OK);
    _COSAPI_VerifyFPResult results[4]{};
    // Goes in as the room in the results array, four records, and comes back as the number of
    // matches.
    uint64_t count = 4;
    ASSERT_EQ(COSAPI_GetVerifyFPState(context, &ctx, results, &count), COSRET_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.data.fingerIndex, stored);

    clearRecords();
    ASSERT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
    auto w = vendorWrites();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(Bytes(w[0].data.begin(), w[0].data.begin() + 2), (Bytes{0x55, 0xAA}));
    auto g = sim.lock();
    EXPECT_FALSE(sim.linkOpen);
    EXPECT_EQ(sim.rejectedBlocks, 0u);
}

// With writes failing, the opening write is the one transfer attempted. The connect must hand back
// no context and must not try to close a link that never opened, which would show as a second
// transfer.
TEST_P(FPDiskRoadTest, AConnectWhoseLinkWriteFailsLeavesNothingOpenAndSendsNoClosingWrite) {
    {
        auto g = sim.lock();
        sim.failWrites = true;
    }
    _COSAPIContext* context = nullptr;
    EXPECT_NE(open(&context, GetParam().cosType), COSRET_OK);
    EXPECT_EQ(context, nullptr);
    auto g = sim.lock();
    ASSERT_EQ(sim.vendorWrites.size(), 0u);  // refused before the simulator looked at it
    ASSERT_EQ(sim.transfers.size(), 1u);
    // Byte 1 identifies the opening write; 3B 04 and 3B 07, for instance, are the serial block and
    // the authentication data.
    EXPECT_EQ(sim.transfers[0].cdb[1], 0x03);
}

// Makes the calls in a fixed order and then compares the command codes the disk saw. A refused
// call must leave no code, so the list shows which calls were sent as well as their order.
TEST_P(FPDiskRoadTest, ManagementAndPinCallsOfTheFunctionInterfaceReachTheDisk) {
    const bool kqve = GetParam().kqve;
    CommUtil_SetTimeScale(50);
    {
        auto g = sim.lock();
        // Set before the first PIN call, because the KQVE row runs with the prefix and the other
        // two without it.
        sim.pinTypePrefix = kqve;
    }
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(open(&context, GetParam().cosType), COSRET_OK);
    clearRecords();
    EXPECT_EQ(COSAPI_FormatDevice(context, &ctx, 0, nullptr, 0), COSRET_OK);
    EXPECT_EQ(COSAPI_Shuffle(context, &ctx), kqve ? COSRET_NOT_SUPPORTED : COSRET_OK);
    const uint8_t sn[2] = {'4', '2'};
    EXPECT_EQ(COSAPI_FPModule_WriteSN(context, &ctx, sn, 2), kqve ? COSRET_OK : COSRET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_ToLoader(context, &ctx, 0, 0), kqve ? COSRET_OK : COSRET_NOT_SUPPORTED);
    const Bytes pin = {'1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(COSAPI_VerifyPIN(context, &ctx, 1, pin.data(), pin.size()), COSRET_OK);
    uint64_t retries = 0;
    EXPECT_EQ(COSAPI_GetRetryCount(context, &ctx, 1, &retries), COSRET_OK);
    EXPECT_EQ(retries, 3u);
    // Starts at 9 so that the expected 1 has to come from the call.
    uint8_t state = 9;
    EXPECT_EQ(COSAPI_GetPINVerifyState(context, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(COSAPI_ClearPINState(context, &ctx, 1), COSRET_NOT_SUPPORTED);
    std::vector<uint8_t> codes;
    for (const auto& c : commands()) codes.push_back(c.code);
    // The rows share 55 for the format and 53, 52, 51 for the PIN calls. In between, KQVE has 7A
    // from the loader switch, its shuffle being refused, while the others have a second 55 from
    // shuffle, their switch being refused. The KQVE serial write leaves no code because it travels
    // as a vendor write.
    EXPECT_EQ(codes, kqve ? (std::vector<uint8_t>{0x55, 0x7A, 0x53, 0x52, 0x51})
                          : (std::vector<uint8_t>{0x55, 0x55, 0x53, 0x52, 0x51}));
    EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
}

// The returned text becomes part of the test name, where gtest accepts only letters, digits and
// underscores and wants no duplicates, so new rows must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Disks, FPDiskRoadTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- objects on the fixture's handle

class FPDiskDeviceTest : public FPDiskFixture {
protected:
    // Keeps the base class's handle and sets what the tests rely on: the channel key, the
    // authentication keys of the non-KQVE line, and empty records. A test that authenticates as
    // KQVE has to call primeAuthKeys again.
    void SetUp() override {
        FPDiskFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useChannel(true);
        primeAuthKeys(false);
        clearRecords();
    }

    // Handed by address to the device objects the tests create; as a fixture member it outlives
    // those locals.
    BaseAPIEx_RulvTV rulvtv;
};

TEST_F(FPDiskDeviceTest, COSType30RefusesTheNameItemThroughTheFunctionInterface) {
    // COSAPI_Connect opens the node itself, so the fixture's own connection is closed first.
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    handle = nullptr;
    CommUtil_SetTimeScale(50);
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 30;
    std::strncpy(element.devName, device->node().c_str(), sizeof element.devName - 1);
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &ctx, &context), COSRET_OK);
    clearRecords();
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x80000, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(transferCount(), 0u);
    EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
}

// Both objects get the same item on the same handle. The count is not cleared in between, so 0
// after the first call and 1 after the second puts the single read on Type1.
TEST_F(FPDiskDeviceTest, Type3RefusesTheNameItemBeforeSendingAndType1ReadsIt) {
    DevAPI_FPDiskType3 type3(&rulvtv, true);
    DevAPI_FPDiskType1 type1(&rulvtv, true);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(type3.getDeviceInfo(handle, &ctx, 0x80000, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(transferCount(), 0u);
    EXPECT_EQ(type1.getDeviceInfo(handle, &ctx, 0x80000, &info), COSRET_OK);
    EXPECT_EQ(transferCount(), 1u);
}

// Tries the item lengths at their limits. A serial needs room for its closing zero, so 31 bytes
// pass and 32 do not; a version text must contain a zero; the extra information may have 32 bytes
// but not 33.
TEST_F(FPDiskDeviceTest, DeviceItemsAreFilledByTheirRulesAndBadRepliesRefused) {
    DevAPI_FPDiskType1 dev(&rulvtv, true);
    struct Case {
        const char* what;
        uint32_t item;
        Bytes reply;  // serial read, or the 7F / 7E data
        COSRet rc;
    };
    const Bytes text127(127, 'v');
    Bytes text127z = text127;
    text127z.push_back(0);
    const Case cases[] = {
        {"serial of 31", 0x8, [] { Bytes b(512, 0x31); b[0] = 31; return b; }(), COSRET_OK},
        {"serial of 32", 0x8, [] { Bytes b(512, 0x31); b[0] = 32; return b; }(), COSRET_BUFFER_TOO_SMALL},
        {"version of 127", 0x8000, text127z, COSRET_OK},
        {"version of 200 without zero", 0x8000, Bytes(200, 'v'), COSRET_RECEIVE_DATA_INVALID},
        {"extra of 32", 0x10000, Bytes(32, 0xE1), COSRET_OK},
        {"extra of 33", 0x10000, Bytes(33, 0xE1), COSRET_BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        {
            auto g = sim.lock();
            // The reply of the item under test carries the case, and the others are zeros or
            // empty, so data taken from the wrong reply does not match.
            sim.serialReply = c.item == 0x8 ? c.reply : Bytes(512, 0);
            sim.versionText = c.item == 0x8000 ? c.reply : Bytes{};
            sim.extraInfo = c.item == 0x10000 ? c.reply : Bytes{};
        }
        _COSAPI_DevInfo info;
        // A fill that is neither zero nor reply data, so a byte the call left alone shows up as
        // 0x77 in the checks below.
        std::memset(&info, 0x77, sizeof info);
        EXPECT_EQ(dev.getDeviceInfo(handle, &ctx, c.item, &info), c.rc) << c.what;
        if (c.item == 0x8) {
            // Cleared in both cases; filled with n bytes and a zero on success.
            const size_t n = c.rc == COSRET_OK ? 31 : 0;
            // The reply holds 0x31 far beyond its stated length, so a copy that ignored the length
            // byte would fail from index 31 on.
            for (size_t i = 0; i < sizeof info.pbSerialNumber; ++i)
                EXPECT_EQ(info.pbSerialNumber[i], i < n ? 0x31 : 0) << c.what << " at " << i;
        }
        if (c.item == 0x8000 && c.rc == COSRET_OK) {
            EXPECT_EQ(std::string(info.szVersion), std::string(127, 'v'));
        }
        if (c.item == 0x10000 && c.rc == COSRET_OK) {
            EXPECT_EQ(info.pbDiskInfo[31], 0xE1);
            // Index 32 follows the longest permitted content. It held 0x77 before the call, so a
            // zero here was written by the call.
            EXPECT_EQ(info.pbDiskInfo[32], 0x00);
        }
    }
}

// Replies of any content and length never make the item rules read or write outside
// the record or the reply (run under the sanitizers in CI).
TEST_F(FPDiskDeviceTest, ArbitraryDeviceInformationRepliesAreHandledSafely) {
    DevAPI_FPDiskType1 dev(&rulvtv, true);
    // A fixed seed gives the same 60 rounds in each run, so a failure can be repeated.
    std::mt19937 rng(36);
    auto bytes = [&rng](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    for (int i = 0; i < 60; ++i) {
        {
            auto g = sim.lock();
            sim.serialReply = bytes(512);
            // A plain random byte would be a valid length of 31 or less in 32 of 256 cases. Modulo
            // 40 makes it 32 of 40, so most rounds satisfy the serial rule and the result can
            // depend on the other items, while the limit is still exceeded now and then.
            sim.serialReply[0] = static_cast<uint8_t>(rng() % 40);
            sim.identityReply = bytes(512);
            // The text is 0 to 496 bytes long and may or may not contain a zero; the extra
            // information below varies from 0 to 39 bytes around its limit of 32.
            sim.versionText = bytes(rng() % 497);
            sim.extraInfo = bytes(rng() % 40);
        }
        _COSAPI_DevInfo info{};
        const COSRet rc = dev.getDeviceInfo(handle, &ctx, FPDISK_DEVINFO_MASK, &info);
        EXPECT_TRUE(rc == COSRET_OK || rc == COSRET_BUFFER_TOO_SMALL || rc == COSRET_RECEIVE_DATA_INVALID) << rc;
        if (rc == COSRET_OK) {
            // On success a caller may treat the version as a C string, so a zero must lie within
            // the field.
            EXPECT_NE(std::memchr(info.szVersion, 0, sizeof info.szVersion), nullptr);
        }
    }
}

// Format and shuffle arrive as commands, clearCOS as the vendor write 3B 01; hence two commands
// and one vendor write for three calls.
TEST_F(FPDiskDeviceTest, FormatAndShuffleSendCommand55AndClearCOSAsksForTheBootLoader) {
    DevAPI_FPDiskBase dev(&rulvtv, true);
    EXPECT_EQ(dev.formatDevice(handle, &ctx, 1, nullptr, 0), COSRET_OK);
    EXPECT_EQ(dev.shuffle(handle, &ctx), COSRET_OK);
    EXPECT_EQ(dev.clearCOS(handle, &ctx), COSRET_OK);
    auto c = commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].code, 0x55);
    EXPECT_EQ(c[1].code, 0x55);
    auto w = vendorWrites();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].cdb, cdbOf({0x3B, 0x01}));
    auto g = sim.lock();
    EXPECT_TRUE(sim.inBootRom);
    DevAPI_FPDiskKQVE kqve(&rulvtv);
    EXPECT_EQ(kqve.shuffle(handle, &ctx), COSRET_NOT_SUPPORTED);
}

// Checks the failure from two sides: linkOpen reports false, and a later uninitdevice still
// succeeds and releases the handle.
TEST_F(FPDiskDeviceTest, AnInitdeviceThatFailsLeavesTheLinkClosedAndUninitSendsNoClosingWrite) {
    DevAPI_FPDiskType1 dev(&rulvtv, true);
    {
        auto g = sim.lock();
        sim.failWrites = true;
    }
    EXPECT_NE(dev.initdevice(handle, &ctx, nullptr, 0), COSRET_OK);
    EXPECT_FALSE(dev.linkOpen());
    {
        auto g = sim.lock();
        // Writes work again and the failed attempt is dropped from the records, so a closing write
        // would get through and be counted.
        sim.failWrites = false;
        sim.transfers.clear();
    }
    EXPECT_EQ(dev.uninitdevice(handle, &ctx), COSRET_OK);
    handle = nullptr;  // closed by uninitdevice
    EXPECT_EQ(transferCount(), 0u);
}

// ---------------------------------------------------------------- host authentication

TEST_F(FPDiskDeviceTest, ExternalAuthWritesDataTheDiskAcceptsWithAFreshRandomEachTime) {
    DevAPI_FPDiskType1 dev(&rulvtv, true);
    // One call makes two transfers: it reads a challenge, then writes 64 bytes of answer padded
    // with zeros to 512. The simulator checks the answer with the keys from primeAuthKeys and
    // keeps the verdict in authResults.
    ASSERT_EQ(dev.externalAuth(handle, &ctx, 1), COSRET_OK);
    ASSERT_EQ(dev.externalAuth(handle, &ctx, 1), COSRET_OK);  // within the same second
    auto w = vendorWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].cdb, cdbOf({0x3B, 0x07, 0x01, 0x01}));
    EXPECT_EQ(Bytes(w[0].data.begin() + 64, w[0].data.end()), Bytes(512 - 64, 0));
    // Compares the random halves of the two answers. A generator seeded with the time in seconds
    // could repeat itself here, because the calls follow each other at once.
    EXPECT_NE(Bytes(w[0].data.begin(), w[0].data.begin() + 32), Bytes(w[1].data.begin(), w[1].data.begin() + 32));
    auto g = sim.lock();
    EXPECT_EQ(sim.authResults, (std::vector<bool>{true, true}));
    ASSERT_EQ(sim.challenges.size(), 2u);
    // The challenge read: 3C 06 01, 512 bytes.
    EXPECT_EQ(sim.transfers[0].cdb, cdbOf({0x3C, 0x06, 0x01}));
    EXPECT_EQ(sim.transfers[0].length, 512u);
}

// The simulator holds the keys of one line at a time. Both objects use key index 0, so the
// verdicts differ because each object computes with its own line's installed key.
TEST_F(FPDiskDeviceTest, TheKQVEDiskAuthenticatesWithItsOwnKeys) {
    primeAuthKeys(true);
    DevAPI_FPDiskKQVE kqve(&rulvtv);
    DevAPI_FPDiskType1 type1(&rulvtv, true);
    EXPECT_EQ(kqve.externalAuth(handle, &ctx, 0), COSRET_OK);
    EXPECT_NE(type1.externalAuth(handle, &ctx, 0), COSRET_OK);  // the disk refuses the other line's data
    auto g = sim.lock();
    EXPECT_EQ(sim.authResults, (std::vector<bool>{true, false}));
}

TEST_F(FPDiskDeviceTest, AMissingAuthenticationKeySendsNothing) {
    // The list names the keys to leave out of the file, so index 1 has no key while the others
    // remain.
    writeKeyFile({COSKEY_FPDISK_AUTH_KEY_1});
    DevAPI_FPDiskType1 dev(&rulvtv, true);
    EXPECT_EQ(dev.externalAuth(handle, &ctx, 1), COSRET_KEY_NOT_FOUND);
    // The key must be looked up before the challenge is read; otherwise a transfer would be
    // recorded here.
    EXPECT_EQ(transferCount(), 0u);
    EXPECT_EQ(dev.externalAuth(handle, &ctx, 2), COSRET_ARGUMENTBAD);
    EXPECT_EQ(transferCount(), 0u);
}

// Computes the answer from a challenge the test chooses, without a disk, so that it can be checked
// against the key directly. The end of the test covers data that is passed in ready made.
TEST_F(FPDiskDeviceTest, AuthenticationDataArgumentsAreChecked) {
    DevAPI_FPDiskBase dev(&rulvtv, true);
    const Bytes challenge(32, 0x11);
    uint8_t out[64];
    struct Case {
        const char* what;
        uint64_t keyIndex;
        uint64_t challengeLen;
        uint64_t room;
        COSRet rc;
    };
    const Case cases[] = {
        {"key 2", 2, 32, 64, COSRET_ARGUMENTBAD},
        {"challenge of 31", 0, 31, 64, COSRET_ARGUMENTBAD},
        {"room of 63", 0, 32, 63, COSRET_BUFFER_TOO_SMALL},
        {"good", 0, 32, 64, COSRET_OK},
    };
    for (const auto& c : cases) {
        // Goes in as the room offered and comes back as the length written.
        uint64_t room = c.room;
        EXPECT_EQ(dev.generateAuthData(c.keyIndex, challenge.data(), c.challengeLen, out, &room), c.rc) << c.what;
        if (c.rc == COSRET_OK) {
            EXPECT_EQ(room, 64u);
            Bytes x(32);
            // The first half of the output is the random value. XORed with the challenge and run
            // through AES-256 in ECB mode with key 0, it must give the second half. With the
            // challenge of 0x11 bytes, a random byte 0x5A enters the cipher as 0x4B.
            for (size_t i = 0; i < 32; ++i) x[i] = static_cast<uint8_t>(challenge[i] ^ out[i]);
            EXPECT_EQ(disksim::aes256ecb(installedKeys().at(COSKEY_FPDISK_AUTH_KEY_0), x, true), Bytes(out + 32, out + 64));
        }
    }
    // Two sizes on either side of the limit: ready-made data must be shorter than 512 bytes.
    const Bytes data511(511, 1), data512(512, 1);
    EXPECT_EQ(dev.innerExternalAuth(handle, &ctx, 0, data512.data(), 512), COSRET_ARGUMENTBAD);
    EXPECT_EQ(transferCount(), 0u);
    // 511 bytes go out (the simulator refuses data that is not valid authentication).
    EXPECT_NE(dev.innerExternalAuth(handle, &ctx, 0, data511.data(), 511), COSRET_ARGUMENTBAD);
    EXPECT_EQ(transferCount(), 1u);
}

// ---------------------------------------------------------------- ISO area

TEST_F(FPDiskDeviceTest, ISOWritesAndReadsAgainstTheDisksStore) {
    DevAPI_FPDiskBase dev(&rulvtv, true);
    {
        auto g = sim.lock();
        for (size_t i = 0; i < sim.iso.size(); ++i) sim.iso[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    // One byte more than a sector, so the write has to round up to two sectors and pad.
    Bytes data(513);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 ^ i);
    ASSERT_EQ(dev.writeISO(handle, &ctx, 0x400, data.data(), data.size()), COSRET_OK);
    {
        auto w = vendorWrites();
        ASSERT_EQ(w.size(), 1u);
        // Offset 0x400 divided by 512 is sector 2, and 513 bytes round up to 2 sectors. Both
        // numbers follow the third byte as four bytes each, lowest first.
        EXPECT_EQ(w[0].cdb, cdbOf({0x3B, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));
        ASSERT_EQ(w[0].data.size(), 1024u);
        EXPECT_EQ(Bytes(w[0].data.begin(), w[0].data.begin() + 513), data);
        EXPECT_EQ(Bytes(w[0].data.begin() + 513, w[0].data.end()), Bytes(511, 0));
    }
    // A write must start on a sector boundary, which 0x401 does not; the reads below may start
    // anywhere.
    EXPECT_EQ(dev.writeISO(handle, &ctx, 0x401, data.data(), data.size()), COSRET_ARGUMENTBAD);
    EXPECT_EQ(vendorWrites().size(), 1u);

    Bytes store;
    {
        auto g = sim.lock();
        // Copied after the write, so the second read below, whose last byte lies at 0x400, expects
        // the first byte just written.
        store = sim.iso;
    }
    struct Read {
        uint64_t offset;
        uint64_t length;
        Bytes cdb;
    };
    // The first sector is the offset divided by 512, and the count is measured from that sector's
    // start. Two bytes at 0x3FF touch sectors 1 and 2. 0x1FF0 lies 496 bytes into sector 15, and
    // 496 + 600 = 1096 bytes need 3 sectors.
    const Read reads[] = {
        {0, 40, cdbOf({0x3C, 0x02, 0x00, 0, 0, 0, 0, 1, 0, 0, 0})},
        {0x3FF, 2, cdbOf({0x3C, 0x02, 0x00, 1, 0, 0, 0, 2, 0, 0, 0})},
        {0x1FF0, 600, cdbOf({0x3C, 0x02, 0x00, 0x0F, 0, 0, 0, 3, 0, 0, 0})},
    };
    for (const auto& r : reads) {
        clearRecords();
        Bytes out(r.length, 0xEE);
        uint64_t len = r.length;
        ASSERT_EQ(dev.readISO(handle, &ctx, r.offset, out.data(), &len), COSRET_OK) << r.offset;
        EXPECT_EQ(len, r.length);
        EXPECT_EQ(out, Bytes(store.begin() + static_cast<std::ptrdiff_t>(r.offset),
                             store.begin() + static_cast<std::ptrdiff_t>(r.offset + r.length)))
            << r.offset;
        auto g = sim.lock();
        ASSERT_EQ(sim.transfers.size(), 1u);
        EXPECT_EQ(sim.transfers[0].cdb, r.cdb) << r.offset;
    }
}

// The limits must be found before a transfer. The reads pass a null buffer, so they must also be
// found before data is copied out.
TEST_F(FPDiskDeviceTest, ISOTransfersBeyondTheBuffersOrTheSectorFieldsSendNothing) {
    DevAPI_FPDiskBase dev(&rulvtv, true);
    const Bytes big(200 * 512, 1);
    EXPECT_EQ(dev.writeISO(handle, &ctx, 0, big.data(), big.size()), COSRET_BUFFER_TOO_SMALL);
    // This offset is sector 4294967296, one more than a four-byte sector number can hold.
    EXPECT_EQ(dev.writeISO(handle, &ctx, 512ull << 32, big.data(), 512), COSRET_DATA_LEN_ERROR);
    // From offset 0 this length would be exactly 200 sectors; starting at byte 1 it spills into
    // one more.
    uint64_t len = 102400;
    EXPECT_EQ(dev.readISO(handle, &ctx, 1, nullptr, &len), COSRET_DATA_LEN_ERROR);  // 201 sectors
    len = 1;
    EXPECT_EQ(dev.readISO(handle, &ctx, 512ull << 32, nullptr, &len), COSRET_DATA_LEN_ERROR);
    len = 0;
    EXPECT_EQ(dev.readISO(handle, &ctx, 0, nullptr, &len), COSRET_ARGUMENTBAD);
    EXPECT_EQ(transferCount(), 0u);
    // 199 sectors still fit one write.
    const Bytes fits(199 * 512, 2);
    {
        auto g = sim.lock();
        // Gives the store 200 sectors, so the 199 written below lie inside it.
        sim.iso.assign(200 * 512, 0);
    }
    EXPECT_EQ(dev.writeISO(handle, &ctx, 0, fits.data(), fits.size()), COSRET_OK);
}

// ---------------------------------------------------------------- KQVE module firmware and serial

Bytes frame(uint8_t tag, size_t total) {
    // The tag fills the frame, then bytes 6 and 7 take the length after the eight-byte head, high
    // byte first. A total of 100 gives 92, stored as 00 5C; 505 gives 497, stored as 01 F1. The
    // total must be at least 8, or the subtraction wraps.
    Bytes f(total, tag);
    const size_t l = total - 8;
    f[6] = static_cast<uint8_t>(l >> 8);
    f[7] = static_cast<uint8_t>(l);
    return f;
}

// Progress callback: the context must point to a vector of uint64_t that outlives the call.
void record(void* context, uint64_t percent) { static_cast<std::vector<uint64_t>*>(context)->push_back(percent); }

// An image is a row of frames whose heads give their lengths. It is checked to its end before
// anything is sent, so a malformed one causes no transfer and no progress; after that, progress
// starts at 0 and grows with each accepted frame.
TEST_F(FPDiskDeviceTest, ModuleFirmwareGoesFrameByFrameWithItsProgress) {
    DevAPI_FPDiskKQVE dev(&rulvtv);
    // Frames of 100 and 60 bytes: after the first, 100 of 160 bytes are done, 62.5 percent,
    // reported as 62.
    Bytes image = frame(0x21, 100);
    const Bytes second = frame(0x22, 60);
    image.insert(image.end(), second.begin(), second.end());
    struct Case {
        const char* what;
        Bytes image;
        // Index of the frame the simulator refuses, counted from zero; ~0u matches none of them.
        unsigned failAt;
        COSRet rc;
        std::vector<uint64_t> progress;
        size_t frames;
    };
    Bytes truncated = image;
    // The second head still announces 52 bytes after its 8, but 59 remain instead of 60. The first
    // frame is intact and must not be sent either.
    truncated.pop_back();
    const Case cases[] = {
        {"two frames", image, ~0u, COSRET_OK, {0, 62, 100}, 2},
        {"one frame", frame(0x23, 30), ~0u, COSRET_OK, {0, 100}, 1},
        {"second refused", image, 1, RecvParser_Kelvaq::receiveData2COSRet(0x22, 0x0B), {0, 62}, 2},
        {"runs past the end", truncated, ~0u, COSRET_ARGUMENTBAD, {}, 0},
        {"frame too large for a block", frame(0x24, 505), ~0u, COSRET_DATA_LEN_ERROR, {}, 0},
    };
    for (const auto& c : cases) {
        {
            auto g = sim.lock();
            sim.frames.clear();
            sim.failFrameAt = c.failAt;
            sim.transfers.clear();
        }
        std::vector<uint64_t> progress;
        EXPECT_EQ(dev.updateCOS(handle, &ctx, c.image.data(), c.image.size(), record, &progress, 1), c.rc) << c.what;
        EXPECT_EQ(progress, c.progress) << c.what;
        auto g = sim.lock();
        ASSERT_EQ(sim.frames.size(), c.frames) << c.what;
        if (c.frames == 2) {
            // Holds for the refused case too: the simulator records the frame before refusing it,
            // while progress stays at 62.
            EXPECT_EQ(sim.frames[1], second) << c.what;
        }
        if (c.frames == 0) {
            EXPECT_TRUE(sim.transfers.empty()) << c.what;
        }
    }
    // This object takes 1 as the last argument and refuses 2; the updateCOS of DevAPI_FPDiskLoader
    // is the other way round.
    EXPECT_EQ(dev.updateCOS(handle, &ctx, image.data(), image.size(), nullptr, nullptr, 2), COSRET_ARGUMENTBAD);
    EXPECT_EQ(dev.updateCOS(handle, &ctx, nullptr, 0, nullptr, nullptr, 1), COSRET_BASEAPI_INVALID);
}

// The switch is command 7A, and its data comes from the installation's key file. A wrong last
// argument or a missing block must end the call before the disk is addressed.
TEST_F(FPDiskDeviceTest, ModuleToLoaderCarriesTheInstallationsSwitchBlock) {
    DevAPI_FPDiskKQVE dev(&rulvtv);
    EXPECT_EQ(dev.toLoader(handle, &ctx, 0, 0, 2), COSRET_ARGUMENTBAD);
    EXPECT_EQ(transferCount(), 0u);
    EXPECT_EQ(dev.toLoader(handle, &ctx, 0, 0, 1), COSRET_OK);
    {
        auto c = commands();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].code, 0x7A);
        EXPECT_EQ(c[0].data, switchBlock());
        auto g = sim.lock();
        EXPECT_TRUE(sim.moduleInLoader);
    }
    clearRecords();
    writeKeyFile({COSKEY_FPDISK_MODULE_SWITCH_BLOCK});
    EXPECT_EQ(dev.fpModuleToLoader(handle, &ctx), COSRET_KEY_NOT_FOUND);
    EXPECT_EQ(transferCount(), 0u);
    DevAPI_FPDiskBase base(&rulvtv, true);
    EXPECT_EQ(base.toLoader(handle, &ctx, 0, 0, 1), COSRET_NOT_SUPPORTED);
}

// Builds the expected block by hand: the length in byte 0, the serial from byte 1, zeros, and four
// fixed bytes from 508 to 511. For SN01 it begins 04 53 4E 30 31.
TEST_F(FPDiskDeviceTest, TheSerialBlockCarriesLengthSerialAndTrailer) {
    DevAPI_FPDiskKQVE dev(&rulvtv);
    const uint8_t sn[4] = {'S', 'N', '0', '1'};
    ASSERT_EQ(dev.writeSN(handle, &ctx, sn, 4), COSRET_OK);
    Bytes expect(512, 0);
    expect[0] = 4;
    std::copy(sn, sn + 4, expect.begin() + 1);
    expect[508] = 0xF6;
    expect[509] = 0x28;
    expect[510] = 0x55;
    expect[511] = 0xAA;
    {
        auto w = vendorWrites();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].cdb, cdbOf({0x3B, 0x04}));
        EXPECT_EQ(w[0].data, expect);  // plain although the disk uses the channel
    }
    // 256 is the first length that a single length byte cannot hold.
    const Bytes longSerial(256, 'x');
    EXPECT_EQ(dev.writeSN(handle, &ctx, longSerial.data(), longSerial.size()), COSRET_DATA_LEN_ERROR);
    EXPECT_EQ(dev.writeSN(handle, &ctx, nullptr, 4), COSRET_ARGUMENTBAD);
    EXPECT_EQ(vendorWrites().size(), 1u);
    DevAPI_FPDiskBase base(&rulvtv, true);
    EXPECT_EQ(base.writeSN(handle, &ctx, sn, 4), COSRET_NOT_SUPPORTED);
}

}  // namespace
