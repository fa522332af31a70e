/*
 * Checks how the enroll, verify, identify and search callbacks turn a driver status into the three
 * numbers kept in a bio_dev: device status, operation result and notification. Each case seeds the
 * numbers with start, calls a callback with a context that points at the same bio_dev, and reads
 * them back with now. An ending sets the device status to 0 and fills in result and notification;
 * a progress report leaves status and result alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "CommTime.h"
#include "ConfigManager.h"
#include "FingerDeviceLib.h"
#include "TestSupport.h"
#include "tvbio_callbacks.h"

namespace {

// The order matters: now() and the expected rows fill the fields by position.
struct Numbers {
    int status, result, notify;
};

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        CommUtil_SetTimeScale(100);
        // Zeroed memory, so every field of the record starts as null or 0; calloc pairs with the
        // free in TearDown.
        dev = static_cast<bio_dev*>(std::calloc(1, sizeof(bio_dev)));
    }
    void TearDown() override {
        std::free(dev);
        // Put back to 1 so that later tests do not run with this fixture's scale.
        CommUtil_SetTimeScale(1);
    }
    // The result is seeded with 0, so a nonzero one afterwards was set by the callback.
    void start(int status, int notify) {
        bio_set_dev_status(dev, status);
        bio_set_ops_abs_result(dev, 0);
        bio_set_notify_abs_mid(dev, notify);
    }
    Numbers now() const { return {bio_get_dev_status(dev), bio_get_ops_result(dev), bio_get_notify_mid(dev)}; }
    bio_dev* dev = nullptr;
};

TEST_F(CallbackTest, EnrollProgressSetsTheNotificationOrLeavesIt) {
    tvbio_enroll_context context{dev, 1000, 0, "thumb"};
    const struct {
        COSRet status;
        int notify;  // -1: left as it was
    } rows[] = {
        {COSRET_DEV_WAITING, 1032},          {COSRET_DEV_FP_NOT_FULL_FINGER, 1037},
        {COSRET_DEV_FP_REDUNDANT, 1040},     {COSRET_DEV_FP_GOOD_FINGER, 1041},
        {COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT, 1093}, {COSRET_DEV_FP_SIMILAR, 1042},
        {COSRET_DEV_FP_NO_FINGER, -1},       {COSRET_DEV_FP_BAD_IMAGE, -1},
        {COSRET_DEV_FP_WAIT_FINGEROFF, -1},
    };
    for (const auto& row : rows) {
        // 777 is none of the expected codes, so finding it again means that the callback left the
        // notification alone.
        start(201, 777);
        EXPECT_EQ(0, tvbio_enroll_callback(row.status, 25, nullptr, &context)) << std::hex << row.status;
        Numbers n = now();
        EXPECT_EQ(201, n.status);
        EXPECT_EQ(0, n.result);
        EXPECT_EQ(row.notify < 0 ? 777 : row.notify, n.notify) << std::hex << row.status;
    }
}

// An ending clears the running status 201. Result and notification mostly agree, such as 203 for a
// cancel, but a full storage keeps the general result 202 and says why in the notification, 1043.
TEST_F(CallbackTest, EnrollEndings) {
    tvbio_enroll_context context{dev, 1000, 0, "thumb"};
    const struct {
        COSRet status;
        Numbers expected;
    } rows[] = {
        {COSRET_DEV_OP_CANCEL, {0, 203, 203}},
        {COSRET_DEV_TIMEOUT, {0, 204, 204}},
        {COSRET_DEV_STORAGE_FULL, {0, 202, 1043}},
        {COSRET_COMMUNICATE_FAIL, {0, 202, 202}},
    };
    for (const auto& row : rows) {
        start(201, 1041);
        tvbio_enroll_callback(row.status, 50, nullptr, &context);
        Numbers n = now();
        EXPECT_EQ(row.expected.status, n.status) << std::hex << row.status;
        EXPECT_EQ(row.expected.result, n.result) << std::hex << row.status;
        EXPECT_EQ(row.expected.notify, n.notify) << std::hex << row.status;
    }
    // Without a context there is no device to write to, so even COSRET_OK is answered with an
    // argument error.
    EXPECT_EQ(static_cast<int>(COSRET_ARGUMENTBAD), tvbio_enroll_callback(COSRET_OK, 100, nullptr, nullptr));
}

TEST_F(CallbackTest, VerifyIdentifySearchEndings) {
    using Callback = int (*)(COSRet, uint8_t, _COSAPI_VerifyFPResult*, uint64_t, void*);
    const struct {
        Callback callback;
        // The codes of an operation are counted from its base: a cancel is base + 3, so 303 for
        // verify and 403 for identify. Only the notification for a communication failure breaks
        // the pattern, 1008 against 402, and so has its own field.
        int base, communicateNotify;
    } kinds[] = {{tvbio_verify_callback, 300, 1008}, {tvbio_identify_callback, 400, 402}};
    for (const auto& kind : kinds) {
        tvbio_verify_context context{dev, 1000, 0, 9, nullptr};
        const struct {
            COSRet status;
            int result, notify;
        } rows[] = {
            {COSRET_DEV_FP_COMMON_ERROR, kind.base + 1, kind.base + 1},
            {COSRET_COMMUNICATE_FAIL, kind.base + 2, kind.communicateNotify},
            {COSRET_DEV_OP_CANCEL, kind.base + 3, kind.base + 3},
            {COSRET_DEV_TIMEOUT, kind.base + 4, kind.base + 4},
            {COSRET_CRYPTO_FAIL, kind.base + 2, kind.base + 2},
        };
        for (const auto& row : rows) {
            start(kind.base + 1, 1032);
            // The 1 marks the call as final, which is why the status falls to 0; the call with 0
            // further down leaves it at base + 1.
            EXPECT_EQ(0, kind.callback(row.status, 1, nullptr, 0, &context));
            Numbers n = now();
            EXPECT_EQ(0, n.status);
            EXPECT_EQ(row.result, n.result) << kind.base << " " << std::hex << row.status;
            EXPECT_EQ(row.notify, n.notify) << kind.base << " " << std::hex << row.status;
        }
        // Not final: only the notification follows the status.
        start(kind.base + 1, 1032);
        kind.callback(COSRET_DEV_FP_BAD_IMAGE, 0, nullptr, 0, &context);
        EXPECT_EQ(1039, now().notify);
        EXPECT_EQ(kind.base + 1, now().status);
        EXPECT_EQ(static_cast<int>(COSRET_ARGUMENTBAD), kind.callback(COSRET_OK, 1, nullptr, 0, nullptr));
    }
    tvbio_verify_context context{dev, 1000, 0, 9, nullptr};
    start(601, 1032);
    // Search counts from 600, so the failure is 602 in both places.
    tvbio_search_callback(COSRET_COMMUNICATE_FAIL, 1, nullptr, 0, &context);
    EXPECT_EQ(602, now().result);
    EXPECT_EQ(602, now().notify) << "search has no special notification for communication failures";
}

TEST_F(CallbackTest, SearchMatchWithoutConfigurationEndsWith602AndTheConfigurationsCode) {
    // The driver's configuration is a file nobody wrote.
    TempDir dir;
    ConfigManager absent(dir.file("absent.json").c_str(), dir.file("bios_info").c_str());
    // The callback looks the configuration up through FingerDeviceEnv, so the test's object is put
    // there. It is a local variable and has to be taken out again before the test returns.
    FingerDeviceEnv::setConfigForTest(&absent);
    DevConfigAll* config = nullptr;
    // The manager is asked directly first, to learn the code that the callback then has to hand on
    // unchanged.
    const COSRet missing = absent.getCurConfig(&config);
    ASSERT_EQ(COSRET_FILE_NOT_FOUND, missing);
    tvbio_verify_context context{dev, 1000, 0, 9, nullptr};
    _COSAPI_VerifyFPResult result{};
    // The driver reports a match by index, yet the search fails, since the configuration cannot be
    // loaded.
    result.record.dataType = COSAPI_FPDATA_INDEX;
    start(601, 1032);
    EXPECT_EQ(static_cast<int>(missing), tvbio_search_callback(COSRET_OK, 1, &result, 1, &context));
    EXPECT_EQ(0, now().status);
    EXPECT_EQ(602, now().result);
    EXPECT_EQ(602, now().notify);
    // No match is handed on when the search ends this way.
    EXPECT_EQ(nullptr, context.found);
    FingerDeviceEnv::setConfigForTest(nullptr);
}

}  // namespace
