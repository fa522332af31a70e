// The module with a record-identifier table (COS type 202) through the function
// interface only, against the simulated module of that family on emulated
// vendor-class USB: enroll writes the new finger's slot, the list, verify and delete
// work in data form, and data forms are compared without asking the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Biometric.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIoTestHook.h"
#include "FpModuleFamilies.h"
#include "FpModuleUsb.h"
#include "USBWBF.h"
#include "tv_usbids.h"

namespace {

using tvsim::Bytes;
using Access = tvsim::RecordTableFamily::Access;

constexpr _DEV_DEVTYPE kLine = 117;
// One of four COS types listed for device type 117, so SetUp has to pick it out of the enumerated
// elements by its COS type.
constexpr _COSAPI_COSTYPE kDataCOS = 202;
constexpr uint32_t kFinger = 9;

// Gives an empty result for a record that is not in data form or has no data, so the size checks
// in the test fail before any byte is indexed.
Bytes bytesOf(const _COSAPI_FPRecord& r) {
    if (r.dataType != COSAPI_FPDATA_DATA || !r.data.fingerData) return {};
    return Bytes(r.data.fingerData, r.data.fingerData + r.dataLen);
}

// Repeats the poll while the module waits for a finger or reports a good press; any other code
// ends it. After 50 rounds the last code is returned as it is, so an operation that never finishes
// fails the caller's comparison with COSRET_OK instead of hanging.
template <class Poll>
COSRet pollToEnd(Poll poll) {
    COSRet ret = COSRET_DEV_WAITING;
    for (int i = 0; i < 50; ++i) {
        ret = poll();
        if (ret != COSRET_DEV_WAITING && ret != COSRET_DEV_FP_GOOD_FINGER) break;
    }
    return ret;
}

class DataModuleRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        CommUtil_SetTimeScale(50);
        // The device type table is shared by the whole process. It is emptied so that the line
        // added next is the only one enumerated, and TearDown puts the former table back.
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kLine, &g_USBWBF_Common160_FuncList));
        tvsim::FpModuleConfig cfg;
        // The simulated module and the key file are fed from the same keys, so both ends of the
        // connection agree on them.
        cfg.keys = tvsim::FpModuleKeys::fromSeed(41);
        cfg.pressCount = 2;
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        // The test's name is part of the file name, so tests of this fixture do not overwrite each
        // other's key file.
        keyFile = std::string(dir ? dir : "/tmp") + "/facade-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed over.
        std::ofstream(keyFile) << cfg.keys.keyFileJson();
        COSCommon_SetKeyFilePath(keyFile.c_str());

        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        table = std::make_shared<tvsim::RecordTableFamily>();
        sim->setCommandHandler(table->handler());
        tvsim::FpModuleUsbConfig usb;
        usb.vendorId = TV_USB_VID_ZUQ;
        usb.appProductId = 0x2636;
        module = std::make_unique<tvsim::FpModuleUsb>(bed, sim, usb);
        options.timeoutGiven = 1;
        options.timeoutMs = 3000;

        _COSAPI_ENUM_ELEMENT elements[8];
        // Room for eight elements going in, the number found coming out; the loop below relies on
        // the latter.
        uint64_t count = 8;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count; ++i) {
            if (elements[i].cosType == kDataCOS) {
                ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            }
        }
        // Stays null when the enumeration gave no element of COS type 202, which ends the test
        // here rather than in the first call that uses the context.
        ASSERT_NE(nullptr, context);
    }
    // Runs even when an ASSERT in SetUp stopped halfway, hence the checks on the context and the
    // file name. The context is disconnected while the emulated module still exists, and only then
    // is the module removed.
    void TearDown() override {
        if (context) COSAPI_DisConnect(context, nullptr);
        module.reset();
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
        DeviceIo_Test_RestoreTable();
    }

    // Enrolls the finger into `index`; `record` (data type 2) receives its data form.
    void enroll(uint16_t index, _COSAPI_FPRecord* record) {
        // The presses are queued before the enroll starts, and their number matches both
        // msg.pressCount and the module's configured pressCount.
        sim->pushGoodPresses(2, kFinger);
        _COSAPI_EnrollFPMessage msg{};
        COSAPI_InitFPRecord_Index(&msg.record, index);
        msg.pressCount = 2;
        ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &msg));
        // The form is chosen by the caller before the call that fills the record; the list and the
        // verify result below are asked for in the same way.
        record->dataType = COSAPI_FPDATA_DATA;
        ASSERT_EQ(COSRET_OK, pollToEnd([&] { return COSAPI_GetEnrollFPState(context, nullptr, record); }));
    }
    std::vector<uint8_t> codes() {
        std::vector<uint8_t> out;
        for (const auto& c : sim->commandLog()) out.push_back(c.code);
        return out;
    }
    // Empties both logs, so that a following check sees only the commands and table accesses of
    // the step under test.
    void forget() {
        sim->clearCommandLog();
        table->clearAccesses();
    }

    // Members are destroyed in reverse order, so the testbed, which the module is built on, must
    // stay declared ahead of it.
    usbsim::UsbTestbed bed;
    std::shared_ptr<tvsim::FpModuleSim> sim;
    std::shared_ptr<tvsim::RecordTableFamily> table;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    _cosDeviceContext options{};
    std::string keyFile;
    _COSAPIContext* context = nullptr;
};

