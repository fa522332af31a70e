// The HID transport, unchanged, over real libusb against emulated HID devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CommTime.h"
#include "DeviceIo.h"
#include "HidEWallet.h"
#include "UsbOwed.h"
#include "UsbSim.h"
#include "../EmulatedUsbTest.h"
#include "../TransportTestUtil.h"

using namespace std::chrono_literals;

namespace {

using transport_test::options;

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// A HID key from its own side: every report written to the OUT endpoint is answered,
// one report later on the IN endpoint, with each byte plus one. Tests can hold the
// answers or the reports back, make answers come late or not at all, and make the next
// IN transfers that have an answer to carry fail.
struct ReportDevice {
    using Clock = std::chrono::steady_clock;
    struct Answer {
        std::vector<uint8_t> bytes;
        Clock::time_point readyAt{};  // not sent before
    };

    std::vector<std::vector<uint8_t>> received;
    std::deque<Answer> answers;
    std::vector<size_t> inRequests;  // the length each IN transfer that carried something asked for
    bool holdIn = false;             // IN stays unanswered
    bool holdOut = false;            // OUT stays unaccepted
    size_t takePart = 0;             // the next report is taken this far only, and the transfer of its rest fails
    unsigned failIn = 0;             // the next N IN transfers with an answer to carry fail (protocol error)
    bool failLoses = false;          // ... and the answer each had to carry is lost with it
    std::deque<int> lateMs;          // how late the next answers come (ms after their report); -1: never
    bool trailing = false;           // every answer is followed by a second report (all bytes 0xEE)
    bool openAnswer = false;         // the next answer's transfer is not ended by a short packet
    std::deque<Answer> strays;       // reports that answer nothing, sent ahead of any answer once ready

    bool restFails = false;

    void queue(std::vector<uint8_t> bytes) { answers.push_back({std::move(bytes), Clock::now()}); }

    std::shared_ptr<usbsim::EndpointModel> model() {
        auto m = std::make_shared<usbsim::EndpointModel>();
        m->onOut(kOut, [this](const uint8_t* d, size_t n) {
            if (holdOut) return usbsim::Reply::pending();
            if (restFails) {
                restFails = false;
                return usbsim::Reply::fail(EPROTO);
            }
            if (takePart > 0 && takePart < n) {
                n = takePart;
                takePart = 0;
                restFails = true;
            }
            received.emplace_back(d, d + n);
            std::vector<uint8_t> answer(d, d + n);
            for (uint8_t& b : answer) ++b;
            int late = 0;
            if (!lateMs.empty()) {
                late = lateMs.front();
                lateMs.pop_front();
            }
            if (late >= 0) answers.push_back({answer, Clock::now() + std::chrono::milliseconds(late)});
            if (late >= 0 && trailing) answers.push_back({std::vector<uint8_t>(n, 0xEE), answers.back().readyAt});
            return usbsim::Reply::done(n);
        });
        m->onIn(kIn, [this](uint8_t* b, size_t cap) {
            if (holdIn) return usbsim::Reply::pending();
            if (!strays.empty() && Clock::now() >= strays.front().readyAt) {
                const size_t n = std::min(strays.front().bytes.size(), cap);
                std::memcpy(b, strays.front().bytes.data(), n);
                strays.pop_front();
                return usbsim::Reply::done(n);
            }
            if (answers.empty() || Clock::now() < answers.front().readyAt) return usbsim::Reply::pending();
            inRequests.push_back(cap);
            if (failIn > 0) {
                --failIn;
                if (failLoses) answers.pop_front();
                return usbsim::Reply::fail(EPROTO);
            }
            std::vector<uint8_t> a = answers.front().bytes;
            answers.pop_front();
            const size_t n = a.size() < cap ? a.size() : cap;
            std::memcpy(b, a.data(), n);
            if (openAnswer) {
                openAnswer = false;
                return usbsim::Reply::partly(n);
            }
            return usbsim::Reply::done(n);
        });
        return m;
    }
};

usbsim::UsbDeviceConfig hidDevice(uint16_t productId, uint8_t address, uint8_t interfaceClass = 3) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = TV_USB_VID_MAKER;
    config.device.productId = productId;
    config.deviceAddress = address;
    config.device.interfaces = {interfaceClass == 3 ? usbsim::hidInterface(0, kIn, kOut)
                                                    : usbsim::vendorBulkInterface(0, kIn, kOut)};
    return config;
}

std::vector<uint8_t> report(uint8_t first) {
    std::vector<uint8_t> r(64);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(first + i);
    return r;
}

std::vector<uint8_t> plusOne(std::vector<uint8_t> v) {
    for (uint8_t& b : v) ++b;
    return v;
}

// A report whose answer begins as every answer of a binding's layout does: kAnswerStart
// (the device adds one to each byte), then bytes counting up from `first`.
const std::vector<uint8_t> kAnswerStart = {'T', 'V', 'D', 'R', 0xC0};
std::vector<uint8_t> framed(uint8_t first) {
    std::vector<uint8_t> r = report(first);
    for (size_t i = 0; i < kAnswerStart.size(); ++i) r[i] = static_cast<uint8_t>(kAnswerStart[i] - 1);
    return r;
}

// Options whose binding names what starts an answer on the line.
_deviceContext framedOptions(uint32_t mode, uint64_t timeoutMs) {
    _deviceContext ctx = options(mode, timeoutMs);
    ctx.answerStartLen = static_cast<uint8_t>(kAnswerStart.size());
    std::memcpy(ctx.answerStart, kAnswerStart.data(), kAnswerStart.size());
    return ctx;
}

// Reports a device may send that start no answer.
enum class Stray { None, OtherReportId, NoPrefix };
std::vector<uint8_t> strayReport(Stray kind) {
    std::vector<uint8_t> r(64, 0);
    if (kind == Stray::OtherReportId) {
        std::copy(kAnswerStart.begin(), kAnswerStart.end(), r.begin());
        r[kAnswerStart.size() - 1] = 0x55;
    }
    return r;
}

class HidTest : public EmulatedUsbTest {
protected:
    void TearDown() override {
        for (_DEV_HANDLE* h : m_handles) EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIORET_OK);
        EmulatedUsbTest::TearDown();
    }

    usbsim::UsbSimDevice& plug(ReportDevice& device, uint16_t productId = 0x0F0A, bool usbhidBound = false) {
        usbsim::UsbDeviceConfig config = hidDevice(productId, 2);
        if (usbhidBound) config.kernelDrivers[0] = usbsim::kHidDriver;
        return bed.add(config, device.model());
    }

    _DEV_HANDLE* connect(const usbsim::UsbSimDevice& dev, _DEV_DEVTYPE type = 46) {
        _DEV_ENUM_ELEMENT element{};
        element.devType = type;
        std::snprintf(element.devPath, sizeof(element.devPath), "%s", dev.path(0).c_str());
        _DEV_HANDLE* handle = nullptr;
        EXPECT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK);
        if (handle) m_handles.push_back(handle);
        return handle;
    }

    void disconnect(_DEV_HANDLE* handle) {
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), handle));
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    }

    // One exchange; the reply is cut to what came back.
    DeviceIoRet send(_DEV_HANDLE* handle, _deviceContext* ctx, const std::vector<uint8_t>& data,
                     std::vector<uint8_t>* reply, uint64_t room = 64) {
        reply->assign(room, 0xEE);
        uint64_t length = room;
        DeviceIoRet ret = DeviceIo_SendCmd_Ex(handle, ctx, data.empty() ? nullptr : data.data(), data.size(),
                                              reply->data(), &length);
        reply->resize(ret == DEVIORET_OK ? length : 0);
        return ret;
    }

    usbsim::UsbTestbed bed;
    std::vector<_DEV_HANDLE*> m_handles;
};

