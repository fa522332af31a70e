// Parameter context: defaults, storage rules, mode presets and the general ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VFContext.h"

namespace {

// Every TEST_F starts from a freshly initialised default context, the one that calls with a null
// context work on, and TearDown drops it so settings cannot leak into the next test. A failed
// ASSERT in SetUp skips the test body.
class KestContext : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VFContextInit(), 0); }
    void TearDown() override { VFContextUnInit(); }

    // Reads any scalar parameter as an int, honouring the one-byte parameters.
    static int32_t get(int32_t id, VFContext* ctx = nullptr)
    {
        // The sentinel makes an int parameter that reports success without writing its output show
        // up as -12345 in the caller's comparison.
        int32_t v = -12345;
        uint8_t b = 0;
        // The output must have the parameter's own width: one byte written into v would leave the
        // sentinel in its other bytes. 10403 is named here because its type code is -5, which does
        // not reveal that it is a byte.
        bool isByte = VFGetParameterType(id) == vfptByte || id == 10403;
        int32_t rc = VFGetParameter(id, isByte ? static_cast<void*>(&b) : static_cast<void*>(&v), ctx);
        // EXPECT is required here, since the ASSERT macros return void and cannot be used in a
        // function returning a value.
        EXPECT_EQ(rc, 0) << "reading " << id;
        return isByte ? b : v;
    }
};

// Pairs an id with an expected number: a parameter value in the defaults test, a type code in the
// TypeCodes test.
struct IdValue {
    int32_t id;
    int32_t value;
};

TEST_F(KestContext, DefaultsAfterInitialisation)
{
    // The line length and the K tables depend on mode and speed, so these defaults must agree with
    // the mode 0 row of ModePresets at speed 256: 20101 is 60 there too.
    const IdValue defaults[] = {
        {1000, 0},     {220, 256},    {200, 48},     {20101, 60},   {20111, 150},  {20112, 300},  {201, 120},
        {202, 0},      {300, 60},     {301, 120},    {110, 1},      {210, 1},      {10101, 30},   {10211, 230},
        {10402, 128},  {10403, 3},    {10502, 70},   {10512, 60},   {10522, 207},  {10600, 1},    {10711, 130},
        {10712, 115},  {10900, 1},    {10902, 240},  {10912, 4},    {11001, 6},    {11104, 110},  {11203, 93},
        {11406, 10},   {10011, 100},  {10021, 120},  {19003, 1},    {19004, 1},    {10002, 1},    {10099, 2048},
        {10098, 16},   {19100, 100},  {20102, 20},   {20200, 0},    {20201, 12},   {20202, 8},    {20211, 1700},
        {20221, 30},   {20291, 50},   {29001, 1},    {29004, 0},    {20300, 1},    {20401, 2},    {20500, 0},
        {20501, 20},   {20502, 500},  {20600, 0},    {20601, 80},   {20602, 130},  {20603, 10},   {20001, 0},
        {20002, 0},
    };
    for (const IdValue& d : defaults)
        EXPECT_EQ(get(d.id), d.value) << "parameter " << d.id;
    // Array parameters return their element count instead of 0, so get() cannot read them. The
    // caller must supply room for 8 and 4 ints.
    int32_t k1[8], k2[4];
    EXPECT_EQ(VFGetParameter(20301, k1, nullptr), 8);
    EXPECT_EQ(VFGetParameter(20302, k2, nullptr), 4);
    EXPECT_EQ(std::vector<int32_t>(k1, k1 + 8), (std::vector<int32_t>{202, 236, 291, 342, 154, 179, 219, 254}));
    EXPECT_EQ(std::vector<int32_t>(k2, k2 + 4), (std::vector<int32_t>{986, 1035, 1200, 1265}));
    EXPECT_EQ(VFGetParameter(20301, nullptr, nullptr), 8);  // size query
}

