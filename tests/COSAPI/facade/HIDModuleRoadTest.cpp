// The front end's road through the function interface against the simulated
// match-on-chip module over its other carriers: a HID interface on emulated USB (COS
// type 24) and the vendor SCSI blocks of an emulated disk (COS type 33); and the HID
// module's firmware update through its e-wallet loader COS type (68).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Biometric.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_TQarnModule.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "DevAPI_TQarnModule.h"
#include "DeviceIoTestHook.h"
#include "FpModuleHid.h"
#include "FpModuleScsi.h"
#include "HidEWallet.h"
#include "MassStorage.h"

namespace {

constexpr _DEV_DEVTYPE kHidLine = 29;
constexpr _DEV_DEVTYPE kHidLoaderLine = 59;
constexpr _DEV_DEVTYPE kDiskLine = 34;
constexpr _COSAPI_COSTYPE kHidCOS = 24;
constexpr _COSAPI_COSTYPE kHidLoaderCOS = 68;
constexpr _COSAPI_COSTYPE kDiskCOS = 33;

// A COS information whose line the capability decoding does not know: no channel,
// no verify by list.
constexpr std::array<uint8_t, 4> kBareCosInfo{0x0E, 0x00, 0x00, 0x01};

using tvsim::Bytes;

class CarrierRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kHidLine, &g_Hid_FPModule_FuncList));
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kHidLoaderLine, &g_Hid_MOCLoader_FuncList));
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kDiskLine, &g_MassTQarnV491_FuncList));
        cfg.link = tvsim::FpLink::Frame;
        cfg.keys = tvsim::FpModuleKeys::fromSeed(31);
        cfg.pressCount = 3;
        cfg.pressCount2 = 3;
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        keyFile = std::string(dir ? dir : "/tmp") + "/carrier-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        std::ofstream(keyFile) << cfg.keys.keyFileJson();
        COSCommon_SetKeyFilePath(keyFile.c_str());
        options.timeoutGiven = 1;
        options.timeoutMs = 5000;
    }

    void TearDown() override {
        if (context) COSAPI_DisConnect(context, nullptr);
        hid.reset();
        disk.reset();
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
        DeviceIo_Test_RestoreTable();
    }

    void plugHid() {
        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        hid = std::make_unique<tvsim::FpModuleHid>(bed, sim);
        path = hid->path();
    }
    void plugDisk() {
        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        scsi = std::make_unique<scsisim::ScsiTestbed>(bed.umockdevTestbed());
        disk = std::make_unique<tvsim::FpModuleScsi>(*scsi, sim);
        path = disk->node();
    }

    // Enumerates and connects the module's element with the COS type.
    void open(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT elements[16];
        uint64_t count = 16;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count; ++i) {
            if (elements[i].cosType != cos || std::string(elements[i].devName).find(path) == std::string::npos)
                continue;
            ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            return;
        }
        FAIL() << "COS type " << cos << " not enumerated on " << path;
    }

    // The commands the module saw since the last call, code by code.
    std::vector<tvsim::FpModuleSim::CommandSeen> seen() {
        auto log = sim->commandLog();
        sim->clearCommandLog();
        return log;
    }
    static std::vector<uint8_t> codes(const std::vector<tvsim::FpModuleSim::CommandSeen>& log) {
        std::vector<uint8_t> out;
        for (const auto& c : log) out.push_back(c.code);
        return out;
    }

    usbsim::UsbTestbed bed;
    std::unique_ptr<scsisim::ScsiTestbed> scsi;
    tvsim::FpModuleConfig cfg;
    std::shared_ptr<tvsim::FpModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleHid> hid;
    std::unique_ptr<tvsim::FpModuleScsi> disk;
    std::string path;
    _COSAPIContext* context = nullptr;
    _cosDeviceContext options{};
    std::string keyFile;
};

template <class Poll>
COSRet pollToEnd(Poll poll) {
    COSRet ret = COSRET_DEV_WAITING;
    for (int i = 0; i < 200; ++i) {
        ret = poll();
        if (ret != COSRET_DEV_WAITING && ret != COSRET_DEV_FP_GOOD_FINGER && ret != COSRET_DEV_FP_NO_FINGER &&
            ret != COSRET_DEV_FP_WAIT_FINGEROFF && ret != COSRET_DEV_FP_REDUNDANT)
            break;
    }
    return ret;
}

