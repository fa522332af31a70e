// Device management of the serial fingerprint modules against the module simulator
// behind an emulated serial port, through the unchanged serial transport and binding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSAPI.h"
#include "COSAPI_Types.h"
#include "COSBuilders.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "CommonCore.h"
#include "DevAPI_SerialFPModule.h"
#include "DevAPI_SerialSimple.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialV574Loader.h"
#include "DevAPI_USBRoroBootLoader.h"
#include "BaseAPIEx_SerialVUZ.h"
#include "BaseAPIEx_WBFKey.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "FPAPI_SerialMOH80FPModule.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_SerialMOSFPModule.h"
#include "TestAPI_FPModule.h"
#include "BaseAPIEx_SerialSimple.h"
#include "DeviceIo.h"
#include "FPAPI.h"
#include "FpModuleTty.h"
#include "TtySim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The module classes under test; plug() turns each into its device class with COS type 20, 52 or
// 144.
enum class Kind { MOC, MOH, MOH80 };

const char* kindName(Kind k) { return k == Kind::MOC ? "MOC" : k == Kind::MOH ? "MOH" : "MOH80"; }

// Fixture for the device management tests. cfg describes the simulated module, the key file gives
// the host the matching keys, and plug() joins a device object of the chosen class to the shared
// binding over one connection. Tests call the object directly and then read the simulator's
// command log. The function interface tests skip plug() and build the simulator themselves,
// because COSAPI_Connect opens the port on its own.
class SerialModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        // Time as on the line: the classes' own time-outs (300 ms for most commands) are
        // what the module that answers at once gets. On a faster clock they would leave it
        // a fraction of that, which a loaded machine takes, and a command that timed out
        // goes out again.
        CommUtil_SetTimeScale(1);
        // The simulator is created from cfg, so a test that needs other values has to change them
        // before plug() or before making its own simulator.
        cfg.link = tvsim::FpLink::Serial;
        cfg.keys = tvsim::FpModuleKeys::fromSeed(5);
        // The leading FF is there for the device word test, where this byte wraps to 00.
        cfg.cosInfo = {0xFF, 0x01, 0x00, 0x0C};
        cfg.capacity = 50;
        cfg.startIndex = 3;
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 3000;
        writeKeyFile();
    }
    void TearDown() override {
        // Order matters: the device object points at the binding and goes first, and the
        // connection is closed while the emulated port behind it still exists. Only then do the
        // port and the simulator go.
        api.reset();
        // dev is null in tests that connected through the function interface, which disconnect for
        // themselves.
        if (dev) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DEVIORET_OK);
        }
        dev = nullptr;
        tty.reset();
        sim.reset();
        binding.setActiveCrypt(nullptr);
        binding.setFeatures(nullptr);
        // The path is a setting outside the fixture, so it is taken back before the file it names
        // is removed.
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
    }

    // Writes the module's public key and two guards from the same cfg.keys the simulator gets, so
    // both sides agree. There is no guard for the 80-line module in it, which
    // EightyLineModuleClearsWithItsOwnGuard relies on.
    void writeKeyFile() {
        const tvsim::FpModuleKeys& k = cfg.keys;
        std::string json = std::string("{\"") + COSKEY_MODULE_PUBLIC_KEY + "\":\"" + tvsim::toHex(k.commPublic) +
                           "\",\"" + COSKEY_LOADER_SWITCH_GUARD + "\":\"" + tvsim::toHex(k.loaderGuard) +
                           "\",\"" + COSKEY_CLEAR_GUARD + "\":\"" + tvsim::toHex(k.clearGuard) + "\"}";
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterised tests contain slashes, which would be taken for directories in
        // the path.
        for (char& c : name)
            if (c == '/') c = '_';
        keyFile = std::string(dir ? dir : "/tmp") + "/sermod-" + name + ".json";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is announced.
        std::ofstream(keyFile) << json;
        COSCommon_SetKeyFilePath(keyFile.c_str());
    }

    // The first call plugs the module in and connects; every call makes a fresh
    // object of the class on a binding without channel or capability record.
    void plug(Kind kind) {
        // Later calls keep the same simulator, port and connection; only the host's side starts
        // anew.
        if (!sim) {
            sim = std::make_shared<tvsim::FpModuleSim>(cfg);
            tty = std::make_unique<tvsim::FpModuleTty>(bed, sim);
            _DEV_ENUM_ELEMENT element = tty->element();
            ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &dev));
        }
        // The old object goes before the state of the binding it points at is cleared. Without the
        // clearing, the next class would inherit the channel and capabilities of the one before.
        api.reset();
        binding.setActiveCrypt(nullptr);
        binding.setFeatures(nullptr);
        // Only the forced answers and the log are cleared here. Whatever else a test changed in
        // the simulator, such as dropped replies, it has to undo itself.
        sim->clearOverrides();
        sim->clearCommandLog();
        switch (kind) {
        case Kind::MOC: api = std::make_unique<DevAPI_SerialMOCFPModule>(&binding, 20); break;
        case Kind::MOH: api = std::make_unique<DevAPI_SerialMOHFPModule>(&binding, 52); break;
        case Kind::MOH80: api = std::make_unique<DevAPI_SerialMOH80FPModule>(&binding, 144); break;
        }
    }

    // Passes the port's path as counted bytes without a terminator. The capability record exists
    // only once this has run, so tests that change m_secureChannel call it first.
    COSRet init() {
        const std::string path = tty->path();
        return api->initdevice(dev, &ctx, reinterpret_cast<const uint8_t*>(path.data()), path.size());
    }

    // Returns the codes of the module commands in the order received, leaving out entries marked
    // as APDUs. The log grows until it is cleared, so tests clear it before the step they want to
    // look at.
    std::vector<uint8_t> codesSeen() const {
        std::vector<uint8_t> codes;
        for (const auto& c : sim->commandLog())
            if (!c.apdu) codes.push_back(c.code);
        return codes;
    }

    ttysim::TtyTestbed bed;
    tvsim::FpModuleConfig cfg;
    std::shared_ptr<tvsim::FpModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleTty> tty;
    BaseAPIEx_SerialFPModule binding;
    std::unique_ptr<DevAPI> api;
    _DEV_HANDLE* dev = nullptr;
    _cosDeviceContext ctx{};
    std::string keyFile;
};