// ---------------------------------------------------------------- enumeration

TEST_F(HidTest, DevicesAreListedOncePerTypeThatAcceptsThem) {
    struct Plugged {
        uint16_t productId;
        uint8_t interfaceClass;
        uint8_t address;
        std::set<_DEV_DEVTYPE> types;
    };
    const std::vector<Plugged> table = {
        {217, 3, 2, {12, 26}},     // the multi-card reader's id is also the Q4 key's
        {0x0F22, 3, 3, {46, 90}},  // a Vesgor id that is also the TV752 loader's
        {0x0F09, 3, 4, {49}},      // HID interface: the HID type only
        {0x0F09, 0xFF, 5, {48}},   // vendor-class interface: the vendor-class type only
        {0x0F2F, 3, 6, {46}},      // the last of the Vesgor range
        {0x7777, 3, 7, {}},        // in no row
    };
    ReportDevice unused;
    std::map<std::string, std::set<_DEV_DEVTYPE>> expected;
    for (const Plugged& p : table) {
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(p.productId, p.address, p.interfaceClass), unused.model());
        if (!p.types.empty()) expected[dev.path(0)] = p.types;
    }

    std::vector<_DEV_ENUM_ELEMENT> elements(64);
    uint64_t count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIORET_OK);
    std::map<std::string, std::set<_DEV_DEVTYPE>> listed;
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_TRUE(listed[elements[i].devPath].insert(elements[i].devType).second)
            << "listed twice: " << elements[i].devPath << " as " << elements[i].devType;
    }
    EXPECT_EQ(listed, expected);
}

TEST_F(HidTest, InterfaceWithoutBothInterruptEndpointsCannotBeConnected) {
    usbsim::UsbDeviceConfig config = hidDevice(0x0F0A, 2);
    config.device.interfaces[0].endpoints[1].attributes = 2;  // OUT is bulk: no interrupt OUT
    ReportDevice device;
    usbsim::UsbSimDevice& dev = bed.add(config, device.model());
    void* connection = nullptr;
    EXPECT_EQ(Hid_Connect_Ex(dev.path(0).c_str(), nullptr, &connection), DEVIORET_UNKOWN);
    EXPECT_EQ(Hid_Connect_Ex("0001:0063:00", nullptr, &connection), DEVIORET_UNKOWN);
    EXPECT_EQ(Hid_Connect_Ex("", nullptr, &connection), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(dev.stats().openFiles(), 0u);
}

// ---------------------------------------------------------------- exchanges

TEST_F(HidTest, ReportGoesOutAndItsAnswerComesBack) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(send(handle, &ctx, report(7), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, plusOne(report(7)));
    // No options at all: write then read, no time-out.
    ASSERT_EQ(send(handle, nullptr, report(9), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, plusOne(report(9)));
    auto lock = dev.lock();
    EXPECT_EQ(device.received, (std::vector<std::vector<uint8_t>>{report(7), report(9)}));
}

TEST_F(HidTest, FirstWriteToAnInterfaceHeldByUsbhidClaimsItAndDisconnectGivesItBack) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device, 0x0F0A, true);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dev.stats().claimAttempts, 0u) << "connect claims nothing";
    EXPECT_EQ(dev.kernelDriver(0), "usbhid");

    _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(send(handle, &ctx, report(1), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, plusOne(report(1)));
    EXPECT_EQ(dev.stats().detaches, 1u);
    EXPECT_TRUE(dev.claimed(0));
    {
        auto lock = dev.lock();
        EXPECT_EQ(device.received.size(), 1u) << "the refused first write never reached the device";
    }

    disconnect(handle);
    EXPECT_EQ(dev.stats().attaches, 1u);
    EXPECT_EQ(dev.kernelDriver(0), "usbhid");
    EXPECT_FALSE(dev.claimed(0));
}

// A transfer that fails after the claim (a transient I/O error) claims again: the
// interface is ours already, nothing is detached this time, and the driver the first
// claim took away must still come back at disconnect.
TEST_F(HidTest, InterfaceClaimedAgainStillGivesItsDriverBackAtDisconnect) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device, 0x0F0A, true);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(send(handle, &ctx, report(1), &reply), DEVIORET_OK);
    ASSERT_EQ(dev.stats().detaches, 1u);

    {
        auto lock = dev.lock();
        device.queue(report(30));
        device.failIn = 1;
    }
    _deviceContext readOnly = options(DEVCTX_MODE_READ_ONLY, 2000);
    ASSERT_EQ(send(handle, &readOnly, {}, &reply), DEVIORET_OK);
    EXPECT_EQ(reply, report(30));
    EXPECT_EQ(dev.stats().detaches, 1u);

    disconnect(handle);
    EXPECT_EQ(dev.stats().attaches, 1u);
    EXPECT_EQ(dev.kernelDriver(0), "usbhid");
}

TEST_F(HidTest, CallerSeesTheResultOfTheWriteMadeAfterTheClaim) {
    ReportDevice device;
    device.holdOut = true;  // once claimed, the device does not take the report in time
    usbsim::UsbSimDevice& dev = plug(device, 0x0F0A, true);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_ONLY, 100);
    std::vector<uint8_t> reply;
    EXPECT_EQ(send(handle, &ctx, report(1), &reply), DEVIORET_TIMEOUT);
    EXPECT_EQ(dev.stats().detaches, 1u);
    EXPECT_EQ(dev.stats().submits[kOut], 1u);
}

TEST_F(HidTest, FailedTransferIsRepeatedAfterClaimOnlyWhenItIsNotTheReadAfterAWrite) {
    struct Case {
        uint32_t mode;
        DeviceIoRet expected;
        unsigned inTransfers;
    };
    uint8_t address = 2;
    std::deque<ReportDevice> devices;
    for (const Case& c : {Case{DEVCTX_MODE_READ_ONLY, DEVIORET_OK, 2},
                          Case{DEVCTX_MODE_WRITE_THEN_READ, DEVIORET_COMMUNICATE_FAIL, 1}}) {
        SCOPED_TRACE(c.mode);
        ReportDevice& device = devices.emplace_back();
        // Read only: an answer the device has ready; write then read: the write's own.
        if (c.mode == DEVCTX_MODE_READ_ONLY) device.queue(report(40));
        device.failIn = 1;
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        void* connection = nullptr;
        ASSERT_EQ(Hid_Connect_Ex(dev.path(0).c_str(), nullptr, &connection), DEVIORET_OK);
        _deviceContext ctx = options(c.mode, 1000);
        std::vector<uint8_t> data = report(3);
        std::vector<uint8_t> reply(64);
        uint64_t length = reply.size();
        EXPECT_EQ(Hid_Inner_SendCmd_Ex(connection, &ctx, data.data(), data.size(), reply.data(), &length), c.expected);
        {
            auto lock = dev.lock();
            EXPECT_EQ(device.inRequests.size(), c.inTransfers);
        }
        if (c.expected == DEVIORET_OK) {
            EXPECT_GE(dev.stats().claimAttempts, 1u);
        }
        EXPECT_EQ(Hid_DisConnect_Ex(connection, nullptr), DEVIORET_OK);
    }
}

