// What each transfer of a disk binding asks of the transport, seen from a user device
// type: the exchange mode, the caller's time-out, the bytes; and the same exchange over
// the bulk-only transport of an emulated USB disk.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "BaseAPIEx_Disk.h"
#include "BulkOnlyModel.h"
#include "CommTime.h"
#include "DiskLine.h"
#include "DiskTestUtil.h"
#include "MassStorage_libusb.h"
#include "../OverReportingLine.h"
#include "UsbSim.h"

using namespace disktest;

namespace {

// Runs disk commands through the bindings and checks what reaches the transport and how its
// answers are judged. The helper composes command 0x05, sends it and hands back the reply data,
// which the simulator fills from its finger list. One test records the transfers on a simulated
// user device line, another puts a line in between that reports more bytes than were asked for,
// and the last repeats the exchange over an emulated USB disk. Simulator state has to be set
// before the exchange that should see it.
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
        // Two reads are answered busy before the reply is ready, so the exchange takes one write,
        // two busy reads and a final read: four transfers.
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
    // The record is one length byte, the 16-byte command block and the 512-byte data block. The
    // leading 0x10 in the expected bytes is that length of 16.
    ASSERT_EQ(t[0].bytes.size(), 1u + 16 + 512);
    EXPECT_EQ(Bytes(t[0].bytes.begin(), t[0].bytes.begin() + 17), hex("10 3B020500000000000000000000014F00"));
    for (size_t i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i].mode, static_cast<uint32_t>(DEVCTX_MODE_READ_ONLY));
        // A read carries the command block and no data; polling repeats the same block unchanged
        // until the reply comes.
        EXPECT_EQ(t[i].bytes, hex("10 3C010500000000000000000000014F00"));
        EXPECT_EQ(t[i].replyRoom, 512u);
    }
    // The caller's time-out reaches the polling reads in full as well, and is not shared out or
    // shortened between them.
    for (const auto& x : t) {
        EXPECT_EQ(x.timeoutGiven, 1);
        EXPECT_EQ(x.timeoutMs, 3210u);
    }
    EXPECT_EQ(ctx.mode, 0u) << "the caller's record is not written";
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
}

// ---------------------------------------------------------------- trusted lengths

