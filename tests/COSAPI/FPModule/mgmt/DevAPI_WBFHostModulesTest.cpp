// Device management of the host-matching (MOH160, MOH96, MOH) and image-only (MOS)
// vendor-USB modules against the simulated module over emulated USB: what each kind
// reports and asks, its loader switch, raw commands and missing operations, and the
// image-only modules' genuineness check.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "CommCrypto.h"
#include "DevAPI_WBFMOH160FPModule.h"
#include "DevAPI_WBFMOH96FPModule.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "HostModuleUsbFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serves both as the mask each class must report and as the request for all items at once. The
// device id bit is not in it.
constexpr uint32_t kHostMask = 0x169818;

// Compares the name as a string, and whatever is not MOH160, MOH96 or MOH becomes the image-only
// kind. That kind's plain class is the only plain one that takes a COS type. The binding stays
// with the caller, who must keep it alive as long as the result; it may be null, as the last test
// uses it.
std::unique_ptr<DevAPI> makeApi(const HostModuleKind& kind, bool full, BaseAPIEx_WBFKey* binding) {
    const std::string name = kind.name;
    if (name == "MOH160") {
        if (full) return std::make_unique<DevAPI_WBFMOH160FPModule>(binding, kind.fullCos);
        return std::make_unique<DevAPI_WBFMOH160FPModulePure>(binding);
    }
    if (name == "MOH96") {
        if (full) return std::make_unique<DevAPI_WBFMOH96FPModule>(binding, kind.fullCos);
        return std::make_unique<DevAPI_WBFMOH96FPModulePure>(binding);
    }
    if (name == "MOH") {
        if (full) return std::make_unique<DevAPI_WBFMOHFPModule>(binding, kind.fullCos);
        return std::make_unique<DevAPI_WBFMOHFPModulePure>(binding);
    }
    if (full) return std::make_unique<DevAPI_WBFMOSFPModule>(binding, kind.fullCos);
    return std::make_unique<DevAPI_WBFMOSFPModulePure>(binding, kind.plainCos);
}

// One class of one kind, with what it reports of the simulator's default module
// (COS information 01 00 00 05: secure channel, no product id command).
struct ClassCase {
    // Points at the shared kind object, so a test can tell the kinds apart by address, as in the
    // comparison with &kMOS.
    const HostModuleKind* kind;
    bool full;
    // Fixed numbers of the class; the module is never asked for them.
    uint32_t pressCount, pressCount2;
    uint32_t pid;        // 0x0101 is what the simulator's 0xA7 answers
    bool pidCommand;     // 0xA7 sent
};

// Test names may hold only letters and digits and must be unique, which kind plus Full or Plain
// gives, as in MOH160Full.
std::string caseName(const ::testing::TestParamInfo<ClassCase>& info) {
    return std::string(info.param.kind->name) + (info.param.full ? "Full" : "Plain");
}

// googletest finds this by its name and argument type and uses it in failure messages; without it
// the struct would be printed as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.kind->name << (c.full ? " full" : " plain"); }

// Only MOH96 sends 0xA7 here, since it asks for the product id whatever the COS information says.
// The others see build 5 and do not ask, which leaves 0xFFFF unless the COS type gives a number.
const ClassCase kClasses[] = {
    {&kMOH160, true, 10, 8, 0xFFFF, false},  {&kMOH160, false, 10, 8, 0xFFFF, false},
    {&kMOH96, true, 12, 12, 0x0101, true},   {&kMOH96, false, 12, 12, 0x0101, true},
    {&kMOH, true, 16, 15, 0xFFFF, false},    {&kMOH, false, 16, 15, 0xFFFF, false},
    // COS type 63 decodes to the customer number 4 when the module does not tell its
    // product id; the plain class decodes nothing.
    {&kMOS, true, 6, 6, 4, false},           {&kMOS, false, 6, 6, 0xFFFF, false},
};