TEST_F(HidTest, TimeOutIsNeverRepeated) {
    uint8_t address = 2;
    std::deque<ReportDevice> devices;
    for (uint32_t mode : {DEVCTX_MODE_WRITE_ONLY, DEVCTX_MODE_READ_ONLY, DEVCTX_MODE_WRITE_THEN_READ}) {
        SCOPED_TRACE(mode);
        ReportDevice& device = devices.emplace_back();
        device.holdOut = mode == DEVCTX_MODE_WRITE_ONLY;
        device.holdIn = mode != DEVCTX_MODE_WRITE_ONLY;
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        void* connection = nullptr;
        ASSERT_EQ(Hid_Connect_Ex(dev.path(0).c_str(), nullptr, &connection), DEVIORET_OK);
        _deviceContext ctx = options(mode, 60);
        std::vector<uint8_t> data = report(0);
        std::vector<uint8_t> reply(64);
        uint64_t length = reply.size();
        EXPECT_EQ(Hid_Inner_SendCmd_Ex(connection, &ctx, data.data(), data.size(), reply.data(), &length),
                  DEVIORET_TIMEOUT);
        const usbsim::UsbSimStats stats = dev.stats();
        EXPECT_EQ(stats.claimAttempts, 0u);
        EXPECT_EQ(stats.submits.count(kOut) ? stats.submits.at(kOut) : 0u, mode == DEVCTX_MODE_READ_ONLY ? 0u : 1u);
        // A write that begins a command is preceded by one look for a late answer.
        const unsigned look = mode == DEVCTX_MODE_READ_ONLY ? 0u : 1u;
        EXPECT_EQ(stats.submits.count(kIn) ? stats.submits.at(kIn) : 0u,
                  (mode == DEVCTX_MODE_WRITE_ONLY ? 0u : 1u) + look);
        EXPECT_EQ(Hid_DisConnect_Ex(connection, nullptr), DEVIORET_OK);
    }
}

TEST_F(HidTest, ReadAsksForExactlyTheRequestedLength) {
    ReportDevice device;
    device.queue(std::vector<uint8_t>(100, 0x5A));  // more than asked for
    device.queue(std::vector<uint8_t>(20, 0x33));   // less than asked for
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    _deviceContext ctx = options(DEVCTX_MODE_READ_ONLY, 1000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(send(handle, &ctx, {}, &reply, 64), DEVIORET_OK);
    EXPECT_EQ(reply, std::vector<uint8_t>(64, 0x5A));
    ASSERT_EQ(send(handle, &ctx, {}, &reply, 64), DEVIORET_OK);
    EXPECT_EQ(reply, std::vector<uint8_t>(20, 0x33));
    auto lock = dev.lock();
    EXPECT_EQ(device.inRequests, (std::vector<size_t>{64, 64}));
}

TEST_F(HidTest, ReadOfMoreThanTheReceiveBufferIsRefusedBeforeAnyTransfer) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> big(HID_RECV_BUFFER_SIZE + 1);
    for (uint32_t mode : {DEVCTX_MODE_READ_ONLY, DEVCTX_MODE_WRITE_THEN_READ}) {
        _deviceContext ctx = options(mode, 100);
        uint64_t length = big.size();
        const uint8_t data[64] = {};
        EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, data, sizeof(data), big.data(), &length), DEVIORET_ARGUMENTBAD);
        EXPECT_EQ(length, big.size());
    }
    EXPECT_TRUE(dev.stats().submits.empty());
    // Exactly the buffer's size is fine.
    device.queue(std::vector<uint8_t>(10, 1));
    _deviceContext ctx = options(DEVCTX_MODE_READ_ONLY, 1000);
    uint64_t length = HID_RECV_BUFFER_SIZE;
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, big.data(), &length), DEVIORET_OK);
    EXPECT_EQ(length, 10u);
}

TEST_F(HidTest, MissingBuffersAreRefusedPerMode) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    uint8_t data[4] = {};
    uint8_t reply[4] = {};
    uint64_t length = sizeof(reply);
    struct Case {
        uint32_t mode;
        const uint8_t* data;
        uint8_t* reply;
        uint64_t* length;
    };
    for (const Case& c : {Case{DEVCTX_MODE_WRITE_ONLY, nullptr, reply, &length},
                          Case{DEVCTX_MODE_READ_ONLY, data, nullptr, &length},
                          Case{DEVCTX_MODE_READ_ONLY, data, reply, nullptr},
                          Case{DEVCTX_MODE_WRITE_THEN_READ, nullptr, reply, &length},
                          Case{DEVCTX_MODE_WRITE_THEN_READ, data, nullptr, &length},
                          Case{7, data, reply, nullptr}}) {
        _deviceContext ctx = options(c.mode, 100);
        EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, c.data, sizeof(data), c.reply, c.length), DEVIORET_ARGUMENTBAD)
            << "mode " << c.mode;
    }
    EXPECT_TRUE(dev.stats().submits.empty());
}

TEST_F(HidTest, UnplugDuringAReadWithoutTimeOutEndsItWithUnknown) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    auto reading = std::async(std::launch::async, [&] {
        _deviceContext ctx = options(DEVCTX_MODE_READ_ONLY, 0);  // no time-out
        std::vector<uint8_t> reply(64);
        uint64_t length = reply.size();
        return DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, reply.data(), &length);
    });
    ASSERT_TRUE(dev.waitFor([](const usbsim::UsbSimStats& s) { return s.submits.count(kIn) != 0; }, 5s));
    dev.unplug();
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready) << "the read hangs after the unplug";
    EXPECT_EQ(reading.get(), DEVIORET_UNKOWN);
}

TEST_F(HidTest, TwoConnectionsToOnePathTakeOneLock) {
    ReportDevice device;
    device.holdIn = true;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* first = connect(dev);
    _DEV_HANDLE* second = connect(dev);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    auto reading = std::async(std::launch::async, [&] {
        _deviceContext ctx = options(DEVCTX_MODE_READ_ONLY, 0);
        std::vector<uint8_t> reply(64);
        uint64_t length = reply.size();
        return DeviceIo_SendCmd_Ex(first, &ctx, nullptr, 0, reply.data(), &length);
    });
    ASSERT_TRUE(dev.waitFor([](const usbsim::UsbSimStats& s) { return s.submits.count(kIn) != 0; }, 5s));
    auto writing = std::async(std::launch::async, [&] {
        _deviceContext ctx = options(DEVCTX_MODE_WRITE_ONLY, 500);
        std::vector<uint8_t> data = report(0);
        uint64_t length = 0;
        uint8_t none = 0;
        return DeviceIo_SendCmd_Ex(second, &ctx, data.data(), data.size(), &none, &length);
    });
    EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout) << "the second connection did not wait";
    {
        auto lock = dev.lock();
        device.queue(report(5));
        device.holdIn = false;
    }
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reading.get(), DEVIORET_OK);
    ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
    (void)writing.get();  // the first connection's file holds the interface: its result is the device's business
}

// ---------------------------------------------------------------- answers owed