// Enroll finger `finger` into `index`, verify it by a list that holds it, list, delete.
void enrollVerifyListDelete(_COSAPIContext* context, tvsim::FpModuleSim& sim, uint16_t index, uint32_t finger) {
    sim.pushGoodPresses(3, finger);
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, index);
    enroll.pressCount = 3;
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    _COSAPI_FPRecord enrolled{};
    ASSERT_EQ(COSRET_OK, pollToEnd([&] { return COSAPI_GetEnrollFPState(context, nullptr, &enrolled); }));
    EXPECT_EQ(index, enrolled.data.fingerIndex);
    EXPECT_EQ(finger, sim.records().at(index));

    sim.pushPress(tvsim::PressEvent::good(finger, 77));
    _COSAPI_FPRecord list[2] = {};
    COSAPI_InitFPRecord_Index(&list[0], 1);
    COSAPI_InitFPRecord_Index(&list[1], index);
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_LIST;
    verify.data.list.records = list;
    verify.data.list.count = 2;
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, nullptr, &verify));
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, pollToEnd([&] { return COSAPI_GetVerifyFPState(context, nullptr, &result, &count); }));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(index, result.record.data.fingerIndex);
    EXPECT_EQ(77, result.result);

    _COSAPI_FPRecord stored[4] = {};
    uint64_t storedCount = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, stored, &storedCount));
    ASSERT_EQ(1u, storedCount);
    EXPECT_EQ(index, stored[0].data.fingerIndex);

    COSAPI_InitFPRecord_Index(&enroll.record, index + 1);
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    EXPECT_EQ(tvsim::FpOp::Enroll, sim.operation());
    EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, nullptr));
    EXPECT_EQ(tvsim::FpOp::Idle, sim.operation());

    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, nullptr, stored, 1));
    EXPECT_TRUE(sim.records().empty());
}

// A completion and a delete are believed only when the module's record list (its
// first 32 bytes, indexes 0 to 255) bears them out; a shorter answer is no list.
void believedOnlyByTheList(_COSAPIContext* context, tvsim::FpModuleSim& sim) {
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 3);
    enroll.pressCount = 1;
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    sim.overrideStatus(0xF1, 0x00, 1);  // "complete" before any press
    _COSAPI_FPRecord record{};
    EXPECT_EQ(COSRET_DEV_CHECKDATA_FAIL, COSAPI_GetEnrollFPState(context, nullptr, &record));
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_EMPTY), record.dataType);
    EXPECT_TRUE(sim.records().empty());
    EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, nullptr));

    sim.putRecord(3, 1);
    sim.overrideStatus(0x0C, 0x00, 1);  // "deleted", and not carried out
    EXPECT_EQ(COSRET_DEV_CHECKDATA_FAIL, COSAPI_DeleteFP(context, nullptr, &enroll.record, 1));
    EXPECT_EQ(1u, sim.records().count(3));

    sim.setCommandHandler([](uint8_t code, const Bytes&) -> std::optional<std::pair<uint8_t, Bytes>> {
        if (code == 0x1F) return std::make_pair(uint8_t(0), Bytes(31, 0xFF));
        return std::nullopt;
    });
    uint64_t count = 0;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, COSAPI_GetFPList(context, nullptr, nullptr, &count));
    sim.setCommandHandler(nullptr);
}