// What initialisation sends and what device information answers, per class.
TEST_F(SerialModuleTest, ConnectAndDeviceInformationPerClass) {
    struct Case {
        Kind kind;
        std::vector<uint8_t> initCodes;
        uint32_t capacity, startId, press, press2;
        std::vector<uint8_t> infoCodes;  // for serial number, word, capacity, start, press counts
    };
    // Only the MOC class asks the module for capacity and start index (B7) and so reports the 50
    // and 3 of cfg. The other two answer 1000 and 0 without that command. MOH80 also leaves out
    // A5, the calibration, at initialisation.
    const Case cases[] = {
        {Kind::MOC, {0xA5, 0xA1, 0xB1}, 50, 3, 16, 16, {0xA1, 0xB7}},
        {Kind::MOH, {0xA5, 0xA1, 0xB1}, 1000, 0, 16, 15, {0xA1}},
        {Kind::MOH80, {0xA1, 0xB1}, 1000, 0, 16, 16, {0xA1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        plug(c.kind);
        // The counter runs on over all classes, since they share one simulator, so the difference
        // is checked.
        const unsigned calibrations = sim->lineCalibrations();
        ASSERT_EQ(COSRET_OK, init());
        EXPECT_EQ(c.initCodes, codesSeen());
        EXPECT_EQ(c.kind == Kind::MOH80 ? 0u : 1u, sim->lineCalibrations() - calibrations);

        uint32_t mask = 0;
        ASSERT_EQ(COSRET_OK, api->getSupportedDevInfo(&mask));
        EXPECT_EQ(0x169818u, mask);
        _COSAPI_DevInfo info{};
        // This bit lies outside the mask just read, so the request is refused.
        EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getDeviceInfo(dev, &ctx, 0x200000, &info));

        // Initialisation sends A1 as well, so without this the log would mix its commands with
        // those of the query.
        sim->clearCommandLog();
        const uint32_t items = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_DEVWORD | COSAPI_DEVINFO_CAPACITY |
                               COSAPI_DEVINFO_STARTID | COSAPI_DEVINFO_PRESSCOUNT | COSAPI_DEVINFO_PRESSCOUNT2;
        // Six items in one request cost two commands at most, which the exact list of codes below
        // holds fast.
        ASSERT_EQ(COSRET_OK, api->getDeviceInfo(dev, &ctx, items, &info));
        EXPECT_EQ(c.infoCodes, codesSeen());
        uint8_t word[4];
        // Copied out in memory order, so the check does not depend on how the integer is read. FF
        // 01 00 0C becomes 00 01 00 0C; a carry would have turned the 01 into 02.
        std::memcpy(word, &info.ulDevWord, 4);
        EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x0C}), Bytes(word, word + 4));  // first byte wraps, nothing carries
        EXPECT_EQ(c.capacity, info.ulCapacity);
        EXPECT_EQ(c.startId, info.ulStartID);
        EXPECT_EQ(c.press, info.ulPressCount);
        EXPECT_EQ(c.press2, info.ulPressCount2);
        // The serial number field is compared over its full 32 bytes.
        EXPECT_EQ(sim->serial(), Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
    }
}