class HostModuleClass : public HostModuleUsbTest, public ::testing::WithParamInterface<ClassCase> {
protected:
    // Called by each test instead of running in SetUp. The plain class is checked for silence
    // before the log is cleared; after that codesSeen() holds only what the test itself causes,
    // not the exchanges of a full class's initdevice.
    void start() {
        writeKeyFile();
        plug(*GetParam().kind);
        binding = std::make_unique<BaseAPIEx_WBFKey>();
        api = makeApi(*GetParam().kind, GetParam().full, binding.get());
        ASSERT_EQ(COSRET_OK, api->initdevice(dev, &ctx, devPath(), 512));
        if (!GetParam().full) {
            EXPECT_TRUE(codesSeen().empty()) << "the plain class initialises nothing";
        }
        sim->module().clearCommandLog();
    }

    // Must outlive the api object, which keeps a raw pointer to it; the declaration order ensures
    // that.
    std::unique_ptr<BaseAPIEx_WBFKey> binding;
    std::unique_ptr<DevAPI> api;
};

// ---------------------------------------------------------------- device information

TEST_P(HostModuleClass, ReportsItsItemsWithTheFixedTableAndPressCounts) {
    start();
    const ClassCase& c = GetParam();
    uint32_t mask = 0;
    ASSERT_EQ(COSRET_OK, api->getSupportedDevInfo(&mask));
    EXPECT_EQ(kHostMask, mask);

    _COSAPI_DevInfo info;
    // Zeroed first, so that a field the call leaves alone reads as 0 and not as leftover stack
    // bytes.
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSRET_OK, api->getDeviceInfo(dev, &ctx, kHostMask, &info));
    const Bytes serial = sim->module().serial();
    EXPECT_EQ(serial, Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
    // The first byte comes back one higher than the module sent it, and the other three are
    // unchanged. The comparison goes by memory, so it does not depend on the byte order of the
    // host.
    const uint8_t word[4] = {0x02, 0x00, 0x00, 0x05};  // sent 01 00 00 05
    EXPECT_EQ(0, std::memcmp(word, &info.ulDevWord, 4));
    EXPECT_EQ(1000u, info.ulCapacity) << "the module said 100";
    EXPECT_EQ(0u, info.ulStartID);
    EXPECT_EQ(c.pressCount, info.ulPressCount);
    EXPECT_EQ(c.pressCount2, info.ulPressCount2);
    EXPECT_EQ(c.pid, info.ulPID);
    EXPECT_STREQ(cfg.chip.version.c_str(), info.szVersion);

    // One 0xA1 and one 0xA9 are enough for the whole mask, with 0xA7 between them for MOH96 alone.
    // The serial number, device word, capacity and start id cost no command of their own.
    Bytes expected = {0xA1};
    if (c.pidCommand) expected.push_back(0xA7);
    expected.push_back(0xA9);
    EXPECT_EQ(expected, codesSeen()) << "no press-count command, no device id";
}

TEST_P(HostModuleClass, PressCountsAloneSendNothing) {
    start();
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSRET_OK, api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_PRESSCOUNT, &info));
    EXPECT_EQ(GetParam().pressCount, info.ulPressCount);
    EXPECT_EQ(GetParam().pressCount2, info.ulPressCount2) << "both are filled together";
    EXPECT_TRUE(codesSeen().empty());
}

// One unsupported bit refuses the whole request: combined with the serial number, which is
// supported, the call still fails before anything is sent.
TEST_P(HostModuleClass, DeviceIdIsNotOfferedAndNothingIsSent) {
    start();
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_DEVICEID, &info));
    EXPECT_EQ(COSRET_NOT_SUPPORTED,
              api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_DEVICEID | COSAPI_DEVINFO_SERIALNUMBER, &info));
    EXPECT_TRUE(codesSeen().empty());
}

// ---------------------------------------------------------------- operations each kind lacks or changes

