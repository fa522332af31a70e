// What the e-wallet's builder makes for COS types 0 and 1: its own binding and its
// device management, and no other interface object.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "BaseAPIEx_HIDEWallet.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DevAPI_HIDEWallet.h"

namespace {

// Builds and inspects objects without any device: one test asks COSFactory for an instance per COS
// type and looks at the objects hung on it, the other gives paths to a bare binding and reads back
// the lock name. The two tests share no state.
TEST(HIDEWalletBuilders, BindingAndDeviceManagementOnly) {
    for (_COSAPI_COSTYPE cos : {0, 1}) {
        SCOPED_TRACE(std::to_string(cos));
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, cos, &instance));
        ASSERT_NE(nullptr, instance);
        auto* binding = dynamic_cast<BaseAPIEx_HIDEWallet*>(instance->m_baseAPI);
        ASSERT_NE(nullptr, binding);
        EXPECT_EQ(0xD0, binding->getPlainChannel());
        EXPECT_EQ(nullptr, binding->getActiveCrypt());
        // Fatal on null, because typeid on a dereferenced null pointer throws; typeid then demands
        // this exact class, where the dynamic_cast above would also accept a derived one.
        ASSERT_NE(nullptr, instance->m_devAPI);
        EXPECT_EQ(typeid(DevAPI_HIDEWallet), typeid(*instance->m_devAPI));
        EXPECT_EQ(nullptr, instance->m_fpAPI);
        EXPECT_EQ(nullptr, instance->m_skfAPI);
        EXPECT_EQ(nullptr, instance->m_readerAPI);
        EXPECT_EQ(nullptr, instance->m_testAPI);
        // Starts non-zero, so the 0 expected below proves that the call wrote the mask.
        uint32_t mask = 1;
        EXPECT_EQ(COSRET_OK, instance->m_devAPI->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
        _COSAPI_DevInfo info{};
        EXPECT_EQ(COSRET_NOT_SUPPORTED, instance->m_devAPI->getDeviceInfo(nullptr, nullptr, 0xFFFFFFFF, &info));
        delete instance;
    }
}

// The lock is named by the path's suffix from its second '&' on, else the whole path.
TEST(HIDEWalletBuilders, LockNameComesFromThePath) {
    struct Case {
        std::string path;
        std::string lock;
    };
    // In "hid&0102&dev3" the second '&' is at offset 8, so the suffix is "&dev3", its '&'
    // included; "hid&0102" has just one and stays whole.
    const Case cases[] = {{"hid&0102&dev3", "COSAPI_Lock_&dev3"}, {"hid&0102", "COSAPI_Lock_hid&0102"},
                          {"/dev/bus/usb/001/020", "COSAPI_Lock_/dev/bus/usb/001/020"}};
    for (const Case& c : cases) {
        // A fresh binding per case, so no lock name carries over.
        BaseAPIEx_HIDEWallet binding;
        ASSERT_EQ(COSRET_OK, binding.initCommunicateMutex(reinterpret_cast<const uint8_t*>(c.path.data()),
                                                          c.path.size()));
        EXPECT_EQ(c.lock, binding.getLockName());
    }
}

}  // namespace