// A version text is never empty: an answer without one is not the version's.
TEST_F(SerialModuleTest, EmptyVersionIsNoVersion) {
    plug(Kind::MOC);
    ASSERT_EQ(COSRET_OK, init());
    struct Case {
        std::string version;
        COSRet result;
    };
    for (const Case& c : {Case{"V", COSRET_OK}, Case{"", COSRET_RECEIVE_DATA_INVALID}}) {
        SCOPED_TRACE(c.version);
        sim->setVersion(c.version);
        _COSAPI_DevInfo info{};
        // A known text is put in first, so that a refused answer can be seen to leave the field as
        // it was.
        std::strcpy(info.szVersion, "before");
        EXPECT_EQ(c.result, api->getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_VERSION, &info));
        EXPECT_STREQ(c.result == COSRET_OK ? c.version.c_str() : "before", info.szVersion);
    }
}

// A module that refuses the calibration pattern or does not answer it at all:
// ignored on the match-on-chip class, fatal on the host-matching one.
TEST_F(SerialModuleTest, RefusedOrSilentCalibration) {
    const struct {
        Kind kind;
        bool silent;
        bool succeeds;
    } cases[] = {{Kind::MOC, false, true}, {Kind::MOH, false, false}, {Kind::MOC, true, true}, {Kind::MOH, true, false}};
    // Every round runs the whole initialisation with calibration failing in one of the two ways,
    // so each class meets both a refusal and silence.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + (c.silent ? " silent" : " refusing"));
        plug(c.kind);
        if (c.silent) {
            sim->dropReplies(5);  // the first try and every repetition of the module exchange
        } else {
            // The simulator answers the calibration command with this status; the other commands
            // keep their normal answers.
            sim->overrideStatus(0xA5, 0xFC);
        }
        COSRet ret = init();
        if (c.succeeds) {
            EXPECT_EQ(COSRET_OK, ret);
            // Initialisation ends with B1, so seeing it last means that the failed calibration did
            // not cut the sequence short.
            EXPECT_EQ(0xB1, codesSeen().back());
        } else {
            EXPECT_NE(COSRET_OK, ret);
            // Nothing may follow the failed calibration. A silent module gets the command several
            // times, so the codes are checked one by one and not against a fixed list.
            for (uint8_t code : codesSeen()) EXPECT_EQ(0xA5, code);
        }
        // Replies still to be dropped would otherwise spoil the next round, which uses the same
        // simulator.
        sim->dropReplies(0);
    }
}

// The speed switch: the module's own line speed; the host's port is not touched.
TEST_F(SerialModuleTest, SpeedSwitch) {
    // The code is the data byte expected on the line; -1 marks a speed that must be refused
    // without sending anything.
    const struct {
        uint32_t baud;
        COSRet ret;
        int code;
    } cases[] = {{9600, COSRET_OK, 0}, {57600, COSRET_OK, 3}, {115200, COSRET_OK, 4}, {4800, COSRET_ARGUMENTBAD, -1}};
    for (Kind kind : {Kind::MOC, Kind::MOH}) {
        SCOPED_TRACE(kindName(kind));
        plug(kind);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.baud);
            // Cleared for each speed, so that the list can be required to hold exactly one A0.
            sim->clearCommandLog();
            EXPECT_EQ(c.ret, api->switchSerialParameter(dev, &ctx, c.baud, 0, 8, 0, 1));
            if (c.code < 0) {
                EXPECT_TRUE(codesSeen().empty());
            } else {
                ASSERT_EQ((std::vector<uint8_t>{0xA0}), codesSeen());
                EXPECT_EQ(Bytes{static_cast<uint8_t>(c.code)}, sim->commandLog()[0].data);
                // The simulator keeps the code it was given last, so this shows that the command
                // was carried out and not only received.
                EXPECT_EQ(c.code, sim->lineSpeedCode());
            }
        }
    }
    // This class supports neither the speed switch nor the serial-number write. plug() has emptied
    // the log and init() is not called, so a single command sent by either would show.
    plug(Kind::MOH80);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->switchSerialParameter(dev, &ctx, 57600, 0, 8, 0, 1));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->writeSN(dev, &ctx, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_TRUE(codesSeen().empty());
}

