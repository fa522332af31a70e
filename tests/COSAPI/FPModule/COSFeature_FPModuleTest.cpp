/*
 * Checks how setFeatures turns a COS type, a few information bytes and a 16-byte module id into
 * the feature fields of a COSFeature_FPModule. The main test runs a table of inputs, copies the
 * resulting fields into a Flags value and compares that with the expected one in a single step.
 * The other tests cover a new object's defaults, refusal of short or null input, what a second
 * call on the same object leaves in place, and the check for serial types.
 */
#include <gtest/gtest.h>

#include <vector>

#include "COSFeature_FPModule.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Filler is the character '0' (0x30), not a zero byte. Only index 6 varies, so moduleId('2') holds
// 0x32 there and 0x30 in the other fifteen places.
Bytes moduleId(uint8_t variant) {
    Bytes id(16, '0');
    id[6] = variant;
    return id;
}

// The table fills this by position, so reordering the fields would silently change what the rows
// expect.
struct Flags {
    uint8_t secure, list, check, pid;
    uint32_t customer;
    uint8_t build, late;
};

// Must list the values in the field order of Flags. Of the late build features, only element 0 is
// copied, so the others go unchecked.
Flags flagsOf(const COSFeature_FPModule& f) {
    return {f.m_secureChannel, f.m_verifyList,     f.m_deviceCheck,          f.m_productIdCommand,
            f.m_customerNumber, f.m_buildFeature, f.m_lateBuildFeatures[0]};
}

// EXPECT_EQ needs this. A field added to Flags but not compared here would let wrong results pass.
bool operator==(const Flags& a, const Flags& b) {
    return a.secure == b.secure && a.list == b.list && a.check == b.check && a.pid == b.pid &&
           a.customer == b.customer && a.build == b.build && a.late == b.late;
}

// GoogleTest prints mismatches through this operator. The int casts matter because a uint8_t
// streams as a character, so 1 would appear as a control character.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{secure " << int(f.secure) << ", list " << int(f.list) << ", check " << int(f.check) << ", pid "
              << int(f.pid) << ", customer " << f.customer << ", build " << int(f.build) << ", late " << int(f.late)
              << "}";
}

}  // namespace

TEST(COSFeature_FPModule, StartsEmpty) {
    COSFeature_FPModule f;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Flags{0, 0, 0, 0, 0xFFFF, 0, 0}), flagsOf(f));
    EXPECT_EQ(0, f.m_reservedFeature);
}