// Command N's answer (two reports) comes after N's read gave up, or never. Nothing goes
// out before it has come: command N+1 waits for it up to N+1's own time-out and drops it
// with the report behind it, also on a new connection to the path, also when the
// kernel's driver held the interface in between (a disconnect hands it back), also past
// reports that start no answer (chatter) coming first; when it has not come by then, N+1
// fails with "TIMEOUT" without going out, and the command after it waits again. No
// command ever gets N's answer, or any part of it. Every answer that comes is later than
// N's read by 400 ms at least, and every one that must miss N+1 later than N+1's end by
// as much: a host held up that long between a write and its read changes no outcome.
TEST_F(HidTest, AnAnswerOwedComesBeforeAnythingElseGoesOut) {
    CommUtil_SetTimeScale(1);  // the device is late in real time
    constexpr int kReadMs = 100;
    struct Case {
        const char* what;
        int pastMs;        // how long after N's read gave up its answer comes; -1: never
        int nextBoundMs;   // N+1's time-out
        bool reconnect;    // N+1 goes out on a new connection
        DeviceIoRet next;  // what N+1 comes to
        bool usbhid = false;       // plugged in with the kernel's HID driver bound
        Stray stray = Stray::None;  // sent as soon as N gave up, ahead of its answer
    };
    const Case cases[] = {
        {"soon after", 400, 2000, false, DEVIORET_OK},
        {"long after, within N+1's time-out", 2500, 4000, false, DEVIORET_OK},
        {"to a new connection", 450, 2000, true, DEVIORET_OK},
        {"after N+1's time-out", 900, 300, false, DEVIORET_TIMEOUT},
        {"after N+1's time-out, to a new connection", 900, 300, true, DEVIORET_TIMEOUT},
        {"never", -1, 300, false, DEVIORET_TIMEOUT},
        {"to a new connection, the kernel's driver holding the interface in between", 1500, 3000, true, DEVIORET_OK,
         true},
        {"behind a report of another report id", 500, 2000, false, DEVIORET_OK, false, Stray::OtherReportId},
        {"behind a report without the prefix", 500, 2000, false, DEVIORET_OK, false, Stray::NoPrefix},
        {"never, with a report of another report id", -1, 300, false, DEVIORET_TIMEOUT, false, Stray::OtherReportId},
    };
    uint8_t address = 2;
    std::deque<ReportDevice> devices;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportDevice& device = devices.emplace_back();
        usbsim::UsbDeviceConfig config = hidDevice(0x0F0A, address++);
        if (c.usbhid) config.kernelDrivers[0] = usbsim::kHidDriver;
        usbsim::UsbSimDevice& dev = bed.add(config, device.model());
        _DEV_HANDLE* handle = connect(dev);
        ASSERT_NE(handle, nullptr);
        {
            auto lock = dev.lock();
            device.lateMs = {c.pastMs < 0 ? -1 : kReadMs + c.pastMs};
            device.trailing = true;
        }
        _deviceContext n = framedOptions(DEVCTX_MODE_WRITE_THEN_READ, kReadMs);
        std::vector<uint8_t> reply;
        EXPECT_EQ(send(handle, &n, framed(10), &reply), DEVIORET_TIMEOUT);
        if (c.stray != Stray::None) {
            auto lock = dev.lock();
            device.strays.push_back({strayReport(c.stray), std::chrono::steady_clock::now()});
        }
        if (c.reconnect) {
            disconnect(handle);
            if (c.usbhid) {
                EXPECT_EQ(dev.kernelDriver(0), usbsim::kHidDriver) << "the interface was not handed back";
            }
            handle = connect(dev);
            ASSERT_NE(handle, nullptr);
        }
        _deviceContext next = framedOptions(DEVCTX_MODE_WRITE_THEN_READ, static_cast<uint64_t>(c.nextBoundMs));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(send(handle, &next, framed(20), &reply), c.next);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.nextBoundMs + 1000))
            << "the wait for the owed answer outlasts the command's own time-out";
        std::vector<std::vector<uint8_t>> sent = {framed(10)};
        if (c.next == DEVIORET_OK) {
            EXPECT_EQ(reply, plusOne(framed(20))) << "command N+1 took another command's answer";
            sent.push_back(framed(20));
        }
        {
            auto lock = dev.lock();
            EXPECT_EQ(device.received, sent) << "a command went out while an answer was owed";
        }
        // Once the late answer has come, the next command is in step again; while it has
        // not, no command goes out.
        _deviceContext last = framedOptions(DEVCTX_MODE_WRITE_THEN_READ, 2000);
        if (c.pastMs < 0) {
            EXPECT_EQ(send(handle, &last, framed(30), &reply), DEVIORET_TIMEOUT);
            auto lock = dev.lock();
            EXPECT_EQ(device.received, sent);
            continue;
        }
        ASSERT_EQ(send(handle, &last, framed(30), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, plusOne(framed(30)));
        sent.push_back(framed(30));
        auto lock = dev.lock();
        EXPECT_EQ(device.received, sent);
        EXPECT_EQ(device.answers.size(), 1u) << "only the last answer's second report is left";
    }
}