// Serial-number write, never under the channel; a null number is refused unsent.
TEST_F(SerialModuleTest, SerialNumberWrite) {
    plug(Kind::MOC);
    ASSERT_EQ(COSRET_OK, init());
    const Bytes sn = {'T', 'V', '-', '0', '0', '4', '2'};
    ASSERT_EQ(COSRET_OK, api->writeSN(dev, &ctx, sn.data(), sn.size()));
    // The seven characters come back padded with zeros to the full 32 bytes.
    Bytes expect = sn;
    expect.resize(32, 0);
    EXPECT_EQ(expect, sim->serial());
    EXPECT_FALSE(sim->commandLog().back().enciphered);
    sim->clearCommandLog();
    // The length is not zero, so it is the null pointer that gets the call refused.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->writeSN(dev, &ctx, nullptr, 4));
    EXPECT_TRUE(codesSeen().empty());
}

// The communication key goes out as 0xB5, never under the channel; the signature
// (0xB4) then travels under it; the firmware clear too.
TEST_F(SerialModuleTest, ChannelKeySignAndClear) {
    plug(Kind::MOC);
    ASSERT_EQ(COSRET_OK, init());
    // Switched on by hand, so that the test does not depend on what the module reported. It must
    // come after init(), because plug() left the binding without a record.
    binding.getFeatures()->m_secureChannel = 1;
    const Bytes key(16, 0x3C);
    sim->clearCommandLog();
    ASSERT_EQ(COSRET_OK, api->setCommCryptKey(dev, &ctx, key.data(), key.size()));
    ASSERT_EQ((std::vector<uint8_t>{0xB5}), codesSeen());
    EXPECT_FALSE(sim->commandLog()[0].enciphered);
    EXPECT_TRUE(sim->channelKeySet());
    // The simulator ends up with the very 16 bytes the caller passed in.
    EXPECT_EQ(key, sim->sessionKey());

    // Dropping the plain B5 from the log lets the loop at the end require every remaining command
    // to be enciphered.
    sim->clearCommandLog();
    const Bytes challenge(32, 0x11);
    uint8_t sig[256];
    uint64_t sigLen = sizeof sig;
    ASSERT_EQ(COSRET_OK, api->signWithSM2(dev, &ctx, challenge.data(), challenge.size(), sig, &sigLen));
    // Only the presence of a signature is checked; its value is not verified here.
    EXPECT_GT(sigLen, 0u);
    // The clear comes last because the module leaves its firmware with it, so a signature could
    // not follow.
    ASSERT_EQ(COSRET_OK, api->clearCOS(dev, &ctx));
    ASSERT_EQ((std::vector<uint8_t>{0xB4, 0xFE}), codesSeen());
    // The cast makes a failure print the code as a number; a uint8_t would come out as a
    // character.
    for (const auto& c : sim->commandLog()) EXPECT_TRUE(c.enciphered) << int(c.code);
}

// Without the secure-channel capability nothing is sent and the channel stays off.
TEST_F(SerialModuleTest, KeyWithoutChannelCapability) {
    for (Kind kind : {Kind::MOC, Kind::MOH, Kind::MOH80}) {
        SCOPED_TRACE(kindName(kind));
        plug(kind);
        const Bytes key(16, 0x3C);
        // Before initialisation there is no capability record at all.
        EXPECT_EQ(COSRET_OK, api->setCommCryptKey(dev, &ctx, key.data(), key.size()));
        ASSERT_EQ(COSRET_OK, init());
        // Set to 0 by hand, so the second call meets a record that says no, where the first one
        // met no record at all. Both succeed without sending anything.
        binding.getFeatures()->m_secureChannel = 0;
        sim->clearCommandLog();
        EXPECT_EQ(COSRET_OK, api->setCommCryptKey(dev, &ctx, key.data(), key.size()));
        EXPECT_TRUE(codesSeen().empty());
        // With no active cipher on the binding, later commands go out in plain form.
        EXPECT_EQ(nullptr, binding.getActiveCrypt());
    }
}

// The switch to the loader: written (and not read) on the match-on-chip class.
TEST_F(SerialModuleTest, LoaderSwitch) {
    plug(Kind::MOC);
    ASSERT_EQ(COSRET_OK, init());
    // The simulator carries out the switch without answering, so the OK below shows that the class
    // does not wait for a reply.
    sim->setLoaderSwitchSilent(true);
    // The last argument is the marker: 1 is accepted, and 2 is refused before the switch is sent.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->toLoader(dev, &ctx, 0, 0, 2));
    EXPECT_EQ(COSRET_OK, api->toLoader(dev, &ctx, 0, 0, 1));
    // Since no answer is read, the call may return before the simulator has handled the bytes. The
    // mode is polled for at most 100 times 10 ms.
    for (int i = 0; i < 100 && sim->mode() != tvsim::FpMode::Loader; ++i) CommUtil_Sleep(10);
    EXPECT_EQ(tvsim::FpMode::Loader, sim->mode());
}

