// Parameter context: defaults, matching modes and the numbered parameter interface.
//
// Every settable field is described once in a descriptor table (id, kind, place in the
// record, default and who writes the default). Setting, reading, type queries, the
// reset and the mode presets all walk that table, so an id can never be settable but
// unreadable, or reset by one path and forgotten by another.
#include "VFContext.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VFFtMat.h"
#include "dbg.h"
#include "mem.h"

// Holds the settings of a fingerprint extraction and matching context and serves them through
// numbered get and set calls. Values arrive in layers: VFResetContext writes the Reset defaults,
// VFSetMode the Preset defaults and then the mode's own changes, and VFSetSpeedParameters ends
// with figures from the mode's row in this table. A later layer overwrites what a caller stored in
// the same fields, so mode and speed are chosen first and single parameters tuned afterwards. Ids
// from 100 up fall back to the shared vfDefaultContext when no context is passed; VFContextInit
// has to have created it.
const VFModeInfo vfModeInfos[VF_MODE_COUNT] = {
    {0, "General",
     {120, {270, 326, 402, 487, 210, 253, 309, 369}, {987, 1037, 1153, 1211}},
     {60, {202, 236, 291, 342, 154, 179, 219, 254}, {986, 1035, 1200, 1265}}},
    {1, "General Old",
     {120, {694, 944, 1180, 1565, 634, 827, 1030, 1358}, {995, 1083, 1184, 1292}},
     {60, {531, 613, 788, 909, 466, 530, 681, 782}, {991, 1047, 1230, 1301}}},
    {100000, "FpVTE",
     {120, {746, 890, 1194, 1458, 663, 785, 1037, 1259}, {998, 1036, 1206, 1265}},
     {60, {527, 600, 789, 907, 454, 511, 680, 752}, {993, 1043, 1287, 1359}}},
    {200401, "FVC 2004 DB1",
     {120, {651, 830, 1095, 1410, 576, 719, 940, 1202}, {1000, 1043, 1196, 1250}},
     {60, {495, 593, 753, 924, 425, 507, 630, 777}, {995, 1043, 1264, 1325}}},
    {200402, "FVC 2004 DB2",
     {120, {531, 647, 863, 1078, 466, 566, 753, 913}, {995, 1058, 1146, 1196}},
     {60, {428, 498, 671, 806, 370, 426, 571, 679}, {991, 1043, 1183, 1229}}},
    {200403, "FVC 2004 DB3",
     {120, {775, 991, 1236, 1642, 679, 859, 1063, 1401}, {995, 1058, 1215, 1287}},
     {60, {528, 629, 772, 944, 454, 533, 669, 791}, {991, 1048, 1333, 1401}}},
    {200404, "FVC 2004 DB4",
     {120, {634, 827, 1106, 1497, 549, 692, 928, 1222}, {995, 1058, 1222, 1287}},
     {60, {432, 526, 719, 880, 364, 433, 595, 719}, {1000, 1063, 1302, 1384}}},
    {1300, "CrossMatch Verifier 300",
     {120, {264, 326, 405, 498, 204, 252, 306, 375}, {987, 1048, 1146, 1209}},
     {60, {203, 243, 299, 353, 154, 182, 220, 256}, {982, 1043, 1189, 1272}}},
    {100, "DigitalPersona U.are.U",
     {140, {221, 277, 324, 410, 173, 213, 248, 311}, {987, 1063, 1111, 1196}},
     {70, {168, 206, 246, 301, 129, 155, 186, 222}, {987, 1058, 1140, 1222}}},
    {900, "Atmel FingerChip",
     {150, {290, 342, 422, 506, 226, 268, 325, 387}, {987, 1024, 987, 1024}},
     {75, {223, 264, 316, 376, 172, 200, 240, 278}, {987, 1024, 987, 1024}}},
    {800, "Authentec AF-S2",
     {200, {250, 292, 375, 446, 198, 232, 299, 348}, {987, 1014, 1111, 1134}},
     {100, {187, 214, 288, 334, 145, 166, 224, 258}, {991, 1014, 1117, 1140}}},
    {810, "Authentec AES 4000",
     {200, {250, 292, 375, 446, 198, 232, 299, 348}, {987, 1014, 1111, 1134}},
     {100, {187, 214, 288, 334, 145, 166, 224, 258}, {991, 1014, 1117, 1140}}},
    {200, "BiometriKa FX2000",
     {140, {306, 370, 455, 543, 238, 282, 343, 404}, {987, 1023, 1158, 1196}},
     {70, {216, 245, 302, 349, 161, 185, 221, 252}, {991, 1023, 1250, 1310}}},
    {300, "Keytronic SecureDesktop",
     {120, {269, 312, 399, 456, 206, 244, 303, 345}, {987, 1033, 1170, 1215}},
     {60, {193, 217, 268, 303, 144, 164, 196, 224}, {991, 1023, 1215, 1279}}},
    {400, "Identix TouchView",
     {130, {245, 295, 370, 449, 188, 223, 276, 329}, {982, 1019, 1164, 1209}},
     {65, {186, 214, 263, 303, 138, 159, 188, 218}, {982, 1014, 1202, 1250}}},
    {500, "PreciseBiometrics 100CS",
     {150, {215, 262, 322, 385, 166, 201, 243, 288}, {978, 1058, 1122, 1209}},
     {75, {180, 209, 270, 311, 136, 157, 200, 228}, {978, 1053, 1158, 1243}}},
    {600, "STMicroelectronics TouchChip",
     {130, {282, 338, 404, 485, 226, 270, 323, 388}, {991, 1043, 1170, 1229}},
     {65, {207, 239, 288, 331, 160, 182, 222, 251}, {982, 1038, 1229, 1317}}},
    {700, "IdenticatorTechnology DF90",
     {160, {385, 458, 534, 640, 291, 343, 397, 469}, {987, 1048, 1196, 1279}},
     {80, {266, 313, 362, 424, 202, 230, 270, 304}, {982, 1048, 1257, 1325}}},
    {1000, "BMF BLP100",
     {120, {241, 307, 375, 465, 190, 240, 296, 357}, {987, 1043, 1170, 1229}},
     {60, {197, 233, 289, 342, 152, 179, 220, 262}, {991, 1043, 1202, 1257}}},
    {1100, "Secugen Hamster",
     {140, {283, 343, 448, 553, 222, 268, 347, 425}, {987, 1028, 1152, 1215}},
     {70, {203, 238, 305, 361, 157, 183, 234, 273}, {982, 1023, 1209, 1272}}},
    {1200, "Ethentica",
     {120, {270, 326, 402, 487, 210, 253, 309, 369}, {987, 1037, 1153, 1211}},
     {60, {202, 236, 291, 342, 154, 179, 219, 254}, {986, 1035, 1200, 1265}}},
};

