// The rules of the device code that need no device: when the firmware is replaced,
// how far an enroll has got, and the names the log gives the library's codes.
#include <gtest/gtest.h>

#include "FingerDevice.h"
#include "tvbio_util.h"

namespace {

// A target version, the version a device reports, and whether the two call for an update.
struct VersionCase {
    const char* target;
    const char* device;
    bool update;
};
// Puts both versions into the test output in place of the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.target << " vs " << c.device; }

class CheckNeedUpdate : public ::testing::TestWithParam<VersionCase> {};

// An update needs two readable versions that differ in one of the first three numbers. Newer or
// older makes no difference, and a text that cannot be read means no update.
TEST_P(CheckNeedUpdate, ComparesTheFirstThreeNumbers) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(FingerDevice::check_need_update(c.target, c.device), c.update) << c.target << " vs " << c.device;
}

// Nearly all rows keep the target at V1.0.3_01 and change one thing in the device's text. In the
// byte-wide row 259 - 256 = 3, which equals the target's third number.
INSTANTIATE_TEST_SUITE_P(
    Versions, CheckNeedUpdate,
    ::testing::Values(
        VersionCase{"V1.0.3_01|", "V1.0.3_01|", false},   // equal
        VersionCase{"V1.0.3_01|", "V1.0.3_07|", false},   // only the build number differs
        VersionCase{"V1.0.3_01|", "V1.0.2_01|", true},    // older third number
        VersionCase{"V1.0.3_01|", "V1.0.4_01|", true},    // newer: any difference updates
        VersionCase{"V1.0.3_01|", "V2.0.3_01|", true},    // first number
        VersionCase{"V1.0.3_01|", "V1.1.3_01|", true},    // second number
        VersionCase{"V1.0.3_01|", "X1.0.3_01|", false},   // the leading letter is not read
        VersionCase{"V1.0.3_01|", "V1.0.259_01|", false}, // compared byte-wide: 259 is 3
        VersionCase{"V1.0.3_01|", "V1.0.3_01", false},    // no "|"
        VersionCase{"V1.0.3_01|", "V1.0.3|", false},      // no "_"
        VersionCase{"V1.0.3_01|", "V1.03_01|", false},    // one "." missing
        VersionCase{"V1.0.3_01|", "V1..3_01|", false},    // empty field
        VersionCase{"V1.0.3_01|", "V1.a.3_01|", false},   // not a number
        VersionCase{"V1.0.3_01|", "V1.0.4_|", false},     // empty build number
        VersionCase{"V1.0.3_01|", "", false},
        VersionCase{"V1.0.3_01|", "V1.0.000000000000004_01|", true},    // 15 digits still read
        VersionCase{"V1.0.3_01|", "V1.0.00000000000000004_01|", false}, // 17 digits: not a version
        VersionCase{"Vx|", "V1.0.4_01|", false}                         // unparsable target
        ));

// Each side is tried alone, so both null checks are reached.
TEST(CheckNeedUpdate, NullTextsNeverUpdate) {
    EXPECT_FALSE(FingerDevice::check_need_update(nullptr, "V1.0.3_01|"));
    EXPECT_FALSE(FingerDevice::check_need_update("V1.0.3_01|", nullptr));
}

// The same sixteen values that the enroll test expects from its events, here taken straight from
// the function: 8 * 92 / 15 = 49.07 becomes 49, and 15 gives exactly 92.
TEST(EnrollProgress, SixteenPressesOfWhichFifteenFirstGoToNinetyTwo) {
    std::vector<uint64_t> seen;
    for (uint64_t k = 1; k <= 16; ++k) seen.push_back(FingerDevice::enrollProgress(k, 16, 15));
    const std::vector<uint64_t> expected = {6, 12, 18, 24, 30, 36, 42, 49, 55, 61, 67, 73, 79, 85, 92, 100};
    EXPECT_EQ(seen, expected);
}

// The three arguments of enrollProgress() in their order, then the percentage it must return.
struct ProgressCase {
    uint64_t k, P, Q, progress;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.k << " of " << c.P << "/" << c.Q; }

class EnrollProgressRule : public ::testing::TestWithParam<ProgressCase> {};

// With Q below P, values of k up to Q give k / Q * 92, and those above it 92 + (k - Q) / (P - Q) *
// 8. For 10, 12, 8 that is 92 + 2 / 4 * 8 = 96. Otherwise the result is k / P * 100, so 1 of 6 is
// 16.67, cut to 16.
TEST_P(EnrollProgressRule, Formula) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(FingerDevice::enrollProgress(c.k, c.P, c.Q), c.progress) << c.k << "/" << c.P << "/" << c.Q;
}

