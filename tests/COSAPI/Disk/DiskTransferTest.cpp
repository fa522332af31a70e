// What each transfer of a disk binding asks of the transport, seen from a user device
// type: the exchange mode, the caller's time-out, the bytes; and the same exchange over
// the bulk-only transport of an emulated USB disk.
#include <gtest/gtest.h>

#include <memory>

#include "BaseAPIEx_Disk.h"
#include "BulkOnlyModel.h"
#include "CommTime.h"
#include "DiskLine.h"
#include "DiskTestUtil.h"
#include "MassStorage_libusb.h"
#include "UsbSim.h"

using namespace disktest;

namespace {

COSRet list(BaseAPIEx_Rulv& b, _DEV_HANDLE* handle, _cosDeviceContext* ctx, Bytes* indexes) {
    CmdSet_Kelvaq rq;
    EXPECT_EQ(rq.compose(0x05, nullptr, 0), COSRET_OK);
    CmdSet_Kelvaq rp;
    rp.resetInData();
    ProtocalParam_Rulv p;
    const COSRet rc = b.sendCommand(handle, ctx, nullptr, nullptr, &p, &rq, &rp);
    if (rc == COSRET_OK) indexes->assign(rp.getInData(), rp.getInData() + rp.getInDataLen());
    return rc;
}

}  // namespace

TEST(DiskTransfers, ACommandIsOneWriteOnlyTransferThenReadOnlyOnes) {
    disksim::DiskSim sim;
    disksim::DiskLine line(sim);
    _DEV_HANDLE* handle = nullptr;
    const _DEV_ENUM_ELEMENT element = line.element();
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK);
    {
        auto g = sim.lock();
        sim.fingers = {4};
        sim.busyReads = 2;
    }
    _cosDeviceContext ctx{};
    ctx.mode = 0;  // whatever the caller's record says, each transfer has its own mode
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 3210;
    BaseAPIEx_RulvTV binding;
    Bytes indexes;
    ASSERT_EQ(list(binding, handle, &ctx, &indexes), COSRET_OK);
    EXPECT_EQ(indexes, hex("04"));

    const auto t = line.transfers();
    ASSERT_EQ(t.size(), 4u) << "one write, two busy reads, the reply";
    EXPECT_EQ(t[0].mode, static_cast<uint32_t>(DEVCTX_MODE_WRITE_ONLY));
    ASSERT_EQ(t[0].bytes.size(), 1u + 16 + 512);
    EXPECT_EQ(Bytes(t[0].bytes.begin(), t[0].bytes.begin() + 17), hex("10 3B020500000000000000000000014F00"));
    for (size_t i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i].mode, static_cast<uint32_t>(DEVCTX_MODE_READ_ONLY));
        EXPECT_EQ(t[i].bytes, hex("10 3C010500000000000000000000014F00"));
        EXPECT_EQ(t[i].replyRoom, 512u);
    }
    for (const auto& x : t) {
        EXPECT_EQ(x.timeoutGiven, 1);
        EXPECT_EQ(x.timeoutMs, 3210u);
    }
    EXPECT_EQ(ctx.mode, 0u) << "the caller's record is not written";
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
}

// ---------------------------------------------------------------- bulk-only

TEST(DiskTransfers, TheSameExchangeCarriedByTheBulkOnlyTransport) {
    usbsim::UsbTestbed bed;
    if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
    CommUtil_SetTimeScale(20);  // the transport settles 100 ms at connect
    disksim::DiskSim sim;
    auto model = std::make_shared<usbsim::BulkOnlyModel>(0x81, 0x02, sim.bulkOnlyTarget());
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = TV_USB_VID_WOQ_LOADER;
    config.device.productId = 0x807A;
    config.deviceAddress = 2;
    config.device.interfaces = {usbsim::massStorageInterface(0, 0x81, 0x02)};
    usbsim::UsbSimDevice& disk = bed.add(config, model);
    {
        auto g = sim.lock();
        sim.fingers = {1, 2};
        sim.busyReads = 1;
    }
    _DEV_ENUM_ELEMENT element{};
    element.devType = 28;
    const std::string path = disk.path(0);
    std::copy(path.begin(), path.end(), element.devPath);
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK);
    _cosDeviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 5000;
    BaseAPIEx_Rulv binding;
    Bytes indexes;
    EXPECT_EQ(list(binding, handle, &ctx, &indexes), COSRET_OK);
    EXPECT_EQ(indexes, hex("0102"));
    {
        auto g = disk.lock();
        ASSERT_EQ(model->commands.size(), 3u);
        EXPECT_FALSE(model->commands[0].toHost);
        EXPECT_EQ(model->commands[0].dataOut.size(), 512u);
        EXPECT_TRUE(model->commands[2].toHost);
        EXPECT_EQ(model->commands[2].dataLength, 512u);
    }
    {
        auto g = disk.lock();
        sim.failWrites = true;
    }
    EXPECT_NE(list(binding, handle, &ctx, &indexes), COSRET_OK);
    {
        auto g = disk.lock();
        ASSERT_EQ(model->commands.size(), 4u) << "the refused write, and no read after it";
        EXPECT_FALSE(model->commands[3].toHost);
    }
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    CommUtil_SetTimeScale(1);
}