namespace {

// Both strings are arrays rather than pointers so that sizeof counts the terminator:
// VFGetParameter copies sizeof bytes and returns one less. For this name 9 bytes are copied and 8
// is returned.
const char kLibraryName[] = "FPA kest";
const char kCopyright[] = "FPA kest fingerprint algorithm library. All rights reserved.";

// Decides how many bytes storeScalar and getField move, so it must match the declared type of the
// field. Bool, Int, Clamp, Necessary, Additional and Stretch move four bytes; giving one of them
// to a one-byte field would overwrite its neighbours.
enum class Kind {
    Bool,       // 32-bit, any value stored
    Int,        // signed 32-bit, negative stored as 0
    Byte,       // low 8 bits stored
    Clamp,      // signed 32-bit clamped to [lo, hi]
    Necessary,  // clamped to 0..7
    Additional, // clamped to 0..7 - FilteringNecessaryIterations
    Stretch,    // percent in, 1/1024 stored
    Address,    // a caller-owned pointer
    Array,      // K1 / K2: whole arrays through an address
};

// Who writes a field's default.
enum class Source {
    // Rewritten by each successful VFSetMode, so a caller's own value in such a field is lost on a
    // mode change.
    Preset,     // every mode preset, before the mode's own changes
    // Survives changes of mode and speed; a new reset is what brings the default back.
    Reset,      // VFResetContext
    // writeDefaults is not run for this group, so the def column of these rows has no effect.
    Speed,      // the mode's speed entry (VFSetSpeedParameters)
};

enum class Block { Extraction, Matching };

struct ParamDesc {
    // Has to be unique, because findParam stops at the first row that carries the id.
    int32_t id;
    Block block;
    size_t offset;      // within VFExtractionParams or VFMatchingParams
    Kind kind;
    int32_t def;
    Source source;
    int32_t type;       // the answer of VFGetParameterType
    int32_t lo, hi;     // bounds of Kind::Clamp; element count of Kind::Array in lo
};

// This answer does not prove that an id is unknown: rows such as 10403 and 19100 carry it too,
// although they can be set and read.
constexpr int32_t kNoType = vfeArgumentOutOfRange;

// Expands to two initialisers, the block and the offset, so a row written out by hand shows eight
// items for the nine members of ParamDesc. Taking both from one macro keeps the offset tied to the
// right record.
#define XP(field) Block::Extraction, offsetof(VFExtractionParams, field)
#define MP(field) Block::Matching, offsetof(VFMatchingParams, field)
#define XB(id, f, d) {id, XP(f), Kind::Bool, d, Source::Preset, vfptBool, 0, 0}
#define XI(id, f, d) {id, XP(f), Kind::Int, d, Source::Preset, vfptInt, 0, 0}
#define XY(id, f, d) {id, XP(f), Kind::Byte, d, Source::Preset, vfptByte, 0, 0}
// A closing R in these macro names selects Source::Reset and a closing S Source::Speed; the others
// make Preset rows. The choice decides whether VFSetMode overwrites the field.
#define XBR(id, f, d) {id, XP(f), Kind::Bool, d, Source::Reset, vfptBool, 0, 0}
#define XIR(id, f, d) {id, XP(f), Kind::Int, d, Source::Reset, vfptInt, 0, 0}
#define MI(id, f, d) {id, MP(f), Kind::Int, d, Source::Preset, vfptInt, 0, 0}
#define MB(id, f, d) {id, MP(f), Kind::Bool, d, Source::Preset, vfptBool, 0, 0}
#define MBR(id, f, d) {id, MP(f), Kind::Bool, d, Source::Reset, vfptBool, 0, 0}
#define MIR(id, f, d) {id, MP(f), Kind::Int, d, Source::Reset, vfptInt, 0, 0}
#define MIS(id, f) {id, MP(f), Kind::Int, 0, Source::Speed, vfptInt, 0, 0}
#define MCR(id, f, d, lo, hi) {id, MP(f), Kind::Clamp, d, Source::Reset, vfptInt, lo, hi}

// Row 10911 must stay ahead of 10912: writeDefaults stores in table order, and the bound of the
// Additional kind reads the Necessary field. With 7 necessary iterations left from earlier use,
// the opposite order would clamp the default of 4 down to 0. The ids are not sorted, so a binary
// search would not work here.
const ParamDesc kParams[] = {
    XB(10100, Crop, 0),
    XY(10101, CropWhiteThreshold, 30),
    XB(10210, UareU4KTweaks, 0),
    XY(10211, UareU4KEdgesMinWhite, 230),
    XI(10212, UareU4KEdgesWindow, 5),
    XI(10213, UareU4KEdgesPercent, 30),
    XI(10214, UareU4KEdgesSmoothWindow, 2),
    XB(10301, WienerFirst, 0),
    XB(10302, OneMorePuttyFirst, 0),
    XI(10401, NormalizationSmoothingWindow, 4),
    XI(10402, NormalizationWindow, 128),
    {10403, XP(NormalizationTwoThreshold), Kind::Byte, 3, Source::Preset, kNoType, 0, 0},
    XB(10391, OneMorePuttySecond, 0),
    XB(10500, OldSchoolOrients, 0),
    XI(10501, OrientsWindow, 12),
    XY(10502, OrientsMinModule, 70),
    XI(10511, BadAreaWindow, 16),
    XY(10512, BadAreaMinCoherence, 60),
    XI(10513, BadAreaSPDistance, 16),
    XY(10521, BlockGDMaxThresholdK, 17),
    XY(10522, BlockNoiseTopThreshold, 207),
    XY(10531, GDMaxThresholdK, 19),
    XY(10532, NoiseTopThreshold, 196),
    XI(10541, SPCurvatureWindow, 2),
    XI(10542, SPDirectionRadius, 40),
    XB(10600, UseGImage, 1),
    XI(10601, GImageWindow, 16),
    XI(10602, GImageSmoothingWindow, 16),
    XI(10701, BinarizationWindow1, 3),
    XI(10702, BinarizationWindow2, 5),
    XI(10703, BinarizationWindow3, 7),
    XY(10711, BinarizationThreshold1, 130),
    XY(10712, BinarizationThreshold2, 115),
    XB(10800, OldSchoolOrientFiltering, 0),
    XI(10801, OrientFilteringWindow, 12),
    XI(10802, OrientFilteringIterations, 2),
    XB(10900, OldSchoolFilteringOrients, 1),
    XI(10901, FilteringOrientsWindow, 12),
    XY(10902, FilteringMaxCoherence, 240),
    XY(10903, FilteringMinCoherence, 200),
    XY(10904, FilteringMaxNoise, 30),
    XY(10905, FilteringMinNoise, 20),
    {10911, XP(FilteringNecessaryIterations), Kind::Necessary, 0, Source::Preset, vfptInt, 0, 0},
    {10912, XP(FilteringAdditionalIterations), Kind::Additional, 4, Source::Preset, vfptInt, 0, 0},
    XI(11001, SkeletonizationMaxIterations, 6),
    XI(11101, LinesEliminationTraceLength, 10),
    XI(11102, LinesEliminationMinLength, 4),
    XI(11103, LinesEliminationWindow, 15),
    XY(11104, LinesEliminationDirDiff, 110),
    XI(11201, EyesEliminationTraceLength, 30),
    XY(11202, EyesEliminationDir1, 110),
    XY(11203, EyesEliminationDir2, 93),
    XY(11204, EyesEliminationDir3, 70),
    XY(11205, EyesEliminationDir4, 50),
    XY(11206, EyesEliminationDir5, 30),
    XI(11207, EyesEliminationLength1, 10),
    XI(11208, EyesEliminationLength2, 15),
    XI(11209, EyesEliminationLength3, 5),
    XI(11210, EyesEliminationLengthT, 3),
    XY(11211, EyesEliminationDirDiff, 40),
    XI(11301, LineTraceLength, 20),
    XI(11302, EndMinLength, 20),
    XI(11303, BranchMinLength, 10),
    XI(11304, CurvatureWindow, 10),
    XI(11401, BadMinutiaeDistance, 15),
    XI(11402, BadMinutiaeCount, 5),
    XI(11403, BadMinutiaeEndsDistance, 3),
    XI(11404, BadMinutiaeBifurcationsDistance, 6),
    XY(11405, BadMinutiaeDirDiff, 19),
    XI(11406, BadMinutiaeEdgeDistance, 10),
    XY(10011, MinCoherence, 100),
    XY(10021, MaxNoise, 120),
    XBR(19001, ExtractBlockedOrientations, 0),
    XBR(19002, ExtractSingularPoints, 0),
    XBR(19003, ExtractCurvatures, 1),
    XBR(19004, ExtractGs, 1),
    XBR(10001, ReturnQuality, 0),
    XIR(10002, ReturnedImage, vfriBinarized),
    XIR(10099, MaxImageDimension, 2048),
    XIR(10098, MinImageDimension, 16),
    {19100, XP(StretchRatio), Kind::Stretch, 1024, Source::Reset, kNoType, 0, 0},
    XBR(19005, ExtractNoiseCleaning, 0),
    {10003, XP(ReturnOrientImage), Kind::Address, 0, Source::Reset, vfptInt, 0, 0},
    {19101, XP(IgnoreBlocks), Kind::Address, 0, Source::Reset, kNoType, 0, 0},

    MIS(20101, MaxLineLength),
    MIS(20111, MaxTestLineCount),
    MIS(20112, MaxSampleLineCount),
    MI(20102, MinLineLength, 20),
    MB(20200, OldSchool, 0),
    MI(20201, MaxTranslationError, 12),
    MI(20202, MaxRotationError, 8),
    MI(20211, MinutiaTypeK, 1700),
    MI(20221, MinutiaCurvatureDispersion, 30),
    MI(20231, MinutiaGDiffMin, 20),
    MI(20232, MinutiaGDiffRange, 60),
    MI(20291, LineCountThreshold, 50),
    {20301, MP(K1), Kind::Array, 0, Source::Speed, vfptIntArray, VF_K1_COUNT, 0},
    {20302, MP(K2), Kind::Array, 0, Source::Speed, vfptIntArray, VF_K2_COUNT, 0},
    MBR(29001, UseTypes, 1),
    MBR(29002, UseCurvatures, 1),
    MBR(29003, UseGs, 1),
    MBR(29004, UseBlockedOrientations, 0),
    MBR(29005, UseGlobalG, 0),
    MBR(20300, NormalizeSimilarity, 1),
    MIR(20401, FalsePairElimination, vffpeComplex),
    MIR(20500, SymmetricalMatching, vfsmNever),
    MIR(20501, SymmetricalMatchingBottomThreshold, 20),
    MIR(20502, SymmetricalMatchingTopThreshold, 500),
    MBR(20600, MultiscaleMatching, vfmmNever),
    MCR(20601, MultiscaleRMin, 80, 50, 200),
    MCR(20602, MultiscaleRMax, 130, 50, 200),
    MCR(20603, MultiscaleRStep, 10, 1, 100),
    MBR(20001, ReturnSimilarity, 0),
    {20002, MP(EraseScareMinutiae), Kind::Bool, 0, Source::Reset, kNoType, 0, 0},
};

#undef XP
#undef MP
#undef XB
#undef XI
#undef XY
#undef XBR
#undef XIR
#undef MI
#undef MB
#undef MBR
#undef MIR
#undef MIS
#undef MCR

// Gives null for an id without a row, which the public functions turn into vfeUnknownParameter or
// kNoType. A second row with the same id could be reached by writeDefaults but not by a caller.
const ParamDesc* findParam(int32_t id)
{
    for (const ParamDesc& p : kParams)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The offset counts from the start of the parameter record, not of VFContext, so the block has to
// pick the base first. The result is a plain byte address; wider values go through memcpy, which
// needs neither alignment nor a matching type.
uint8_t* fieldOf(VFContext* c, const ParamDesc& p)
{
    uint8_t* base = p.block == Block::Extraction ? reinterpret_cast<uint8_t*>(&c->ExtractionParams)
                                                 : reinterpret_cast<uint8_t*>(&c->MatchingParams);
    return base + p.offset;
}

void clearAddress(uint8_t* f)
{
    // A whole pointer is copied, not a 32-bit zero, so that the upper half is cleared as well on a
    // 64-bit host.
    uint8_t* none = nullptr;
    std::memcpy(f, &none, sizeof none);
}

int32_t readInt(const uint8_t* f) { int32_t v; std::memcpy(&v, f, sizeof v); return v; }
void writeInt(uint8_t* f, int32_t v) { std::memcpy(f, &v, sizeof v); }

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stores a 32-bit value into a scalar field by the rule of its kind.
void storeScalar(VFContext* c, const ParamDesc& p, uint32_t value)
{
    uint8_t* f = fieldOf(c, p);
    // Values above INT32_MAX become negative here, so the Int kind stores 0 for 3000000000 instead
    // of a huge number.
    int32_t v = int32_t(value);
    switch (p.kind) {
    case Kind::Bool: writeInt(f, v); break;
    case Kind::Int: writeInt(f, v < 0 ? 0 : v); break;
    // Wraps rather than saturates: 300 is stored as 44.
    case Kind::Byte: *f = uint8_t(value & 0xFF); break;
    case Kind::Clamp: writeInt(f, clampInt(v, p.lo, p.hi)); break;
    case Kind::Necessary: writeInt(f, clampInt(v, 0, 7)); break;
    case Kind::Additional:
        // The upper bound depends on the necessary count held at this moment: with 5 necessary
        // iterations a request for 4 is stored as 2. Set 10911 before 10912 when changing both.
        writeInt(f, clampInt(v, 0, 7 - c->ExtractionParams.FilteringNecessaryIterations));
        break;
    case Kind::Stretch: {
        // Percent to 1/1024 steps, rounded; widened so a huge percentage saturates.
        int64_t percent = v < 0 ? 0 : v;
        // The 50 is half the divisor and does the rounding: 100 percent gives 102450 / 100 = 1024,
        // and 33 percent gives 33842 / 100 = 338.
        int64_t stored = (percent * 1024 + 50) / 100;
        writeInt(f, stored > INT32_MAX ? INT32_MAX : int32_t(stored));
        break;
    }
    // Nothing is stored for these kinds. Pointers are cleared by writeDefaults and setField
    // themselves, and the arrays are filled by VFSetSpeedParameters or VFSetParameterAddress.
    case Kind::Address:
    case Kind::Array:
        break;
    }
}

void writeDefaults(VFContext* c, Source source)
{
    // Fields of the other sources are left untouched, which lets a mode change keep the settings
    // that belong to the reset.
    for (const ParamDesc& p : kParams) {
        if (p.source != source)
            continue;
        // Two kinds must bypass storeScalar. It ignores Address rows, so an old pointer would
        // remain, and it would take the Stretch default of 1024 for a percentage and store 10486.
        if (p.kind == Kind::Address)
            clearAddress(fieldOf(c, p));
        else if (p.kind == Kind::Stretch)
            writeInt(fieldOf(c, p), p.def);     // the default is already in 1/1024 steps
        else
            storeScalar(c, p, uint32_t(p.def));
    }
}

// Serves both as the validity check of VFSetMode and as the lookup of the speed figures. The
// result points into the constant table and must not be freed.
const VFModeInfo* findMode(int32_t id)
{
    for (const VFModeInfo& m : vfModeInfos)
        if (m.Id == id)
            return &m;
    return nullptr;
}

// The matching settings shared by the "old school" modes.
void oldSchool(VFMatchingParams& m, int32_t translation, int32_t rotation)
{
    // Holds at either speed, because the OldSchool flag set next makes VFSetSpeedParameters leave
    // this field alone. K1, K2 and the two line counts still follow the speed.
    m.MaxLineLength = 150;
    m.OldSchool = 1;
    m.MaxTranslationError = translation;
    m.MaxRotationError = rotation;
    m.MinutiaTypeK = 1400;
}

void orientsAndCoherence(VFExtractionParams& x, uint8_t minModule, uint8_t minCoherence)
{
    x.OrientsMinModule = minModule;
    x.BadAreaMinCoherence = minCoherence;
}

void uareU4K(VFExtractionParams& x)
{
    // Shared by modes 100 and 200402, so an edit here changes both. The windows below replace
    // preset values of 12.
    x.UareU4KTweaks = 1;
    orientsAndCoherence(x, 80, 70);
    x.OrientsWindow = 18;
    x.OrientFilteringWindow = 18;
    x.FilteringOrientsWindow = 20;
}

void binarization(VFExtractionParams& x, uint8_t t1, uint8_t t2)
{
    x.BinarizationThreshold1 = t1;
    x.BinarizationThreshold2 = t2;
}

// Each mode's own changes on top of the common preset.
void applyModeChanges(VFContext* c)
{
    VFExtractionParams& x = c->ExtractionParams;
    VFMatchingParams& m = c->MatchingParams;
    // Only differences from the preset are listed, so the Preset defaults must have been written
    // just before; otherwise the OrientsWindow of 18 from mode 100 would remain after a switch to
    // mode 0. Mode must already hold the new id. A mode added to vfModeInfos without a case here
    // runs on the plain preset.
    switch (c->Mode) {
    case 1: oldSchool(m, 13, 9); break;
    case 100000:
        x.WienerFirst = 1;
        x.OldSchoolOrients = 1;
        x.BlockNoiseTopThreshold = 160;
        x.GDMaxThresholdK = 17;
        x.NoiseTopThreshold = 160;
        x.OldSchoolOrientFiltering = 1;
        oldSchool(m, 14, 9);
        break;
    case 200401: x.Crop = 1; oldSchool(m, 13, 9); break;
    case 200402: uareU4K(x); oldSchool(m, 13, 9); break;
    case 200403: orientsAndCoherence(x, 80, 40); oldSchool(m, 13, 9); break;
    case 200404: orientsAndCoherence(x, 60, 40); oldSchool(m, 11, 10); break;
    case 1300: x.Crop = 1; break;
    case 100: uareU4K(x); break;
    case 900:
        x.OneMorePuttyFirst = 1;
        x.OneMorePuttySecond = 1;
        orientsAndCoherence(x, 50, 100);
        break;
    case 800:
    case 810: orientsAndCoherence(x, 50, 50); break;
    case 200: orientsAndCoherence(x, 50, 60); break;
    case 300: orientsAndCoherence(x, 50, 80); binarization(x, 102, 92); break;
    case 400: orientsAndCoherence(x, 70, 30); binarization(x, 145, 115); break;
    case 500: orientsAndCoherence(x, 70, 70); break;
    case 600: orientsAndCoherence(x, 60, 70); break;
    case 700: orientsAndCoherence(x, 70, 60); binarization(x, 147, 126); break;
    case 1000: orientsAndCoherence(x, 60, 60); break;
    case 1100: orientsAndCoherence(x, 40, 50); break;
    default: break;     // 0 and 1200: the preset as it is
    }
}

VFContext* resolve(int32_t parameter, VFContext* context)
{
    // Ids below 100 get the context back as passed, possibly null, and callers insist on a context
    // only from 100 up. That allows such ids to be queried before VFContextInit has run.
    if (context || parameter < 100)
        return context;
    return vfDefaultContext;
}

// 110 / 210: 0 = blocked orientations and curvatures, 1 = curvatures only, 2 = neither.
int32_t extrasCode(VFBool blocked, VFBool curvatures)
{
    // Blocked orientations win: the state with them on and curvatures off, reachable through the
    // single parameters, also reads as 0. After a reset they are off and curvatures on, which
    // reads as 1.
    if (blocked)
        return 0;
    return curvatures ? 1 : 2;
}

int32_t setExtras(uint32_t value, VFBool& blocked, VFBool& curvatures)
{
    // Checked before either flag is written, so a rejected code leaves both as they were.
    if (value > 2)
        return vfeArgumentOutOfRange;
    blocked = value == 0;
    curvatures = value != 2;
    return vfeOk;
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

int32_t setField(const ParamDesc& p, uint32_t value, VFContext* c)
{
    if (p.kind == Kind::Address || p.kind == Kind::Array) {
        // A 32-bit value cannot carry a pointer on a 64-bit host: only 0 (no address).
        if (value != 0)
            return vfeArgumentOutOfRange;
        // One 32-bit value cannot supply an array, so 0 counts as a missing array and the stored
        // elements stay. VFSetParameterAddress is the way to replace them.
        if (p.kind == Kind::Array)
            return vfeArgumentNull;
        clearAddress(fieldOf(c, p));
        return vfeOk;
    }
    storeScalar(c, p, value);
    return vfeOk;
}

int32_t getField(const ParamDesc& p, void* value, VFContext* c)
{
    const uint8_t* f = fieldOf(c, p);
    // Arrays answer with their element count instead of vfeOk, and accept a null value, so a
    // caller can ask for the size first and then pass room for that many 32-bit integers.
    if (p.kind == Kind::Array) {
        if (value)
            std::memcpy(value, f, size_t(p.lo) * sizeof(int32_t));
        return p.lo;
    }
    if (!value)
        return vfeArgumentNull;
    switch (p.kind) {
    // Only one byte is written. A caller that passes the address of a wider integer must zero it
    // first, or its other bytes keep their old contents.
    case Kind::Byte: *static_cast<uint8_t*>(value) = *f; break;
    // The caller must provide room for a whole pointer, 8 bytes on a 64-bit host, not for a 32-bit
    // integer.
    case Kind::Address: std::memcpy(value, f, sizeof(uint8_t*)); break;
    case Kind::Stretch: {
        int64_t stored = readInt(f);
        // Undoes the scaling of storeScalar with rounding: 338 gives 34312 / 1024 = 33, the
        // percentage that went in. Since a stored step is finer than one percent, percentages come
        // back unchanged unless the store saturated.
        int32_t percent = int32_t((stored * 100 + 512) / 1024);
        std::memcpy(value, &percent, sizeof percent);
        break;
    }
    default: std::memcpy(value, f, sizeof(int32_t)); break;
    }
    return vfeOk;
}

int32_t putInt(void* value, int32_t v)
{
    if (!value)
        return vfeArgumentNull;
    std::memcpy(value, &v, sizeof v);
    return vfeOk;
}

} // namespace

VFContext* VFCreateContext()
{
    // The caller owns the result and releases it with VFFreeContext. Null means the allocation
    // failed, and no defaults have been written in that case.
    VFContext* c = static_cast<VFContext*>(VFCAlloc(1, sizeof(VFContext)));
    if (!c)
        return nullptr;
    VFResetContext(c);
    return c;
}

int32_t VFFreeContext(VFContext* context)
{
    if (!context)
        return vfeArgumentNull;
    // VFVerify releases its working set before it returns; one left behind here
    // belongs to nobody else.
    VFFreeMatchData(context->MatchData);
    context->MatchData = nullptr;
    // Comes last because MatchData is reached through this block.
    VFFree(context);
    return vfeOk;
}

void VFResetContext(VFContext* context)
{
    if (!context)
        return;
    writeDefaults(context, Source::Reset);
    // This also writes speed figures, using whatever MatchingSpeed the context held before; the
    // next call sets the high speed and writes them again. Both return values can be ignored
    // because mode 0 and the high speed are valid constants.
    VFSetMode(0, context);
    VFSetMatchingSpeed(VF_MATCHING_SPEED_HIGH, context);
    context->MaximalRotation = 120;
    context->MatchingThreshold = 48;
    context->GenMaximalRotation = 120;
    context->GeneralizationThreshold = 60;
    // The pointer is dropped, not freed, so a context must not be reset while it still holds a
    // working set.
    context->MatchData = nullptr;
    context->IdentifyStarted = 0;
}

int32_t VFSetMode(int32_t value, VFContext* context)
{
    if (!context)
        return vfeArgumentNull;
    // Tested before Mode is assigned, so an unknown id leaves the context exactly as it was.
    if (!findMode(value))
        return vfeArgumentOutOfRange;
    context->Mode = value;
    VFSetModeParameters(context);
    return vfeOk;
}

int32_t VFSetMatchingSpeed(uint32_t value, VFContext* context)
{
    if (!context)
        return vfeArgumentNull;
    // Only the two named speeds pass; the constants are cast so that the comparison with the
    // unsigned argument is made in one type.
    if (value != uint32_t(VF_MATCHING_SPEED_LOW) && value != uint32_t(VF_MATCHING_SPEED_HIGH))
        return vfeArgumentOutOfRange;
    context->MatchingSpeed = int32_t(value);
    VFSetSpeedParameters(context);
    return vfeOk;
}

void VFSetModeParameters(VFContext* context)
{
    if (!context)
        return;
    // The order of the three steps matters. The preset first clears OldSchool and undoes the
    // previous mode, then the new mode may set the flag again, and the speed step reads it last.
    // Going from mode 1 to mode 0, this is what replaces a MaxLineLength of 150 by the figure from
    // the row of mode 0.
    writeDefaults(context, Source::Preset);
    applyModeChanges(context);
    VFSetSpeedParameters(context);
}

void VFSetSpeedParameters(VFContext* context)
{
    if (!context)
        return;
    VFMatchingParams& m = context->MatchingParams;
    const VFModeInfo* mode = findMode(context->Mode);
    const VFSpeedInfo* speed = nullptr;
    if (mode && context->MatchingSpeed == VF_MATCHING_SPEED_LOW)
        speed = &mode->LowSpeed;
    else if (mode && context->MatchingSpeed == VF_MATCHING_SPEED_HIGH)
        speed = &mode->HighSpeed;
    // An old school mode has already stored its own length, which must not be replaced. If a
    // caller sets OldSchool through 20200, the length then in force likewise stays on later speed
    // changes.
    if (speed && !m.OldSchool)
        m.MaxLineLength = speed->MaxLineLength;
    // Compares with 0 rather than with the high speed, so the two line counts get a value even if
    // MatchingSpeed matches neither constant.
    bool fast = context->MatchingSpeed != 0;
    m.MaxTestLineCount = fast ? 150 : 700;
    m.MaxSampleLineCount = fast ? 300 : 1400;
    if (speed) {
        std::memcpy(m.K1, speed->K1, sizeof m.K1);
        std::memcpy(m.K2, speed->K2, sizeof m.K2);
    } else {
        // Used when Mode has no row or MatchingSpeed is neither constant. The setters refuse such
        // values, so this covers fields written directly; MaxLineLength then keeps its current
        // value.
        for (int32_t& k : m.K1)
            k = 1000;
        for (int32_t& k : m.K2)
            k = 1000;
    }
}

int32_t VFSetParameter(int32_t parameter, uint32_t value, VFContext* context)
{
    VFContext* c = resolve(parameter, context);
    // From here on c may be null only for ids below 100, so a case that reads the context needs an
    // id of at least 100.
    if (parameter >= 100 && !c)
        return vfeNoDefaultContext;
    if (parameter >= 10000 && parameter <= 29999) {
        const ParamDesc* p = findParam(parameter);
        return p ? setField(*p, value, c) : vfeUnknownParameter;
    }
    int32_t v = int32_t(value);
    switch (parameter) {
    case vfpType: case vfpName: case vfpVersionHigh: case vfpVersionLow: case vfpCopyright:
    case vfpModeCount: case vfpModeIds: case vfpModeNames:
        return vfeReadOnlyParameter;
    case vfpExtractionExtras:
        return setExtras(value, c->ExtractionParams.ExtractBlockedOrientations,
                         c->ExtractionParams.ExtractCurvatures);
    case vfpMatchingExtras:
        return setExtras(value, c->MatchingParams.UseBlockedOrientations, c->MatchingParams.UseCurvatures);
    case vfpMatchingThreshold: c->MatchingThreshold = v < 0 ? 0 : v; return vfeOk;
    case vfpMaximalRotation: {
        // The sign of MaximalRotation carries a separate flag and the size is the limit, so a new
        // limit keeps the old sign: storing 90 over -120 gives -90. Requests outside 0..120 are
        // clamped, not refused.
        int32_t mag = clampInt(v, 0, 120);
        c->MaximalRotation = c->MaximalRotation < 0 ? -mag : mag;
        return vfeOk;
    }
    case vfpMaximalRotationNegative: {
        // Changes only the sign and takes the size from the current value. Zero has no sign, so
        // with a limit of 0 the flag reads back as 0.
        int32_t mag = clampInt(magnitude(c->MaximalRotation), 0, 120);
        c->MaximalRotation = value != 0 ? -mag : mag;
        return vfeOk;
    }
    // Has side effects beyond the speed: K1, K2 and the line limits are rewritten, so individual
    // values for them have to be set after this.
    case vfpMatchingSpeed: return VFSetMatchingSpeed(value, c);
    case vfpGeneralizationThreshold: c->GeneralizationThreshold = v < 0 ? 0 : v; return vfeOk;
    case vfpGenMaximalRotation: c->GenMaximalRotation = clampInt(v, 0, 120); return vfeOk;
    // Rewrites the Preset and speed fields, including those set one by one earlier; fields of the
    // Reset group and the thresholds are kept.
    case vfpMode: return VFSetMode(v, c);
    default: return vfeUnknownParameter;
    }
}

int32_t VFSetParameterAddress(int32_t parameter, const void* value, VFContext* context)
{
    const ParamDesc* p = findParam(parameter);
    // The id is judged before the context, so a scalar id is reported as unknown here even when no
    // default context exists.
    if (!p || (p->kind != Kind::Address && p->kind != Kind::Array))
        return vfeUnknownParameter;
    VFContext* c = resolve(parameter, context);
    if (!c)
        return vfeNoDefaultContext;
    if (p->kind == Kind::Address) {
        uint8_t* ptr = static_cast<uint8_t*>(const_cast<void*>(value));
        // Only the pointer is stored, not the data behind it, so the caller must keep the buffer
        // alive while the context may use it. Null is accepted and clears the field.
        std::memcpy(fieldOf(c, *p), &ptr, sizeof ptr);
        return vfeOk;
    }
    if (!value)
        return vfeArgumentNull;
    // Arrays are copied at once, so the caller may release its buffer afterwards. The source must
    // hold the full element count, and that count is returned in place of vfeOk.
    std::memcpy(fieldOf(c, *p), value, size_t(p->lo) * sizeof(int32_t));
    return p->lo;
}

int32_t VFGetParameter(int32_t parameter, void* value, VFContext* context)
{
    VFContext* c = resolve(parameter, context);
    if (parameter >= 100 && !c)
        return vfeNoDefaultContext;
    if (parameter >= 10000 && parameter <= 29999) {
        const ParamDesc* p = findParam(parameter);
        return p ? getField(*p, value, c) : vfeUnknownParameter;
    }
    switch (parameter) {
    case vfpType: {
        if (!value)
            return vfeArgumentNull;
        // The value is used in both directions: the caller puts the id to ask about into it, and
        // the type overwrites that id.
        int32_t id;
        std::memcpy(&id, value, sizeof id);
        return putInt(value, VFGetParameterType(id));
    }
    case vfpName:
        // With a null value only the length is returned, so a caller can size its buffer first; it
        // needs one byte more than that length.
        if (value)
            std::memcpy(value, kLibraryName, sizeof kLibraryName);
        return int32_t(sizeof kLibraryName - 1);
    case vfpVersionHigh: return putInt(value, 3);
    case vfpVersionLow: return putInt(value, 0);
    case vfpCopyright:
        if (value)
            std::memcpy(value, kCopyright, sizeof kCopyright);
        return int32_t(sizeof kCopyright - 1);
    case vfpExtractionExtras:
        return putInt(value, extrasCode(c->ExtractionParams.ExtractBlockedOrientations,
                                        c->ExtractionParams.ExtractCurvatures));
    case vfpMatchingExtras:
        return putInt(value, extrasCode(c->MatchingParams.UseBlockedOrientations,
                                        c->MatchingParams.UseCurvatures));
    case vfpMatchingThreshold: return putInt(value, c->MatchingThreshold);
    case vfpMaximalRotation: return putInt(value, magnitude(c->MaximalRotation));
    case vfpMaximalRotationNegative: return putInt(value, c->MaximalRotation < 0 ? 1 : 0);
    case vfpMatchingSpeed: return putInt(value, c->MatchingSpeed);
    case vfpGeneralizationThreshold: return putInt(value, c->GeneralizationThreshold);
    case vfpGenMaximalRotation: return putInt(value, c->GenMaximalRotation);
    case vfpMode: return putInt(value, c->Mode);
    case vfpModeCount: return putInt(value, VF_MODE_COUNT);
    case vfpModeIds:
        if (!value)
            return VF_MODE_COUNT;
        // The caller must have room for VF_MODE_COUNT integers; a call with null reports that
        // number. The ids come in table order, the same order as the names below.
        for (int32_t i = 0; i < VF_MODE_COUNT; ++i)
            std::memcpy(static_cast<int32_t*>(value) + i, &vfModeInfos[i].Id, sizeof(int32_t));
        return vfeOk;
    case vfpModeNames: {
        if (!value)
            return vfeArgumentNull;
        // Each non-null slot receives its mode's name; a null slot is replaced by the
        // name's length, so a caller can size its buffers first.
        char** names = static_cast<char**>(value);
        // Rows missing from vfModeInfos would be zero-filled and still visited here, so the table
        // has to hold as many rows as VF_MODE_COUNT.
        for (int32_t i = 0; i < VF_MODE_COUNT; ++i) {
            const char* name = vfModeInfos[i].Name;
            // A buffer must hold the name and its terminator, 8 bytes for "General", whose
            // reported length is 7. A slot that was null comes back holding that number, not an
            // address, so it must be replaced by a real buffer before the next call.
            if (names[i])
                std::memcpy(names[i], name, std::strlen(name) + 1);
            else
                names[i] = reinterpret_cast<char*>(static_cast<uintptr_t>(std::strlen(name)));
        }
        return VF_MODE_COUNT;
    }
    default: return vfeUnknownParameter;
    }
}

int32_t VFGetParameterType(int32_t parameter)
{
    if (parameter >= 10000 && parameter <= 29999) {
        // Needs no context: the type comes from the table row alone, so it can be asked before any
        // context exists.
        const ParamDesc* p = findParam(parameter);
        return p ? p->type : kNoType;
    }
    switch (parameter) {
    case vfpType: return vfptTypeQuery;
    case vfpName: case vfpCopyright: return vfptText;
    case vfpVersionHigh: case vfpVersionLow: return vfptConstant;
    case vfpMaximalRotationNegative: return vfptBool;
    case vfpExtractionExtras: case vfpMatchingThreshold: case vfpMaximalRotation:
    case vfpMatchingExtras: case vfpMatchingSpeed: case vfpGeneralizationThreshold:
    case vfpGenMaximalRotation: case vfpMode: case vfpModeCount:
        return vfptInt;
    case vfpModeIds: return vfptIntArray;
    case vfpModeNames: return vfptTextArray;
    default: return kNoType;
    }
}

int32_t VFContextInit()
{
    // A repeated call keeps the existing context with all its current settings; it neither resets
    // it nor counts the calls.
    if (vfDefaultContext)
        return vfeOk;
    vfDefaultContext = VFCreateContext();
    if (!vfDefaultContext) {
        mprintf(0, "VFContextInit: no memory for the default context\n");
        return vfeNoMemory;
    }
    return vfeOk;
}

void VFContextUnInit()
{
    if (vfDefaultContext)
        VFFreeContext(vfDefaultContext);
    // Cleared so that a later VFContextInit creates a fresh context and calls without one report
    // vfeNoDefaultContext instead of using freed memory. One call is enough however often
    // VFContextInit ran.
    vfDefaultContext = nullptr;
}
