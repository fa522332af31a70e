// The HID carrier's reply read: the report binding over the unchanged HID transport and
// the real libusb, against an emulated HID device that speaks the "TVDR" report layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "CmdProtocal_HIDKey.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "FPModuleTransport.h"
#include "HidReportModel.h"
#include "UsbSim.h"
#include "tv_usbids.h"
#include "../EmulatedUsbTest.h"
#include "../TransportTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using transport_test::returnsOrEnd;

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;
constexpr uint64_t kReportTimeoutMs = 400;  // a record's time-out of every report

// A module on the HID line (type 29) that answers every frame with the frame itself.
class HidReportReadTest : public EmulatedUsbTest {
protected:
    void SetUp() override {
        EmulatedUsbTest::SetUp();
        if (IsSkipped()) return;
        model = std::make_shared<usbsim::HidReportModel>(
            [](const Bytes& frame) { return std::optional<Bytes>(frame); });
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = TV_USB_VID_MAKER;
        config.device.productId = 0x0F01;
        config.deviceAddress = 2;
        config.device.interfaces = {usbsim::hidInterface(0, kIn, kOut)};
        dev = &bed.add(config, model);
        _DEV_ENUM_ELEMENT element{};
        element.devType = 29;
        std::snprintf(element.devPath, sizeof(element.devPath), "%s", dev->path(0).c_str());
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        EmulatedUsbTest::TearDown();
    }

    // Writes the frame as reports and reads the reply back; the reply is cut to its
    // length.
    COSRet echo(const Bytes& frame, Bytes* reply) {
        COSRet rc = binding.write_report(handle, nullptr, &param, frame.data(), frame.size());
        if (rc != COSRET_OK) return rc;
        reply->assign(1024, 0);
        uint64_t length = reply->size();
        rc = binding.read_report(handle, nullptr, &param, reply->data(), &length);
        reply->resize(rc == COSRET_OK ? length : 0);
        return rc;
    }

    unsigned reportsRead() {
        auto guard = dev->lock();
        return model->reportsOut();
    }

    usbsim::UsbTestbed bed;
    std::shared_ptr<usbsim::HidReportModel> model;
    usbsim::UsbSimDevice* dev = nullptr;
    _DEV_HANDLE* handle = nullptr;
    BaseAPIEx_HIDKey binding;
    ProtocalParam_HIDKey param;
};

Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 3 + 1);
    return b;
}

// Reports that are dropped while the reply is awaited (empty ones, and before the
// frame those of another report id) cost the read no more than its bound: a device
// that sends a few is still heard, one that never stops sending them ends the read
// once the report awaited is overdue, however fast they come. A record that names no
// time-out waits the loosest bound of a request's kind, not no time at all.
TEST_F(HidReportReadTest, DroppedReportsDoNotKeepTheReadGoing) {
    const Bytes frame = counting(150);  // a first report and two continuations
    const uint64_t loosest = FPModule_ExchangeBoundMs(nullptr);
    struct Case {
        const char* what;
        uint64_t recordMs;  // the record's time-out
        uint32_t scale;     // the time seam's factor
        unsigned empties;   // reads that complete empty before the reply
        unsigned strays;    // reports of another id before the reply
        bool forGood;       // strays without end instead
        COSRet result;
        uint64_t atLeastMs;  // on the seam's clock, for a read that times out
    } cases[] = {
        // Real time: a few dropped reports must fit the bound on a busy machine.
        {"a few empty and foreign reports first", kReportTimeoutMs, 1, 3, 3, false, COSRET_OK, 0},
        {"empty reads without end", kReportTimeoutMs, 1, ~0u, 0, false, COSRET_DEV_TIMEOUT, kReportTimeoutMs},
        {"foreign reports without end", kReportTimeoutMs, 1, 0, 0, true, COSRET_DEV_TIMEOUT, kReportTimeoutMs},
        {"foreign reports without end, no time-out named", 0, 100, 0, 0, true, COSRET_DEV_TIMEOUT, loosest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommUtil_SetTimeScale(c.scale);
        param.m_reportTimeout = c.recordMs;
        {
            auto guard = dev->lock();
            model->emptyReads(c.empties);
            model->strayReports(c.strays);
            model->strayStream(c.forGood);
        }
        const unsigned before = reportsRead();
        const uint64_t started = CommUtil_GetMonotonicMs();
        Bytes reply;
        const COSRet rc = returnsOrEnd([&] { return echo(frame, &reply); }, "the reply read never ended");
        const uint64_t elapsed = CommUtil_GetMonotonicMs() - started;
        CommUtil_SetTimeScale(1);
        EXPECT_EQ(c.result, rc);
        if (c.result == COSRET_OK) {
            EXPECT_EQ(frame, reply);
            continue;
        }
        EXPECT_GE(elapsed, c.atLeastMs) << "dropped reports are waited through until the report is overdue";
        if (c.forGood) {
            EXPECT_GT(reportsRead() - before, 1u) << "the device kept sending";
        }
        // The device quiets down; what it still has queued is drained before the next case.
        {
            auto guard = dev->lock();
            model->emptyReads(0);
            model->strayStream(false);
        }
        Bytes rest(64);
        for (;;) {
            uint64_t got = rest.size();
            _deviceContext quick{};
            quick.mode = DEVCTX_MODE_READ_ONLY;
            quick.timeoutGiven = 1;
            quick.timeoutMs = 50;
            if (DeviceIo_SendCmd_Ex(handle, &quick, nullptr, 0, rest.data(), &got) != DEVIORET_OK) break;
        }
    }
}

}  // namespace