// The front end's road through the function interface alone, COS type 20 on the
// emulated tty: connect, device information, channel key and signature, enroll,
// verify, list, delete, the speed switch and the serial-number write.
TEST_F(SerialModuleTest, FunctionInterfaceRoad) {
    cfg.cosInfo = {0x01, 0x00, 0x00, 0x05};
    cfg.pressCount = 3;
    cfg.pressCount2 = 3;
    // Made here and not by plug(), because COSAPI_Connect opens the port and builds the device
    // object itself. The fixture's dev and api stay null.
    sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tty = std::make_unique<tvsim::FpModuleTty>(bed, sim);
    // Replaces the file from SetUp under the same path with the complete set of keys. It has to be
    // in place before the steps that use a key.
    std::ofstream(keyFile) << cfg.keys.keyFileJson();

    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 20;
    const std::string path = tty->path();
    // One byte must stay free, as the copy below takes the terminating zero along.
    ASSERT_LT(path.size(), sizeof element.devName);
    std::memcpy(element.devName, path.c_str(), path.size() + 1);
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_Connect(&element, &ctx, &context));
    EXPECT_EQ((std::vector<uint8_t>{0xA5, 0xA1, 0xB1}), codesSeen());

    _COSAPI_DevInfo info{};
    // The mask leaves out two of the supported bits, 0x8000 and 0x10. The values checked are the
    // ones set in cfg: capacity 50, start index 3 and 3 presses.
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &ctx, 0x161808, &info));
    EXPECT_EQ(50u, info.ulCapacity);
    EXPECT_EQ(3u, info.ulStartID);
    EXPECT_EQ(3u, info.ulPressCount);

    sim->clearCommandLog();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &ctx, key, sizeof key));
    // Only the first byte is 5A; the language fills the rest with zeros.
    uint8_t challenge[32] = {0x5A};
    uint8_t signature[128];
    uint64_t signatureLen = sizeof signature;
    ASSERT_EQ(COSRET_OK, COSAPI_SignWithSM2(context, &ctx, challenge, sizeof challenge, signature, &signatureLen));
    // The key itself travels in plain form and the signature already under it. The capability is
    // not switched on by hand here, unlike in ChannelKeySignAndClear, so it has to come from the
    // connection.
    ASSERT_EQ((std::vector<uint8_t>{0xB5, 0xB4}), codesSeen());
    EXPECT_FALSE(sim->commandLog()[0].enciphered);
    EXPECT_TRUE(sim->commandLog()[1].enciphered);

    // Three presses of finger 9 are queued before the enrolment starts, matching its press count,
    // so the polling below always finds one.
    sim->pushGoodPresses(3, 9);
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 4);
    enroll.pressCount = 3;
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &ctx, &enroll));
    _COSAPI_FPRecord enrolled{};
    // Starting from a waiting state makes sure that the loop is entered.
    COSRet ret = COSRET_DEV_WAITING;
    // Polls until the enrolment is complete, 200 times at most. Waiting and the finger states are
    // steps on the way; any other result ends the loop at once, and the assertion after it shows
    // that code.
    for (int i = 0; i < 200 && ret != COSRET_OK; ++i) {
        ret = COSAPI_GetEnrollFPState(context, &ctx, &enrolled);
        if (ret != COSRET_OK && ret != COSRET_DEV_WAITING && ret != COSRET_DEV_FP_GOOD_FINGER &&
            ret != COSRET_DEV_FP_NO_FINGER && ret != COSRET_DEV_FP_WAIT_FINGEROFF)
            break;
    }
    ASSERT_EQ(COSRET_OK, ret);
    // Index 4 was asked for, and the simulator must hold finger 9 there.
    EXPECT_EQ(9u, sim->records().at(4));

    // The same finger is pressed again, so the search has a match to find.
    sim->pushPress(tvsim::PressEvent::good(9));
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Index(&verify.data.record, 0);
    // Ten places from index 0 on cover the enrolled index 4.
    verify.rangeCount = 10;
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, &ctx, &verify));
    _COSAPI_VerifyFPResult results[4] = {};
    uint64_t resultCount = 4;
    ret = COSRET_DEV_WAITING;
    for (int i = 0; i < 200 && (ret == COSRET_DEV_WAITING || ret == COSRET_DEV_FP_GOOD_FINGER); ++i) {
        // The count goes in as the room in results and comes back as the number of matches, so it
        // is set again for every poll.
        resultCount = 4;
        ret = COSAPI_GetVerifyFPState(context, &ctx, results, &resultCount);
    }
    ASSERT_EQ(COSRET_OK, ret);
    ASSERT_EQ(1u, resultCount);
    EXPECT_EQ(4u, results[0].record.data.fingerIndex);

    _COSAPI_FPRecord list[8] = {};
    uint64_t listCount = 8;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &ctx, list, &listCount));
    ASSERT_EQ(1u, listCount);
    // The record from the list is passed on as it came, so this also shows that a listed entry can
    // be used to delete.
    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, &ctx, &list[0], 1));
    EXPECT_TRUE(sim->records().empty());

    sim->clearCommandLog();
    EXPECT_EQ(COSRET_OK, COSAPI_SwitchSerialParameter(context, &ctx, 57600, 0, 8, 0, 1));
    // Refused before sending: the log checked next holds one A0, which belongs to the 57600 before
    // it, and the speed code stays at 3.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_SwitchSerialParameter(context, &ctx, 4800, 0, 8, 0, 1));
    ASSERT_EQ((std::vector<uint8_t>{0xA0}), codesSeen());
    EXPECT_EQ(3, sim->lineSpeedCode());

    // The serial-number write, then the switch to the loader: written, not read (the
    // module restarts without answering).
    const Bytes sn = {'S', 'N', '-', '2', '0'};
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_WriteSN(context, &ctx, sn.data(), sn.size()));
    Bytes written = sn;
    written.resize(32, 0);
    EXPECT_EQ(written, sim->serial());
    sim->setLoaderSwitchSilent(true);
    sim->clearCommandLog();
    EXPECT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, &ctx, 0, 0));
    // The call does not wait for the module, so the mode is polled as in LoaderSwitch.
    for (int i = 0; i < 100 && sim->mode() != tvsim::FpMode::Loader; ++i) CommUtil_Sleep(10);
    EXPECT_EQ(tvsim::FpMode::Loader, sim->mode());
    // Exactly one FD: the missing answer must not make the command go out again.
    ASSERT_EQ((std::vector<uint8_t>{0xFD}), codesSeen());
    EXPECT_EQ(cfg.keys.loaderGuard, sim->commandLog()[0].data);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &ctx));
}