TEST_P(HostModuleClass, RawCommandsFormattingAndPowerSaving) {
    start();
    const bool imageOnly = GetParam().kind == &kMOS;
    uint8_t out[256];
    uint64_t outLen = sizeof(out);
    // The image-only kind's sendCommand reports a null pointer as a bad argument, while the other
    // kinds give the base API error. sendCommandEx below answers alike for all of them.
    const COSRet nullAnswer = imageOnly ? COSRET_ARGUMENTBAD : COSRET_BASEAPI_INVALID;
    EXPECT_EQ(nullAnswer, api->sendCommand(dev, &ctx, nullptr, 9, out, &outLen));
    const uint8_t packet[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    EXPECT_EQ(nullAnswer, api->sendCommand(dev, &ctx, packet, sizeof(packet), out, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID,
              api->sendCommandEx(dev, &ctx, COSAPI_CMDSET_SMODULEBIN, nullptr, 9, out, &outLen));
    EXPECT_TRUE(codesSeen().empty());

    // A raw module frame still goes out, and its reply frame comes back without CRC.
    ASSERT_EQ(COSRET_OK, api->sendCommand(dev, &ctx, packet, sizeof(packet), out, &outLen));
    const std::string version = cfg.chip.version;
    // Eight header bytes, one status byte and the version text, with neither a CRC nor a
    // terminating NUL. That is why the string below is built with an explicit length.
    ASSERT_EQ(8u + 1 + version.size(), outLen);
    EXPECT_EQ(0x00, out[8]) << "status";
    EXPECT_EQ(version, std::string(reinterpret_cast<char*>(out + 9), version.size()));

    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->setUSBSelectiveSuspend(dev, &ctx, 800));
    // Drops the raw version command, so that the log afterwards shows formatting alone: a single
    // 0xB2 from the image-only kind and nothing from the rest.
    sim->module().clearCommandLog();
    EXPECT_EQ(imageOnly ? COSRET_OK : COSRET_NOT_SUPPORTED, api->formatDevice(dev, &ctx, 0, nullptr, 0));
    EXPECT_EQ(imageOnly ? Bytes{0xB2} : Bytes{}, codesSeen());
}

// ---------------------------------------------------------------- loader switch

TEST_P(HostModuleClass, LoaderSwitchMapsTheModuleStatus) {
    start();
    // The last argument selects the kind of loader; 0 is refused before the module hears of it.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->toLoader(dev, &ctx, 0, 0, 0));
    EXPECT_TRUE(codesSeen().empty());

    // Valid for one answer only: this switch fails and the module stays in its application, and
    // the next call can then succeed on the same connection.
    sim->module().overrideStatus(tvsim::fpcmd::kToLoader, 0xE2, 1);
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, api->toLoader(dev, &ctx, 0, 0, 1));
    EXPECT_EQ(tvsim::FpMode::App, sim->module().mode());

    // The 3 and 4 leave no trace in what is sent: the data is just the loader guard key. It goes
    // out in the plain from full and plain classes alike.
    ASSERT_EQ(COSRET_OK, api->toLoader(dev, &ctx, 3, 4, 1));
    const auto log = sim->module().commandLog();
    EXPECT_EQ(tvsim::fpcmd::kToLoader, log.back().code);
    EXPECT_FALSE(log.back().enciphered);
    EXPECT_EQ(cfg.chip.keys.loaderGuard, log.back().data);
    // The module answers first and restarts afterwards, so its new identity has to be waited for.
    EXPECT_TRUE(module->waitForIdentity(tvsim::FpMode::Loader, std::chrono::seconds(5)));
}

