// What the builders of the lock modules put into the device instance: one binding and
// the device management, no other interface object.
#include <gtest/gtest.h>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialLockFPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DevAPI_HIDLockFPLoader.h"
#include "DevAPI_HIDLockFPModule.h"
#include "DevAPI_SerialLockFPModule.h"

namespace {

template <class Binding, class Dev>
void expectInstance(_COSAPI_COSTYPE cosType) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, cosType, &instance)) << cosType;
    EXPECT_NE(nullptr, dynamic_cast<Binding*>(instance->m_baseAPI)) << cosType;
    EXPECT_NE(nullptr, dynamic_cast<Dev*>(instance->m_devAPI)) << cosType;
    EXPECT_EQ(nullptr, instance->m_fpAPI) << cosType;
    EXPECT_EQ(nullptr, instance->m_testAPI) << cosType;
    EXPECT_EQ(nullptr, instance->m_skfAPI) << cosType;
    delete instance;
}

TEST(LockBuilders, EachCOSTypeGetsItsBindingAndDeviceManagement) {
    expectInstance<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLockFPModule>(159);
    expectInstance<BaseAPIEx_HIDKey, DevAPI_HIDLockFPModule>(183);
    expectInstance<BaseAPIEx_HIDKey, DevAPI_HIDLockFPLoader>(184);
}

}  // namespace