// The firmware clear through the function interface: the clear guard goes out, the
// module drops its firmware and restarts into its loader.
TEST_F(SerialModuleTest, FunctionInterfaceClear) {
    // Built by hand for the same reason as in FunctionInterfaceRoad: the connection belongs to
    // COSAPI_Connect. The key file from SetUp is enough, as it holds the clear guard.
    sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tty = std::make_unique<tvsim::FpModuleTty>(bed, sim);
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 20;
    const std::string path = tty->path();
    ASSERT_LT(path.size(), sizeof element.devName);
    std::memcpy(element.devName, path.c_str(), path.size() + 1);
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_Connect(&element, &ctx, &context));
    sim->clearCommandLog();
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ClearCOS(context, &ctx));
    // The log was emptied after connecting, so the clear has to consist of this single command
    // with the guard as its data.
    ASSERT_EQ((std::vector<uint8_t>{0xFE}), codesSeen());
    EXPECT_EQ(cfg.keys.clearGuard, sim->commandLog()[0].data);
    EXPECT_EQ(tvsim::FpMode::Loader, sim->mode());
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &ctx));
}

// The 80-line module: no line calibration; its firmware clear carries its own guard
// from the key file and fails closed, unsent, without it.
TEST_F(SerialModuleTest, EightyLineModuleClearsWithItsOwnGuard) {
    cfg.line80 = true;
    // Fills the guard with 1, 4, 7, 10 and so on, a pattern of its own that can be told from the
    // general clear guard in the key file. It must be set before plug() creates the simulator.
    for (size_t i = 0; i < cfg.clearGuard80.size(); ++i) cfg.clearGuard80[i] = static_cast<uint8_t>(i * 3 + 1);
    plug(Kind::MOH80);
    ASSERT_EQ(COSRET_OK, init());
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB1}), codesSeen());
    EXPECT_EQ(0u, sim->lineCalibrations());

    sim->clearCommandLog();
    // The key file does hold the general clear guard at this point. The refusal shows that it is
    // not used in place of the missing one.
    EXPECT_NE(COSRET_OK, api->clearCOS(dev, &ctx));
    EXPECT_TRUE(codesSeen().empty());

    // Replaces the whole file, so the 80-line guard is now the only entry and the success below
    // can rest on nothing else.
    std::ofstream(keyFile) << "{\"" << COSKEY_SERIAL_MOH80_CLEAR_GUARD << "\":\"" << tvsim::toHex(cfg.clearGuard80)
                           << "\"}";
    COSCommon_SetKeyFilePath(keyFile.c_str());
    ASSERT_EQ(COSRET_OK, api->clearCOS(dev, &ctx));
    ASSERT_EQ((std::vector<uint8_t>{0xFE}), codesSeen());
    EXPECT_EQ(cfg.clearGuard80, sim->commandLog()[0].data);
    EXPECT_EQ(tvsim::FpMode::Loader, sim->mode());
}

