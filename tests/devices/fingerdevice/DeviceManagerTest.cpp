// The manager of the one device: first connect, cheap re-checks, a device that went
// away and came back, and the teardown.
#include "DeviceFixture.h"
#include "DeviceManager.h"

namespace {

class Manager : public DeviceFixture {
protected:
    void TearDown() override {
        DeviceManager::releaseInstance();
        DeviceFixture::TearDown();
    }
    DeviceManager* manager = DeviceManager::getInstance();
};

TEST_F(Manager, FirstOpenConnectsLaterOnesOnlyAsk) {
    FingerDevice* dev = nullptr;
    uint8_t already = 9;
    ASSERT_EQ(manager->getDevice(&dev, &already), COSRET_OK);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(already, 0);
    EXPECT_TRUE(dev->isConnected());
    EXPECT_TRUE(dev->needSync());

    module.clearJournal();
    FingerDevice* again = nullptr;
    ASSERT_EQ(manager->getDevice(&again, &already), COSRET_OK);
    EXPECT_EQ(again, dev);
    EXPECT_EQ(already, 1);
    EXPECT_EQ(module.names(), (std::vector<std::string>{"getDeviceInfo"}));
    EXPECT_EQ(manager->getDevice(nullptr, &already), COSRET_ARGUMENTBAD);
}

TEST_F(Manager, NoConfiguredDevice) {
    module.elements.clear();
    module.addElement(7, "usb:9-9");
    FingerDevice* dev = reinterpret_cast<FingerDevice*>(1);
    EXPECT_EQ(manager->getDevice(&dev, nullptr), COSRET_ENUM_FAIL);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(manager->peekDevice(), nullptr);
}

TEST_F(Manager, LostDeviceKeepsItsObjectAndComesBackUnderANewPath) {
    FingerDevice* dev = nullptr;
    ASSERT_EQ(manager->getDevice(&dev, nullptr), COSRET_OK);
    dev->setNeedSync(false);

    // Gone: the re-check fails and nothing answers the reconnect.
    module.aliveResult = COSRET_COMMUNICATE_FAIL;
    module.connectDefault = COSRET_NOT_SUPPORTED;
    FingerDevice* none = nullptr;
    EXPECT_EQ(manager->getDevice(&none, nullptr), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(manager->isConnected());
    // Another thread may still hold the framework's pointer: the object lives on.
    EXPECT_EQ(manager->peekDevice(), dev);
    EXPECT_FALSE(dev->isConnected());
    EXPECT_EQ(dev->stopEnroll(), COSRET_CONNECT_FAIL);
    EXPECT_EQ(module.openContexts(), 0);

    // Back, plugged into another port.
    module.aliveResult = COSRET_OK;
    module.connectDefault = COSRET_OK;
    module.elements.clear();
    module.addElement(113, "usb:3-1");
    uint8_t already = 1;
    ASSERT_EQ(manager->getDevice(&none, &already), COSRET_OK);
    EXPECT_EQ(none, dev);
    EXPECT_EQ(already, 0);
    EXPECT_STREQ(dev->getElement().devName, "usb:3-1");
    EXPECT_TRUE(dev->needSync());
    EXPECT_EQ(module.openContexts(), 1);
}

TEST_F(Manager, TeardownClosesTheDevice) {
    FingerDevice* dev = nullptr;
    ASSERT_EQ(manager->getDevice(&dev, nullptr), COSRET_OK);
    EXPECT_EQ(module.openContexts(), 1);
    DeviceManager::releaseInstance();
    EXPECT_EQ(module.openContexts(), 0);
    // A new manager starts with no device.
    EXPECT_EQ(DeviceManager::getInstance()->peekDevice(), nullptr);
}

}  // namespace
