// The whole catalogue of COS types: which can be built, which device type each is
// reached through, which COS types each device type offers and in what order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "COSAPI.h"
#include "COSBuilders.h"
#include "COSFactory.h"
#include "CommonCore.h"

namespace {

// The device type of every COS type 0..204, row by row; 0: none (COS type 2 only).
const _DEV_DEVTYPE kDevTypeOf[COSFACTORY_COSTYPE_COUNT] = {
      5,   6,   0,   7,   8,   9,  10,  11,  12,  21,  // 0..
     14,  15,  16,  17,  18,  19,  22,  23,  20,  24,  // 10..
     20,  26,  27,  28,  29,  30,  31,  13,  51,  32,  // 20..
     33,   6,  20,  34,  20,  36,  35,  35,  37,  38,  // 30..
     11,  11,  39,  40,  41,  35,  34,  20,  42,  51,  // 40..
     43,  44,  20,  46,  47,  48,  48,  49,  49,  50,  // 50..
     52,  53,  54,  54,  55,  56,  57,  58,  59,  60,  // 60..
     45,  61,  62,  63,  64,  65,  65,  66,  66,  67,  // 70..
     68,  68,  69,  69,  66,  70,  70,  71,  71,  72,  // 80..
     72,  20,  73,  73,  73,  67,  67,  71,  74,  74,  // 90..
     75,  75,  20,  76,  77,  77,  78,  70,  77,  79,  // 100..
     79,  80,  81,  82,  82,  82,  83,  84,  84,  84,  // 110..
     85,  85,  85,  64,  86,  86,  86,  87,  87,  88,  // 120..
     88,  81,  89,  89,  89,  90,  91,  64,  92,  92,  // 130..
     21,  93,  20,  94,  20,  96,  97,  97,  98,  98,  // 140..
     99,  99, 100, 100, 101, 101,  20,  20,  94,  20,  // 150..
     95,  66,  87, 103, 104, 104, 104, 101, 101, 105,  // 160..
    105, 105, 106, 106, 106, 107, 105, 108, 109, 109,  // 170..
    109, 110, 110, 111, 112, 106, 113, 113, 114, 113,  // 180..
    115, 115, 115, 115, 106,  20, 113, 116, 116, 116,  // 190..
    116, 117, 117, 117, 117,                           // 200..
};

// Refusal concerns building only, not the mapping: 18 and 156 are refused here, yet both map to
// device type 20 and stand in its list. The set holds 29 of the 205 COS types, which leaves the
// 176 buildable ones counted below, so a change here moves that number too.
const std::set<_COSAPI_COSTYPE> kRefused = {2,   3,   4,   5,   6,   8,   10,  11,  12,  18,  57,  73,  143, 146, 147,
                                            152, 153, 154, 155, 156, 157, 158, 167, 168, 173, 174, 179, 180, 181};

// Mapped to a device type whose list does not name them.
const std::set<_COSAPI_COSTYPE> kOffListed = {76, 78};

// Asks twice, first with a null list to learn the count, then with a buffer to fill. A device type
// without a list gives an empty vector, so a caller that must tell the error itself has to check
// the return code of its own call.
std::vector<_COSAPI_COSTYPE> listOf(_DEV_DEVTYPE devType) {
    uint64_t n = 0;
    if (COSFactory::cosTypesFromDevType(devType, nullptr, &n) != COSRET_OK) return {};
    // One element more than the longest permitted list, all set to -1, which is no COS type. Even
    // a list of full length therefore leaves a marker at list[n] to look at.
    std::vector<_COSAPI_COSTYPE> list(COSFACTORY_MAX_COSTYPES_PER_DEVTYPE + 1, -1);
    // The count goes in as 0 and the full list is still expected back, so this call does not take
    // the count as the room available. The buffer has to be large enough beforehand, unlike with
    // COSAPI_COSTypesFromDevType, which checks the room.
    uint64_t again = 0;
    EXPECT_EQ(COSRET_OK, COSFactory::cosTypesFromDevType(devType, list.data(), &again));
    EXPECT_EQ(n, again);
    // Nothing written past the reported count.
    EXPECT_EQ(-1, list[n]) << "device type " << devType;
    list.resize(n);
    return list;
}

// Goes from COS type to device type and then looks for the COS type in that device type's list.
// Only membership is checked here; the order within a list has its own test.
TEST(Catalogue, EveryCOSTypeMapsToItsDeviceTypeAndBack) {
    int buildable = 0;
    for (_COSAPI_COSTYPE cos = 0; cos < COSFACTORY_COSTYPE_COUNT; ++cos) {
        SCOPED_TRACE(cos);
        const bool refused = kRefused.count(cos) != 0;
        EXPECT_EQ(!refused, COSFactory::isBuildable(cos));
        buildable += refused ? 0 : 1;

        // A marker that is no device type in the table, so a failing lookup can be seen to leave
        // the output alone.
        _DEV_DEVTYPE dev = 0xDEAD;
        if (kDevTypeOf[cos] == 0) {
            EXPECT_EQ(COSRET_DEV_TYPE_UNSUPPORT, COSAPI_DevTypeFromCOSType(cos, &dev));
            EXPECT_EQ(0xDEADu, dev);
            continue;
        }
        ASSERT_EQ(COSRET_OK, COSAPI_DevTypeFromCOSType(cos, &dev));
        EXPECT_EQ(kDevTypeOf[cos], dev);

        const std::vector<_COSAPI_COSTYPE> list = listOf(dev);
        // For 76 and 78 the search must fail: they map to 65 and 66, but those lists leave them
        // out. A COS type that newly appears in or drops out of its list shows up here.
        const bool listed = std::find(list.begin(), list.end(), cos) != list.end();
        EXPECT_EQ(kOffListed.count(cos) == 0, listed);
    }
    EXPECT_EQ(176, buildable);
}

// The opposite direction: starts from the device types and checks that each entry maps back to the
// list it came from. The range runs well past 117, the highest device type in the table, so that
// unknown values are covered too.
TEST(Catalogue, EveryListedCOSTypeMapsBackToItsList) {
    int total = 0;
    for (_DEV_DEVTYPE dev = 0; dev < 300; ++dev) {
        uint64_t n = 77;
        const COSRet ret = COSFactory::cosTypesFromDevType(dev, nullptr, &n);
        // 25 and 102 are gaps inside the range 5..117: no COS type maps to them, so they must be
        // turned down like values outside the range, with the 77 in n left as it was.
        const bool hasList = dev >= 5 && dev <= 117 && dev != 25 && dev != 102;
        SCOPED_TRACE(dev);
        if (!hasList) {
            EXPECT_EQ(COSRET_DEV_TYPE_UNSUPPORT, ret);
            EXPECT_EQ(77u, n);
            continue;
        }
        ASSERT_EQ(COSRET_OK, ret);
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, uint64_t{COSFACTORY_MAX_COSTYPES_PER_DEVTYPE});
        for (_COSAPI_COSTYPE cos : listOf(dev)) {
            ASSERT_TRUE(cos >= 0 && cos < COSFACTORY_COSTYPE_COUNT);
            EXPECT_EQ(kDevTypeOf[cos], dev) << "COS type " << cos;
        }
        // An entry can map back to one device type only, so it cannot pass in two lists. The sum
        // also catches an entry repeated within one list, as 205 COS types less the three unlisted
        // ones leave 202.
        total += static_cast<int>(n);
    }
    // Every COS type but 2, 76 and 78 stands in exactly one list.
    EXPECT_EQ(202, total);
}

