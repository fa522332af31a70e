// Device management of the vendor-USB match-on-chip module against the simulated
// module over emulated USB: device information, the secure channel, the module's
// signature, the guarded commands and their key file, raw commands, power saving.
#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "CommCrypto.h"
#include "DevAPI_WBFFPLoader2.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "ModuleUsbFixture.h"
#include "RecvParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the module tests. SetUp prepares only the configuration and the key file; a test
// then plugs the module itself, through start() or plug(), so it can still change cfg before that.
class ModuleMgmtTest : public ModuleUsbTest {
protected:
    void SetUp() override {
        ModuleUsbTest::SetUp();
        // A skip raised in the base SetUp returns from that function only, so the derived one has
        // to stop by itself.
        if (IsSkipped()) return;
        // Thirty-two different bytes fill pbDeviceID exactly, so a lost or swapped byte shows and
        // no padding is involved. ReplyShapes covers the shorter ids.
        cfg.deviceId = Bytes{0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE,
                             0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC,
                             0xED, 0xEE, 0xEF, 0xF0};
        // Keys are looked up in this file when an operation needs them, so a test may rewrite it
        // later to take a key away.
        writeKeyFile();
    }

    void start() {
        // Tests that need another build or other replies edit cfg before this point.
        plug();
        // The api works through a raw pointer to this binding, and the tests read the state of the
        // channel back from the binding itself.
        binding.reset(new BaseAPIEx_WBFKey(kModuleDelayMs));
        api.reset(new DevAPI_WBFMOCFPModule(binding.get(), kModuleCosType));
    }

    // What COSAPI_Connect does, then what the front end does after it.
    void connectLikeTheFrontEnd() {
        start();
        // The path is optional for the module: tests that don't follow the front end pass null and
        // 0, and initdevice succeeds as well.
        ASSERT_EQ(api->initdevice(dev, &ctx, reinterpret_cast<const uint8_t*>(element.devPath), 512), COSRET_OK);
        // Kept in the member so that a test can compare it with the session key the module ended
        // up with.
        key = freshKey();
        ASSERT_EQ(api->setCommCryptKey(dev, &ctx, key.data(), key.size()), COSRET_OK);
    }

    // The check inside is an EXPECT because the ASSERT macros need a function that returns void.
    static Bytes freshKey() {
        Bytes k(16);
        EXPECT_EQ(CommUtil_GenRandom(k.data(), k.size()), COMMUTIL_OK);
        return k;
    }

    // Declared before api so that it outlives it: members are destroyed in reverse order, and api
    // points to this object.
    std::unique_ptr<BaseAPIEx_WBFKey> binding;
    std::unique_ptr<DevAPI_WBFMOCFPModule> api;
    Bytes key;
};

// ---------------------------------------------------------------- device information

struct InfoCase {
    // Becomes the suffix of the test name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    uint32_t mask;
};

class DeviceInfoMasks : public ModuleMgmtTest, public ::testing::WithParamInterface<InfoCase> {};

// Every item the front end asks for, over the enciphered channel; the record gets
// exactly the items asked and nothing else.
TEST_P(DeviceInfoMasks, FillsExactlyTheItemsAsked) {
    connectLikeTheFrontEnd();
    const uint32_t mask = GetParam().mask;

    _COSAPI_DevInfo expected;
    // Cleared with memset because the memcmp at the end also looks at padding bytes and at the
    // fields that weren't asked for.
    std::memset(&expected, 0, sizeof(expected));
    const Bytes serial = sim->serial();
    if (mask & COSAPI_DEVINFO_SERIALNUMBER) std::memcpy(expected.pbSerialNumber, serial.data(), 32);
    if (mask & COSAPI_DEVINFO_CAPACITY) expected.ulCapacity = 100;
    if (mask & COSAPI_DEVINFO_STARTID) expected.ulStartID = 0;
    if (mask & COSAPI_DEVINFO_DEVWORD) {
        const uint8_t word[4] = {0x02, 0x00, 0x00, 0x05};  // sent 01 00 00 05: the first byte counts one more
        // Copied as bytes in memory order, so the expectation doesn't depend on how the host reads
        // the word as a number.
        std::memcpy(&expected.ulDevWord, word, 4);
    }
    // Either flag fills both counters, so asking for one of them still changes two fields.
    if (mask & (COSAPI_DEVINFO_PRESSCOUNT | COSAPI_DEVINFO_PRESSCOUNT2)) {
        expected.ulPressCount = 16;
        expected.ulPressCount2 = 16;
    }
    if (mask & COSAPI_DEVINFO_PID) expected.ulPID = 0xFFFF;  // no product-id command, no customer number
    if (mask & COSAPI_DEVINFO_VERSION) std::strcpy(expected.szVersion, "V1.0.2_01|SIM");
    if (mask & COSAPI_DEVINFO_DEVICEID) std::memcpy(expected.pbDeviceID, cfg.deviceId->data(), 32);

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // initdevice and the key exchange travel plain; left in the log, they would fail the
    // enciphered check below.
    sim->clearCommandLog();
    ASSERT_EQ(api->getDeviceInfo(dev, &ctx, mask, &info), COSRET_OK);
    // One comparison covers the whole record: a missing item and an item filled without being
    // asked both make it differ.
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof(info)), 0);
    for (const auto& c : sim->commandLog()) EXPECT_TRUE(c.enciphered) << "command " << int(c.code);
}