// What each device-management class offers, without a device: whatever is refused
// here is refused before anything is sent (a send would fail on the missing device
// with another code).
TEST(CarrierClasses, WhatEachClassOffers) {
    BaseAPIEx_HIDKey hidBinding;
    BaseAPIEx_TQarnModule diskBinding;
    DevAPI_HIDMOCFPModulePure hidPlain(&hidBinding);
    DevAPI_HIDMOCFPModule hidFull(&hidBinding, kHidCOS);
    DevAPI_TQarnModulePure diskPlain(&diskBinding);
    DevAPI_TQarnModule diskFull(&diskBinding, kDiskCOS);
    struct Row {
        const char* name;
        DevAPI* api;
        uint32_t mask;
        bool clear;      // clearCOS offered
        bool rawEx;      // sendCommandEx offered
        bool version;    // item 0x8000
    };
    const Row rows[] = {
        {"HID plain", &hidPlain, 0, false, true, false},
        {"HID full", &hidFull, 0x169818, true, true, true},
        {"disk plain", &diskPlain, 0, false, false, false},
        {"disk full", &diskFull, 0x161818, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t mask = 1;
        ASSERT_EQ(COSRET_OK, row.api->getSupportedDevInfo(&mask));
        EXPECT_EQ(row.mask, mask);
        _COSAPI_DevInfo info{};
        if (row.mask == 0) {
            for (uint32_t asked : {0u, 0x8u, 0x161818u, 0xFFFFFFFFu}) {
                EXPECT_EQ(COSRET_NOT_SUPPORTED, row.api->getDeviceInfo(nullptr, nullptr, asked, &info)) << asked;
            }
        }
        EXPECT_EQ(COSRET_NOT_SUPPORTED, row.api->getDeviceInfo(nullptr, nullptr, 0x200000, &info));
        if (!row.version && row.mask != 0) {
            EXPECT_EQ(COSRET_NOT_SUPPORTED, row.api->getDeviceInfo(nullptr, nullptr, 0x8000, &info));
        }
        if (!row.clear) {
            EXPECT_EQ(COSRET_NOT_SUPPORTED, row.api->clearCOS(nullptr, nullptr));
        }
        const uint8_t packet[9] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
        uint8_t reply[16];
        uint64_t replyLen = sizeof reply;
        if (!row.rawEx) {
            EXPECT_EQ(COSRET_NOT_SUPPORTED, row.api->sendCommandEx(nullptr, nullptr, COSAPI_CMDSET_BINSTREAM, packet,
                                                                   sizeof packet, reply, &replyLen));
        }
        EXPECT_EQ(COSRET_NOT_SUPPORTED, row.api->setUSBSelectiveSuspend(nullptr, nullptr, 1000));
    }
    // The plain classes have no loader switch, channel or signature.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, hidPlain.toLoader(nullptr, nullptr, 0, 0, 1));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, diskPlain.toLoader(nullptr, nullptr, 0, 0, 1));
    const uint8_t key[16] = {1};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, hidPlain.setCommCryptKey(nullptr, nullptr, key, sizeof key));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, diskPlain.setCommCryptKey(nullptr, nullptr, key, sizeof key));

    // Without a binding: the HID plain class's initdevice is its lock and fails; the
    // disk plain class's is the base and succeeds; device information stays refused.
    DevAPI_HIDMOCFPModulePure hidUnbound(nullptr);
    DevAPI_TQarnModulePure diskUnbound(nullptr);
    const uint8_t devPath[] = "0001:0002:00";
    EXPECT_EQ(COSRET_BASEAPI_INVALID, hidUnbound.initdevice(nullptr, nullptr, devPath, sizeof devPath));
    EXPECT_EQ(COSRET_OK, diskUnbound.initdevice(nullptr, nullptr, devPath, sizeof devPath));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, hidUnbound.getDeviceInfo(nullptr, nullptr, 0, &info));
    uint64_t replyLen = 0;
    EXPECT_EQ(COSRET_BASEAPI_INVALID, hidUnbound.sendCommand(nullptr, nullptr, devPath, 9, nullptr, &replyLen));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, diskUnbound.sendCommand(nullptr, nullptr, devPath, 9, nullptr, &replyLen));
}

// ---------------------------------------------------------------- HID

TEST_F(CarrierRoad, HidRawCommandsAndLoaderSwitch) {
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    // A module frame without its CRC: the reply frame comes back without its CRC.
    const uint8_t packet[9] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    uint8_t reply[128];
    uint64_t replyLen = sizeof reply;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, nullptr, packet, sizeof packet, reply, &replyLen));
    ASSERT_EQ(8u + 1 + 38, replyLen);  // header, status, system parameters
    EXPECT_EQ(0x00, reply[8]);
    EXPECT_EQ(38u + 1, size_t(reply[6]) << 8 | reply[7]);

    // Kind 2 carries a byte stream: the whole frame out, the whole reply back.
    const uint8_t frame[11] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xF2, 0xD4, 0x9D};
    replyLen = sizeof reply;
    ASSERT_EQ(COSRET_OK,
              COSAPI_SendCommandEx(context, nullptr, COSAPI_CMDSET_BINSTREAM, frame, sizeof frame, reply, &replyLen));
    ASSERT_EQ(11u, replyLen);  // status alone, with its CRC
    EXPECT_EQ(0x00, reply[8]);

    // The loader switch maps the module's status; accepted, the module leaves.
    sim->overrideStatus(0xFD, 0xFC, 1);
    EXPECT_NE(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    EXPECT_EQ(tvsim::FpMode::App, sim->mode());
    EXPECT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    EXPECT_EQ(tvsim::FpMode::Loader, sim->mode());
}

