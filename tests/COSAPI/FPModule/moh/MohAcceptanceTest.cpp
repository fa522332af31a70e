// The host-matching 144 x 64 module through the function interface only, against the
// simulated module on emulated vendor-class USB with the algorithm library's own core:
// enroll a generated finger, verify it and others, the judgement's verdicts on bad
// presses, the template file and the enciphered image dumps in a private host root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../store/StoreFixture.h"
#include "COSAPI.h"
#include "COSAPI_Biometric.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIoTestHook.h"
#include "FPAPI_MOHFPModule.h"
#include "FpModuleUsb.h"
#include "LocalStorage_BMP.h"
#include "LocalStorage_MOH.h"
#include "MohModuleSim.h"
#include "MohPressScript.h"
#include "USBWBF.h"

namespace {

using mohtest::PressCounted;
using tvsim::MohEvent;

constexpr _DEV_DEVTYPE kLine = 77;             // a 144 x 64 host-matching device type
constexpr uint16_t kProductId = 0x1012;
constexpr _COSAPI_COSTYPE kModuleCOS = 105;    // its full class, with the module's background

class MohAcceptance : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(50);
        // Only the module's device type is enumerated: every USB type opens a context.
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kLine, &g_USBWBF_MOCH_QB63_FuncList));

        const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/mohaccXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
        root = tmpl + "/";
        templates = root + "templates/";
        dumps = root + "dumps/";
        FPAPI_MOHFPModule::setHostRootsForTest(templates.c_str(), dumps.c_str());

        cfg.chip.keys = tvsim::FpModuleKeys::fromSeed(41);
        cfg.sensor = tvsim::MohSensor::S144x64;
        writeKeys();
        sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        tvsim::FpModuleUsbConfig usb;
        usb.appProductId = kProductId;
        module = std::make_unique<tvsim::FpModuleUsb>(bed, sim->chip(), usb);
        options.timeoutGiven = 1;
        options.timeoutMs = 3000;
        context = open(kModuleCOS);
        ASSERT_NE(nullptr, context);
    }

    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        }
        module.reset();
        sim.reset();
        COSCommon_SetKeyFilePath(nullptr);
        FPAPI_MOHFPModule::setHostRootsForTest(nullptr, nullptr);
        CommUtil_SetTimeScale(1);
        DeviceIo_Test_RestoreTable();
        if (!root.empty()) {
            const std::string command = "rm -rf '" + root + "'";
            (void)std::system(command.c_str());
        }
    }

    // The module's public keys and guards, and the keys of the host stores.
    void writeKeys() {
        const tvsim::FpModuleKeys& k = cfg.chip.keys;
        keyPath = root + "keys.json";
        std::ofstream out(keyPath);
        out << "{\"" << COSKEY_MODULE_PUBLIC_KEY << "\":\"" << tvsim::toHex(k.commPublic) << "\",\""
            << COSKEY_DEVICE_AUTH_PUBLIC_KEY << "\":\"" << tvsim::toHex(k.authPublic) << "\",\""
            << COSKEY_LOADER_SWITCH_GUARD << "\":\"" << tvsim::toHex(k.loaderGuard) << "\",\"" << COSKEY_CLEAR_GUARD
            << "\":\"" << tvsim::toHex(k.clearGuard) << "\",\"file_key\":\"" << storetest::kFileKey
            << "\",\"file_iv\":\"" << storetest::kFileIv << "\",\"file_decrypt_key\":\"" << storetest::kDecryptKey
            << "\",\"file_decrypt_iv\":\"" << storetest::kDecryptIv << "\",\"template_key\":\""
            << storetest::kTemplateKey << "\",\"template_iv\":\"" << storetest::kTemplateIv << "\"}";
        out.close();
        COSCommon_SetKeyFilePath(keyPath.c_str());
    }

    _COSAPIContext* open(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT elements[16];
        uint64_t count = 16;
        EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count; ++i) {
            if (elements[i].cosType != cos) continue;
            _COSAPIContext* opened = nullptr;
            EXPECT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &opened));
            return opened;
        }
        ADD_FAILURE() << "COS type " << cos << " not enumerated";
        return nullptr;
    }

    struct Enrolment : mohtest::PressedEnrolment {
        _COSAPI_FPRecord record{};
    };

    // Starts an enrolment into `index` and polls it to its end, pressing `finger` at
    // the next placement whenever the module waits for one. `before` goes to the
    // finger script first.
    Enrolment enroll(uint64_t index, uint32_t finger, const std::vector<MohEvent>& before = {}) {
        Enrolment e;
        sim->push(before);
        _COSAPI_EnrollFPMessage msg{};
        COSAPI_InitFPRecord_Index(&msg.record, index);
        e.result = COSAPI_EnrollFP(context, &options, &msg);
        if (e.result != COSRET_OK) return e;
        static_cast<mohtest::PressedEnrolment&>(e) = mohtest::PressUntilEnrolled(
            *sim, finger, [&] { return COSAPI_GetEnrollFPStateEx(context, &options, nullptr, &e.record); });
        return e;
    }

    struct Verification {
        COSRet result = COSRET_UNKOWN;
        std::vector<_COSAPI_VerifyFPResult> results;
        uint64_t count = 0;
        int polls = 0;
    };

    // Starts a verification over the index list and polls it while the script lasts.
    Verification verify(const std::vector<uint64_t>& indexes, const std::vector<MohEvent>& script) {
        Verification v;
        std::vector<_COSAPI_FPRecord> list(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i) COSAPI_InitFPRecord_Index(&list[i], indexes[i]);
        _COSAPI_VerifyFPMessage msg{};
        msg.type = COSAPI_VERIFY_LIST;
        msg.data.list.records = list.data();
        msg.data.list.count = list.size();
        v.results.resize(indexes.size());
        for (auto& r : v.results) COSAPI_InitVerifyFPResult(&r);
        sim->push(script);
        v.result = COSAPI_VerifyFP(context, &options, &msg);
        if (v.result != COSRET_OK) return v;
        do {
            v.count = v.results.size();
            v.result = COSAPI_GetVerifyFPStateEx(context, &options, nullptr, v.results.data(), &v.count);
            ++v.polls;
        } while (v.result == COSRET_DEV_WAITING && sim->pending() > 0);
        sim->clear();
        return v;
    }

    usbsim::UsbTestbed bed;
    tvsim::MohModuleConfig cfg;
    std::unique_ptr<tvsim::MohModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
    std::string root, templates, dumps, keyPath;
};