// What a command owes, case by case: a write-only command and a read nobody's command
// awaited owe nothing (the next command goes out at once), and so does a write that
// failed before any of it went out, even after a write-only command; a read the binding
// gave up on (`giveUpAnswer`) owes its answer like a read that timed out, and so does a
// command whose reader stopped without giving up before its answer began (at a report
// that starts no answer, or at a read refused before its transfer: once, the next
// command went out at once and took the late answer); a command whose reports did not
// all go out may owe one, which is waited for only a short while; a command whose
// answer came and a later read of which gave up (a trailing report that never came)
// owes no whole answer: the line is drained for the short while only; so does a read
// that failed at the USB level, whose answer may have gone with the failure. A line
// whose binding keeps its own step (`stepKept`) is not held back, but what its commands
// leave owed is counted as any command's; only a proof of step that took its own answer
// forgives what the path owed before it (a `stepKept` write alone does not, also when
// none of it went out: once, it did, and the next command took the late answer).
// The late answers are late by hundreds of ms more than a loaded host may hold a step
// up: the one a read times out on comes 500 ms past that read's bound, and the one the
// next command waits for at least 700 ms after that command began, not near the 200 ms
// below which it would not have waited at all. A command that waits for nothing takes
// a few ms; one that waited would wait the grace (1000 ms) or run into its time-out:
// half a second tells them apart.
TEST_F(HidTest, WhatACommandOwes) {
    CommUtil_SetTimeScale(1);
    enum class Before { WriteOnly, WriteOnlyThenRefused, ReadNobodyAwaited, GiveUp, StoppedAtAStray,
                        ReadRefusedBeforeItsTransfer, PartWritten, AnsweredThenGaveUp, AnswerNotEnded,
                        ReadFailedAtTheUsbLevel, StepKept, OwedThenProven, OwedThenKeptWriteRefused };
    enum class Wait { None, ForTheAnswer, Grace };
    struct Case {
        const char* what;
        Before before;
        Wait next;               // what the next command waits for before going out
        bool reconnect = false;  // the next command goes out on a new connection
        int owesAfter = 0;       // what the path owes once the next command is through
    };
    const Case cases[] = {
        {"a write-only command", Before::WriteOnly, Wait::None},
        {"a write-only command, then a write refused before anything went out", Before::WriteOnlyThenRefused,
         Wait::None},
        {"a read with no command written", Before::ReadNobodyAwaited, Wait::None},
        {"a read the binding gave up on", Before::GiveUp, Wait::ForTheAnswer},
        {"a command whose reader stopped at a report that starts no answer", Before::StoppedAtAStray,
         Wait::ForTheAnswer},
        {"a command whose read was refused before its transfer", Before::ReadRefusedBeforeItsTransfer,
         Wait::ForTheAnswer},
        {"a command whose reader stopped at a report that starts no answer, then a new connection",
         Before::StoppedAtAStray, Wait::ForTheAnswer, true},
        {"a command whose second report did not go out", Before::PartWritten, Wait::ForTheAnswer},
        {"a command answered, then a read of its trailing report that gave up", Before::AnsweredThenGaveUp,
         Wait::Grace},
        {"a command whose answer came in a read that no short packet ended", Before::AnswerNotEnded, Wait::Grace},
        {"a command whose read failed at the USB level, its answer lost with it", Before::ReadFailedAtTheUsbLevel,
         Wait::Grace},
        {"a line that keeps its own step, whose command lost its answer", Before::StepKept, Wait::None, false, 2},
        {"an answer owed, then a proof of step whose reads took it and their own", Before::OwedThenProven,
         Wait::None},
        {"an answer owed, then a write of a line that keeps its own step, of which nothing went out",
         Before::OwedThenKeptWriteRefused, Wait::ForTheAnswer},
    };
    uint8_t address = 20;
    std::deque<ReportDevice> devices;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportDevice& device = devices.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        _DEV_HANDLE* handle = connect(dev);
        ASSERT_NE(handle, nullptr);
        std::vector<uint8_t> reply, none;
        _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 200);
        _deviceContext read = options(DEVCTX_MODE_READ_ONLY, 100);
        switch (c.before) {
        case Before::WriteOnly:
        case Before::WriteOnlyThenRefused:
            {
                auto lock = dev.lock();
                device.lateMs = {-1};  // the device answers none
            }
            ASSERT_EQ(send(handle, &write, report(10), &none, 0), DEVIORET_OK);
            if (c.before == Before::WriteOnlyThenRefused) {
                {
                    auto lock = dev.lock();
                    device.holdOut = true;
                }
                EXPECT_EQ(send(handle, &write, report(11), &none, 0), DEVIORET_TIMEOUT);
                auto lock = dev.lock();
                device.holdOut = false;
            }
            break;
        case Before::ReadNobodyAwaited:
            EXPECT_EQ(send(handle, &read, {}, &reply), DEVIORET_TIMEOUT);
            break;
        case Before::GiveUp: {
            {
                auto lock = dev.lock();
                device.lateMs = {900};
            }
            ASSERT_EQ(send(handle, &write, report(10), &none, 0), DEVIORET_OK);
            _deviceContext giveUp = read;
            giveUp.giveUpAnswer = 1;
            ASSERT_EQ(send(handle, &giveUp, {}, &reply), DEVIORET_OK);
            EXPECT_TRUE(reply.empty());
            break;
        }
        case Before::StoppedAtAStray:
        case Before::ReadRefusedBeforeItsTransfer: {
            {
                auto lock = dev.lock();
                device.lateMs = {900};
            }
            _deviceContext framedWrite = framedOptions(DEVCTX_MODE_WRITE_ONLY, 200);
            ASSERT_EQ(send(handle, &framedWrite, framed(10), &none, 0), DEVIORET_OK);
            _deviceContext framedRead = framedOptions(DEVCTX_MODE_READ_ONLY, 100);
            if (c.before == Before::StoppedAtAStray) {
                {
                    auto lock = dev.lock();
                    device.strays.push_back({strayReport(Stray::NoPrefix), std::chrono::steady_clock::now()});
                }
                // The binding's reader refuses the report and stops: no give-up, no time-out.
                ASSERT_EQ(send(handle, &framedRead, {}, &reply), DEVIORET_OK);
                EXPECT_EQ(reply, strayReport(Stray::NoPrefix));
            } else {
                EXPECT_EQ(send(handle, &framedRead, {}, &reply, HID_RECV_BUFFER_SIZE + 1), DEVIORET_ARGUMENTBAD);
            }
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
            break;
        }
        case Before::ReadFailedAtTheUsbLevel: {
            {
                auto lock = dev.lock();
                device.failIn = 1;
                device.failLoses = true;
            }
            _deviceContext whole = options(DEVCTX_MODE_WRITE_THEN_READ, 1000);
            EXPECT_EQ(send(handle, &whole, report(10), &reply), DEVIORET_COMMUNICATE_FAIL);
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 1);
            break;
        }
        case Before::PartWritten: {
            {
                auto lock = dev.lock();
                device.lateMs = {900};
            }
            ASSERT_EQ(send(handle, &write, report(10), &none, 0), DEVIORET_OK);
            {
                auto lock = dev.lock();
                device.holdOut = true;
            }
            _deviceContext further = write;
            further.continuesCommand = 1;
            EXPECT_EQ(send(handle, &further, report(11), &none, 0), DEVIORET_TIMEOUT);
            auto lock = dev.lock();
            device.holdOut = false;
            break;
        }
        case Before::AnsweredThenGaveUp: {
            _deviceContext whole = options(DEVCTX_MODE_WRITE_THEN_READ, 1000);
            ASSERT_EQ(send(handle, &whole, report(10), &reply), DEVIORET_OK);
            EXPECT_EQ(send(handle, &read, {}, &reply), DEVIORET_TIMEOUT);
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 1) << "the read of the rest owes a whole answer";
            break;
        }
        case Before::AnswerNotEnded: {
            {
                auto lock = dev.lock();
                device.openAnswer = true;
            }
            // Room for two reports: the answer's one whole packet does not end the read.
            _deviceContext whole = options(DEVCTX_MODE_WRITE_THEN_READ, 200);
            EXPECT_EQ(send(handle, &whole, report(10), &reply, 128), DEVIORET_TIMEOUT);
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 1) << "the read that took the answer owes a whole one";
            break;
        }
        case Before::OwedThenProven: {
            {
                auto lock = dev.lock();
                device.lateMs = {600};
            }
            _deviceContext whole = options(DEVCTX_MODE_WRITE_THEN_READ, 100);
            EXPECT_EQ(send(handle, &whole, report(10), &reply), DEVIORET_TIMEOUT);
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
            // The binding proves the line in step: it waits for nothing, drops the late
            // answer and reads on for its own, which it takes.
            _deviceContext kept = options(DEVCTX_MODE_WRITE_THEN_READ, 1000);
            kept.stepKept = 1;
            ASSERT_EQ(send(handle, &kept, report(11), &reply), DEVIORET_OK);
            EXPECT_EQ(reply, plusOne(report(10)));
            _deviceContext keptRead = options(DEVCTX_MODE_READ_ONLY, 1000);
            keptRead.stepKept = 1;
            ASSERT_EQ(send(handle, &keptRead, {}, &reply), DEVIORET_OK);
            EXPECT_EQ(reply, plusOne(report(11)));
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2) << "the reads alone settled what was owed";
            UsbOwed_Proven(dev.path(0).c_str());
            break;
        }
        case Before::OwedThenKeptWriteRefused: {
            {
                auto lock = dev.lock();
                device.lateMs = {1000};
            }
            _deviceContext whole = options(DEVCTX_MODE_WRITE_THEN_READ, 100);
            EXPECT_EQ(send(handle, &whole, report(10), &reply), DEVIORET_TIMEOUT);
            {
                auto lock = dev.lock();
                device.holdOut = true;
            }
            _deviceContext kept = options(DEVCTX_MODE_WRITE_ONLY, 100);
            kept.stepKept = 1;
            EXPECT_EQ(send(handle, &kept, report(11), &none, 0), DEVIORET_TIMEOUT);
            {
                auto lock = dev.lock();
                device.holdOut = false;
            }
            EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
            break;
        }
        case Before::StepKept: {
            {
                auto lock = dev.lock();
                device.lateMs = {-1};  // lost: a transport that waited would wait in vain
            }
            _deviceContext kept = options(DEVCTX_MODE_WRITE_THEN_READ, 100);
            kept.stepKept = 1;
            EXPECT_EQ(send(handle, &kept, report(10), &reply), DEVIORET_TIMEOUT);
            break;
        }
        }
        if (c.reconnect) {
            disconnect(handle);
            handle = connect(dev);
            ASSERT_NE(handle, nullptr);
        }
        const uint64_t outBefore = dev.stats().submits[kOut];
        _deviceContext next = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
        if (c.before == Before::StepKept) next.stepKept = 1;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(send(handle, &next, report(20), &reply), DEVIORET_OK);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(reply, plusOne(report(20))) << "the next command took another's answer";
        EXPECT_EQ(dev.stats().submits[kOut] - outBefore, 1u);
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), c.owesAfter);
        switch (c.next) {
        case Wait::None: EXPECT_LT(took, 500ms) << "the next command waited for an answer nobody owes"; break;
        case Wait::ForTheAnswer: EXPECT_GE(took, 200ms) << "the next command went out before the answer owed"; break;
        case Wait::Grace:
            EXPECT_GE(took, std::chrono::milliseconds(HID_LATE_ANSWER_WAIT_MS - 100)) << "no grace";
            EXPECT_LT(took, std::chrono::milliseconds(HID_LATE_ANSWER_WAIT_MS + 500)) << "more than the grace";
            break;
        }
        auto lock = dev.lock();
        EXPECT_TRUE(device.answers.empty());
    }
}