TEST_F(CarrierRoad, HidModuleConnectsKeysSignsAndRunsTheFingerOperations) {
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    // Connect: device word and serial number, then the IV, in plain frames.
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB1}), codes(seen()));

    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x161808, &info));
    EXPECT_EQ(100u, info.ulCapacity);
    EXPECT_EQ(3u, info.ulPressCount);
    // The product id is the capability record's customer number: no 0xA7.
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB7}), codes(seen()));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, 0x200000, &info));
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x8000, &info));
    EXPECT_STREQ(cfg.version.c_str(), info.szVersion);
    EXPECT_EQ((std::vector<uint8_t>{0xA9}), codes(seen()));

    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    auto log = seen();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0xB5, log[0].code);
    EXPECT_FALSE(log[0].enciphered);  // the key itself never travels under the channel
    EXPECT_TRUE(sim->channelKeySet());

    uint8_t challenge[32] = {0x11, 0x22};
    uint8_t signature[64];
    uint64_t signatureLen = sizeof signature;
    ASSERT_EQ(COSRET_OK, COSAPI_SignWithSM2(context, nullptr, challenge, sizeof challenge, signature, &signatureLen));
    EXPECT_EQ(64u, signatureLen);
    log = seen();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0xB4, log[0].code);
    EXPECT_TRUE(log[0].enciphered);

    enrollVerifyListDelete(context, *sim, 7, 42);

    EXPECT_EQ(COSRET_OK, COSAPI_CalibrateFP(context, nullptr));
    EXPECT_EQ(1u, sim->calibrations());
    // Every reply came with its trailing report and nothing was dropped.
    auto lock = hid->device().lock();
    EXPECT_EQ(0u, hid->reports().droppedReports());
    EXPECT_GT(hid->reports().framesIn(), 10u);
}

// The edge cases of the operations, each a command the module saw or a result.
TEST_F(CarrierRoad, HidModuleCommandDataAndReplyEdges) {
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    seen();

    // Enroll data: index 0x0102, 6 presses, flags (1, 0, 1). The module refuses the
    // index (outside its slots); the remembered index stays the one before.
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 4);
    enroll.pressCount = 3;
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    COSAPI_InitFPRecord_Index(&enroll.record, 0x0102);
    enroll.pressCount = 6;
    enroll.flag1 = 1;
    enroll.flag3 = 1;
    EXPECT_NE(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    auto log = seen();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ((Bytes{0x01, 0x02, 0x06, 0x00, 0x05}), log[1].data);
    sim->putRecord(4, 1);  // what a completion of the first start leaves
    sim->overrideStatus(0xF1, 0x00, 1);
    _COSAPI_FPRecord record{};
    ASSERT_EQ(COSRET_OK, COSAPI_GetEnrollFPState(context, nullptr, &record));
    EXPECT_EQ(4u, record.data.fingerIndex);
    sim->clearRecords();
    COSAPI_AbortFP(context, nullptr);
    seen();

    // Verify by range: first index 3, 10 indexes.
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Index(&verify.data.record, 3);
    verify.rangeCount = 10;
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, nullptr, &verify));
    log = seen();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0x32, log[0].code);
    EXPECT_EQ((Bytes{0x00, 0x03, 0x00, 0x0A}), log[0].data);

    // Verify-state replies: 4 bytes give index and score, 3 bytes are refused.
    struct StateCase {
        Bytes reply;
        COSRet ret;
    };
    for (const StateCase& c : {StateCase{{0x00, 0x05, 0x00, 0x3C}, COSRET_OK},
                               StateCase{{0x00, 0x05, 0x00}, COSRET_RECEIVE_DATA_INVALID}}) {
        sim->setCommandHandler([&](uint8_t code, const Bytes&) -> std::optional<std::pair<uint8_t, Bytes>> {
            if (code == 0xF1) return std::make_pair(uint8_t(0), c.reply);
            return std::nullopt;
        });
        _COSAPI_VerifyFPResult result{};
        uint64_t count = 0;  // the caller's room is not consulted: one result is written
        EXPECT_EQ(c.ret, COSAPI_GetVerifyFPState(context, nullptr, &result, &count));
        if (c.ret == COSRET_OK) {
            EXPECT_EQ(1u, count);
            EXPECT_EQ(5u, result.record.data.fingerIndex);
            EXPECT_EQ(60, result.result);
        }
    }
    sim->setCommandHandler(nullptr);
    COSAPI_AbortFP(context, nullptr);

    // Bitmap 0x81 0x01: indexes 0, 7 and 8; room for two is too small.
    sim->putRecord(0, 1);
    sim->putRecord(7, 2);
    sim->putRecord(8, 3);
    _COSAPI_FPRecord list[3] = {};
    uint64_t count = 2;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetFPList(context, nullptr, list, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, list, &count));
    EXPECT_EQ(0u, list[0].data.fingerIndex);
    EXPECT_EQ(7u, list[1].data.fingerIndex);
    EXPECT_EQ(8u, list[2].data.fingerIndex);
    sim->clearRecords();

    // Delete stops at the data record; the index before it is gone.
    sim->putRecord(4, 1);
    sim->putRecord(6, 2);
    const unsigned char blob[4] = {1, 2, 3, 4};
    _COSAPI_FPRecord mixed[3] = {};
    COSAPI_InitFPRecord_Index(&mixed[0], 4);
    COSAPI_InitFPRecord_Data(&mixed[1], blob, sizeof blob);
    COSAPI_InitFPRecord_Index(&mixed[2], 6);
    struct FreeData {
        _COSAPI_FPRecord* r;
        ~FreeData() { COSAPI_FreeFPRecord(r); }
    } freeData{&mixed[1]};
    seen();
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_DeleteFP(context, nullptr, mixed, 3));
    log = seen();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ((Bytes{0x00, 0x04, 0x00, 0x01}), log[0].data);
    EXPECT_EQ(1u, sim->records().count(6));
}