TEST(Catalogue, OrderWithinAListDecidesBetweenCOSTypes) {
    struct Case {
        _DEV_DEVTYPE dev;
        std::vector<_COSAPI_COSTYPE> list;
    };
    // Vectors compare element by element, so these rows fix the order and not just the content.
    // The order is not always ascending: 62 and 63 both map to device type 54, and 63 comes first.
    const Case cases[] = {
        {20, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195}},
        {35, {36, 45, 37}},
        {54, {63, 62}},
        {64, {74, 123, 137}},
        {74, {99, 98}},
        {75, {101, 100}},
        {98, {149, 148}},
        {106, {172, 173, 174, 185, 194}},
        {116, {198, 197, 199, 200}},
        {117, {202, 201, 203, 204}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.list, listOf(c.dev)) << "device type " << c.dev;
}

TEST(Catalogue, OutOfRangeAndNullArguments) {
    _DEV_DEVTYPE dev = 0xDEAD;
    // -1 and 205 lie directly outside the valid range 0..204; the other two are far outside on
    // either side. The same dev is passed each time, so one check after the loop shows that none
    // of the calls wrote to it.
    for (_COSAPI_COSTYPE cos : {-1, 205, 1000, INT32_MIN}) {
        EXPECT_EQ(COSRET_DEV_TYPE_UNSUPPORT, COSAPI_DevTypeFromCOSType(cos, &dev)) << cos;
        EXPECT_FALSE(COSFactory::isBuildable(cos)) << cos;
    }
    EXPECT_EQ(0xDEADu, dev);
    // COS type 56 maps to device type 48, which has a list, so the null pointers are the only
    // thing wrong in these three calls.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_DevTypeFromCOSType(56, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSFactory::cosTypesFromDevType(48, nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_COSTypesFromDevType(48, nullptr, nullptr));
}