// An answer owed, then an exchange of a line that keeps its own step whose read gives
// up too: the device owes both answers, and they come after the next ordinary command
// began. That command gets its own answer or fails "TIMEOUT" without going out, never
// either lost answer (once, the exchange's write forgave the first answer and nothing
// counted the second, and the next command took the first for its own). Where the two
// come apart, the second after the line was quiet, both are dropped and the command
// goes out; where they come together, the drain, told nothing of where an answer ends
// (these options name no end; AnAnswerThatPausesIsFollowedToItsEnd has the bindings'
// ends), takes them for one, and the command fails "TIMEOUT" without going out.
TEST_F(HidTest, TwoLateAnswersOneOfThemALineKeepingItsOwnStep) {
    CommUtil_SetTimeScale(1);
    const struct {
        const char* what;
        std::deque<int> lateMs;  // of the ordinary command's answer and of the kept exchange's
        uint64_t nextBoundMs;
        DeviceIoRet next;        // OK: the next command goes out and gets its own answer
    } cases[] = {
        {"apart", {600, 1500}, 3000, DEVIORET_OK},
        {"together", {600, 0}, 1200, DEVIORET_TIMEOUT},
    };
    uint8_t address = 60;
    std::deque<ReportDevice> devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportDevice& device = devices.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        _DEV_HANDLE* handle = connect(dev);
        ASSERT_NE(handle, nullptr);
        {
            auto lock = dev.lock();
            device.lateMs = c.lateMs;
        }
        std::vector<uint8_t> reply;
        _deviceContext ordinary = options(DEVCTX_MODE_WRITE_THEN_READ, 50);
        EXPECT_EQ(send(handle, &ordinary, report(10), &reply), DEVIORET_TIMEOUT);
        _deviceContext kept = options(DEVCTX_MODE_WRITE_THEN_READ, 50);
        kept.stepKept = 1;
        EXPECT_EQ(send(handle, &kept, report(11), &reply), DEVIORET_TIMEOUT);
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);

        _deviceContext next = options(DEVCTX_MODE_WRITE_THEN_READ, c.nextBoundMs);
        const DeviceIoRet rc = send(handle, &next, report(20), &reply);
        EXPECT_NE(reply, plusOne(report(10))) << "the next command took the first lost answer";
        EXPECT_NE(reply, plusOne(report(11))) << "the next command took the kept exchange's lost answer";
        std::vector<std::vector<uint8_t>> sent = {report(10), report(11)};
        ASSERT_EQ(rc, c.next);
        if (rc == DEVIORET_OK) {
            EXPECT_EQ(reply, plusOne(report(20)));
            sent.push_back(report(20));
        }
        auto lock = dev.lock();
        EXPECT_EQ(device.received, sent) << "a command went out while an answer was owed";
    }
}

// A line that keeps its own step owes its exchange's answer until its binding took it,
// whatever the exchange's reads brought. Part of an ordinary command went out and the
// rest of it failed: the device answers the part at once, and the path may owe that
// answer. Then an exchange of such a line goes out; its read gets the part's answer
// (which its binding drops: it is not the exchange's own), and its reader then gives up,
// times out, or stops without a word to the transport (its binding's deadline passed
// right after the answer it dropped). Its own answer comes 1.7 s after its write: well
// after the grace that an answer that may be owed gets (1 s), well within the next
// command's bound (4 s). The path owes it, and the next command waits for it and gets
// its own answer (once, the read that got the other command's answer made the transport
// take it for the exchange's own, what followed left only "may owe", and the next
// command went out after the grace and took the exchange's answer for its own).
// Where a second exchange of the line follows one whose reader stopped so, the first's
// answer is owed still when the binding took an answer for the second's: the device
// answers in order, so what the second's reader got is the first's answer, which nothing
// tells from its own, and one more answer comes (once, the second exchange's write put
// its own debt in place of the first's, and the binding's word settled the only one
// counted).
TEST_F(HidTest, ALineKeepingItsOwnStepOwesItsAnswerUntilItsBindingTookIt) {
    CommUtil_SetTimeScale(1);
    enum class Then { GaveUp, TimedOut, Stopped, SecondTaken };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"its next read gave up", Then::GaveUp},
        {"its next read timed out", Then::TimedOut},
        {"nothing more reached the transport", Then::Stopped},
        {"nothing more reached the transport, then a second exchange whose answer its binding took",
         Then::SecondTaken},
    };
    constexpr int kKeptLateMs = 1700;  // the last exchange's answer, after its write
    uint8_t address = 80;
    std::deque<ReportDevice> devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportDevice& device = devices.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        _DEV_HANDLE* handle = connect(dev);
        ASSERT_NE(handle, nullptr);
        const bool second = c.then == Then::SecondTaken;
        {
            auto lock = dev.lock();
            device.takePart = 10;
            // The part's answer at once; the first exchange's 300 ms after its write where a
            // second one follows (its reader gets it), else late.
            device.lateMs = second ? std::deque<int>{0, 300, kKeptLateMs} : std::deque<int>{0, kKeptLateMs};
        }
        std::vector<uint8_t> part = report(1);
        part.resize(10);  // what the device took of it
        std::vector<uint8_t> reply, none;
        _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 500);
        EXPECT_EQ(send(handle, &write, report(1), &none, 0), DEVIORET_COMMUNICATE_FAIL);
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 1);

        _deviceContext kept = options(DEVCTX_MODE_WRITE_THEN_READ, 1000);
        kept.stepKept = 1;
        ASSERT_EQ(send(handle, &kept, report(11), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, plusOne(part)) << "the exchange's read did not get the other command's answer";
        _deviceContext keptRead = options(DEVCTX_MODE_READ_ONLY, 100);
        keptRead.stepKept = 1;
        std::vector<std::vector<uint8_t>> sent = {part, report(11)};
        switch (c.then) {
        case Then::GaveUp:
            keptRead.giveUpAnswer = 1;
            ASSERT_EQ(send(handle, &keptRead, {}, &reply), DEVIORET_OK);
            EXPECT_TRUE(reply.empty());
            break;
        case Then::TimedOut: EXPECT_EQ(send(handle, &keptRead, {}, &reply), DEVIORET_TIMEOUT); break;
        case Then::Stopped: break;
        case Then::SecondTaken:
            ASSERT_EQ(send(handle, &kept, report(12), &reply), DEVIORET_OK);
            EXPECT_EQ(reply, plusOne(report(11)));
            UsbOwed_Took(dev.path(0).c_str());
            sent.push_back(report(12));
            break;
        }
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2) << "the exchange's answer is not owed";

        _deviceContext next = options(DEVCTX_MODE_WRITE_THEN_READ, 4000);
        ASSERT_EQ(send(handle, &next, report(20), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, plusOne(report(20))) << "the next command took an exchange's answer for its own";
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 0);
        sent.push_back(report(20));
        auto lock = dev.lock();
        EXPECT_EQ(device.received, sent);
        EXPECT_TRUE(device.answers.empty());
    }
}