// The match-on-chip module counts a switch whose answer never comes as done; these
// kinds report the failed transfer.
TEST_P(HostModuleClass, LoaderSwitchWithoutAnAnswerIsAFailure) {
    start();
    sim->module().setLoaderSwitchSilent(true);
    EXPECT_EQ(COSRET_COMMUNICATE_FAIL, api->toLoader(dev, &ctx, 0, 0, 1));
    // The module still restarts as its loader; the test ends only once it has, so the
    // emulated re-enumeration never reaches a USB context that is being torn down.
    EXPECT_TRUE(module->waitForIdentity(tvsim::FpMode::Loader, std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostModuleClass, ::testing::ValuesIn(kClasses), caseName);

// ---------------------------------------------------------------- product id and system block

class HostModuleInfo : public HostModuleUsbTest {
protected:
    // Passes the extra arguments on to the constructor behind the binding, so one helper serves
    // plain classes without a COS type and full ones with it. It does not call initdevice; a test
    // that needs it does so itself. Changes to cfg must come before this call, because it plugs
    // the module in. A second call replaces the binding an earlier result still points to, so use
    // it once per test.
    template <class Api, class... Args>
    std::unique_ptr<Api> open(const HostModuleKind& kind, Args... args) {
        writeKeyFile();
        plug(kind);
        binding = std::make_unique<BaseAPIEx_WBFKey>();
        return std::make_unique<Api>(binding.get(), args...);
    }
    std::unique_ptr<BaseAPIEx_WBFKey> binding;
};

TEST_F(HostModuleInfo, SystemBlockIsReadForTheCapacityButItsTableIsIgnored) {
    auto api = open<DevAPI_WBFMOH160FPModulePure>(kMOH160);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // One byte shorter than the 38-byte block accepted below. The request fails as invalid data
    // and leaves the capacity at its zero.
    sim->overrideReply(tvsim::fpcmd::kSysParam, 0x00, Bytes(37, 0x11));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_CAPACITY, &info));
    EXPECT_EQ(0u, info.ulCapacity);

    Bytes block(38, 0x11);
    // Bytes 4 and 5 get values that differ from the filling and from the expected result, so
    // taking the table from the reply would show. The capacity stays 1000 and the start id 0.
    block[4] = 7;
    block[5] = 3;
    sim->overrideReply(tvsim::fpcmd::kSysParam, 0x00, block);
    ASSERT_EQ(COSRET_OK,
              api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_STARTID, &info));
    EXPECT_EQ(1000u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulStartID);
    // One read per call: the refused short reply counts as the first, and the second call serves
    // both of its items from a single block.
    EXPECT_EQ(2u, countSeen(tvsim::fpcmd::kSysParam));
}

TEST_F(HostModuleInfo, KindThatAlwaysAsksForTheProductIdChecksTheReplyLength) {
    auto moh96 = open<DevAPI_WBFMOH96FPModule>(kMOH96, kMOH96.fullCos);
    ASSERT_EQ(COSRET_OK, moh96->initdevice(dev, &ctx, devPath(), 512));
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // Set after initdevice, so only the product id request meets the 63-byte reply. Its status is
    // 0x00, so the refusal rests on the length alone.
    sim->overrideReply(tvsim::fpcmd::kProductId, 0x00, Bytes(63, 0x12));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, moh96->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_PID, &info));
}

TEST_F(HostModuleInfo, OtherKindsAskForTheProductIdWhenTheModuleSaysItTellsIt) {
    // A build number above 10 on COS line 2 says the module tells its product id.
    cfg.chip.cosInfo = {0x01, 0x00, 0x00, 0x0B};
    // Differs from the simulator's usual 0x0101, so the value must come from this module's answer.
    // With the default build 5 the same class sends no 0xA7 and reports 0xFFFF.
    cfg.chip.productId = 0x4321;
    auto moh160 = open<DevAPI_WBFMOH160FPModule>(kMOH160, kMOH160.fullCos);
    ASSERT_EQ(COSRET_OK, moh160->initdevice(dev, &ctx, devPath(), 512));
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSRET_OK, moh160->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_PID, &info));
    EXPECT_EQ(0x4321u, info.ulPID);
    // The log was not cleared after initdevice, so this also shows that initialising does not ask
    // for the product id.
    EXPECT_EQ(1u, countSeen(tvsim::fpcmd::kProductId));
}

// ---------------------------------------------------------------- genuineness check