TEST_F(KestContext, StorageRules)
{
    // Each row: set, expected result, expected read-back (in order: some rows depend on
    // earlier ones).
    struct Row {
        int32_t id;
        // Negative inputs are passed as their 32-bit pattern: uint32_t(-5) is 0xFFFFFFFB, and
        // 10212 must treat it as negative and store 0.
        uint32_t value;
        // Out-of-range input is mostly clamped and still returns 0. In this table -5 marks a
        // refused value, -10 an id that cannot be set, and -11 an attempt to set an id such as 13
        // or 1001.
        int32_t rc;
        // Often a different id from the one set, to show what a write does to its neighbours.
        // Setting 110 to 2 must turn 19003 to 0, while setting 202 must leave the magnitude in 201
        // alone.
        int32_t readId;
        int32_t read;
    } rows[] = {
        {10100, 7, 0, 10100, 7},                    // bool: any value
        {10212, uint32_t(-5), 0, 10212, 0},         // int: negative stored as 0
        {10212, 9, 0, 10212, 9},
        {10101, 0x1FF, 0, 10101, 0xFF},             // byte: low 8 bits
        {10911, 9, 0, 10911, 7},                    // necessary iterations 0..7
        {10912, 5, 0, 10912, 0},                    // additional: 0..7 - necessary
        {10911, 3, 0, 10911, 3},
        {10912, 9, 0, 10912, 4},
        {19100, 50, 0, 19100, 50},                  // percent in, read back in percent
        {19100, 33, 0, 19100, 33},
        {20601, 10, 0, 20601, 50},                  // multiscale radii 50..200
        {20602, 500, 0, 20602, 200},
        {20603, 0, 0, 20603, 1},                    // step 1..100
        {20603, 101, 0, 20603, 100},
        {20600, 0, 0, 20601, 50},                   // 20600 writes only its own field
        {20500, 0, 0, 20501, 20},
        {10002, 2, 0, 10098, 16},
        {10800, 1, 0, 10500, 0},
        {200, uint32_t(-3), 0, 200, 0},
        {300, 77, 0, 300, 77},
        {301, 500, 0, 301, 120},
        {201, 200, 0, 201, 120},
        {202, 1, 0, 201, 120},
        {201, 30, 0, 202, 1},                       // the magnitude keeps the sign
        {202, 0, 0, 201, 30},
        {110, 0, 0, 19001, 1},
        {110, 2, 0, 19003, 0},
        {110, 3, -5, 110, 2},
        {210, 0, 0, 29004, 1},
        {210, 1, 0, 29004, 0},
        {1000, 5, -5, 1000, 0},                     // unknown mode: nothing changes
        {220, 100, -5, 220, 256},
        {13, 0, -11, 1000, 0},
        {1001, 1, -11, 1000, 0},
        {10004, 1, -10, 1000, 0},
        {29999, 1, -10, 1000, 0},
        {5000, 1, -10, 1000, 0},
    };
    for (const Row& r : rows) {
        // EXPECT lets the remaining rows run after a mismatch, but because rows build on each
        // other, only the first reported failure is sure to point at the cause.
        EXPECT_EQ(VFSetParameter(r.id, r.value, nullptr), r.rc) << "setting " << r.id << " to " << r.value;
        EXPECT_EQ(get(r.readId), r.read) << "after setting " << r.id << " to " << r.value;
    }
    // The ratio is held in 1/1024 units, rounded to nearest. The last accepted 19100 row set 33
    // percent: (33792 + 50) / 100 gives 338, which still reads back as 33. Likewise 50 percent
    // gives 51250 / 100 = 512.
    int32_t stored = vfDefaultContext->ExtractionParams.StretchRatio;
    EXPECT_EQ(stored, (33 * 1024 + 50) / 100);
    VFSetParameter(19100, 50, nullptr);
    EXPECT_EQ(vfDefaultContext->ExtractionParams.StretchRatio, 512);
    // The rows end with 201 at 30 and 202 back at 0, so the stored rotation must be a positive 30.
    EXPECT_EQ(vfDefaultContext->MaximalRotation, 30);
}