TEST_F(MohAcceptance, EnrollAGeneratedFingerWithinThePressCounts) {
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSRET_OK,
              COSAPI_GetDeviceInfo(context, &options, COSAPI_DEVINFO_PRESSCOUNT | COSAPI_DEVINFO_PRESSCOUNT2, &info));
    EXPECT_EQ(16u, info.ulPressCount);
    EXPECT_EQ(15u, info.ulPressCount2);

    // A finger resting on the sensor from before, an empty sensor, then the presses.
    const Enrolment e = enroll(5, 1, {MohEvent::empty(3)});
    ASSERT_EQ(COSRET_OK, e.result);
    EXPECT_EQ(static_cast<uint32_t>(COSAPI_FPDATA_INDEX), e.record.dataType);
    EXPECT_EQ(5u, e.record.data.fingerIndex);
    EXPECT_EQ(COSRET_DEV_FP_NO_FINGER, e.statuses.front());
    EXPECT_GE(e.counted, static_cast<int>(info.ulPressCount2));
    EXPECT_LE(e.counted, static_cast<int>(info.ulPressCount));
    // Every press was reported as the library saw it; "similar" asks for a move.
    for (COSRet r : e.statuses)
        EXPECT_TRUE(r == COSRET_OK || r == COSRET_DEV_FP_NO_FINGER || PressCounted(r) || r == COSRET_DEV_FP_REDUNDANT)
            << std::hex << r;
    EXPECT_FALSE(sim->capturing());  // the capture was ended

    // The template file is in the host store, enciphered, and listed.
    ASSERT_TRUE(storetest::exists(templates + "00000005"));
    const storetest::Bytes file = storetest::readBytes(templates + "00000005");
    ASSERT_GT(file.size(), 4u + 292u);
    EXPECT_EQ(storetest::Bytes({2, 0, 0, 0}), storetest::Bytes(file.begin(), file.begin() + 4));
    LocalStorage_MOH storage(templates.c_str());
    MOHRecord* record = nullptr;
    ASSERT_EQ(COSRET_OK, storage.readRecord(5ul, &record));
    EXPECT_GT(MOHRecord_GetTemplateLength(record), 0u);
    EXPECT_LE(MOHRecord_GetTemplateLength(record), 65536u);  // fits the verification's candidate buffer
    LocalStorage_MOH::freeMOHRecord(record);
    _COSAPI_FPRecord listed[4] = {};
    uint64_t count = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, listed, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(5u, listed[0].data.fingerIndex);
}