// The count works both ways here: it carries the room in the caller's list in and the number of
// entries out. With a null list the room does not matter, which is why counting succeeds from 0.
TEST(Catalogue, CallerListsAreCheckedForRoom) {
    _COSAPI_COSTYPE list[16];
    std::fill(std::begin(list), std::end(list), -1);
    uint64_t count = 0;
    // Counting alone.
    EXPECT_EQ(COSRET_OK, COSAPI_COSTypesFromDevType(20, nullptr, &count));
    EXPECT_EQ(14u, count);
    // Too little room: the number needed, nothing written.
    count = 13;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_COSTypesFromDevType(20, list, &count));
    EXPECT_EQ(14u, count);
    EXPECT_EQ(-1, list[0]);
    // Exactly enough room.
    count = 14;
    EXPECT_EQ(COSRET_OK, COSAPI_COSTypesFromDevType(20, list, &count));
    EXPECT_EQ(14u, count);
    EXPECT_EQ(20, list[0]);
    EXPECT_EQ(195, list[13]);
    // The array has 16 places and the list fills 14, so the first place behind it must still hold
    // the marker.
    EXPECT_EQ(-1, list[14]);
    // A device type without a list leaves the count alone.
    count = 5;
    EXPECT_EQ(COSRET_DEV_TYPE_UNSUPPORT, COSAPI_COSTypesFromDevType(25, list, &count));
    EXPECT_EQ(5u, count);
}

TEST(Catalogue, BuilderChoiceFollowsTheCatalogue) {
    // A refused COS type never gets a builder; a buildable one gets one exactly when a
    // builder for it is present, made for that COS type.
    CommonCore* const untouched = reinterpret_cast<CommonCore*>(0x1);
    // Starts at -1 and includes COSFACTORY_COSTYPE_COUNT itself, so the values directly outside
    // the valid range take the refused path as well.
    for (_COSAPI_COSTYPE cos = -1; cos <= COSFACTORY_COSTYPE_COUNT; ++cos) {
        SCOPED_TRACE(cos);
        // The address 0x1 is only compared, never dereferenced. It is set anew in each round so
        // that a failing call can be shown to have left the pointer alone.
        CommonCore* core = untouched;
        const COSRet ret = COSFactory::getCommonCore(cos, &core);
        if (!COSFactory::isBuildable(cos) || COSBuilders_Find(cos) == nullptr) {
            EXPECT_EQ(COSRET_NOT_SUPPORTED, ret);
            EXPECT_EQ(untouched, core);
            EXPECT_FALSE(COSFactory::hasBuilder(cos));
            continue;
        }
        ASSERT_EQ(COSRET_OK, ret);
        ASSERT_NE(nullptr, core);
        EXPECT_EQ(cos, core->cosType());
        // The core belongs to the caller once getCommonCore succeeds.
        delete core;
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSFactory::getCommonCore(56, nullptr));
}

TEST(Catalogue, BuiltInRowsNameEachBuildableCOSTypeAtMostOnce) {
    size_t groups = 0;
    const COSBuilderGroup* const* list = COSBuilders_Groups(&groups);
    // Shared by all groups, so a COS type named in two different groups is caught as well as one
    // named twice within a group.
    std::set<_COSAPI_COSTYPE> seen;
    for (size_t g = 0; g < groups; ++g) {
        // Entries of the group list may be null and are passed over.
        if (list[g] == nullptr) continue;
        for (size_t i = 0; i < list[g]->count; ++i) {
            const COSBuilderRow& row = list[g]->rows[i];
            SCOPED_TRACE(::testing::Message() << list[g]->name << " COS type " << row.cosType);
            EXPECT_TRUE(COSFactory::isBuildable(row.cosType));
            EXPECT_NE(nullptr, row.make);
            EXPECT_TRUE(seen.insert(row.cosType).second) << "named twice";
        }
    }
}

}  // namespace