// Expected tuning of one mode. High stands for parameter 220 at 256 and Low for 220 at 0; the
// columns without either word are checked at 256.
struct ModeRow {
    int32_t mode;
    // In the table the low value is twice the high one where oldSchool is 0, and both are 150
    // where it is 1.
    int32_t lineHigh, lineLow;      // MaxLineLength at each speed
    int32_t oldSchool, translation, rotation, typeK;
    int32_t minModule, minCoherence, bin1, bin2, crop, uareU, orientsWindow;
    // One element of each table is sampled, K1[0] at 256 and K2[3] at 0, enough to notice a mode
    // or speed that picks the wrong table.
    int32_t k1High0, k2Low3;
};

TEST_F(KestContext, ModePresets)
{
    const ModeRow modes[] = {
        {0, 60, 120, 0, 12, 8, 1700, 70, 60, 130, 115, 0, 0, 12, 202, 1211},
        {1, 150, 150, 1, 13, 9, 1400, 70, 60, 130, 115, 0, 0, 12, 531, 1292},
        {100000, 150, 150, 1, 14, 9, 1400, 70, 60, 130, 115, 0, 0, 12, 527, 1265},
        {200401, 150, 150, 1, 13, 9, 1400, 70, 60, 130, 115, 1, 0, 12, 495, 1250},
        {200402, 150, 150, 1, 13, 9, 1400, 80, 70, 130, 115, 0, 1, 18, 428, 1196},
        {200403, 150, 150, 1, 13, 9, 1400, 80, 40, 130, 115, 0, 0, 12, 528, 1287},
        {200404, 150, 150, 1, 11, 10, 1400, 60, 40, 130, 115, 0, 0, 12, 432, 1287},
        {1300, 60, 120, 0, 12, 8, 1700, 70, 60, 130, 115, 1, 0, 12, 203, 1209},
        {100, 70, 140, 0, 12, 8, 1700, 80, 70, 130, 115, 0, 1, 18, 168, 1196},
        {900, 75, 150, 0, 12, 8, 1700, 50, 100, 130, 115, 0, 0, 12, 223, 1024},
        {800, 100, 200, 0, 12, 8, 1700, 50, 50, 130, 115, 0, 0, 12, 187, 1134},
        {810, 100, 200, 0, 12, 8, 1700, 50, 50, 130, 115, 0, 0, 12, 187, 1134},
        {200, 70, 140, 0, 12, 8, 1700, 50, 60, 130, 115, 0, 0, 12, 216, 1196},
        {300, 60, 120, 0, 12, 8, 1700, 50, 80, 102, 92, 0, 0, 12, 193, 1215},
        {400, 65, 130, 0, 12, 8, 1700, 70, 30, 145, 115, 0, 0, 12, 186, 1209},
        {500, 75, 150, 0, 12, 8, 1700, 70, 70, 130, 115, 0, 0, 12, 180, 1209},
        {600, 65, 130, 0, 12, 8, 1700, 60, 70, 130, 115, 0, 0, 12, 207, 1229},
        {700, 80, 160, 0, 12, 8, 1700, 70, 60, 147, 126, 0, 0, 12, 266, 1279},
        {1000, 60, 120, 0, 12, 8, 1700, 60, 60, 130, 115, 0, 0, 12, 197, 1229},
        {1100, 70, 140, 0, 12, 8, 1700, 40, 50, 130, 115, 0, 0, 12, 203, 1215},
        {1200, 60, 120, 0, 12, 8, 1700, 70, 60, 130, 115, 0, 0, 12, 202, 1211},
    };
    // A mode added to the library without a row here fails at once instead of going untested.
    ASSERT_EQ(std::size(modes), size_t(VF_MODE_COUNT));
    for (const ModeRow& m : modes) {
        // Start every row from a mode with many changes: a preset must undo them.
        ASSERT_EQ(VFSetParameter(1000, 100000, nullptr), 0);
        // Mode 300 has thresholds 102 and 92, found in no other row, so a preset that forgets to
        // write them is caught by the next selection.
        ASSERT_EQ(VFSetParameter(1000, 300, nullptr), 0);
        // The previous row left the speed at 0. It must be 256 before the mode is selected,
        // because the first group of checks expects the high-speed values.
        ASSERT_EQ(VFSetParameter(220, 256, nullptr), 0);
        ASSERT_EQ(VFSetParameter(1000, uint32_t(m.mode), nullptr), 0) << m.mode;
        // A reference to the live context, so the checks after the speed change below see the new
        // values without fetching it again.
        const VFContext& c = *vfDefaultContext;
        EXPECT_EQ(c.Mode, m.mode);
        EXPECT_EQ(c.MatchingParams.MaxLineLength, m.lineHigh) << m.mode;
        EXPECT_EQ(c.MatchingParams.OldSchool, m.oldSchool) << m.mode;
        EXPECT_EQ(c.MatchingParams.MaxTranslationError, m.translation) << m.mode;
        EXPECT_EQ(c.MatchingParams.MaxRotationError, m.rotation) << m.mode;
        EXPECT_EQ(c.MatchingParams.MinutiaTypeK, m.typeK) << m.mode;
        EXPECT_EQ(c.ExtractionParams.OrientsMinModule, m.minModule) << m.mode;
        EXPECT_EQ(c.ExtractionParams.BadAreaMinCoherence, m.minCoherence) << m.mode;
        EXPECT_EQ(c.ExtractionParams.BinarizationThreshold1, m.bin1) << m.mode;
        EXPECT_EQ(c.ExtractionParams.BinarizationThreshold2, m.bin2) << m.mode;
        EXPECT_EQ(c.ExtractionParams.Crop, m.crop) << m.mode;
        EXPECT_EQ(c.ExtractionParams.UareU4KTweaks, m.uareU) << m.mode;
        EXPECT_EQ(c.ExtractionParams.OrientsWindow, m.orientsWindow) << m.mode;
        EXPECT_EQ(c.ExtractionParams.WienerFirst, m.mode == 100000 ? 1 : 0) << m.mode;
        EXPECT_EQ(c.ExtractionParams.OneMorePuttySecond, m.mode == 900 ? 1 : 0) << m.mode;
        EXPECT_EQ(c.MatchingParams.K1[0], m.k1High0) << m.mode;
        // The line counts follow the speed alone: 150 here and 700 after the switch to 0, whatever
        // the mode.
        EXPECT_EQ(c.MatchingParams.MaxTestLineCount, 150);
        // Changing the speed after the mode must reload the values of the mode in force, not those
        // of mode 0.
        ASSERT_EQ(VFSetParameter(220, 0, nullptr), 0);
        EXPECT_EQ(c.MatchingParams.MaxLineLength, m.lineLow) << m.mode;
        EXPECT_EQ(c.MatchingParams.K2[3], m.k2Low3) << m.mode;
        EXPECT_EQ(c.MatchingParams.MaxTestLineCount, 700);
        EXPECT_EQ(c.MatchingParams.MaxSampleLineCount, 1400);
    }
}