TEST(COSFeature_FPModule, DecodesLinesBuildsAndVariants) {
    // The low nibble of info[0] selects the line, so 0x71 behaves like 0x01. The build number
    // spans info[2] and info[3], high byte first: 0x01, 0x00 is build 256 and gets the late
    // feature, whereas build 1 sets no flag. Rows that expect the product id flag also expect
    // customer 0xFFFF.
    struct Case {
        const char* what;
        int32_t cosType;
        Bytes info;
        uint8_t variant;
        Flags expected;
    } cases[] = {
        {"Q3 build 12: product id, no customer number", 1, {0x01, 0x00, 0x00, 0x0C}, '2', {1, 1, 1, 1, 0xFFFF, 1, 0}},
        {"Q3 build 5 variant 2", 1, {0x01, 0x00, 0x00, 0x05}, '2', {1, 1, 1, 0, 3, 0, 0}},
        {"Q3 build 5 variant 3", 1, {0x01, 0x00, 0x00, 0x05}, '3', {1, 1, 1, 0, 2, 0, 0}},
        {"Q3 build 5 variant 0", 1, {0x01, 0x00, 0x00, 0x05}, '0', {1, 1, 1, 0, 0, 0, 0}},
        {"Q3 build 1: nothing but the customer", 1, {0x01, 0x00, 0x00, 0x01}, '2', {0, 0, 0, 0, 3, 0, 0}},
        {"Q3 unknown variant ignores low builds", 1, {0x01, 0x00, 0x00, 0x01}, '9', {1, 1, 1, 0, 0xFFFF, 1, 0}},
        {"Q3 unknown variant build 12", 1, {0x01, 0x00, 0x00, 0x0C}, 'x', {1, 1, 1, 1, 0xFFFF, 1, 0}},
        {"Q3 variant 4 learns the product id at 10", 1, {0x01, 0x00, 0x00, 0x0A}, '4', {1, 1, 1, 1, 0xFFFF, 1, 0}},
        {"Q3 variant 4 build 9", 1, {0x01, 0x00, 0x00, 0x09}, '4', {1, 1, 1, 0, 4, 1, 0}},
        {"Q3 variant 3 build 11", 1, {0x01, 0x00, 0x00, 0x0B}, '3', {1, 1, 1, 0, 2, 1, 0}},
        {"Q3 build 7 below the build feature", 1, {0x01, 0x00, 0x00, 0x07}, '1', {1, 1, 1, 0, 0xFFFF, 0, 0}},
        {"Q3 variant 1 on a serial type", 52, {0x01, 0x00, 0x00, 0x05}, '1', {1, 1, 1, 0, 1, 0, 0}},
        {"Q3 variant 1 on type 51", 51, {0x01, 0x00, 0x00, 0x05}, '1', {1, 1, 1, 0, 14, 0, 0}},
        {"Q3 build 14 with product id", 1, {0x01, 0x00, 0x00, 0x0E}, '0', {1, 1, 1, 1, 0xFFFF, 1, 1}},
        {"Q3 high nibble of byte 0 ignored", 1, {0x71, 0x00, 0x01, 0x00}, '0', {1, 1, 1, 1, 0xFFFF, 1, 1}},
        {"Rulv 2 on serial type 52, variant byte 2", 52, {0x02, 0x02, 0x00, 0x05}, '0', {1, 1, 1, 0, 13, 0, 0}},
        {"Rulv 2 on type 33", 33, {0x02, 0x02, 0x00, 0x05}, '0', {1, 1, 1, 0, 12, 0, 0}},
        {"Rulv 4 on type 33", 33, {0x04, 0x07, 0x00, 0x05}, '0', {1, 1, 1, 0, 12, 0, 0}},
        {"Rulv 2 variant byte 3 on serial 18", 18, {0x02, 0x03, 0x00, 0x02}, '0', {1, 1, 1, 0, 4, 0, 0}},
        {"Rulv 2 variant byte 1 on serial 18", 18, {0x02, 0x01, 0x00, 0x02}, '0', {1, 1, 1, 0, 0xFFFF, 0, 0}},
        {"Rulv 3 on serial 20", 20, {0x03, 0x00, 0x00, 0x07}, '0', {1, 1, 1, 0, 5, 1, 0}},
        {"Rulv 4 on serial 34", 34, {0x04, 0x00, 0x00, 0x02}, '0', {1, 1, 1, 0, 6, 0, 0}},
        {"Rulv on type 24, build 1", 24, {0x03, 0x00, 0x00, 0x01}, '0', {0, 0, 0, 0, 5, 0, 0}},
        {"Rulv on types 53/61/63", 61, {0x03, 0x00, 0x00, 0x02}, '0', {1, 1, 1, 0, 4, 0, 0}},
        {"Rulv on type 150", 150, {0x03, 0x00, 0x00, 0x02}, '0', {1, 1, 1, 0, 16, 0, 0}},
        {"Rulv on type 75", 75, {0x03, 0x00, 0x00, 0x02}, '0', {1, 1, 1, 0, 32, 0, 0}},
        {"Rulv on another USB type", 70, {0x03, 0x00, 0x00, 0x02}, '0', {1, 1, 1, 0, 0xFFFF, 0, 0}},
        {"Rulv build 11: product id", 33, {0x02, 0x00, 0x00, 0x0B}, '0', {1, 1, 1, 1, 0xFFFF, 1, 0}},
        {"JOQ", 1, {0x05, 0x00, 0x00, 0x00}, '0', {1, 1, 1, 1, 0xFFFF, 1, 0}},
        {"line 0", 1, {0x00, 0x00, 0x00, 0x0C}, '0', {0, 0, 0, 0, 0xFFFF, 0, 0}},
        {"line 6", 1, {0x06, 0x00, 0x00, 0x0C}, '0', {0, 0, 0, 0, 0xFFFF, 0, 0}},
    };
    for (const Case& c : cases) {
        // A new object per row is required, since flags set by one call survive the next.
        COSFeature_FPModule f;
        const Bytes id = moduleId(c.variant);
        EXPECT_EQ(COSRET_OK, f.setFeatures(c.cosType, c.info.data(), c.info.size(), id.data(), id.size())) << c.what;
        EXPECT_EQ(c.expected, flagsOf(f)) << c.what;
        EXPECT_EQ(0, f.m_reservedFeature) << c.what;
    }
}

