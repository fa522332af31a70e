// Every module row of the catalogue with its full object set: the self-test object of
// its transport and, on the per-finger data lines, the data object; the SPI bridge's
// row; and the three module builders no COS type chooses, built and released directly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_USBMockSPI.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DKUWAPI_FPModule.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "DevAPI_USBMockSPI.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "HIDMOCCores.h"
#include "SPIAPI_WBFFPModule.h"
#include "TestAPI_FPModule.h"
#include "WBFMOCCores.h"

namespace {

// One line's expectation, shared by the COS types listed in it. The two pointers name the exact
// dynamic class behind the instance's m_testAPI and m_dkuwAPI; null demands that the instance has
// no such object, it does not leave the point unchecked.
struct Row {
    const char* line;
    std::vector<_COSAPI_COSTYPE> cosTypes;
    const std::type_info* test;  // null: the line has no self tests
    const std::type_info* dkuw;  // null: no per-finger data
};

// A type_info cannot be copied, so the table holds addresses. The objects behind typeid live until
// the program ends, which keeps these pointers and the ones in kRows valid.
const std::type_info* const kWBF = &typeid(TestAPI_WBFFPModule);
const std::type_info* const kHID = &typeid(TestAPI_HIDFPModule);
const std::type_info* const kDisk = &typeid(TestAPI_TQarnModule);
const std::type_info* const kSerial = &typeid(TestAPI_SerialFPModule);

// The test below visits only the COS types listed here, so a new module row of the catalogue has
// to be added by hand, under a line with the same pair of objects. Type 141 is absent because it
// is expected to have an m_spiAPI, which the loop rules out.
const Row kRows[] = {
    {"vendor USB, match on chip",
     {56, 79, 80, 82, 84, 85, 87, 89, 92, 104, 113, 117, 120, 124, 127, 149, 150, 172, 176, 178, 190, 128, 148, 151},
     kWBF, nullptr},
    {"vendor USB, record identifiers", {194, 198, 202}, kWBF, nullptr},
    {"vendor USB, per-finger data", {132, 165}, kWBF, &typeid(DKUWAPI_WBFMOH160FPModule)},
    {"vendor USB, match on host",
     {25, 37, 54, 55, 64, 67, 83, 90, 105, 129, 138, 166, 108, 130, 139, 164, 81, 86, 88, 93, 95, 118, 121, 123, 125,
      161, 171, 191, 201, 94, 96, 107, 119, 122, 126, 137, 170, 192, 203, 106, 109, 114, 186, 197, 110, 115, 182, 187,
      199},
     kWBF, nullptr},
    {"vendor USB, match on host with per-finger data", {133, 134}, kWBF, &typeid(DKUWAPI_WBFMOH160FPModule)},
    {"vendor USB, image only", {63, 74, 75, 77, 97, 99, 101, 162, 62, 76, 78, 98, 100}, kWBF, nullptr},
    {"HID", {24, 36, 48, 51, 53, 58, 61, 66, 71, 111, 112}, kHID, nullptr},
    {"HID, per-finger data", {136}, kHID, &typeid(DKUWAPI_HIDMOCFPModule)},
    {"HID, plain", {45, 131}, nullptr, nullptr},
    {"disk interface", {33}, kDisk, nullptr},
    {"disk interface, plain", {46}, nullptr, nullptr},
    {"serial", {20, 52, 144}, kSerial, nullptr},
    {"serial, raw commands and byte streams", {47, 142}, nullptr, nullptr},
    {"vendor USB loaders", {103, 185, 189, 200, 204}, nullptr, nullptr},
};

// Builds each listed type through the factory, compares its objects and releases it before the
// next. A failed ASSERT leaves the whole test, so later types go unchecked; a failed EXPECT is
// recorded and the loop goes on.
TEST(ModuleRows, EveryModuleRowHasItsFullObjectSet) {
    for (const Row& row : kRows) {
        for (_COSAPI_COSTYPE cos : row.cosTypes) {
            SCOPED_TRACE(std::string(row.line) + " " + std::to_string(cos));
            COSInstance* instance = nullptr;
            ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, cos, &instance));
            ASSERT_NE(nullptr, instance);
            if (row.test) {
                // Null has to be ruled out first, because typeid of a dereferenced null pointer to
                // a polymorphic class throws std::bad_typeid. The comparison is exact: a class
                // derived from the expected one fails too, which a dynamic_cast would let pass.
                ASSERT_NE(nullptr, instance->m_testAPI);
                EXPECT_EQ(*row.test, typeid(*instance->m_testAPI));
            } else {
                EXPECT_EQ(nullptr, instance->m_testAPI);
            }
            if (row.dkuw) {
                ASSERT_NE(nullptr, instance->m_dkuwAPI);
                EXPECT_EQ(*row.dkuw, typeid(*instance->m_dkuwAPI));
            } else {
                EXPECT_EQ(nullptr, instance->m_dkuwAPI);
            }
            EXPECT_EQ(nullptr, instance->m_spiAPI);
            EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
        }
    }
}

