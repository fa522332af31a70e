// What the builders of the vendor-USB match-on-chip modules and their loaders make for
// each of their COS types: the binding with its pause, and which objects of which class.
#include <gtest/gtest.h>

#include <typeinfo>

#include "BaseAPIEx_WBFKey.h"
#include "COSFactory.h"
#include "DevAPI_WBFFPLoader.h"
#include "DevAPI_WBFFPLoader2.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"

namespace {

// kModule and kData expect the same device class and differ only in the fingerprint object; the
// other three kinds expect no fingerprint object at all.
enum Kind { kModule, kData, kPure, kLoader, kLoader2 };

struct Row {
    _COSAPI_COSTYPE cos;
    Kind kind;
    // Compared with the binding's getDelay(). It needs its own column because the kind does not
    // settle it: 172 is a kModule row with 10, the other kModule rows have 0.
    uint64_t delay;
};

const Row kRows[] = {
    {56, kModule, 0},   {79, kModule, 0},   {80, kModule, 0},   {82, kModule, 0},  {84, kModule, 0},
    {85, kModule, 0},   {87, kModule, 0},   {89, kModule, 0},   {92, kModule, 0},  {104, kModule, 0},
    {113, kModule, 0},  {117, kModule, 0},  {120, kModule, 0},  {124, kModule, 0}, {127, kModule, 0},
    {149, kModule, 0},  {150, kModule, 0},  {172, kModule, 10}, {176, kModule, 0}, {178, kModule, 0},
    {190, kModule, 0},  {132, kModule, 0},  {165, kModule, 0},  {128, kPure, 0},   {148, kPure, 0},
    {151, kPure, 0},    {103, kLoader, 0},  {185, kLoader2, 1}, {189, kLoader2, 1}, {200, kLoader2, 1},
    {204, kLoader2, 1}, {194, kData, 10},  {198, kData, 10},  {202, kData, 10},
};

TEST(WBFMOCBuilders, EachCOSTypeGetsItsBindingAndObjects) {
    for (const Row& row : kRows) {
        // Adds the COS type to any failure message in this pass, since the assertions below are
        // the same for each row.
        SCOPED_TRACE(row.cos);
        COSInstance* instance = nullptr;
        // A failed ASSERT leaves the whole test body, so the rows after it are not run; a failed
        // EXPECT lets the loop go on.
        ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, row.cos, &instance));
        ASSERT_NE(nullptr, instance);

        // The cast gives null for a binding of another class, and the ASSERT then stops before
        // getDelay() is called through it.
        auto* binding = dynamic_cast<BaseAPIEx_WBFKey*>(instance->m_baseAPI);
        ASSERT_NE(nullptr, binding);
        EXPECT_EQ(row.delay, binding->getDelay());
        EXPECT_FALSE(binding->isCascade());

        ASSERT_NE(nullptr, instance->m_devAPI);
        // typeid on the dereferenced pointer gives the class the object was really made as, so a
        // subclass of the expected class fails too. The null check must come first, because typeid
        // throws on a dereferenced null pointer.
        const std::type_info& dev = typeid(*instance->m_devAPI);
        switch (row.kind) {
            case kModule:
            case kData: EXPECT_EQ(typeid(DevAPI_WBFMOCFPModule), dev); break;
            case kPure: EXPECT_EQ(typeid(DevAPI_WBFMOCFPModulePure), dev); break;
            case kLoader: EXPECT_EQ(typeid(DevAPI_WBFFPLoader), dev); break;
            case kLoader2: EXPECT_EQ(typeid(DevAPI_WBFFPLoader2), dev); break;
        }
        if (row.kind == kModule || row.kind == kData) {
            ASSERT_NE(nullptr, instance->m_fpAPI);
            // Both branches are references to type_info objects, which cannot be copied; the
            // conditional picks one without making a copy.
            EXPECT_EQ(row.kind == kData ? typeid(FPAPI_WBFMOCDataFPModule) : typeid(FPAPI_WBFMOCFPModule),
                      typeid(*instance->m_fpAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_fpAPI);
        }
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
        // Release comes last because the checks above read the instance's members.
        EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
    }
}

}  // namespace