TEST(COSFeature_FPModule, RefusesShortInputs) {
    const Bytes id = moduleId('2');
    const Bytes info4 = {0x01, 0x00, 0x00, 0x05};
    struct Case {
        const char* what;
        Bytes info;
        // The id buffer stays 16 bytes long; only the length passed in shrinks.
        uint64_t idLen;
        bool nullInfo;
    } cases[] = {
        {"null information", info4, 16, true},
        {"empty information", {}, 16, false},
        {"Q3 with 3 bytes", {0x01, 0x00, 0x00}, 16, false},
        {"Q3 with a 15-byte id", info4, 15, false},
        {"Rulv with 3 bytes", {0x02, 0x00, 0x00}, 16, false},
        {"JOQ with 3 bytes", {0x05, 0x00, 0x00}, 16, false},
    };
    for (const Case& c : cases) {
        COSFeature_FPModule f;
        // The null row still passes length 4, so the pointer alone must cause the refusal.
        EXPECT_EQ(COSRET_ARGUMENTBAD,
                  f.setFeatures(52, c.nullInfo ? nullptr : c.info.data(), c.info.size(), id.data(), c.idLen))
            << c.what;
    }
    // Unknown lines need no more than their first byte.
    COSFeature_FPModule f;
    const uint8_t line6 = 0x06;
    EXPECT_EQ(COSRET_OK, f.setFeatures(52, &line6, 1, nullptr, 0));
}

TEST(COSFeature_FPModule, FlagsAreNeverCleared) {
    COSFeature_FPModule f;
    const Bytes id = moduleId('0');
    const Bytes high = {0x01, 0x00, 0x00, 0x0C};
    const Bytes low = {0x01, 0x00, 0x00, 0x01};
    ASSERT_EQ(COSRET_OK, f.setFeatures(1, high.data(), 4, id.data(), 16));
    // On a new object build 1 would leave both flags at 0; here they keep the 1 from build 12.
    ASSERT_EQ(COSRET_OK, f.setFeatures(1, low.data(), 4, id.data(), 16));
    EXPECT_EQ(1, f.m_secureChannel);
    EXPECT_EQ(1, f.m_productIdCommand);
}

TEST(COSFeature_FPModule, SerialCOSTypes) {
    COSFeature_FPModule f;
    // The answer is a return code, not a boolean: COSRET_OK means serial.
    for (int32_t t : {18, 20, 32, 34, 52})
        EXPECT_EQ(COSRET_OK, f.isSerialCOSType(t)) << t;
    // 19, 33, 51 and 53 sit right beside serial types, so a range test in place of exact values
    // would fail here.
    for (int32_t t : {0, 19, 33, 51, 53, -1})
        EXPECT_EQ(COSRET_IN_DATA_INVALID, f.isSerialCOSType(t)) << t;
}