TEST_F(DataModuleRoad, EnrollListVerifyCompareDeleteInDataForm) {
    _COSAPI_FPRecord* enrolled = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewFPRecord(2, &enrolled));
    // Drops whatever connecting in SetUp left in the logs.
    forget();
    enroll(4, &enrolled[0]);
    // The completion read the new finger's slot and wrote it back with the identifier.
    EXPECT_EQ((std::vector<Access>{{0xA6, 256, 64}, {0xA5, 256, 64}}), table->accesses());
    // The data form is 34 bytes: the index in two bytes, high byte first (0x00 0x04 for 4), then a
    // 32-byte identifier, which sits in the slot at bytes 4 to 35. Slots are 64 bytes apart, so
    // slot 4 starts at 4 * 64 = 256, the offset seen in both accesses above.
    const Bytes four = bytesOf(enrolled[0]);
    ASSERT_EQ(34u, four.size());
    EXPECT_EQ(0x00, four[0]);
    EXPECT_EQ(0x04, four[1]);
    const Bytes slot4 = table->slot(4);
    EXPECT_EQ(Bytes(four.begin() + 2, four.end()), Bytes(slot4.begin() + 4, slot4.begin() + 36));
    enroll(7, &enrolled[1]);
    const Bytes seven = bytesOf(enrolled[1]);
    ASSERT_EQ(34u, seven.size());
    // Both enrolls use the same finger, so the identifier has to differ per record and not per
    // finger. The index bytes are left out, as they would differ anyway.
    EXPECT_NE(Bytes(four.begin() + 2, four.end()), Bytes(seven.begin() + 2, seven.end()));

    // The list: one bitmap read and one stretch from 4 to 7.
    forget();
    _COSAPI_FPRecord* list = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewFPRecord(8, &list));
    // All eight records are set, since the number of fingers is known only after the call.
    for (int i = 0; i < 8; ++i) list[i].dataType = COSAPI_FPDATA_DATA;
    uint64_t count = 8;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, list, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(four, bytesOf(list[0]));
    EXPECT_EQ(seven, bytesOf(list[1]));
    EXPECT_EQ((std::vector<uint8_t>{0x1F, 0xA6}), codes());
    // Slots 4 to 7 are read in one go: offset 4 * 64 = 256, length 4 * 64 = 256, including the two
    // slots between the enrolled ones.
    EXPECT_EQ((std::vector<Access>{{0xA6, 256, 256}}), table->accesses());

    // Verify: the match comes back in data form.
    sim->pushPress(tvsim::PressEvent::good(kFinger));
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_RANGE;
    // The same finger is also enrolled at 7, so the range of one record starting at 4 decides
    // which of the two must match.
    COSAPI_InitFPRecord_Index(&verify.data.record, 4);
    verify.rangeCount = 1;
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, nullptr, &verify));
    _COSAPI_VerifyFPResult* results = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewVerifyFPResult(1, &results));
    results[0].record.dataType = COSAPI_FPDATA_DATA;
    uint64_t resultCount = 1;
    ASSERT_EQ(COSRET_OK, pollToEnd([&] { return COSAPI_GetVerifyFPState(context, nullptr, results, &resultCount); }));
    EXPECT_EQ(1u, resultCount);
    EXPECT_EQ(four, bytesOf(results[0].record));

    // Comparing data forms asks the module nothing.
    forget();
    EXPECT_EQ(COSRET_OK, COSAPI_IsFPRecordsEqual(context, nullptr, &results[0].record, &list[0]));
    // Different records are reported by this code, not by a separate output value.
    EXPECT_EQ(COSRET_IN_DATA_INVALID, COSAPI_IsFPRecordsEqual(context, nullptr, &list[0], &list[1]));
    EXPECT_TRUE(sim->commandLog().empty());

    // Delete by a data form: the finger at its index goes.
    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, nullptr, &list[0], 1));
    const auto log = sim->commandLog();
    // Guards the index size - 2 below. The logs were last emptied before the comparisons, so these
    // are the commands of the delete.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(0x0C, log[log.size() - 2].code);
    // Index 4 and a count of 1, each in two bytes with the high byte first.
    EXPECT_EQ((Bytes{0x00, 0x04, 0x00, 0x01}), log[log.size() - 2].data);
    EXPECT_EQ(0x1F, log.back().code) << "the record list bears the delete out";
    EXPECT_EQ(0u, sim->records().count(4));
    EXPECT_EQ(1u, sim->records().count(7));

    COSAPI_DeleteVerifyFPResult(results, 1);
    // The counts are those given at allocation, 8 here, not the two records the list returned.
    COSAPI_DeleteFPRecord(list, 8);
    COSAPI_DeleteFPRecord(enrolled, 2);
}

}  // namespace
