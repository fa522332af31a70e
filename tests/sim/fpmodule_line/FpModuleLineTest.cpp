// The module line: a simulator behind a user device type of the transport table,
// reached through the unchanged dispatch; what it records of each transfer, and the
// built-in type it stood in for coming back when it goes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DeviceIo.h"
#include "FpModuleLine.h"
#include "FpModuleSim.h"
#include "USBWBF.h"

namespace {

using tvsim::Bytes;

// A plain module command 0xA9 (version) as a serial line carries it.
const Bytes kVersionFrame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9, 0x38, 0xCB};

TEST(FpModuleLine, CarriesFramesThroughTheDispatchAndRecordsEachTransfer) {
    tvsim::FpModuleConfig cfg;
    cfg.link = tvsim::FpLink::Serial;
    auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tvsim::FpModuleLine line(sim);

    // Its type's enumerator lists the line (the whole table is not enumerated: every
    // USB type would open a libusb context of its own).
    _DEV_FUNCLIST list{};
    ASSERT_EQ(DEVIORET_OK, DeviceIo_GetUserDevFuncList(line.type(), &list));
    char paths[64];
    uint64_t length = sizeof paths, count = 0;
    ASSERT_EQ(DEVIORET_OK, list.enumDevice(nullptr, paths, &length, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(line.path(), paths);

    const _DEV_ENUM_ELEMENT e = line.element();
    _DEV_HANDLE* dev = nullptr;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&e, nullptr, &dev));
    _deviceContext options{};
    options.mode = DEVCTX_MODE_WRITE_ONLY;
    options.timeoutGiven = 1;
    options.timeoutMs = 1234;
    uint8_t reply[256];
    uint64_t replyLen = sizeof reply;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_SendCmd_Ex(dev, &options, kVersionFrame.data(), kVersionFrame.size(), reply,
                                               &replyLen));
    options.mode = DEVCTX_MODE_READ_ONLY;
    replyLen = 4;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_SendCmd_Ex(dev, &options, nullptr, 0, reply, &replyLen));
    EXPECT_EQ(4u, replyLen) << "no more than asked for";
    EXPECT_EQ(0, std::memcmp(reply, "\xEF\x01\xFF\xFF", 4));
    replyLen = sizeof reply;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_SendCmd_Ex(dev, &options, nullptr, 0, reply, &replyLen));
    EXPECT_GT(replyLen, 6u);
    replyLen = sizeof reply;
    EXPECT_EQ(DEVIORET_TIMEOUT, DeviceIo_SendCmd_Ex(dev, &options, nullptr, 0, reply, &replyLen))
        << "nothing more was answered";

    const auto transfers = line.transfers();
    ASSERT_EQ(4u, transfers.size());
    EXPECT_EQ(uint32_t(DEVCTX_MODE_WRITE_ONLY), transfers[0].mode);
    EXPECT_EQ(kVersionFrame, transfers[0].written);
    EXPECT_EQ(1u, transfers[0].timeoutGiven);
    EXPECT_EQ(1234u, transfers[0].timeoutMs);
    EXPECT_EQ(uint32_t(DEVCTX_MODE_READ_ONLY), transfers[1].mode);
    EXPECT_TRUE(transfers[1].written.empty());
    EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
}

TEST(FpModuleLine, StandsInForABuiltInTypeAndGivesItBack) {
    _DEV_FUNCLIST before{};
    ASSERT_EQ(DEVIORET_OK, DeviceIo_GetUserDevFuncList(47, &before));
    EXPECT_EQ(g_USBWBF_MOH_GZE_FuncList.enumDevice, before.enumDevice);
    {
        tvsim::FpModuleLine line(std::make_shared<tvsim::FpModuleSim>(), 47);
        _DEV_FUNCLIST during{};
        ASSERT_EQ(DEVIORET_OK, DeviceIo_GetUserDevFuncList(47, &during));
        EXPECT_NE(before.enumDevice, during.enumDevice);
        const _DEV_ENUM_ELEMENT e = line.element();
        EXPECT_EQ(47u, e.devType);
        _DEV_HANDLE* dev = nullptr;
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&e, nullptr, &dev));
        EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
    }
    _DEV_FUNCLIST after{};
    ASSERT_EQ(DEVIORET_OK, DeviceIo_GetUserDevFuncList(47, &after));
    EXPECT_EQ(before.enumDevice, after.enumDevice);
    EXPECT_EQ(before.sendCmd, after.sendCmd);
}

}  // namespace