TEST_F(KestContext, LibraryModeAndSettingsThatModesKeep)
{
    // These three settings are made before the mode on purpose, so that a preset overwriting them
    // would be noticed.
    ASSERT_EQ(VFSetParameter(10002, 2, nullptr), 0);
    ASSERT_EQ(VFSetParameter(29004, 1, nullptr), 0);
    ASSERT_EQ(VFSetParameter(200, 90, nullptr), 0);
    ASSERT_EQ(VFSetParameter(1000, 800, nullptr), 0);
    EXPECT_EQ(get(20101), 100);
    int32_t k1[8];
    ASSERT_EQ(VFGetParameter(20301, k1, nullptr), 8);
    EXPECT_EQ(std::vector<int32_t>(k1, k1 + 8), (std::vector<int32_t>{187, 214, 288, 334, 145, 166, 224, 258}));
    // A mode presets the tuning, not the caller's output and matching choices.
    EXPECT_EQ(get(10002), 2);
    EXPECT_EQ(get(29004), 1);
    EXPECT_EQ(get(200), 90);
    ASSERT_EQ(VFSetParameter(220, 0, nullptr), 0);
    // 200 is the low-speed line length of mode 800, double the 100 read above.
    EXPECT_EQ(get(20101), 200);
    // A reset brings everything back.
    VFResetContext(vfDefaultContext);
    EXPECT_EQ(get(10002), 1);
    EXPECT_EQ(get(1000), 0);
    EXPECT_EQ(get(200), 48);
}

