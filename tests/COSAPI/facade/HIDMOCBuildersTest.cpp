// What the builders of the match-on-chip modules over HID and the USB disk interface,
// and of the e-wallet loader, make for each of their COS types: the binding's class
// and which objects of which class.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_TQarnModule.h"
#include "COSFactory.h"
#include "DevAPI_EWalletLoader.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "DevAPI_TQarnModule.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "FPAPI_TQarnModule.h"

namespace {

// Checks the factory's output against a table, with no device attached. Each row gives a builder's
// COS types and the classes expected of them; the loop builds one instance per COS type, compares
// its binding and objects with the row, and hands it back to the factory before building the next.
struct Row {
    const char* name;
    std::vector<_COSAPI_COSTYPE> cosTypes;
    bool hidBinding;  // else the disk-interface binding
    // A type_info cannot be copied, but it lives until the program ends, so holding a reference or
    // a pointer to it is sound.
    const std::type_info& dev;
    const std::type_info* fp;  // null: no fingerprint object
};

TEST(HIDMOCBuilders, EachCOSTypeGetsItsBindingAndObjects) {
    const Row rows[] = {
        {"HIDMOCFPModuleCore", {24, 36, 48, 51, 53, 58, 61, 66, 71, 111, 112}, true, typeid(DevAPI_HIDMOCFPModule),
         &typeid(FPAPI_HIDMOCFPModule)},
        {"HIDFPModulePureCore", {45, 131}, true, typeid(DevAPI_HIDMOCFPModulePure), nullptr},
        {"HIDDKUWMOCFPModuleCore", {136}, true, typeid(DevAPI_HIDMOCFPModule), &typeid(FPAPI_HIDMOCFPModule)},
        {"MassTQarnV491Core", {33}, false, typeid(DevAPI_TQarnModule), &typeid(FPAPI_TQarnModule)},
        {"MassTQarnV491PureCore", {46}, false, typeid(DevAPI_TQarnModulePure), nullptr},
        {"EWalletLoaderCore", {31, 35, 38, 65, 68, 72, 116, 135, 145, 163}, true, typeid(DevAPI_EWalletLoader),
         nullptr},
    };
    for (const Row& row : rows) {
        for (_COSAPI_COSTYPE cos : row.cosTypes) {
            // Labels a failure with row and COS type, such as "HIDFPModulePureCore 131", since all
            // rows run the same checks.
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(cos));
            COSInstance* instance = nullptr;
            ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, cos, &instance));
            ASSERT_NE(nullptr, instance);
            // The cast also accepts a class derived from the named binding, so this is looser than
            // the typeid checks below.
            if (row.hidBinding)
                EXPECT_NE(nullptr, dynamic_cast<BaseAPIEx_HIDKey*>(instance->m_baseAPI));
            else
                EXPECT_NE(nullptr, dynamic_cast<BaseAPIEx_TQarnModule*>(instance->m_baseAPI));
            ASSERT_NE(nullptr, instance->m_devAPI);
            // Compares the exact dynamic type, so a plain row fails if it gets the full class,
            // even if one derives from the other.
            EXPECT_EQ(row.dev, typeid(*instance->m_devAPI));
            if (row.fp) {
                ASSERT_NE(nullptr, instance->m_fpAPI);
                EXPECT_EQ(*row.fp, typeid(*instance->m_fpAPI));
            } else {
                EXPECT_EQ(nullptr, instance->m_fpAPI);
            }
            // These stay null in every row; even the e-wallet loader gets no e-wallet object.
            EXPECT_EQ(nullptr, instance->m_eWalletAPI);
            EXPECT_EQ(nullptr, instance->m_authAPI);
            EXPECT_EQ(nullptr, instance->m_skfAPI);
            EXPECT_EQ(nullptr, instance->m_diskAPI);
            EXPECT_EQ(nullptr, instance->m_readerAPI);
            EXPECT_EQ(nullptr, instance->m_spiAPI);
            // The release is checked too, and the instance must not be used after it.
            EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
        }
    }
}

}  // namespace