// No wait for an answer owed is without end. The answer never comes; a command without a
// time-out of its own waits for it HID_OWED_WAIT_MAX_MS on the time seam's clock (which
// runs eight times faster here), then fails "TIMEOUT" without going out, and the path's
// lock is free again (once, the wait had no end and held the lock with it): a command of
// a line that keeps its own step goes out and gets its own answer. A second connection's
// command that waited for the lock meanwhile gets it once the wait is over (its transfer
// then meets the interface that the first connection's file holds, as on any machine:
// nothing goes out until that connection is closed). Once a proof of step took its own
// answer, the next command gets its own.
TEST_F(HidTest, NoWaitForAnAnswerOwedIsWithoutEnd) {
    constexpr uint32_t kScale = 8;
    CommUtil_SetTimeScale(kScale);
    const std::chrono::milliseconds wait(HID_OWED_WAIT_MAX_MS / kScale);  // in real time
    const struct {
        const char* what;
        bool secondConnection;  // the kept command is sent from a second connection while the wait goes on
    } cases[] = {
        {"the same connection, after the wait", false},
        {"a second connection, during the wait", true},
    };
    uint8_t address = 90;
    std::deque<ReportDevice> devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportDevice& device = devices.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        _DEV_HANDLE* handle = connect(dev);
        ASSERT_NE(handle, nullptr);
        {
            auto lock = dev.lock();
            device.lateMs = {-1};  // lost
        }
        std::vector<uint8_t> reply;
        _deviceContext lost = options(DEVCTX_MODE_WRITE_THEN_READ, 100);
        EXPECT_EQ(send(handle, &lost, report(10), &reply), DEVIORET_TIMEOUT);
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);

        const usbsim::UsbSimStats before = dev.stats();
        struct Ended {
            DeviceIoRet rc;
            std::chrono::steady_clock::time_point started;
            std::chrono::steady_clock::duration took;
        };
        auto untimed = [this, &handle] {
            _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, 0);
            std::vector<uint8_t> r;
            const auto started = std::chrono::steady_clock::now();
            const DeviceIoRet rc = send(handle, &ctx, report(20), &r);
            return Ended{rc, started, std::chrono::steady_clock::now() - started};
        };
        _deviceContext kept = options(DEVCTX_MODE_WRITE_THEN_READ, 1000);
        kept.stepKept = 1;
        Ended waited{};
        if (!c.secondConnection) {
            waited = transport_test::returnsOrEnd(untimed, "the command without a time-out waits without end");
        } else {
            _DEV_HANDLE* second = connect(dev);
            ASSERT_NE(second, nullptr);
            auto waiting = std::async(std::launch::async, untimed);
            const bool draining = dev.waitFor(
                [&before](const usbsim::UsbSimStats& s) {
                    return s.submits.count(kIn) && s.submits.at(kIn) > before.submits.at(kIn);
                },
                5s);
            std::vector<uint8_t> keptReply;
            const DeviceIoRet keptRc = transport_test::returnsOrEnd(
                [&] { return send(second, &kept, report(30), &keptReply); },
                "the second connection's command waits for the path's lock without end");
            const auto keptEnded = std::chrono::steady_clock::now();
            waited = transport_test::returnsOrEnd([&waiting] { return waiting.get(); },
                                                  "the command without a time-out waits without end");
            EXPECT_TRUE(draining) << "the command without a time-out never read for the answer owed";
            EXPECT_GE(keptEnded - waited.started, wait - 400ms)
                << "the second connection's command did not wait for the lock";
            EXPECT_NE(keptRc, DEVIORET_OK) << "a transfer went out on an interface another file holds";
            disconnect(handle);
            handle = second;
        }
        EXPECT_EQ(waited.rc, DEVIORET_TIMEOUT);
        EXPECT_GE(waited.took, wait - 400ms) << "the command gave up on the answer owed before its bound";
        EXPECT_LT(waited.took, wait + 2000ms) << "the wait outlasts its bound";
        EXPECT_EQ(dev.stats().submits[kOut], before.submits.at(kOut)) << "a command went out while an answer was owed";
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);

        // The kept command, and the news of a proof that took its own answer, which comes
        // on the command's own thread right after its read.
        ASSERT_EQ(transport_test::returnsOrEnd(
                      [&] {
                          const DeviceIoRet rc = send(handle, &kept, report(30), &reply);
                          UsbOwed_Proven(dev.path(0).c_str());
                          return rc;
                      },
                      "the command of a line that keeps its own step does not return"),
                  DEVIORET_OK);
        EXPECT_EQ(reply, plusOne(report(30)));
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 0);
        _deviceContext next = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
        ASSERT_EQ(send(handle, &next, report(40), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, plusOne(report(40)));
        auto lock = dev.lock();
        EXPECT_EQ(device.received, (std::vector<std::vector<uint8_t>>{report(10), report(30), report(40)}));
    }
}

// The answers of the HID key binding's layouts: a first report of the input prefix, the
// report id where the layout has one, the data length (high byte first) and the first
// data; each further report the prefix, a sequence byte and more data; a trailing report
// of the prefix and zeros where the layout has one. Without a report id, every further
// report begins as a first one does.
struct KeyLayout {
    bool reportId;
    bool trailing;
};
const std::vector<uint8_t> kPrefix = {'T', 'V', 'D', 'R'};

std::vector<std::vector<uint8_t>> keyAnswer(const KeyLayout& layout, size_t length, uint8_t fill) {
    std::vector<std::vector<uint8_t>> reports;
    size_t left = length;
    uint8_t sequence = 0;
    do {
        std::vector<uint8_t> r(64, 0);
        std::copy(kPrefix.begin(), kPrefix.end(), r.begin());
        size_t at = kPrefix.size();
        if (reports.empty()) {
            if (layout.reportId) r[at++] = kAnswerStart.back();
            r[at++] = static_cast<uint8_t>(length >> 8);
            r[at++] = static_cast<uint8_t>(length);
        } else {
            r[at++] = sequence++;
        }
        const size_t n = std::min(left, r.size() - at);
        std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(at), n, fill);
        left -= n;
        reports.push_back(std::move(r));
    } while (left > 0);
    if (layout.trailing) {
        std::vector<uint8_t> r(64, 0);
        std::copy(kPrefix.begin(), kPrefix.end(), r.begin());
        reports.push_back(std::move(r));
    }
    return reports;
}

// Options as the HID key binding sets them for its layout: an answer starts with the
// prefix and the report id (where the layout has one) and holds the length after them;
// it ends after the reports that length announces (each further one carrying data after
// the prefix and the sequence byte), and the trailing report where the layout has one.
_deviceContext keyOptions(uint32_t mode, uint64_t timeoutMs, const KeyLayout& layout) {
    _deviceContext ctx = options(mode, timeoutMs);
    std::vector<uint8_t> start = kPrefix;
    if (layout.reportId) start.push_back(kAnswerStart.back());
    ctx.answerStartLen = static_cast<uint8_t>(start.size());
    std::memcpy(ctx.answerStart, start.data(), start.size());
    ctx.answerLeast = static_cast<uint8_t>(start.size() + 2 + 1);  // the fewest bytes, plus one (0: unset)
    ctx.answerEnds = DEVCTX_ANSWER_ENDS_REPORTS;
    ctx.answerEndAt = static_cast<uint8_t>(kPrefix.size() + 1);
    ctx.answerEndMark = layout.trailing ? 1 : 0;
    return ctx;
}