TEST_F(KestContext, GeneralReadOnlyIds)
{
    char name[16] = {};
    // The returned length excludes the terminator: "FPA kest" has 8 characters, so a caller needs
    // 9 bytes. A null output only asks for the length.
    EXPECT_EQ(VFGetParameter(10, name, nullptr), 8);
    EXPECT_STREQ(name, "FPA kest");
    EXPECT_EQ(VFGetParameter(10, nullptr, nullptr), 8);
    int32_t len = VFGetParameter(13, nullptr, nullptr);
    ASSERT_GT(len, 0);
    // The filler 'x' takes the terminator's place, so strlen equals len only if the call writes
    // the terminating zero itself.
    std::string text(size_t(len) + 1, 'x');
    EXPECT_EQ(VFGetParameter(13, &text[0], nullptr), len);
    EXPECT_EQ(std::strlen(text.c_str()), size_t(len));
    EXPECT_EQ(get(11), 3);
    EXPECT_EQ(get(12), 0);
    EXPECT_EQ(get(1001), 21);
    // Unlike 20301, which returns its count either way, 1002 returns the count only for a null
    // output and 0 once the ids are copied.
    EXPECT_EQ(VFGetParameter(1002, nullptr, nullptr), 21);
    int32_t ids[21] = {};
    EXPECT_EQ(VFGetParameter(1002, ids, nullptr), 0);
    // The ids come in the same order as the ModePresets rows: index 2 is 100000 and index 20 is
    // 1200.
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[2], 100000);
    EXPECT_EQ(ids[20], 1200);

    char buf[64] = {};
    // Each slot works on its own: a non-null pointer receives the text, while a null one is
    // overwritten with the text's length, 7 for "General". Such a slot then holds a number and
    // must not be dereferenced.
    char* names[21] = {};
    names[10] = buf;
    EXPECT_EQ(VFGetParameter(1003, names, nullptr), 21);
    EXPECT_STREQ(buf, "Authentec AF-S2");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(names[0]), std::strlen("General"));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(names[17]), std::strlen("IdenticatorTechnology DF90"));

    // Parameter 0 uses its output for input as well: it takes an id and replaces it with that id's
    // type code.
    int32_t query = 10101;
    EXPECT_EQ(VFGetParameter(0, &query, nullptr), 0);
    EXPECT_EQ(query, vfptByte);
    EXPECT_EQ(VFGetParameter(200, nullptr, nullptr), -4);
    EXPECT_EQ(VFGetParameter(10101, nullptr, nullptr), -4);
    EXPECT_EQ(VFGetParameter(10004, &query, nullptr), -10);
    EXPECT_EQ(VFGetParameter(4000, &query, nullptr), -10);
}