// Each builder row: its binding and objects.
TEST(SerialModuleBuilders, RowsMakeTheirObjects) {
    using IsBinding = bool (*)(BaseAPIEx*);
    // Shared by the rows with the ordinary serial binding; without captures it converts to the
    // plain function pointer the table stores.
    const IsBinding moduleBinding = [](BaseAPIEx* b) { return dynamic_cast<BaseAPIEx_SerialFPModule*>(b) != nullptr; };
    // One COS type with checks for the objects its builder must make. The checks use dynamic_cast,
    // which also accepts classes derived from the one named.
    struct Row {
        _COSAPI_COSTYPE cosType;
        IsBinding isBinding;
        bool (*isDev)(DevAPI*);
        bool (*isFp)(FPAPI*);  // null: no fingerprint object
    };
    const Row rows[] = {
        {20, moduleBinding, [](DevAPI* d) { return dynamic_cast<DevAPI_SerialMOCFPModule*>(d) != nullptr; },
         [](FPAPI* f) { return dynamic_cast<FPAPI_SerialMOCFPModule*>(f) != nullptr; }},
        {47, moduleBinding,
         [](DevAPI* d) {
             // A cast to the Pure class would also accept a class derived from it, so the full MOC
             // class is ruled out separately.
             return dynamic_cast<DevAPI_SerialMOCFPModulePure*>(d) != nullptr &&
                    dynamic_cast<DevAPI_SerialMOCFPModule*>(d) == nullptr;
         },
         nullptr},
        {52, moduleBinding, [](DevAPI* d) { return dynamic_cast<DevAPI_SerialMOHFPModule*>(d) != nullptr; },
         [](FPAPI* f) { return dynamic_cast<FPAPI_SerialMOHFPModule*>(f) != nullptr; }},
        {144, moduleBinding, [](DevAPI* d) { return dynamic_cast<DevAPI_SerialMOH80FPModule*>(d) != nullptr; },
         [](FPAPI* f) { return dynamic_cast<FPAPI_SerialMOH80FPModule*>(f) != nullptr; }},
        {91, moduleBinding, [](DevAPI* d) { return dynamic_cast<DevAPI_SerialMOHFPModule*>(d) != nullptr; },
         [](FPAPI* f) { return dynamic_cast<FPAPI_SerialMOSFPModule*>(f) != nullptr; }},
        {102, moduleBinding, [](DevAPI* d) { return dynamic_cast<DevAPI_SerialMOHFPModule*>(d) != nullptr; },
         [](FPAPI* f) { return dynamic_cast<FPAPI_SerialBIOSFPModule*>(f) != nullptr; }},
        {142, [](BaseAPIEx* b) { return dynamic_cast<BaseAPIEx_SerialSimple*>(b) != nullptr; },
         [](DevAPI* d) { return dynamic_cast<DevAPI_SerialSimple*>(d) != nullptr; }, nullptr},
        {32, moduleBinding, [](DevAPI* d) { return dynamic_cast<DevAPI_SerialFPLoader*>(d) != nullptr; }, nullptr},
        {34, [](BaseAPIEx* b) { return dynamic_cast<BaseAPIEx_SerialVUZ*>(b) != nullptr; },
         [](DevAPI* d) { return dynamic_cast<DevAPI_SerialV574Loader*>(d) != nullptr; }, nullptr},
        {160, [](BaseAPIEx* b) { return dynamic_cast<BaseAPIEx_WBFKey*>(b) != nullptr; },
         [](DevAPI* d) { return dynamic_cast<DevAPI_USBRoroBootLoader*>(d) != nullptr; }, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cosType);
        COSBuilderMaker make = COSBuilders_Find(r.cosType);
        ASSERT_NE(nullptr, make);
        std::unique_ptr<CommonCore> core(make(r.cosType));
        ASSERT_NE(nullptr, core);
        BaseAPIEx* base = nullptr;
        ASSERT_EQ(COSRET_OK, core->getBaseAPI(&base));
        // The caller owns what the builder hands out, so each object goes into a unique_ptr at
        // once. They are destroyed in reverse order, which keeps the binding alive until the
        // objects made after it are gone.
        std::unique_ptr<BaseAPIEx> owned(base);
        EXPECT_TRUE(r.isBinding(base));
        DevAPI* devApi = nullptr;
        ASSERT_EQ(COSRET_OK, core->getDevAPI(&devApi));
        std::unique_ptr<DevAPI> ownedDev(devApi);
        EXPECT_TRUE(r.isDev(devApi));
        FPAPI* fp = nullptr;
        // A type without fingerprint operations still returns OK; the null pointer alone says that
        // there is no object.
        ASSERT_EQ(COSRET_OK, core->getFPAPI(&fp));
        std::unique_ptr<FPAPI> ownedFp(fp);
        if (r.isFp) {
            EXPECT_TRUE(fp && r.isFp(fp));
        } else {
            EXPECT_EQ(nullptr, fp);
        }
        TestAPI* test = nullptr;
        ASSERT_EQ(COSRET_OK, core->getTestAPI(&test));
        std::unique_ptr<TestAPI> ownedTest(test);
        // The lines with fingerprint operations have the serial self tests.
        EXPECT_EQ(r.isFp != nullptr, test != nullptr);
        // Casting a null pointer gives null, so this one line covers the rows with self tests and
        // those without.
        EXPECT_EQ(r.isFp != nullptr, dynamic_cast<TestAPI_SerialFPModule*>(test) != nullptr);
    }
}