TEST_F(CarrierRoad, HidModuleIsBelievedOnlyByItsList) {
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    believedOnlyByTheList(context, *sim);
}

TEST_F(CarrierRoad, HidModuleWithoutChannelOrListCapability) {
    cfg.cosInfo = kBareCosInfo;
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    seen();
    const uint8_t key[16] = {1};
    EXPECT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    _COSAPI_FPRecord list[1] = {};
    COSAPI_InitFPRecord_Index(&list[0], 1);
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_LIST;
    verify.data.list.records = list;
    verify.data.list.count = 1;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_VerifyFP(context, nullptr, &verify));
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(sim->channelKeySet());
}

TEST_F(CarrierRoad, HidReportFaultsEndTheExchange) {
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    // The verify poll is bounded (900 ms): a reply whose first report carries another
    // id, or whose reports lack the prefix, never becomes a frame.
    for (int fault = 0; fault < 2; ++fault) {
        SCOPED_TRACE(fault);
        {
            auto lock = hid->device().lock();
            if (fault == 0)
                hid->reports().wrongReportId();
            else
                hid->reports().wrongPrefix();
        }
        _COSAPI_VerifyFPResult result{};
        uint64_t count = 1;
        EXPECT_NE(COSRET_OK, COSAPI_GetVerifyFPState(context, nullptr, &result, &count));
        // Whatever the host read of the broken reply, the next exchange starts clean
        // once the device has nothing more queued.
    }
}

// The module answers a verify poll after the poll gave up (its bound is 900 ms), by
// 400 ms and more, so that a host held up between the poll's write and its read still
// finds no answer within the read's bound, and by however much within the wait for late
// answers (the list's proof waits as long as the list would, 3 s): the poll ends with
// DEV_TIMEOUT, and the commands after it get their own answers (the list of the
// module's records, then the abort), never the poll's.
TEST_F(CarrierRoad, HidPollAnsweredAfterItGaveUpIsNotTakenByTheNextCommands) {
    constexpr unsigned kPollBoundMs = 900;
    plugHid();
    open(kHidCOS);
    ASSERT_NE(nullptr, context);
    const uint8_t key[16] = {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1};
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    sim->putRecord(5, 3);
    for (unsigned pastMs : {400u, 500u, 800u}) {
        SCOPED_TRACE(pastMs);
        _COSAPI_FPRecord candidate;
        COSAPI_InitFPRecord_Index(&candidate, 5);
        _COSAPI_VerifyFPMessage verify{};
        verify.type = COSAPI_VERIFY_LIST;
        verify.data.list.records = &candidate;
        verify.data.list.count = 1;
        ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, nullptr, &verify));
        {
            auto lock = hid->device().lock();
            hid->reports().lateReplies(kPollBoundMs + pastMs);
        }
        _COSAPI_VerifyFPResult result{};
        uint64_t count = 1;
        EXPECT_EQ(COSRET_DEV_TIMEOUT, COSAPI_GetVerifyFPState(context, nullptr, &result, &count));

        _COSAPI_FPRecord stored[4] = {};
        uint64_t storedCount = 4;
        ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, stored, &storedCount));
        ASSERT_EQ(1u, storedCount);
        EXPECT_EQ(5u, stored[0].data.fingerIndex);
        EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, nullptr));
        EXPECT_EQ(tvsim::FpOp::Idle, sim->operation());
    }
}