// The row 8, 12, 8 sits where the two parts meet, and both give 92 there. The last row has P = 0
// and must return 0 without dividing by it.
INSTANTIATE_TEST_SUITE_P(Cases, EnrollProgressRule,
                         ::testing::Values(ProgressCase{1, 6, 6, 16},    // P = Q: k / P * 100
                                           ProgressCase{6, 6, 6, 100},
                                           ProgressCase{3, 6, 9, 50},    // Q above P: still k / P
                                           ProgressCase{10, 12, 8, 96},  // past Q: 92 + 2/4*8
                                           ProgressCase{8, 12, 8, 92},
                                           ProgressCase{1, 12, 8, 11},   // 11.5 cut toward zero
                                           ProgressCase{0, 16, 15, 0},
                                           ProgressCase{3, 0, 0, 0}));   // no press count: nothing to report

// A code and the exact text the log shows for it.
struct NameCase {
    COSRet code;
    const char* name;
};
// Printed in hex, the way the codes are written in the table below.
void PrintTo(const NameCase& c, std::ostream* os) { *os << std::hex << c.code; }

class RetString : public ::testing::TestWithParam<NameCase> {};

// Compares the characters, not the pointers.
TEST_P(RetString, NamesTheCodesOfTheLog) {
    EXPECT_STREQ(TVBio_Util_GetCOSAPIRetString(GetParam().code), GetParam().name);
}

// The rows sit at the edges of the named codes: 0x8000003B has a name and 0x8000003C none,
// 0x80000055 is named between two codes that are not. 0x1 shows that the high bit counts: only
// 0x80000001 is UNKOWN.
INSTANTIATE_TEST_SUITE_P(Codes, RetString,
                         ::testing::Values(NameCase{0, "OK"}, NameCase{0x80000001, "UNKOWN"},
                                           NameCase{0x8000001A, "DEV_TIMEOUT"},
                                           NameCase{0x8000003B, "DEV_LE_INVALID"},
                                           NameCase{0x8000003C, "unknown error type"},
                                           NameCase{0x80000054, "unknown error type"},
                                           NameCase{0x80000055, "DEV_FP_WAIT_FINGEROFF"},
                                           NameCase{0x80000056, "unknown error type"},
                                           NameCase{0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
                                           NameCase{0x8000005F, "DEV_FP_SIMILAR"},
                                           NameCase{0x80000060, "unknown error type"},
                                           NameCase{0x80000000, "unknown error type"},
                                           NameCase{0x1, "unknown error type"}));

TEST(FingerRecords, IndexFromFourBigEndianBytesAndIdentity) {
    // The first four bytes make the index: 0x01 * 256 + 0x02 = 258. The fifth, 0xFF, must not
    // change it, although the length passed is 5.
    const uint8_t bytes[] = {0x00, 0x00, 0x01, 0x02, 0xFF};
    _COSAPI_FPRecord* index = nullptr;
    ASSERT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_INDEX, bytes, 5, &index), COSRET_OK);
    EXPECT_EQ(index->dataType, uint32_t{COSAPI_FPDATA_INDEX});
    EXPECT_EQ(index->data.fingerIndex, 258u);
    _COSAPI_FPRecord* same = nullptr;
    // The uint64_t picks the overload that takes an index directly. The two records are separate
    // objects, so the comparison has to go by content.
    ASSERT_EQ(FingerDevice::newFPRecord(uint64_t{258}, &same), COSRET_OK);
    EXPECT_EQ(FingerDevice::isFingerIdentical(index, same), COSRET_OK);

    _COSAPI_FPRecord* data = nullptr;
    ASSERT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_DATA, bytes, 5, &data), COSRET_OK);
    _COSAPI_FPRecord* shorter = nullptr;
    // The same bytes but one fewer, so only the length tells the two data records apart.
    ASSERT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_DATA, bytes, 4, &shorter), COSRET_OK);
    // An index and a data record are never identical, even when made from the same bytes. The
    // answer is a status: COSRET_OK means identical.
    EXPECT_EQ(FingerDevice::isFingerIdentical(index, data), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(FingerDevice::isFingerIdentical(data, shorter), COSRET_IN_DATA_INVALID);
    _COSAPI_FPRecord copy{};
    ASSERT_EQ(FingerDevice::copyFPRecord(data, &copy), COSRET_OK);
    EXPECT_EQ(FingerDevice::isFingerIdentical(data, &copy), COSRET_OK);
    // The copy sits on the stack, so only what it holds is freed here. The records from
    // newFPRecord() are released as a whole by freeFPRecord() at the end.
    COSAPI_FreeFPRecord(&copy);

    _COSAPI_FPRecord* none = nullptr;
    // Three bytes are too few for an index. The call fails as bad data and leaves the output
    // pointer null, while null bytes or a null record count as a bad argument.
    EXPECT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_INDEX, bytes, 3, &none), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_INDEX, nullptr, 4, &none), COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerDevice::isFingerIdentical(nullptr, index), COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerDevice::copyFPRecord(nullptr, &copy), COSRET_ARGUMENTBAD);
    for (auto* r : {index, same, data, shorter}) FingerDevice::freeFPRecord(r);
}

}  // namespace