// Raw byte streams: the caller's buffer length is what is read; only kind 2 exists.
TEST(SerialSimple, StreamsReadTheAnnouncedLength) {
    ttysim::TtyTestbed bed;  // the mock environment exists from here on
    ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
    // The scale is set back by hand at the end, as this test has no fixture to do it.
    CommUtil_SetTimeScale(4);
    ttysim::TtyPort& port = bed.add({});
    Bytes heard;
    port.serve([&](const uint8_t* d, size_t n) {
        heard.insert(heard.end(), d, d + n);
        // Six bytes are answered, more than the two that are asked for below, so that the limit
        // has an effect.
        return Bytes{0x90, 0x00, 0x01, 0x02, 0x03, 0x04};
    });
    _DEV_ENUM_ELEMENT element{};
    element.devType = 20;
    std::strncpy(element.devPath, port.node().c_str(), sizeof(element.devPath) - 1);
    _DEV_HANDLE* dev = nullptr;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &dev));
    _cosDeviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 2000;
    BaseAPIEx_SerialSimple binding;
    DevAPI_SerialSimple api(&binding);
    EXPECT_EQ(COSRET_OK, api.initdevice(dev, &ctx, nullptr, 0));

    const Bytes cmd = {0x10, 0x20, 0x30};
    uint8_t out[16];
    // For this class the length is an order and not just the room available: out could hold 16
    // bytes, but only 2 are to be read.
    uint64_t outLen = 2;
    // Another command set is refused unsent; the comparison of heard further down would show its
    // bytes as well.
    EXPECT_EQ(COSRET_NOT_SUPPORTED,
              api.sendCommandEx(dev, &ctx, COSAPI_CMDSET_SMODULEBIN, cmd.data(), cmd.size(), out, &outLen));
    ASSERT_EQ(COSRET_OK, api.sendCommandEx(dev, &ctx, COSAPI_CMDSET_BINSTREAM, cmd.data(), cmd.size(), out, &outLen));
    EXPECT_EQ((Bytes{0x90, 0x00}), Bytes(out, out + outLen));
    EXPECT_EQ(cmd, heard);  // the bytes unchanged, and only once
    // The null pointer is refused even though the length claims one byte.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.sendCommandEx(dev, &ctx, COSAPI_CMDSET_BINSTREAM, nullptr, 1, out, &outLen));
    uint32_t mask = 7;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.getSupportedDevInfo(&mask));
    // An unsupported query must leave the caller's mask alone, which the starting value 7 makes
    // visible.
    EXPECT_EQ(7u, mask);
    EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
    // The handler refers to the local heard, which is destroyed before bed, so it is detached
    // before the scope ends.
    port.serve(nullptr);
    CommUtil_SetTimeScale(1);
}

}  // namespace