TEST_F(CarrierRoad, HidLoaderTakesTheScriptRecordByRecordWithProgress) {
    // Three records: one without data, two with.
    const Bytes script = {0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,                    // no data
                          0x80, 0x11, 0x01, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC,  // 3 bytes
                          0x80, 0x12, 0x02, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02};       // 2 bytes
    struct Case {
        int refuse;  // index of the refused record, -1 none
        size_t apdus;
        uint64_t lastProgress;  // the refused record starts at byte 7 of 26
    };
    for (const Case& c : {Case{-1, 3, 100}, Case{1, 2, 26}}) {
        SCOPED_TRACE(c.refuse);
        cfg.startInLoader = true;
        hid.reset();
        if (context) COSAPI_DisConnect(context, nullptr);
        context = nullptr;
        tvsim::FpModuleHidConfig hc;
        hc.address = static_cast<uint8_t>(10 + c.refuse);
        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        if (c.refuse >= 0) sim->refuseScriptApdu(static_cast<size_t>(c.refuse), 0x6A80);
        hid = std::make_unique<tvsim::FpModuleHid>(bed, sim, hc);
        path = hid->path();
        open(kHidLoaderCOS);
        ASSERT_NE(nullptr, context);
        std::vector<uint64_t> progress;
        const COSRet ret = COSAPI_FPModule_UpdateCOS(
            context, nullptr, script.data(), script.size(),
            [](void* p, uint64_t percent) { static_cast<std::vector<uint64_t>*>(p)->push_back(percent); },
            &progress);
        if (c.refuse < 0)
            EXPECT_EQ(COSRET_OK, ret);
        else
            EXPECT_NE(COSRET_OK, ret);
        auto log = sim->commandLog();
        ASSERT_EQ(c.apdus, log.size());
        EXPECT_TRUE(log[0].apdu);
        EXPECT_EQ(0x10, log[0].code);
        EXPECT_EQ((Bytes{0xAA, 0xBB, 0xCC}), log[1].data);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(0u, progress.front());
        EXPECT_EQ(c.lastProgress, progress.back());
    }
}

// ---------------------------------------------------------------- disk interface

TEST_F(CarrierRoad, DiskModuleRoadWithoutVersionOrCalibration) {
    cfg.cosInfo = kBareCosInfo;  // no channel in the capability record: the key goes out anyway
    plugDisk();
    open(kDiskCOS);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB1}), codes(seen()));

    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x161808, &info));
    EXPECT_EQ(100u, info.ulCapacity);
    seen();
    const unsigned writes = disk->writes();
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, 0x8000, &info));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, 0x200000, &info));
    EXPECT_EQ(writes, disk->writes());

    const uint8_t key[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    EXPECT_TRUE(sim->channelKeySet());
    uint8_t challenge[32] = {0x33};
    uint8_t signature[64];
    uint64_t signatureLen = sizeof signature;
    ASSERT_EQ(COSRET_OK, COSAPI_SignWithSM2(context, nullptr, challenge, sizeof challenge, signature, &signatureLen));
    auto log = seen();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[1].enciphered);

    enrollVerifyListDelete(context, *sim, 9, 5);
    seen();
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_CalibrateFP(context, nullptr));
    EXPECT_TRUE(seen().empty());

    // The enroll index is remembered before the module answers: a refused enroll
    // leaves its own index behind.
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 0x0102);
    enroll.pressCount = 3;
    EXPECT_NE(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    sim->overrideStatus(0xF1, 0x00, 1);
    _COSAPI_FPRecord record{};
    ASSERT_EQ(COSRET_OK, COSAPI_GetEnrollFPState(context, nullptr, &record));
    EXPECT_EQ(0x0102u, record.data.fingerIndex);

    // The raw module frame: every byte of the 1000 read but the last two.
    uint8_t raw[1000];
    uint64_t rawLen = sizeof raw;
    const uint8_t packet[9] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xF2};
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, nullptr, packet, sizeof packet, raw, &rawLen));
    EXPECT_EQ(998u, rawLen);
    EXPECT_EQ(0x00, raw[8]);

    // The loader switch writes 0xFD and reads nothing.
    const unsigned reads = disk->reads();
    const unsigned before = disk->writes();
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    EXPECT_EQ(before + 1, disk->writes());
    EXPECT_EQ(reads, disk->reads());
    EXPECT_EQ(tvsim::FpMode::Loader, sim->mode());
}