class Genuineness : public HostModuleUsbTest {
protected:
    // Stops short of initdevice, which runs the check itself, so that a test can first change how
    // the module will answer. omitKeys names the keys to leave out of the key file; cfg changes
    // must be made before the call.
    void start(const std::set<std::string>& omitKeys = {}) {
        writeKeyFile(omitKeys);
        plug(kMOS);
        binding = std::make_unique<BaseAPIEx_WBFKey>();
        api = std::make_unique<DevAPI_WBFMOSFPModule>(binding.get(), kMOS.fullCos);
    }
    // The data the module received with `code`, in order.
    std::vector<Bytes> dataOf(uint8_t code) const {
        std::vector<Bytes> out;
        for (const auto& c : sim->module().commandLog())
            if (c.code == code) out.push_back(c.data);
        return out;
    }
    std::unique_ptr<BaseAPIEx_WBFKey> binding;
    std::unique_ptr<DevAPI_WBFMOSFPModule> api;
};

TEST_F(Genuineness, GenuineModuleSignsAFreshChallengeUnderItsFreshSessionKey) {
    start();
    ASSERT_EQ(COSRET_OK, api->initdevice(dev, &ctx, devPath(), 512));
    // The session key (0xB5) has to go out before the signing command (0xB4), because the
    // challenge already travels under it.
    EXPECT_EQ((Bytes{0xA1, 0xB1, 0xB5, 0xB4}), codesSeen());
    const auto log = sim->module().commandLog();
    EXPECT_TRUE(log.back().enciphered) << "the challenge goes under the session key";
    EXPECT_EQ(32u, log.back().data.size());
    EXPECT_TRUE(sim->module().channelKeySet());
    EXPECT_NE(nullptr, binding->getActiveCrypt()) << "the session key stays in force";
    EXPECT_NE(nullptr, binding->getFeatures());

    // A second check, within the same second: another key, another challenge.
    const Bytes firstKey = sim->module().sessionKey();
    const Bytes firstChallenge = dataOf(tvsim::fpcmd::kSign).back();
    // The second check has its own binding, so it starts without the active key and capability
    // record of the first, while talking to the same module.
    BaseAPIEx_WBFKey again;
    DevAPI_WBFMOSFPModule second(&again, kMOS.fullCos);
    ASSERT_EQ(COSRET_OK, second.initdevice(dev, &ctx, devPath(), 512));
    EXPECT_NE(firstKey, sim->module().sessionKey());
    EXPECT_NE(firstChallenge, dataOf(tvsim::fpcmd::kSign).back());
}

// The exchange itself succeeds here and only the verification fails, so the result is a crypto
// error and not a communication one.
TEST_F(Genuineness, SignatureUnderAnotherKeyIsRefusedWithCryptoFail) {
    start();
    sim->module().setWrongAuthKey(true);
    EXPECT_EQ(COSRET_CRYPTO_FAIL, api->initdevice(dev, &ctx, devPath(), 512));
    // What the earlier steps did stays: the record is lent and the channel is on.
    EXPECT_NE(nullptr, binding->getFeatures());
    EXPECT_NE(nullptr, binding->getActiveCrypt());
}

// The key lookup comes after 0xB1 and before 0xB5: with no key to verify against, initdevice ends
// there, no session key is agreed on and no challenge is sent.
TEST_F(Genuineness, WithoutThePublicKeyTheModuleIsRefusedBeforeAnyKeyIsSent) {
    start({COSKEY_IMAGE_MODULE_PUBLIC_KEY});
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, api->initdevice(dev, &ctx, devPath(), 512));
    EXPECT_EQ((Bytes{0xA1, 0xB1}), codesSeen());
    EXPECT_EQ(nullptr, binding->getActiveCrypt());
}

TEST_F(Genuineness, SignatureLongerThanItsRoomIsBufferTooSmall) {
    start();
    // One byte more than the 64 of a signature. The length is refused before any verification,
    // hence not COSRET_CRYPTO_FAIL.
    sim->overrideReply(tvsim::fpcmd::kSign, 0x00, Bytes(65, 0x5A));
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api->initdevice(dev, &ctx, devPath(), 512));
}