// Everything is the union of the other three masks and 0x200000, and equals what
// getSupportedDevInfo reports. A new item has to be added to both values and to the expected
// record above.
INSTANTIATE_TEST_SUITE_P(FrontEndMasks, DeviceInfoMasks,
                         ::testing::Values(InfoCase{"Connect", 0x161808}, InfoCase{"StillThere", 0x10},
                                           InfoCase{"Version", 0x8000}, InfoCase{"Everything", 0x369818}),
                         [](const ::testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

// The mask is judged as a whole before the first command. 0x8000 alone is answered in other tests,
// but together with the unsupported 0x2 the request is refused and the version isn't fetched
// either. A mask of 0 is a success with nothing to do.
TEST_F(ModuleMgmtTest, EmptyMaskAndUnsupportedItemsSendNothing) {
    start();
    _COSAPI_DevInfo info{};
    EXPECT_EQ(api->getDeviceInfo(dev, &ctx, 0, &info), COSRET_OK);
    EXPECT_EQ(api->getDeviceInfo(dev, &ctx, 0x2 | 0x8000, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(api->getDeviceInfo(dev, &ctx, 0x10000, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(api->getDeviceInfo(dev, &ctx, 0x10, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_TRUE(sim->commandLog().empty());
}

// With the default build, whose cosInfo ends in 05, the same item gives 0xFFFF. Here the last byte
// is 0B and the configured id has to come through.
TEST_F(ModuleMgmtTest, ProductIdComesFromTheModuleWhenItsBuildReportsIt) {
    cfg.cosInfo = {0x01, 0x00, 0x00, 0x0B};  // build 11: the product-id command exists
    cfg.productId = 0x1234;
    start();
    ASSERT_EQ(api->initdevice(dev, &ctx, nullptr, 0), COSRET_OK);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_PID, &info), COSRET_OK);
    EXPECT_EQ(info.ulPID, 0x1234u);
    // The last command sent is the product-id one, so the value was asked from the module and
    // isn't a fallback.
    EXPECT_EQ(codesSeen().back(), tvsim::fpcmd::kProductId);
}

// Calls plug() and not start(), because the class under test is the plain one with a binding of
// its own; the fixture's api stays empty. Neither item needs an initdevice first.
TEST_F(ModuleMgmtTest, PlainClassReportsNoProductIdAndHasNoChannel) {
    plug();
    BaseAPIEx_WBFKey plainBinding(kModuleDelayMs);
    DevAPI_WBFMOCFPModulePure plain(&plainBinding);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(plain.getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_PID | COSAPI_DEVINFO_CAPACITY, &info), COSRET_OK);
    EXPECT_EQ(info.ulPID, 0xFFFFu);
    EXPECT_EQ(info.ulCapacity, 100u);
    const Bytes k = freshKey();
    EXPECT_EQ(plain.setCommCryptKey(dev, &ctx, k.data(), k.size()), COSRET_NOT_SUPPORTED);
    // Signature buffer and length are null here, yet the answer is NOT_SUPPORTED and not the
    // ARGUMENTBAD that the full class gives for a null length.
    EXPECT_EQ(plain.signWithSM2(dev, &ctx, k.data(), k.size(), nullptr, nullptr), COSRET_NOT_SUPPORTED);
}

struct ReplyShapeCase {
    const char* name;
    std::string version;
    // Must hold a value in a case whose mask asks for the device id, because the test dereferences
    // it. Bytes{} is such a value: an id of no bytes.
    std::optional<Bytes> deviceId;
    std::array<uint8_t, 4> cosInfo;
    uint32_t mask;
    COSRet result;
};

class ReplyShapes : public ModuleMgmtTest, public ::testing::WithParamInterface<ReplyShapeCase> {};

TEST_P(ReplyShapes, LengthsAtTheLimitsAndTheDeviceWordCarry) {
    const ReplyShapeCase& c = GetParam();
    cfg.version = c.version;
    cfg.deviceId = c.deviceId;
    cfg.cosInfo = c.cosInfo;
    start();
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(api->getDeviceInfo(dev, &ctx, c.mask, &info), c.result);
    // A refused reply has no contents to compare, so only the accepted cases go on.
    if (c.result != COSRET_OK) return;
    if (c.mask & COSAPI_DEVINFO_VERSION) {
        EXPECT_EQ(std::string(info.szVersion), c.version);
    }
    if (c.mask & COSAPI_DEVINFO_DEVICEID) {
        Bytes want = *c.deviceId;
        // Short ids are filled up at the end with 0xFF: the 20-byte case expects 20 times 0x5A and
        // then 12 times 0xFF, the empty one 32 times 0xFF.
        want.resize(32, 0xFF);
        EXPECT_EQ(Bytes(info.pbDeviceID, info.pbDeviceID + 32), want);
    }
    if (c.mask & COSAPI_DEVINFO_DEVWORD) {
        uint8_t word[4];
        std::memcpy(word, &info.ulDevWord, 4);
        Bytes want(c.cosInfo.begin(), c.cosInfo.end());
        // The cast drops the overflow: FF 02 00 0B becomes 00 02 00 0B, while 07 02 00 0B becomes
        // 08 02 00 0B. Adding 1 to the whole word on a little-endian host would pass the second
        // case but turn the first into 00 03 00 0B.
        want[0] = static_cast<uint8_t>(want[0] + 1);  // no carry into the next byte
        EXPECT_EQ(Bytes(word, word + 4), want);
    }
}

// Device word for the cases that look at something else.
const std::array<uint8_t, 4> kInfo{0x01, 0x00, 0x00, 0x05};

// The version cases lie on both sides of each limit: 1 and 127 characters pass, 0 and 128 are
// refused as invalid data. An empty device id is accepted, unlike an empty version.
INSTANTIATE_TEST_SUITE_P(
    Limits, ReplyShapes,
    ::testing::Values(
        ReplyShapeCase{"Version127", std::string(127, 'v'), Bytes{}, kInfo, 0x8000, COSRET_OK},
        ReplyShapeCase{"Version128", std::string(128, 'v'), Bytes{}, kInfo, 0x8000, COSRET_RECEIVE_DATA_INVALID},
        ReplyShapeCase{"Version1", "V", Bytes{}, kInfo, 0x8000, COSRET_OK},
        // A module always has a version: an answer without one is another command's.
        ReplyShapeCase{"VersionEmpty", "", Bytes{}, kInfo, 0x8000, COSRET_RECEIVE_DATA_INVALID},
        ReplyShapeCase{"DeviceId20", "V", Bytes(20, 0x5A), kInfo, 0x200000, COSRET_OK},
        ReplyShapeCase{"DeviceIdEmpty", "V", Bytes{}, kInfo, 0x200000, COSRET_OK},
        ReplyShapeCase{"DevWordCarry", "V", Bytes{}, {0xFF, 0x02, 0x00, 0x0B}, 0x10, COSRET_OK},
        ReplyShapeCase{"DevWordOrder", "V", Bytes{}, {0x07, 0x02, 0x00, 0x0B}, 0x10, COSRET_OK}),
    [](const ::testing::TestParamInfo<ReplyShapeCase>& i) { return std::string(i.param.name); });

// The items are fetched one after the other, here capacity, version, device id. The status of the
// failing version step becomes the result, while the capacity stored before it stays, so a caller
// can get an error together with a partly filled record.
TEST_F(ModuleMgmtTest, FailingStepEndsTheQueryAndKeepsWhatEarlierStepsFilled) {
    start();
    sim->overrideStatus(tvsim::fpcmd::kVersion, tvsim::fpstatus::kFail);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_DEVICEID,
                                 &info),
              RecvParser_SModule::receiveData2COSRet(tvsim::fpstatus::kFail));
    EXPECT_EQ(info.ulCapacity, 100u);
    EXPECT_EQ(codesSeen(), (Bytes{tvsim::fpcmd::kSysParam, tvsim::fpcmd::kVersion}));  // 0xFC never sent
}

// ---------------------------------------------------------------- secure channel

TEST_F(ModuleMgmtTest, ChannelKeyIsSetAndEveryLaterCommandTravelsEnciphered) {
    connectLikeTheFrontEnd();
    EXPECT_TRUE(sim->channelKeySet());
    EXPECT_EQ(sim->sessionKey(), key);
    // The IV is the module's answer to 0xB1, kept in the binding's channel record.
    const CmdCryptParam* channel = binding->getActiveCrypt();
    ASSERT_NE(channel, nullptr);
    const Bytes iv = sim->iv();
    // Guards the slice below. The module's answer may be longer; only its first 16 bytes are
    // compared with the IV in use.
    ASSERT_GE(iv.size(), 16u);
    EXPECT_EQ(Bytes(channel->getIV(), channel->getIV() + 16), Bytes(iv.begin(), iv.begin() + 16));

    _COSAPI_DevInfo info{};
    ASSERT_EQ(api->getDeviceInfo(dev, &ctx, 0x8000, &info), COSRET_OK);
    EXPECT_STREQ(info.szVersion, "V1.0.2_01|SIM");
    // Fixed bytes, so the challenge can be recognised in the log once the module has deciphered
    // it.
    Bytes challenge(32, 0x11);
    uint8_t sig[64];
    uint64_t sigLen = sizeof(sig);
    ASSERT_EQ(api->signWithSM2(dev, &ctx, challenge.data(), challenge.size(), sig, &sigLen), COSRET_OK);
    ASSERT_EQ(api->formatDevice(dev, &ctx, 0, nullptr, 0), COSRET_OK);

    const auto log = sim->commandLog();
    // Three set-up commands, then version, signature and format. The indexes below rely on this
    // order: log[4] is the signature request.
    ASSERT_GE(log.size(), 6u);
    // initdevice and the key go out plain, everything after the key enciphered.
    EXPECT_EQ(log[0].code, tvsim::fpcmd::kSysParam);
    EXPECT_EQ(log[1].code, tvsim::fpcmd::kGetIv);
    EXPECT_EQ(log[2].code, tvsim::fpcmd::kSetKey);
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(log[i].enciphered) << i;
    for (size_t i = 3; i < log.size(); ++i) EXPECT_TRUE(log[i].enciphered) << "command " << int(log[i].code);
    EXPECT_EQ(log[4].data, challenge);  // deciphered by the module as sent
}

TEST_F(ModuleMgmtTest, NoKeySwitchesTheChannelOff) {
    connectLikeTheFrontEnd();
    // A null key of length 0 is a valid call and not a bad argument; it means that the following
    // commands go out plain.
    ASSERT_EQ(api->setCommCryptKey(dev, &ctx, nullptr, 0), COSRET_OK);
    sim->clearCommandLog();
    // A plain request gets a plain answer; the module keeps its key for later.
    _COSAPI_DevInfo info{};
    ASSERT_EQ(api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_CAPACITY, &info), COSRET_OK);
    ASSERT_EQ(sim->commandLog().size(), 1u);
    EXPECT_FALSE(sim->commandLog()[0].enciphered);
}

struct NoChannelCase {
    const char* name;
    bool initFirst;
    std::array<uint8_t, 4> cosInfo;
};

class KeyNotSent : public ModuleMgmtTest, public ::testing::WithParamInterface<NoChannelCase> {};

// Before initdevice nothing tells whether the module has a channel; a build without
// one never gets a key. Either way the call succeeds and every exchange stays plain.
TEST_P(KeyNotSent, SucceedsWithoutSendingAndExchangesStayPlain) {
    cfg.cosInfo = GetParam().cosInfo;
    start();
    if (GetParam().initFirst) {
        ASSERT_EQ(api->initdevice(dev, &ctx, nullptr, 0), COSRET_OK);
    }
    const Bytes k = freshKey();
    ASSERT_EQ(api->setCommCryptKey(dev, &ctx, k.data(), k.size()), COSRET_OK);
    // COSRET_OK above doesn't mean that a channel exists. Only a non-null active record in the
    // binding says so.
    EXPECT_EQ(binding->getActiveCrypt(), nullptr);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_VERSION, &info), COSRET_OK);
    for (const auto& c : sim->commandLog()) {
        EXPECT_NE(c.code, tvsim::fpcmd::kSetKey);
        EXPECT_FALSE(c.enciphered);
    }
    EXPECT_FALSE(sim->channelKeySet());
}