TEST_F(CarrierRoad, DiskModuleIsBelievedOnlyByItsList) {
    plugDisk();
    open(kDiskCOS);
    ASSERT_NE(nullptr, context);
    believedOnlyByTheList(context, *sim);
}

TEST_F(CarrierRoad, DiskModuleStatePollRepeatsOnCrcErrors) {
    plugDisk();
    open(kDiskCOS);
    ASSERT_NE(nullptr, context);
    struct Case {
        unsigned crcAnswers;
        COSRet ret;
        size_t polls;
    };
    for (const Case& c : {Case{11, COSRET_COMMAND_CRC_ERROR, 11}, Case{10, COSRET_DEV_OP_CANCEL, 11},
                          Case{1, COSRET_DEV_OP_CANCEL, 2}}) {
        SCOPED_TRACE(c.crcAnswers);
        sim->clearOverrides();
        seen();
        sim->overrideStatus(0xF1, 0xFF, c.crcAnswers);
        _COSAPI_VerifyFPResult result{};
        uint64_t count = 1;
        EXPECT_EQ(c.ret, COSAPI_GetVerifyFPState(context, nullptr, &result, &count));
        EXPECT_EQ(c.polls, seen().size());
    }
}

TEST_F(CarrierRoad, DiskModuleChunkedImage) {
    cfg.images[3] = {};
    plugDisk();
    open(kDiskCOS);
    ASSERT_NE(nullptr, context);
    CommUtil_SetTimeScale(50);
    struct Case {
        const char* name;
        size_t imageLen;
        int fault;  // 0 none, 1 an oversized chunk, 2 no finger for ever
        COSRet ret;
    };
    const Case cases[] = {
        {"no chunk", 0, 0, COSRET_OK},
        {"one chunk", 3400, 0, COSRET_OK},
        {"three chunks", 8000, 0, COSRET_OK},
        {"oversized chunk", 3400, 1, COSRET_IN_DATA_INVALID},
        {"no finger", 3400, 2, COSRET_DEV_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(c.imageLen);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
        sim->setCommandHandler([&](uint8_t code, const Bytes& data) -> std::optional<std::pair<uint8_t, Bytes>> {
            if (code != 0x47) return std::nullopt;
            if (c.fault == 2) return std::make_pair(uint8_t(0xE7), Bytes());  // no finger
            const size_t chunks = (image.size() + 3399) / 3400;
            if (data.size() == 2 && data[0] == 0) return std::make_pair(uint8_t(0), Bytes{uint8_t(chunks)});
            if (c.fault == 1) return std::make_pair(uint8_t(0), Bytes(3401, 0x5A));
            const size_t off = size_t(data[1]) * 3400;
            const size_t n = std::min<size_t>(3400, image.size() - off);
            return std::make_pair(uint8_t(0), Bytes(image.begin() + static_cast<long>(off),
                                                    image.begin() + static_cast<long>(off + n)));
        });
        seen();
        std::vector<uint8_t> out(9000);
        uint64_t len = out.size();
        _cosDeviceContext imageOptions = options;
        imageOptions.timeoutMs = 3000;  // the wait for a finger, on the sped-up clock
        EXPECT_EQ(c.ret, COSAPI_GetSensorImage(context, &imageOptions, 3, out.data(), &len));
        if (c.ret == COSRET_OK) {
            ASSERT_EQ(image.size(), len);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
        }
        auto log = codes(seen());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(0x46, log.front());
        EXPECT_EQ(0xF2, log.back());  // the abort goes out in every case
    }
    sim->setCommandHandler(nullptr);
}

}  // namespace