TEST_F(Genuineness, ModuleWithoutSecureChannelSignsInThePlain) {
    // Set before start(), which plugs the module in. Without the secure channel the 0xB5 step
    // drops out, but the signature is still requested and must still verify for initdevice to
    // succeed.
    cfg.chip.cosInfo = {0x01, 0x00, 0x00, 0x01};  // build 1: no capability at all
    start();
    ASSERT_EQ(COSRET_OK, api->initdevice(dev, &ctx, devPath(), 512));
    EXPECT_EQ((Bytes{0xA1, 0xB1, 0xB4}), codesSeen());
    EXPECT_FALSE(sim->module().commandLog().back().enciphered);
    EXPECT_EQ(nullptr, binding->getActiveCrypt());
}

// initdevice of the plain class lends the binding no capability record. setCommCryptKey then
// returns success without sending anything, and the signing that follows stays unenciphered. A
// caller cannot take that success as proof of a secure channel.
TEST_F(Genuineness, PlainClassChecksNothingAndKeepsItsExchangesPlain) {
    writeKeyFile();
    plug(kMOS);
    BaseAPIEx_WBFKey plainBinding;
    DevAPI_WBFMOSFPModulePure plain(&plainBinding, kMOS.plainCos);
    ASSERT_EQ(COSRET_OK, plain.initdevice(dev, &ctx, devPath(), 512));
    uint8_t key[16];
    ASSERT_EQ(COMMUTIL_OK, CommUtil_GenRandom(key, sizeof(key)));
    EXPECT_EQ(COSRET_OK, plain.setCommCryptKey(dev, &ctx, key, sizeof(key)));
    EXPECT_TRUE(codesSeen().empty()) << "no capability record lent: no key sent";

    uint8_t challenge[32] = {1, 2, 3};
    uint8_t sig[64];
    // Goes in as the room in sig and comes back as the signature's length.
    uint64_t sigLen = sizeof(sig);
    ASSERT_EQ(COSRET_OK, plain.signWithSM2(dev, &ctx, challenge, sizeof(challenge), sig, &sigLen));
    EXPECT_EQ(64u, sigLen);
    EXPECT_FALSE(sim->module().commandLog().back().enciphered);
    uint8_t publicKey[64];
    ASSERT_EQ(COSRET_OK, COSCommon_GetKey(COSKEY_IMAGE_MODULE_PUBLIC_KEY, publicKey, sizeof(publicKey)));
    // The plain class only fetches the signature, so the test verifies it itself, with the same
    // public key the full class takes from the key file.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(publicKey, 64, challenge, 32, sig, sigLen));
}

// Goes through the eight combinations of kind and class. Device and context are null as well, so
// each call has to notice the missing binding before it uses them.
TEST(HostModuleNoBinding, EveryKindAnswersBaseApiInvalid) {
    for (const HostModuleKind* kind : {&kMOH160, &kMOH96, &kMOH, &kMOS}) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::string(kind->name) + (full ? " full" : " plain"));
            std::unique_ptr<DevAPI> api = makeApi(*kind, full, nullptr);
            _COSAPI_DevInfo info;
            uint64_t len = 0;
            // 0x8 is one of the supported items, so the answer cannot come from the check for
            // unsupported ones. In the same way toLoader gets the valid kind 1.
            EXPECT_EQ(COSRET_BASEAPI_INVALID, api->getDeviceInfo(nullptr, nullptr, 0x8, &info));
            EXPECT_EQ(COSRET_BASEAPI_INVALID, api->toLoader(nullptr, nullptr, 0, 0, 1));
            // With a binding, the image-only kind calls null data a bad argument. The base API
            // error here shows that the binding is checked first.
            EXPECT_EQ(COSRET_BASEAPI_INVALID, api->sendCommand(nullptr, nullptr, nullptr, 0, nullptr, &len));
            EXPECT_EQ(COSRET_BASEAPI_INVALID, api->clearCOS(nullptr, nullptr));
            // Limited to the full classes, because the plain ones exchange nothing with the module
            // in initdevice.
            if (full) {
                EXPECT_EQ(COSRET_BASEAPI_INVALID, api->initdevice(nullptr, nullptr, nullptr, 0));
            }
        }
    }
}

}  // namespace