TEST_F(MohAcceptance, VerifyFindsTheSameFingerOnlyAfterItWasLifted) {
    ASSERT_EQ(COSRET_OK, enroll(5, 1).result);

    // The finger still rests on the sensor: its frames do not count until it is lifted.
    const unsigned framesBefore = sim->framesDelivered();
    Verification v = verify({5}, {MohEvent::press(1, 2, 1, 3, 501), MohEvent::press(1, 2, 1, 3, 502),
                                  MohEvent::lift(), MohEvent::press(1, 4, -2, 6, 503)});
    ASSERT_EQ(COSRET_OK, v.result);
    EXPECT_EQ(4, v.polls);
    EXPECT_EQ(framesBefore + 3, sim->framesDelivered());
    ASSERT_EQ(1u, v.count);
    EXPECT_EQ(5u, v.results[0].record.data.fingerIndex);
    EXPECT_GT(v.results[0].result, 0);
    EXPECT_FALSE(sim->capturing());

    // Another finger does not match.
    v = verify({5}, {MohEvent::lift(), MohEvent::press(2, 0, 0, 0, 601)});
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, v.result);
    EXPECT_FALSE(sim->capturing());
}

TEST_F(MohAcceptance, IdentifyOverThreeFingersWhateverTheirOrder) {
    for (uint32_t finger = 1; finger <= 3; ++finger) ASSERT_EQ(COSRET_OK, enroll(finger, finger).result) << finger;
    const std::vector<std::vector<uint64_t>> orders = {{1, 2, 3}, {3, 1, 2}, {2, 3, 1}};
    for (uint32_t finger = 1; finger <= 3; ++finger) {
        for (const auto& order : orders) {
            const Verification v = verify(order, {MohEvent::lift(), MohEvent::press(finger, 3, -3, 4, 700 + finger)});
            ASSERT_EQ(COSRET_OK, v.result) << finger;
            ASSERT_EQ(1u, v.count) << finger;
            EXPECT_EQ(finger, v.results[0].record.data.fingerIndex);
        }
    }
}

TEST_F(MohAcceptance, BadPressesGetTheJudgementsVerdictsAndEveryFrameIsDumpedEnciphered) {
    _COSAPI_EnrollFPMessage msg{};
    COSAPI_InitFPRecord_Index(&msg.record, 9);
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &msg));
    struct Case {
        const char* what;
        MohEvent press;
        std::set<COSRet> verdicts;
    } cases[] = {
        {"empty", MohEvent::empty(11), {COSRET_DEV_FP_NO_FINGER}},
        {"a third", MohEvent::partial(1, 0.3, 0, 12), {COSRET_DEV_FP_NO_FINGER}},
        {"just over half", MohEvent::partial(1, 0.55, 0, 13), {COSRET_DEV_FP_NOT_FULL_FINGER}},
        {"three quarters", MohEvent::partial(1, 0.72, 0, 14), {COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT}},
        {"wet", MohEvent::wetPress(1, 0.5, 15), {COSRET_DEV_FP_BAD_IMAGE}},
        {"smeared", MohEvent::smeared(1, 10, 16), {COSRET_DEV_FP_NO_FINGER, COSRET_DEV_FP_NOT_FULL_FINGER}},
    };
    _COSAPI_FPRecord record{};
    for (const Case& c : cases) {
        sim->push(c.press);
        const COSRet r = COSAPI_GetEnrollFPState(context, &options, &record);
        EXPECT_EQ(1u, c.verdicts.count(r)) << c.what << ": " << std::hex << r;
    }
    EXPECT_TRUE(sim->capturing());  // none of them ends the enrolment
    const storetest::Bytes lastFrame = sim->lastFrame();

    // Every frame is in the raw dumps, every converted image in the judged dumps under
    // its verdict's name; none is readable without the file key.
    const std::set<std::string> raw = storetest::listFolder(dumps + "enroll/raw");
    std::set<std::string> judged = storetest::listFolder(dumps + "enroll");
    judged.erase("raw");
    ASSERT_EQ(6u, raw.size());
    ASSERT_EQ(6u, judged.size());
    std::multiset<std::string> verdictNames;
    for (const std::string& name : judged) {
        const size_t at = name.find('_', 11);
        verdictNames.insert(name.substr(at + 1, name.size() - at - 5));
    }
    EXPECT_EQ(1u, verdictNames.count("DEV_FP_BAD_IMAGE"));
    EXPECT_EQ(1u, verdictNames.count("DEV_FP_NOT_FULL_FINGER_ACCEPT"));
    EXPECT_LE(2u, verdictNames.count("DEV_FP_NO_FINGER"));

    // The newest raw dump is the last frame, as a 144 x 64 grey BMP.
    const storetest::Bytes onDisk = storetest::readBytes(dumps + "enroll/raw/" + *raw.rbegin());
    EXPECT_NE('B', onDisk[0]);
    storetest::Bytes plain;
    ASSERT_TRUE(storetest::sm4(storetest::kFileKey, storetest::kFileIv, onDisk, plain, false));
    std::vector<unsigned char> expected;
    ASSERT_EQ(COSRET_OK, LocalStorage_BMP::encodeBmp(144, 64, lastFrame.data(), expected));
    EXPECT_EQ(expected, plain);
}

}  // namespace