// Each case holds the key back for one reason only. BeforeInit has the build ending in 05, which
// does get a channel in other tests, but skips initdevice; BuildWithoutChannel runs initdevice
// against a build ending in 01.
INSTANTIATE_TEST_SUITE_P(Cases, KeyNotSent,
                         ::testing::Values(NoChannelCase{"BeforeInit", false, {0x01, 0x00, 0x00, 0x05}},
                                           NoChannelCase{"BuildWithoutChannel", true, {0x01, 0x00, 0x00, 0x01}}),
                         [](const ::testing::TestParamInfo<NoChannelCase>& i) { return std::string(i.param.name); });

// Only the request for the IV fails, and by then initdevice has attached what it learned about the
// module. So m_secureChannel says that the build has a channel, not that one is in use.
TEST_F(ModuleMgmtTest, FailedInitLeavesTheCapabilityRecordAttachedAndTheChannelOff) {
    start();
    sim->overrideStatus(tvsim::fpcmd::kGetIv, tvsim::fpstatus::kInvalid);
    EXPECT_EQ(api->initdevice(dev, &ctx, nullptr, 0), RecvParser_SModule::receiveData2COSRet(tvsim::fpstatus::kInvalid));
    ASSERT_NE(binding->getFeatures(), nullptr);
    EXPECT_TRUE(binding->getFeatures()->m_secureChannel);
    EXPECT_EQ(binding->getActiveCrypt(), nullptr);
}