// Plain TEST, as type lookup works without any context. Array codes are 1024 plus the element
// code: 1044 is 1024 + 20 for ints, 1124 is 1024 + 100 for strings. A code of -5 does not mean
// unreadable, since 19100 and 20002 have it too.
TEST(KestContextTypes, TypeCodes)
{
    const IdValue types[] = {
        {0, 0},         {10, 100},      {11, 5},        {12, 5},        {13, 100},      {110, 20},
        {200, 20},      {201, 20},      {202, 10},      {210, 20},      {220, 20},      {300, 20},
        {301, 20},      {1000, 20},     {1001, 20},     {1002, 1044},   {1003, 1124},   {10100, 10},
        {10101, 1},     {10212, 20},    {10403, -5},    {19100, -5},    {19101, -5},    {20002, -5},
        {20301, 1044},  {20302, 1044},  {20600, 10},    {20601, 20},    {10003, 20},    {17, -5},
        {10004, -5},    {30000, -5},
    };
    for (const IdValue& t : types)
        EXPECT_EQ(VFGetParameterType(t.id), t.value) << "type of " << t.id;
}

// Must not use the fixture: the -3 results depend on no default context existing. An explicitly
// created context works without one and is freed by its creator.
TEST(KestContextNoDefault, ContextlessCallsNeedTheDefaultContext)
{
    int32_t v = 0;
    EXPECT_EQ(VFSetParameter(200, 1, nullptr), -3);
    EXPECT_EQ(VFGetParameter(200, &v, nullptr), -3);
    EXPECT_EQ(VFSetParameter(13, 0, nullptr), -11);      // below 100: no context needed
    EXPECT_EQ(VFGetParameter(11, &v, nullptr), 0);
    EXPECT_EQ(v, 3);
    VFContext* own = VFCreateContext();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(VFSetParameter(200, 7, own), 0);
    EXPECT_EQ(own->MatchingThreshold, 7);
    EXPECT_EQ(VFFreeContext(own), 0);
    EXPECT_EQ(VFFreeContext(nullptr), -4);
}

TEST_F(KestContext, AddressParametersKeepTheWholePointer)
{
    // Static storage keeps the arrays alive longer than the context that holds their addresses.
    static uint8_t orient[4];
    static uint8_t blocks[4];
    EXPECT_EQ(VFSetParameterAddress(10003, orient, nullptr), 0);
    EXPECT_EQ(VFSetParameterAddress(19101, blocks, nullptr), 0);
    // Address parameters are read into a pointer-sized variable. The type code of 10003 is 20, the
    // same as for ints, so it gives no hint of this and get() must not be used for it.
    void* back = nullptr;
    EXPECT_EQ(VFGetParameter(10003, &back, nullptr), 0);
    EXPECT_EQ(back, orient);
    EXPECT_EQ(VFGetParameter(19101, &back, nullptr), 0);
    EXPECT_EQ(back, blocks);
    EXPECT_EQ(vfDefaultContext->ExtractionParams.ReturnOrientImage, orient);
    // A 32-bit value cannot carry an address: refused, nothing changed.
    EXPECT_EQ(VFSetParameter(10003, 0x1234, nullptr), -5);
    EXPECT_EQ(vfDefaultContext->ExtractionParams.ReturnOrientImage, orient);
    // Zero is the one value accepted here, as it clears the address.
    EXPECT_EQ(VFSetParameter(10003, 0, nullptr), 0);
    EXPECT_EQ(vfDefaultContext->ExtractionParams.ReturnOrientImage, nullptr);

    const int32_t k2[4] = {1, 2, 3, 4};
    // Setting an array returns the number of elements taken, 4, whereas setting a single address
    // returns 0. The source must hold that many ints; null gives -4.
    EXPECT_EQ(VFSetParameterAddress(20302, k2, nullptr), 4);
    int32_t out[4] = {};
    EXPECT_EQ(VFGetParameter(20302, out, nullptr), 4);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(VFSetParameterAddress(20302, nullptr, nullptr), -4);
    EXPECT_EQ(VFSetParameter(20301, 0, nullptr), -4);
    // 10100 is a plain scalar, so the address setter rejects it even with a valid pointer.
    EXPECT_EQ(VFSetParameterAddress(10100, k2, nullptr), -10);
}

} // namespace