// A transport that reports a 512-byte read as 4608 bytes: every disk binding refuses
// the reply and reads nothing past what it asked for. The same line telling the truth
// carries the exchange.
TEST(DiskTransfers, AReplyLongerThanTheReadAskedIsRefused) {
    disksim::DiskSim sim;
    disksim::DiskLine line(sim);
    _DEV_FUNCLIST simList{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(disksim::DiskLine::kDefaultType, &simList), DEVIORET_OK);
    _cosDeviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 3000;
    const CmdControlParam* poll = nullptr;
    struct Case {
        const char* what;
        std::function<COSRet(_DEV_HANDLE*)> exchange;
    };
    // The bindings live outside the loops, so a refused reply must not leave one unable to
    // complete the honest round that follows.
    BaseAPIEx_Rulv rulv;
    BaseAPIEx_RoruRudu roru;
    BaseAPIEx_SimpleDisk loader;
    const Case cases[] = {
        {"Rulv command",
         [&](_DEV_HANDLE* h) {
             Bytes indexes;
             return list(rulv, h, &ctx, &indexes);
         }},
        {"RoruRudu command",
         [&](_DEV_HANDLE* h) {
             CmdSet_Kelvaq rq, rp;
             EXPECT_EQ(rq.compose(0x05, nullptr, 0), COSRET_OK);
             rp.resetInData();
             ProtocalParam_RoruRudu p;
             return roru.sendCommand(h, &ctx, nullptr, poll, &p, &rq, &rp);
         }},
        {"Rulv raw read",
         [&](_DEV_HANDLE* h) {
             CmdSet_Kelvaq rq;
             EXPECT_EQ(rq.compose(0x05, nullptr, 0), COSRET_OK);
             ProtocalParam_Rulv w;
             w.cdb = BaseAPIEx_Rulv::m_thirdPartyWrite;
             w.cdbLength = 16;
             // The command is written first so that a reply is waiting. This must succeed even on
             // the faulty line, which pins the refusal on the read.
             EXPECT_EQ(rulv.sendOutput(h, &ctx, nullptr, poll, &w, &rq), COSRET_OK);
             ProtocalParam_Rulv r;
             r.cdb = BaseAPIEx_Rulv::m_thirdPartyRead;
             r.cdbLength = 16;
             uint8_t out[DISK_IO_BUFFER];
             // Goes in as the room in the buffer.
             uint64_t outLen = sizeof out;
             return rulv.sendInputCore(h, &ctx, nullptr, poll, &r, &rq, out, &outLen);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With 4096 extra a 512-byte read is reported as 4608 bytes. The round with 0 extra is the
        // control: it shows that the refusal is due to the length and not to the line in between.
        for (const uint64_t extra : {uint64_t{4096}, uint64_t{0}}) {
            // Takes the next device type number, leaving the simulator's own type registered, and
            // is given that type's function list to carry the exchange.
            overreport::Line faulty(disksim::DiskLine::kDefaultType + 1, &simList, extra);
            _DEV_HANDLE* handle = faulty.connect(disksim::DiskLine::kPath);
            ASSERT_NE(handle, nullptr);
            {
                auto g = sim.lock();
                sim.fingers = {4};
            }
            EXPECT_EQ(c.exchange(handle), extra ? COSRET_RECEIVE_DATA_INVALID : COSRET_OK) << "extra " << extra;
        }
    }

    // The fingerprint disks' loader, whose reads have no framing to catch a wrong length.
    for (const uint64_t extra : {uint64_t{4096}, uint64_t{0}}) {
        // No function list is passed here, so the simulator is not behind this line; in the honest
        // round the data is expected to be 512 bytes of 0x5A.
        overreport::Line faulty(disksim::DiskLine::kDefaultType + 1, nullptr, extra);
        _DEV_HANDLE* handle = faulty.connect("/dev/sgLOADER");
        ASSERT_NE(handle, nullptr);
        CmdSet_WOQ reply;
        ASSERT_EQ(reply.compose(0x05, nullptr, 0, nullptr, 0), COSRET_OK);
        // Empties the receive side after composing, so that the data checked below can only come
        // from this read.
        ASSERT_EQ(reply.resetInData(), COSRET_OK);
        ProtocalParam_SimpleDisk param;
        // The length asked for, and the limit the reported length is held against.
        param.transferLength = 512;
        EXPECT_EQ(loader.sendInput(handle, &ctx, nullptr, nullptr, &param, &reply),
                  extra ? COSRET_RECEIVE_DATA_INVALID : COSRET_OK);
        if (!extra) {
            EXPECT_EQ(Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()), Bytes(512, 0x5A));
        }
    }
}

// ---------------------------------------------------------------- bulk-only

TEST(DiskTransfers, TheSameExchangeCarriedByTheBulkOnlyTransport) {
    usbsim::UsbTestbed bed;
    if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
    CommUtil_SetTimeScale(20);  // the transport settles 100 ms at connect
    disksim::DiskSim sim;
    // The endpoint addresses 0x81 and 0x02 must match those of the interface declared below. The
    // model is shared with the emulated device so that the test can read the commands it received.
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
    // Copies the characters without a terminator; the zero-initialised element provides it.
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
        // One write, one busy read and the read that brings the reply.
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
    // A refused write must end the exchange at once. The count goes from three to four; polling
    // for a reply after the failure would add more commands.
    EXPECT_NE(list(binding, handle, &ctx, &indexes), COSRET_OK);
    {
        auto g = disk.lock();
        ASSERT_EQ(model->commands.size(), 4u) << "the refused write, and no read after it";
        EXPECT_FALSE(model->commands[3].toHost);
    }
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    // The scale is not tied to any object of this test, so it is set back by hand for the tests
    // that run after it.
    CommUtil_SetTimeScale(1);
}