TEST(ModuleRows, SpiBridgeHasADeviceInterfaceWithoutOperationsAndThePassThrough) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, 141, &instance));
    ASSERT_NE(nullptr, instance);
    auto* binding = dynamic_cast<BaseAPIEx_USBMockSPI*>(instance->m_baseAPI);
    ASSERT_NE(nullptr, binding);
    auto* dev = dynamic_cast<DevAPI_USBMockSPI*>(instance->m_devAPI);
    ASSERT_NE(nullptr, dev);
    // Comparing addresses shows that the device interface works on the instance's own binding, not
    // on a second one of the same class.
    EXPECT_EQ(binding, dev->binding());
    ASSERT_NE(nullptr, instance->m_spiAPI);
    EXPECT_EQ(typeid(SPIAPI_WBFFPModule), typeid(*instance->m_spiAPI));
    EXPECT_EQ(nullptr, instance->m_fpAPI);
    EXPECT_EQ(nullptr, instance->m_testAPI);

    uint32_t mask = 0;
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, dev->getSupportedDevInfo(&mask));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, dev->getDeviceInfo(nullptr, nullptr, 0x8, &info));
    // Of the four calls made here on the device interface, only initialisation is expected to
    // succeed; the other three must answer that they are not supported.
    EXPECT_EQ(COSRET_OK, dev->initdevice(nullptr, nullptr, nullptr, 0));
    uint8_t out[4];
    uint64_t len = sizeof out;
    // One buffer serves as input and output, since only the refusal is checked and neither the
    // bytes nor the length are looked at afterwards.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, dev->sendCommand(nullptr, nullptr, out, 1, out, &len));
    EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
}

// The builders of lines no COS type names: each object on the one binding it made.
template <class Core, class Binding>
void buildAndRelease(Core& core, const std::type_info& dev, const std::type_info* test, const std::type_info* dkuw,
                     uint64_t delay) {
    // The binding is asked for before the other objects. A failed ASSERT returns from this helper
    // only, so the calling test still goes on to its next builder.
    BaseAPIEx* base = nullptr;
    ASSERT_EQ(COSRET_OK, core.getBaseAPI(&base));
    auto* binding = dynamic_cast<Binding*>(base);
    ASSERT_NE(nullptr, binding);
    // The branch is compiled only for the WBF binding, so a binding class without getDelay can be
    // used as well. For the HID builder the delay argument is therefore ignored.
    if constexpr (std::is_same<Binding, BaseAPIEx_WBFKey>::value) {
        EXPECT_EQ(delay, binding->getDelay());
    }
    DevAPI* devAPI = nullptr;
    TestAPI* testAPI = nullptr;
    DKUWAPI* dkuwAPI = nullptr;
    FPAPI* fpAPI = nullptr;
    ASSERT_EQ(COSRET_OK, core.getDevAPI(&devAPI));
    ASSERT_EQ(COSRET_OK, core.getTestAPI(&testAPI));
    ASSERT_EQ(COSRET_OK, core.getDKUWAPI(&dkuwAPI));
    ASSERT_EQ(COSRET_OK, core.getFPAPI(&fpAPI));
    // The builder answers COSRET_OK and still leaves the pointer null: success here does not mean
    // that an object was made.
    EXPECT_EQ(nullptr, fpAPI);
    ASSERT_NE(nullptr, devAPI);
    EXPECT_EQ(dev, typeid(*devAPI));
    ASSERT_NE(nullptr, testAPI);
    // Dereferenced without a check, so a caller must pass a test type; only dkuw may be null,
    // meaning that no such object is expected.
    EXPECT_EQ(*test, typeid(*testAPI));
    if (dkuw) {
        ASSERT_NE(nullptr, dkuwAPI);
        EXPECT_EQ(*dkuw, typeid(*dkuwAPI));
    } else {
        EXPECT_EQ(nullptr, dkuwAPI);
    }
    // The instance takes everything and releases it, binding first.
    delete new COSInstance(base, devAPI, nullptr, fpAPI, nullptr, nullptr, nullptr, testAPI, nullptr, nullptr,
                           nullptr, nullptr, nullptr, dkuwAPI, nullptr);
}

TEST(ModuleRows, UnchosenBuildersBuildAndRelease) {
    // The binding class appears in no function parameter and cannot be deduced, so both template
    // arguments are written out in these calls.
    HIDDKUWMOCFPModulePureCore hid(0);
    buildAndRelease<HIDDKUWMOCFPModulePureCore, BaseAPIEx_HIDKey>(hid, typeid(DevAPI_HIDMOCFPModulePure), kHID,
                                                                   nullptr, 0);
    WBFDKUWMOCFPModulePureCore dkuw(0);
    buildAndRelease<WBFDKUWMOCFPModulePureCore, BaseAPIEx_WBFKey>(dkuw, typeid(DevAPI_WBFMOCFPModulePure), kWBF,
                                                                   &typeid(DKUWAPI_WBFMOH160FPModule), 0);
    // The 10 given to this builder must come back from the binding's getDelay, whereas the builder
    // above, made without a second argument, must give 0.
    WBFMOCDataFPModulePureCore data(0, 10);
    buildAndRelease<WBFMOCDataFPModulePureCore, BaseAPIEx_WBFKey>(data, typeid(DevAPI_WBFMOCFPModulePure), kWBF,
                                                                   nullptr, 10);
    // None of them is in the catalogue's rows.
    for (_COSAPI_COSTYPE cos = 0; cos < 205; ++cos) {
        // The loop asks for types 0 to 204, and 204 is also the highest number in kRows. A number
        // without a builder gives null and is skipped; a catalogue that grows past 204 needs a
        // higher bound.
        COSBuilderMaker make = COSBuilders_Find(cos);
        if (!make) continue;
        // The maker hands over a new core, which the unique_ptr deletes at the end of the turn. No
        // binding or interface object is requested from it.
        std::unique_ptr<CommonCore> core(make(cos));
        ASSERT_NE(nullptr, core);
        // dynamic_cast also catches a core derived from one of the three classes, and the streamed
        // number tells which type chose it.
        EXPECT_EQ(nullptr, dynamic_cast<HIDDKUWMOCFPModulePureCore*>(core.get())) << cos;
        EXPECT_EQ(nullptr, dynamic_cast<WBFDKUWMOCFPModulePureCore*>(core.get())) << cos;
        EXPECT_EQ(nullptr, dynamic_cast<WBFMOCDataFPModulePureCore*>(core.get())) << cos;
    }
}

}  // namespace