// ---------------------------------------------------------------- signature

TEST_F(ModuleMgmtTest, ChallengeSignatureVerifiesAgainstTheKeyFilePublicKey) {
    connectLikeTheFrontEnd();
    uint8_t challenge[32];
    ASSERT_EQ(CommUtil_GenRandom(challenge, sizeof(challenge)), COMMUTIL_OK);
    uint8_t sig[64];
    uint64_t sigLen = sizeof(sig);
    ASSERT_EQ(api->signWithSM2(dev, &ctx, challenge, sizeof(challenge), sig, &sigLen), COSRET_OK);
    ASSERT_EQ(sigLen, 64u);
    uint8_t pub[64];
    // The host's half of the key pair comes from the key file written in SetUp; the module signs
    // with its own half.
    ASSERT_EQ(COSCommon_GetKey(COSKEY_DEVICE_AUTH_PUBLIC_KEY, pub, sizeof(pub)), COSRET_OK);
    // The challenge itself is the 32-byte value to verify, with no hashing step in between. Public
    // key and signature take 64 bytes each.
    EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub, 64, challenge, 32, sig, 64), COMMUTIL_OK);

    // A module holding another key: the same check fails, as the front end reports it.
    sim->setWrongAuthKey(true);
    // Signing still succeeds, so a good return code says nothing about which key signed; only the
    // verification tells. sigLen holds 64 from the first call and serves again as the capacity.
    ASSERT_EQ(api->signWithSM2(dev, &ctx, challenge, sizeof(challenge), sig, &sigLen), COSRET_OK);
    EXPECT_EQ(COSCommon_CommUtilRetConvert(CommUtil_sm2_verify_signature_core(pub, 64, challenge, 32, sig, 64)),
              COSRET_CRYPTO_FAIL);
}