// Two answers owed to a line that keeps its own step (each of its two exchanges gave
// up), each of three reports in the HID key binding's layout, which the exchanges'
// options describe as the binding does. The device pauses within an answer (between its
// first and second report) for 500 ms, far longer than the wait for a further report
// (20 ms), and the line is quiet for 300 ms between the two. The next command drops both
// answers whole and gets its own answer (once, every answer ended when the line went
// quiet: the rest of an answer after its pause was taken for the next answer where it
// began as a first report does, which without a report id only the length tells apart,
// and the real next answer, or the rest of the last one, came to the next command).
// Back to back, the two answers are dropped as two, not as one that leaves the other
// awaited until the command's bound.
TEST_F(HidTest, AnAnswerThatPausesIsFollowedToItsEnd) {
    CommUtil_SetTimeScale(1);
    enum class Pause { First, Both, None };
    const struct {
        const char* what;
        KeyLayout layout;
        Pause pause;  // which answers pause
    } cases[] = {
        {"report id, trailing report, the first answer pauses", {true, true}, Pause::First},
        {"report id, no trailing report, both answers pause", {true, false}, Pause::Both},
        {"no report id, trailing report, the first answer pauses", {false, true}, Pause::First},
        {"no report id, no trailing report, both answers pause", {false, false}, Pause::Both},
        {"report id, trailing report, back to back", {true, true}, Pause::None},
        {"no report id, no trailing report, back to back", {false, false}, Pause::None},
    };
    uint8_t address = 100;
    std::deque<ReportDevice> devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportDevice& device = devices.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(hidDevice(0x0F0A, address++), device.model());
        _DEV_HANDLE* handle = connect(dev);
        ASSERT_NE(handle, nullptr);
        {
            auto lock = dev.lock();
            device.lateMs = {-1, -1};  // the exchanges' answers come below
        }
        std::vector<uint8_t> reply, none;
        for (uint8_t first : {10, 11}) {
            _deviceContext write = keyOptions(DEVCTX_MODE_WRITE_ONLY, 200, c.layout);
            write.stepKept = 1;
            ASSERT_EQ(send(handle, &write, report(first), &none, 0), DEVIORET_OK);
            _deviceContext giveUp = keyOptions(DEVCTX_MODE_READ_ONLY, 200, c.layout);
            giveUp.stepKept = 1;
            giveUp.giveUpAnswer = 1;
            ASSERT_EQ(send(handle, &giveUp, {}, &reply), DEVIORET_OK);
        }
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
        {
            auto lock = dev.lock();
            auto at = std::chrono::steady_clock::now() + 200ms;
            for (const uint8_t fill : {0x31, 0x32}) {
                const bool pauses = c.pause == Pause::Both || (c.pause == Pause::First && fill == 0x31);
                const std::vector<std::vector<uint8_t>> reports = keyAnswer(c.layout, 150, fill);
                ASSERT_EQ(reports.size(), c.layout.trailing ? 4u : 3u);
                for (size_t i = 0; i < reports.size(); ++i) {
                    if (i == 1 && pauses) at += 500ms;
                    device.answers.push_back({reports[i], at});
                }
                if (c.pause != Pause::None) at += 300ms;
            }
        }
        // The next command's own answer: one report of the layout (the device adds one to each byte).
        const std::vector<uint8_t> own = keyAnswer({c.layout.reportId, false}, 20, 0x40).front();
        std::vector<uint8_t> command = own;
        for (uint8_t& b : command) --b;
        _deviceContext next = keyOptions(DEVCTX_MODE_WRITE_THEN_READ, 5000, c.layout);
        const DeviceIoRet rc = send(handle, &next, command, &reply);
        EXPECT_EQ(rc, DEVIORET_OK) << "the drain lost count of the answers owed";
        if (rc != DEVIORET_OK) continue;
        EXPECT_EQ(reply, own) << "the next command took a report of an answer owed";
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 0);
        auto lock = dev.lock();
        EXPECT_TRUE(device.answers.empty());
        EXPECT_EQ(device.received, (std::vector<std::vector<uint8_t>>{report(10), report(11), command}));
    }
}

// A report whose transfer went out partway (a long report in several packets) is not
// written again after a claim: the device may take the part it got for a command, and
// the whole report after it for a second one. The write fails and may leave an answer,
// which the next command waits a short while for.
TEST_F(HidTest, AReportThatWentOutPartwayIsNotRepeated) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    {
        auto lock = dev.lock();
        device.takePart = 10;
    }
    _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 500);
    std::vector<uint8_t> none;
    EXPECT_EQ(send(handle, &write, report(1), &none, 0), DEVIORET_COMMUNICATE_FAIL);
    EXPECT_EQ(dev.stats().submits[kOut], 2u) << "the part and its rest, nothing repeated";
    EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 1);
}

// A device that leaves the bus owes nothing: a note whose device no enumeration lists
// any more is forgotten, so that another device given the same address later (the
// kernel hands addresses out again once they wrapped) is not held back by it. A device
// still listed keeps its note.
TEST_F(HidTest, ADeviceGoneFromTheBusOwesNothing) {
    CommUtil_SetTimeScale(1);
    ReportDevice staying, leaving;
    usbsim::UsbSimDevice& stays = bed.add(hidDevice(0x0F0A, 40), staying.model());
    usbsim::UsbSimDevice& leaves = bed.add(hidDevice(0x0F0A, 41), leaving.model());
    for (usbsim::UsbSimDevice* dev : {&stays, &leaves}) {
        _DEV_HANDLE* handle = connect(*dev);
        ASSERT_NE(handle, nullptr);
        _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, 50);
        std::vector<uint8_t> reply;
        {
            auto lock = dev->lock();
            (dev == &stays ? staying : leaving).lateMs = {-1};
        }
        EXPECT_EQ(send(handle, &ctx, report(10), &reply), DEVIORET_TIMEOUT);
        disconnect(handle);
        EXPECT_EQ(UsbOwed_State(dev->path(0).c_str()), 2);
    }
    leaves.unplug();
    std::vector<_DEV_ENUM_ELEMENT> elements(16);
    uint64_t count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIORET_OK);
    EXPECT_EQ(UsbOwed_State(leaves.path(0).c_str()), 0) << "the device that left still owes";
    EXPECT_EQ(UsbOwed_State(stays.path(0).c_str()), 2) << "the device still there was forgiven";
}

// What the device has sent before a command (the rest of an answer a read left, a
// trailing report nobody asked for, the answer of a command an earlier process sent) is
// dropped before the command's first report, without waiting for anything more.
TEST_F(HidTest, WhatWaitsBeforeACommandIsDropped) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    {
        auto lock = dev.lock();
        for (uint8_t first : {50, 60, 70}) device.queue(report(first));
    }
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(send(handle, &ctx, report(1), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, plusOne(report(1)));
    {
        auto lock = dev.lock();
        device.queue(report(80));  // left over between two commands
    }
    ASSERT_EQ(send(handle, &ctx, report(2), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, plusOne(report(2)));
    auto lock = dev.lock();
    EXPECT_TRUE(device.answers.empty());
}

// The reports of one command follow each other as writes, the binding marking the
// further ones: only the first is preceded by the look for a late answer; the read of
// the reply is not.
TEST_F(HidTest, OnlyTheFirstReportOfACommandLooksForALateAnswer) {
    ReportDevice device;
    usbsim::UsbSimDevice& dev = plug(device);
    _DEV_HANDLE* handle = connect(dev);
    ASSERT_NE(handle, nullptr);
    for (int command = 0; command < 2; ++command) {
        SCOPED_TRACE(command);
        const unsigned inBefore = dev.stats().submits[kIn];
        _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 1000);
        std::vector<uint8_t> none;
        for (uint8_t first : {1, 2, 3}) {
            write.continuesCommand = first > 1;
            ASSERT_EQ(send(handle, &write, report(first), &none, 0), DEVIORET_OK);
        }
        EXPECT_EQ(dev.stats().submits[kIn] - inBefore, 1u);
        _deviceContext read = options(DEVCTX_MODE_READ_ONLY, 1000);
        std::vector<uint8_t> reply;
        for (uint8_t first : {1, 2, 3}) {
            ASSERT_EQ(send(handle, &read, {}, &reply), DEVIORET_OK);
            EXPECT_EQ(reply, plusOne(report(first)));
        }
        EXPECT_EQ(dev.stats().submits[kIn] - inBefore, 4u);
    }
}

}  // namespace
