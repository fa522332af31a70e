// What the builders of the SKF keys make for each of their COS types. (Whether the
// HID binding of COS 9 reads a trailing report and that of COS 140 does not is seen on
// the wire: SKFKeyWireTest, SKFKeyNodeTest.)
#include <gtest/gtest.h>

#include <typeinfo>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSFactory.h"
#include "DevAPI_SKFKeys.h"
#include "FPAPI_SKFKeys.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"

namespace {

// Each table row pairs a COS type number with the classes that COSFactory must build for it, and
// one test walks the table: build the instance, compare the dynamic types, release it. kWBF and
// kWBFCascade expect the same binding class and differ only in the cascade flag. A second test
// constructs key objects directly on a null binding and expects calls on them to be refused.
enum Binding { kWBF, kWBFCascade, kHID, kSerial };

struct Row {
    _COSAPI_COSTYPE cos;
    Binding binding;
    // References are fine here because typeid results live until the program ends. skf is a
    // pointer because a reference could not stand for no object.
    const std::type_info& dev;
    const std::type_info& fp;
    const std::type_info* skf;  // null: no smart-key object
};

const Row kRows[] = {
    {169, kWBF, typeid(DevAPI_SKFUKey), typeid(FPAPI_SKFUKey), &typeid(SKFAPI_SKFUKey)},
    {196, kWBF, typeid(DevAPI_SKFUKey), typeid(FPAPI_SKFUKey), &typeid(SKFAPI_SKFUKey)},
    {193, kWBFCascade, typeid(DevAPI_SKFUartUKey), typeid(FPAPI_SKFUartUKey), &typeid(SKFAPI_SKFUartUKey)},
    {9, kHID, typeid(DevAPI_SKFKey), typeid(FPAPI_SKFKey), &typeid(SKFAPI_SKFKey)},
    {140, kHID, typeid(DevAPI_SKFKey), typeid(FPAPI_HIDMOSSKFModule), &typeid(SKFAPI_SKFKey)},
    {195, kSerial, typeid(DevAPI_SKFSerial), typeid(FPAPI_SKFSerial), &typeid(SKFAPI_SKFSerial)},
};

TEST(SKFBuilders, EachCOSTypeGetsItsBindingAndObjects) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cos);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, row.cos, &instance));
        ASSERT_NE(nullptr, instance);
        switch (row.binding) {
        case kWBF:
        case kWBFCascade: {
            // The cast gives null for an unrelated class, so the ASSERT must come before the two
            // reads through binding.
            auto* binding = dynamic_cast<BaseAPIEx_WBFKey*>(instance->m_baseAPI);
            ASSERT_NE(nullptr, binding);
            EXPECT_EQ(row.binding == kWBFCascade, binding->isCascade());
            EXPECT_EQ(0u, binding->getDelay());
            break;
        }
        case kHID:
            EXPECT_NE(nullptr, dynamic_cast<BaseAPIEx_HIDKey*>(instance->m_baseAPI));
            break;
        case kSerial:
            EXPECT_NE(nullptr, dynamic_cast<BaseAPIEx_SerialFPModule*>(instance->m_baseAPI));
            break;
        }
        ASSERT_NE(nullptr, instance->m_devAPI);
        // typeid of the dereferenced pointer gives the exact dynamic class, so even a subclass
        // fails. This is what tells FPAPI_SKFKey of COS 9 from FPAPI_HIDMOSSKFModule of COS 140.
        EXPECT_EQ(row.dev, typeid(*instance->m_devAPI));
        ASSERT_NE(nullptr, instance->m_fpAPI);
        EXPECT_EQ(row.fp, typeid(*instance->m_fpAPI));
        if (row.skf) {
            ASSERT_NE(nullptr, instance->m_skfAPI);
            EXPECT_EQ(*row.skf, typeid(*instance->m_skfAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_skfAPI);
        }
        uint32_t mask = 0;
        EXPECT_EQ(COSRET_OK, instance->m_devAPI->getSupportedDevInfo(&mask));
        // One mask holds for every row: 0x100000, 0x20000, 0x1000, 0x800, 0x10 and 0x8 together.
        EXPECT_EQ(0x121818u, mask);
        EXPECT_EQ(COSRET_ARGUMENTBAD, instance->m_devAPI->getSupportedDevInfo(nullptr));
        EXPECT_EQ(nullptr, instance->m_authAPI);
        EXPECT_EQ(nullptr, instance->m_diskAPI);
        EXPECT_EQ(nullptr, instance->m_testAPI);
        EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
    }
}

// Objects built without a binding refuse everything before any exchange.
TEST(SKFBuilders, ObjectsWithoutABindingRefuse) {
    FPAPI_SKFUKey fp(nullptr);
    DevAPI_SKFSerial dev(nullptr);
    FPAPI_HIDMOSSKFModule mos(nullptr);
    uint64_t count = 0;
    _COSAPI_DevInfo info{};
    uint8_t reply[4];
    uint64_t room = sizeof reply;
    // Command, reply and room are real, because COSAPI_SendCommand answers a null command with the
    // same code and the cause would be unclear.
    const uint8_t command[1] = {0};
    EXPECT_EQ(COSRET_BASEAPI_INVALID, fp.getFPList(nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, fp.abortFP(nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, mos.abortFP(nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, dev.getDeviceInfo(nullptr, nullptr, 0x800, &info));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, dev.initdevice(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, dev.sendCommand(nullptr, nullptr, command, 1, reply, &room));
}

}  // namespace