// The length is the capacity on entry and the size on return. A null buffer asks for the size and
// gets 64. A buffer of 10 is refused and the length stays 10, so the failing call doesn't tell the
// size needed. A null length or a null challenge is an argument error.
TEST_F(ModuleMgmtTest, SignatureBufferRules) {
    connectLikeTheFrontEnd();
    uint8_t challenge[32] = {1, 2, 3};
    uint64_t len = 0;
    EXPECT_EQ(api->signWithSM2(dev, &ctx, challenge, 32, nullptr, &len), COSRET_OK);
    EXPECT_EQ(len, 64u);
    uint8_t small[10];
    len = sizeof(small);
    EXPECT_EQ(api->signWithSM2(dev, &ctx, challenge, 32, small, &len), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(api->signWithSM2(dev, &ctx, challenge, 32, small, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(api->signWithSM2(dev, &ctx, nullptr, 32, small, &len), COSRET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- guarded commands

TEST_F(ModuleMgmtTest, LoaderSwitchSendsTheGuardAndTheModuleComesBackAsItsLoader) {
    connectLikeTheFrontEnd();
    // The last argument gates the switch: with 0 the call is refused before the command is sent,
    // as the count below shows.
    EXPECT_EQ(api->toLoader(dev, &ctx, 0, 0, 0), COSRET_ARGUMENTBAD);
    const Bytes before = codesSeen();
    EXPECT_EQ(std::count(before.begin(), before.end(), tvsim::fpcmd::kToLoader), 0);

    // The values 7 and 9 are accepted but don't travel: the data logged below is exactly the
    // guard.
    ASSERT_EQ(api->toLoader(dev, &ctx, 7, 9, 1), COSRET_OK);
    const auto log = sim->commandLog();
    EXPECT_EQ(log.back().code, tvsim::fpcmd::kToLoader);
    EXPECT_FALSE(log.back().enciphered);  // the switch always goes out plain
    EXPECT_EQ(log.back().data, cfg.keys.loaderGuard);

    // The loader has a USB identity of its own, so the device is connected anew and addressed
    // through the loader's binding and class, not through the fixture's api.
    reconnectAs(tvsim::FpMode::Loader);
    BaseAPIEx_WBFKey loaderBinding(kLoaderDelayMs);
    DevAPI_WBFFPLoader2 loader(&loaderBinding);
    _COSAPI_DevInfo info;
    // Filled with 0xAA and not with zeros, so the zero tail of the serial number expected below
    // must have been written by the loader class.
    std::memset(&info, 0xAA, sizeof(info));
    ASSERT_EQ(loader.getDeviceInfo(dev, &ctx, 0x18, &info), COSRET_OK);
    Bytes serial(32, 0);
    const Bytes full = sim->serial();
    // The loader gives nine bytes of the serial number; the other 23 are expected to be zero.
    std::copy(full.begin(), full.begin() + 9, serial.begin());
    EXPECT_EQ(Bytes(info.pbSerialNumber, info.pbSerialNumber + 32), serial);
    uint8_t word[4];
    std::memcpy(word, &info.ulDevWord, 4);
    // Compared with the configured word as it stands: unlike the module's own reply, the first
    // byte isn't raised by one.
    EXPECT_EQ(Bytes(word, word + 4), Bytes(cfg.loaderDevWord.begin(), cfg.loaderDevWord.end()));
}

TEST_F(ModuleMgmtTest, LoaderSwitchWithoutAnAnswerCountsAsDone) {
    connectLikeTheFrontEnd();
    sim->setLoaderSwitchSilent(true);
    EXPECT_EQ(api->toLoader(dev, &ctx, 0, 0, 1), COSRET_OK);
    // The return code is the same with and without an answer, so only the new identity proves that
    // the switch took place.
    EXPECT_TRUE(module->waitForIdentity(tvsim::FpMode::Loader, std::chrono::seconds(5)));
}

// Unlike the loader switch, this command uses the open channel. The log holds its data as
// deciphered by the module, so it can be compared with the guard directly.
TEST_F(ModuleMgmtTest, ClearSendsItsGuardUnderTheChannel) {
    connectLikeTheFrontEnd();
    ASSERT_EQ(api->clearCOS(dev, &ctx), COSRET_OK);
    const auto log = sim->commandLog();
    EXPECT_EQ(log.back().code, tvsim::fpcmd::kClear);
    EXPECT_TRUE(log.back().enciphered);
    EXPECT_EQ(log.back().data, cfg.keys.clearGuard);
}

struct MissingKeyCase {
    const char* name;
    const char* omit;  // null: no key file at all
    uint8_t command;   // the command that must not go out
    // KEY_NOT_FOUND if the file is there but lacks the entry, FILE_NOT_FOUND if there is no file.
    COSRet result;
};

class MissingKey : public ModuleMgmtTest, public ::testing::WithParamInterface<MissingKeyCase> {};

// Keys and guards come only from the key file: without one the operation fails
// closed and the module never sees the command.
TEST_P(MissingKey, FailsClosedAndSendsNothing) {
    const MissingKeyCase& c = GetParam();
    start();
    // Runs while the key file is still complete, so a failure further down belongs to the guarded
    // operation alone and shows that keys are read at the time of use.
    ASSERT_EQ(api->initdevice(dev, &ctx, nullptr, 0), COSRET_OK);
    if (c.omit) {
        writeKeyFile({c.omit});
    } else {
        COSCommon_SetKeyFilePath((keyFile + ".absent").c_str());
    }
    const Bytes k = freshKey();
    COSRet ret;
    switch (c.command) {
    case tvsim::fpcmd::kSetKey: ret = api->setCommCryptKey(dev, &ctx, k.data(), k.size()); break;
    case tvsim::fpcmd::kToLoader: ret = api->toLoader(dev, &ctx, 0, 0, 1); break;
    // Stands for kClear, the one command of the table without a case of its own. A new command
    // needs its own case, or this branch would run clearCOS for it.
    default: ret = api->clearCOS(dev, &ctx); break;
    }
    EXPECT_EQ(ret, c.result);
    const Bytes codes = codesSeen();
    // Counts only the guarded command, because initdevice has left commands of its own in the log.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), c.command), 0);
    EXPECT_EQ(binding->getActiveCrypt(), nullptr);
    EXPECT_EQ(sim->mode(), tvsim::FpMode::App);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MissingKey,
    ::testing::Values(MissingKeyCase{"ModulePublicKey", COSKEY_MODULE_PUBLIC_KEY, tvsim::fpcmd::kSetKey, COSRET_KEY_NOT_FOUND},
                      MissingKeyCase{"LoaderGuard", COSKEY_LOADER_SWITCH_GUARD, tvsim::fpcmd::kToLoader, COSRET_KEY_NOT_FOUND},
                      MissingKeyCase{"ClearGuard", COSKEY_CLEAR_GUARD, tvsim::fpcmd::kClear, COSRET_KEY_NOT_FOUND},
                      MissingKeyCase{"NoKeyFileForTheKey", nullptr, tvsim::fpcmd::kSetKey, COSRET_FILE_NOT_FOUND},
                      MissingKeyCase{"NoKeyFileForTheSwitch", nullptr, tvsim::fpcmd::kToLoader, COSRET_FILE_NOT_FOUND}),
    [](const ::testing::TestParamInfo<MissingKeyCase>& i) { return std::string(i.param.name); });

// The new keys go only to the host's file; the plugged module keeps those it started with. The
// test asks for a failure but doesn't fix its code.
TEST_F(ModuleMgmtTest, KeyOfAnotherModuleIsRefusedByTheModuleAndTheChannelStaysOff) {
    start();
    ASSERT_EQ(api->initdevice(dev, &ctx, nullptr, 0), COSRET_OK);
    cfg.keys = tvsim::FpModuleKeys::fromSeed(99);  // the key file of another installation
    writeKeyFile();
    const Bytes k = freshKey();
    EXPECT_NE(api->setCommCryptKey(dev, &ctx, k.data(), k.size()), COSRET_OK);
    EXPECT_EQ(binding->getActiveCrypt(), nullptr);
    EXPECT_FALSE(sim->channelKeySet());
}

TEST_F(ModuleMgmtTest, FormatAndImportKey) {
    connectLikeTheFrontEnd();
    // Gives the format something to delete; without a record the check for emptiness would prove
    // nothing.
    sim->putRecord(3, 7);
    ASSERT_EQ(api->formatDevice(dev, &ctx, 5, nullptr, 0), COSRET_OK);
    EXPECT_TRUE(sim->records().empty());
    const Bytes blob{1, 2, 3, 4, 5};
    // The blob travels byte for byte and plain, even though the channel is active at this point.
    api->importCommCryptKey(dev, &ctx, blob.data(), blob.size());
    const auto log = sim->commandLog();
    EXPECT_EQ(log.back().code, tvsim::fpcmd::kImportKey);
    EXPECT_FALSE(log.back().enciphered);
    EXPECT_EQ(log.back().data, blob);
    EXPECT_EQ(binding->getActiveCrypt(), binding->getCryptParam());  // channel unchanged
}

// ---------------------------------------------------------------- raw commands

TEST_F(ModuleMgmtTest, RawModuleFrameGoesOutWithItsCrcAndComesBackWithoutIt) {
    // A short version keeps the answer small enough to write out: its length 00 03 counts the
    // status byte 00 and the two characters.
    cfg.version = "V9";
    start();
    // Eight head bytes, the last two being the length, then the payload A9. The length 00 01
    // counts the payload only, also in the frame below that carries its CRC.
    const Bytes packet{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    uint8_t out[64];
    uint64_t outLen = sizeof(out);
    ASSERT_EQ(api->sendCommand(dev, &ctx, packet.data(), packet.size(), out, &outLen), COSRET_OK);
    EXPECT_EQ(Bytes(out, out + outLen), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00, 'V', '9'}));

    // As a byte stream the caller gives the whole frame and gets the whole answer.
    const Bytes frame{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9, 0x38, 0xCB};  // CRC of A9: 38 CB
    outLen = sizeof(out);
    ASSERT_EQ(api->sendCommandEx(dev, &ctx, COSAPI_CMDSET_BINSTREAM, frame.data(), frame.size(), out, &outLen),
              COSRET_OK);
    // The eleven bytes of the answer above plus two of CRC, which this mode leaves in place.
    ASSERT_EQ(outLen, 13u);
    EXPECT_EQ(Bytes(out, out + 11), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00, 'V', '9'}));

    // The answer takes 11 bytes, so 5 are too few. The length is left as it was, as with the
    // signature buffer.
    outLen = 5;
    EXPECT_EQ(api->sendCommandEx(dev, &ctx, COSAPI_CMDSET_SMODULEBIN, packet.data(), packet.size(), out, &outLen),
              COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 5u);
    EXPECT_EQ(api->sendCommandEx(dev, &ctx, COSAPI_CMDSET_UKEYBIN, packet.data(), packet.size(), out, &outLen),
              COSRET_NOT_SUPPORTED);
    // A null length or an empty packet gives BASEAPI_INVALID here, where signWithSM2 answers a
    // null argument with ARGUMENTBAD.
    EXPECT_EQ(api->sendCommand(dev, &ctx, packet.data(), packet.size(), out, nullptr), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api->sendCommand(dev, &ctx, nullptr, 0, out, &outLen), COSRET_BASEAPI_INVALID);
}

// ---------------------------------------------------------------- power saving

TEST_F(ModuleMgmtTest, SelectiveSuspendReachesTheTransportNotTheModule) {
    connectLikeTheFrontEnd();
    sim->clearCommandLog();
    // Taken before the setting, as earlier steps may have closed a handle already; only a later
    // close counts.
    const unsigned closesBefore = module->device().stats().closes;
    ASSERT_EQ(api->setUSBSelectiveSuspend(dev, nullptr, 800), COSRET_OK);
    EXPECT_TRUE(sim->commandLog().empty());
    // The idle handle is closed, so the kernel could suspend the device...
    EXPECT_TRUE(module->device().waitFor(
        [&](const usbsim::UsbSimStats& s) { return s.closes > closesBefore; }, std::chrono::seconds(5)));
    EXPECT_EQ(api->setUSBSelectiveSuspend(dev, nullptr, 50), COSRET_OK);
    // ...and the next command opens it again.
    _COSAPI_DevInfo info{};
    // Neither initdevice nor a new key comes in between: the reopened handle goes on with the
    // state set up before.
    EXPECT_EQ(api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_VERSION, &info), COSRET_OK);
    EXPECT_STREQ(info.szVersion, "V1.0.2_01|SIM");
}

// Needs no fixture, since nothing can be sent without a binding. getSupportedDevInfo is the
// exception: it answers from fixed knowledge and checks only its pointer.
TEST(ModuleMgmtNoBinding, EveryOperationThatSendsAnswersBaseApiInvalid) {
    DevAPI_WBFMOCFPModule api(nullptr, 172);
    _COSAPI_DevInfo info{};
    uint8_t b[4] = {};
    uint64_t n = sizeof(b);
    EXPECT_EQ(api.getDeviceInfo(nullptr, nullptr, 0x10, &info), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.initdevice(nullptr, nullptr, nullptr, 0), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.setCommCryptKey(nullptr, nullptr, b, 4), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.signWithSM2(nullptr, nullptr, b, 4, b, &n), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.formatDevice(nullptr, nullptr, 0, nullptr, 0), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.importCommCryptKey(nullptr, nullptr, b, 4), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.clearCOS(nullptr, nullptr), COSRET_BASEAPI_INVALID);
    // The last argument is 1 because 0 would be refused for its own reason, as the loader switch
    // test shows.
    EXPECT_EQ(api.toLoader(nullptr, nullptr, 0, 0, 1), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.sendCommand(nullptr, nullptr, b, 4, b, &n), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(api.setUSBSelectiveSuspend(nullptr, nullptr, 800), COSRET_BASEAPI_INVALID);
    uint32_t mask = 0;
    EXPECT_EQ(api.getSupportedDevInfo(&mask), COSRET_OK);
    EXPECT_EQ(mask, 0x369818u);
    EXPECT_EQ(api.getSupportedDevInfo(nullptr), COSRET_ARGUMENTBAD);
}

}  // namespace
