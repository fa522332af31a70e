// What the builders of the vendor-USB host-matching and image-only modules make for
// each of their COS types: the binding with its pause, and which objects of which
// class (with the background flag the 144 x 64 line hands its fingerprint object).
#include <gtest/gtest.h>

#include <typeinfo>

#include "BaseAPIEx_WBFKey.h"
#include "COSFactory.h"
#include "DevAPI_WBFMOH160FPModule.h"
#include "DevAPI_WBFMOH96FPModule.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "FPAPI_WBFMOSFPModule.h"

namespace {

// The kinds come in pairs, a full class and its Pure counterpart. fpClass gives null for each Pure
// kind, so those rows must have no fingerprint object.
enum Kind { kMOH, kMOHPure, kMOH160, kMOH160Pure, kMOH96, kMOH96Pure, kMOS, kMOSPure };

struct Row {
    _COSAPI_COSTYPE cos;
    Kind kind;
    // Stated for each row because kinds do not fix it: the kMOH96 rows expect 0 for 106, 32 for
    // 186 and 10 for 197.
    uint64_t delay;
};

const Row kRows[] = {
    {25, kMOH, 0},        {37, kMOH, 0},        {54, kMOH, 0},        {55, kMOH, 0},        {64, kMOH, 0},
    {67, kMOH, 0},        {83, kMOH, 0},        {90, kMOH, 0},        {105, kMOH, 0},       {129, kMOH, 0},
    {138, kMOH, 0},       {166, kMOH, 0},       {108, kMOHPure, 0},   {130, kMOHPure, 0},   {139, kMOHPure, 0},
    {164, kMOHPure, 0},   {81, kMOH160, 0},     {86, kMOH160, 0},     {88, kMOH160, 0},     {93, kMOH160, 0},
    {95, kMOH160, 0},     {118, kMOH160, 0},    {121, kMOH160, 0},    {123, kMOH160, 0},    {125, kMOH160, 0},
    {161, kMOH160, 0},    {171, kMOH160, 0},    {191, kMOH160, 0},    {201, kMOH160, 0},    {133, kMOH160, 0},
    {94, kMOH160Pure, 0}, {96, kMOH160Pure, 0}, {107, kMOH160Pure, 0}, {119, kMOH160Pure, 0},
    {122, kMOH160Pure, 0}, {126, kMOH160Pure, 0}, {137, kMOH160Pure, 0}, {170, kMOH160Pure, 0},
    {192, kMOH160Pure, 0}, {203, kMOH160Pure, 0}, {134, kMOH160Pure, 0},
    {106, kMOH96, 0},     {109, kMOH96, 0},     {114, kMOH96, 0},     {186, kMOH96, 32},    {197, kMOH96, 10},
    {110, kMOH96Pure, 0}, {115, kMOH96Pure, 0}, {182, kMOH96Pure, 0}, {187, kMOH96Pure, 32},
    {199, kMOH96Pure, 10},
    {63, kMOS, 0},        {74, kMOS, 0},        {75, kMOS, 0},        {77, kMOS, 0},        {97, kMOS, 0},
    {99, kMOS, 0},        {101, kMOS, 0},       {162, kMOS, 0},       {62, kMOSPure, 0},    {76, kMOSPure, 0},
    {78, kMOSPure, 0},    {98, kMOSPure, 0},    {100, kMOSPure, 0},
};

// Maps a row's kind to the exact device class expected. Returning a reference is fine because
// type_info objects live until the program ends.
const std::type_info& devClass(Kind kind) {
    switch (kind) {
    case kMOH: return typeid(DevAPI_WBFMOHFPModule);
    case kMOHPure: return typeid(DevAPI_WBFMOHFPModulePure);
    case kMOH160: return typeid(DevAPI_WBFMOH160FPModule);
    case kMOH160Pure: return typeid(DevAPI_WBFMOH160FPModulePure);
    case kMOH96: return typeid(DevAPI_WBFMOH96FPModule);
    case kMOH96Pure: return typeid(DevAPI_WBFMOH96FPModulePure);
    case kMOS: return typeid(DevAPI_WBFMOSFPModule);
    // Shares its return with default so that each path yields a value. A kind added to the enum
    // without a case here would be compared with this class.
    case kMOSPure:
    default: return typeid(DevAPI_WBFMOSFPModulePure);
    }
}

// Null for the plain lines, which have no fingerprint object.
const std::type_info* fpClass(Kind kind) {
    // Returns a pointer where devClass returns a reference, because null is a real answer here:
    // the caller then expects m_fpAPI to be null.
    switch (kind) {
    case kMOH: return &typeid(FPAPI_WBFMOHFPModule);
    case kMOH160: return &typeid(FPAPI_WBFMOH160FPModule);
    case kMOH96: return &typeid(FPAPI_WBFMOH96FPModule);
    case kMOS: return &typeid(FPAPI_WBFMOSFPModule);
    default: return nullptr;
    }
}

// The COS type a device object was made with; -1 for the classes without one.
_COSAPI_COSTYPE cosOf(DevAPI* api) {
    // Each cast also succeeds for subclasses of its target, and the first match wins. The Pure
    // kinds of the first three families must fail all four casts, as the test expects -1 for them.
    if (auto* a = dynamic_cast<DevAPI_WBFMOHFPModule*>(api)) return a->cosType();
    if (auto* b = dynamic_cast<DevAPI_WBFMOH160FPModule*>(api)) return b->cosType();
    if (auto* c = dynamic_cast<DevAPI_WBFMOH96FPModule*>(api)) return c->cosType();
    // One cast serves both image-only kinds. The kMOS rows also expect their COS type back, so the
    // full class has to convert to the Pure one for this line to find it.
    if (auto* d = dynamic_cast<DevAPI_WBFMOSFPModulePure*>(api)) return d->cosType();
    return -1;
}

// Runs the factory once for each row and checks the binding, the device object, the fingerprint
// object and the COS type the device object reports, then that the other interface slots are null.
TEST(WBFMOHBuilders, EachCOSTypeGetsItsBindingAndObjects) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cos);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, row.cos, &instance));
        ASSERT_NE(nullptr, instance);

        // A binding of another class turns into null here and stops the test before its delay is
        // read.
        auto* binding = dynamic_cast<BaseAPIEx_WBFKey*>(instance->m_baseAPI);
        ASSERT_NE(nullptr, binding);
        EXPECT_EQ(row.delay, binding->getDelay());
        EXPECT_FALSE(binding->isCascade());

        ASSERT_NE(nullptr, instance->m_devAPI);
        // Compares exact classes, so a Pure object where the full one is expected, or the reverse,
        // fails even if one derives from the other.
        EXPECT_EQ(devClass(row.kind), typeid(*instance->m_devAPI));
        // Also used further down to decide whether a COS type is expected, not just which
        // fingerprint class.
        const std::type_info* fp = fpClass(row.kind);
        if (fp) {
            ASSERT_NE(nullptr, instance->m_fpAPI);
            EXPECT_EQ(*fp, typeid(*instance->m_fpAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_fpAPI);
        }
        // The full classes (and the plain image-only one) carry the COS type they were built for.
        const bool carriesCos = fp != nullptr || row.kind == kMOSPure;
        // Row 25 (kMOH) has a fingerprint class and expects 25; row 108 (kMOHPure) has none and
        // expects -1; row 62 (kMOSPure) has none either but expects 62.
        EXPECT_EQ(carriesCos ? row.cos : -1, cosOf(instance->m_devAPI));
        EXPECT_EQ(nullptr, instance->m_eWalletAPI);
        EXPECT_EQ(nullptr, instance->m_authAPI);
        EXPECT_EQ(nullptr, instance->m_skfAPI);
        EXPECT_EQ(nullptr, instance->m_diskAPI);
        EXPECT_EQ(nullptr, instance->m_readerAPI);
        EXPECT_EQ(nullptr, instance->m_prodCtrlAPI);
        EXPECT_EQ(nullptr, instance->m_kwtnAPI);
        EXPECT_EQ(nullptr, instance->m_taxAPI);
        EXPECT_EQ(nullptr, instance->m_printerAPI);
        EXPECT_EQ(nullptr, instance->m_spiAPI);
        EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
    }
}

}  // namespace
