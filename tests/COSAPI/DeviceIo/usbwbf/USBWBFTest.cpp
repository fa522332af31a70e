// The vendor-class USB transport, unchanged, over real libusb against emulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "CommTime.h"
#include "DeviceIo.h"
#include "EchoModel.h"
#include "USBWBF.h"
#include "UsbCommon.h"
#include "UsbOwed.h"
#include "UsbSim.h"
#include "../EmulatedUsbTest.h"
#include "../TransportTestUtil.h"

using namespace std::chrono_literals;

namespace {

using transport_test::options;

usbsim::UsbDeviceConfig vendorDevice(uint16_t vendorId, uint16_t productId, uint8_t address) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = vendorId;
    config.device.productId = productId;
    config.deviceAddress = address;
    config.device.interfaces = {usbsim::vendorBulkInterface(0, EchoModel::kIn, EchoModel::kOut)};
    return config;
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> reversed(std::vector<uint8_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

// Write then read one frame; the reply is resized to what came back.
DeviceIoRet roundTrip(void* connection, const std::vector<uint8_t>& frame, std::vector<uint8_t>* reply,
                      uint64_t timeoutMs = 2000) {
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_THEN_READ, timeoutMs);
    reply->assign(USBWBF_RECV_BUFFER_SIZE, 0);
    uint64_t length = reply->size();
    DeviceIoRet ret = USBWBF_SendCmd_Ex(connection, &ctx, frame.data(), frame.size(), reply->data(), &length);
    reply->resize(ret == DEVIORET_OK ? length : 0);
    return ret;
}

// One transfer in the mode `ctx` names; the reply (if the mode reads) is resized to what
// came back.
DeviceIoRet transfer(void* connection, _deviceContext ctx, const std::vector<uint8_t>& frame,
                     std::vector<uint8_t>* reply = nullptr) {
    const bool writes = ctx.mode != DEVCTX_MODE_READ_ONLY;
    const bool reads = ctx.mode != DEVCTX_MODE_WRITE_ONLY;
    std::vector<uint8_t> room(USBWBF_RECV_BUFFER_SIZE);
    uint64_t length = room.size();
    const DeviceIoRet ret = USBWBF_SendCmd_Ex(connection, &ctx, writes ? frame.data() : nullptr, frame.size(),
                                              reads ? room.data() : nullptr, reads ? &length : nullptr);
    room.resize(ret == DEVIORET_OK && reads ? length : 0);
    if (reply) *reply = std::move(room);
    return ret;
}

// The options of a transfer of a line that keeps its own step.
_deviceContext keptOptions(uint32_t mode, uint64_t timeoutMs) {
    _deviceContext ctx = options(mode, timeoutMs);
    ctx.stepKept = 1;
    return ctx;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One transfer of a cascaded answer as the vendor-USB binding's framing takes it: "TVDR",
// its tag (0xC1: more follow; 0xC0: the last), the length of what follows, and that.
std::vector<uint8_t> cascadeTransfer(uint8_t tag, const std::string& body) {
    std::vector<uint8_t> p = {'T', 'V', 'D', 'R', tag, static_cast<uint8_t>(body.size() >> 8),
                              static_cast<uint8_t>(body.size())};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

DeviceIoRet requestSuspend(void* connection, const uint64_t* idleMs) {
    _deviceContext ctx{};
    ctx.specialOp = DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND;
    ctx.specialParam = const_cast<uint64_t*>(idleMs);
    return USBWBF_SendCmd_Ex(connection, &ctx, nullptr, 0, nullptr, nullptr);
}

// The power-saving monitor's 200 ms tick passes sped up as well.
class UsbWbfTest : public EmulatedUsbTest {
protected:
    void TearDown() override {
        for (void* c : m_connections) EXPECT_EQ(USBWBF_DisConnect_Ex(c, nullptr), DEVIORET_OK);
        EmulatedUsbTest::TearDown();
    }

    usbsim::UsbSimDevice& plug(uint16_t productId, uint8_t address = 2,
                               std::shared_ptr<EchoModel> model = std::make_shared<EchoModel>(),
                               std::map<uint8_t, std::string> drivers = {}) {
        usbsim::UsbDeviceConfig config = vendorDevice(TV_USB_VID_MAKER, productId, address);
        config.kernelDrivers = std::move(drivers);
        return bed.add(config, std::move(model));
    }

    void* connect(const std::string& path) {
        void* connection = nullptr;
        EXPECT_EQ(USBWBF_Connect_Ex(path.c_str(), nullptr, &connection), DEVIORET_OK) << path;
        if (connection) m_connections.push_back(connection);
        return connection;
    }

    void disconnect(void* connection) {
        m_connections.erase(std::find(m_connections.begin(), m_connections.end(), connection));
        EXPECT_EQ(USBWBF_DisConnect_Ex(connection, nullptr), DEVIORET_OK);
    }

    EchoModel& echo(usbsim::UsbSimDevice& dev) { return static_cast<EchoModel&>(dev.model()); }

    usbsim::UsbTestbed bed;
    std::vector<void*> m_connections;
};

// ---------------------------------------------------------------- enumeration

TEST_F(UsbWbfTest, EnumerationReportsVendorClassDevicesOfTheTableWithTheirPaths) {
    plug(0x1000, 2);  // type 68
    {
        // Same product id family, but a HID interface: not a vendor-class device.
        usbsim::UsbDeviceConfig hid = vendorDevice(TV_USB_VID_MAKER, 0x0F09, 3);
        hid.device.interfaces[0].interfaceClass = 3;
        bed.add(hid, std::make_shared<EchoModel>());
    }
    {
        // Vendor-class interface behind a HID one: the path carries interface 2.
        usbsim::UsbDeviceConfig twoInterfaces = vendorDevice(TV_USB_VID_MAKER, 0x105B, 4);  // type 89
        usbsim::InterfaceDesc hid = usbsim::vendorBulkInterface(0, 0x83, 0x03);
        hid.interfaceClass = 3;
        twoInterfaces.device.interfaces = {hid, usbsim::vendorBulkInterface(2, 0x82, 0x01)};
        bed.add(twoInterfaces, std::make_shared<EchoModel>());
    }
    bed.add(vendorDevice(TV_USB_VID_MAKER, 0x7777, 5), std::make_shared<EchoModel>());  // in no row
    bed.add(vendorDevice(TV_USB_VID_ZUQ, 0x2636, 6), std::make_shared<EchoModel>());    // type 117

    // The HID device is the HID transport's (type 49, slot 41), never a vendor-class type.
    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIORET_OK);
    ASSERT_EQ(count, 4u);

    std::vector<_DEV_ENUM_ELEMENT> elements(5);
    count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIORET_OK);
    ASSERT_EQ(count, 4u);
    // Slot order: 49 (slot 41), 68 (slot 60), 89 (slot 80), 117 (slot 106).
    EXPECT_EQ(elements[0].devType, 49u);
    EXPECT_STREQ(elements[0].devPath, "0001:0003:00");
    EXPECT_EQ(elements[1].devType, 68u);
    EXPECT_STREQ(elements[1].devPath, "0001:0002:00");
    EXPECT_EQ(elements[2].devType, 89u);
    EXPECT_STREQ(elements[2].devPath, "0001:0004:02");
    EXPECT_EQ(elements[3].devType, 117u);
    EXPECT_STREQ(elements[3].devPath, "0001:0006:00");

    // The element found connects through the table.
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&elements[2], nullptr, &handle), DEVIORET_OK);
    EXPECT_EQ(handle->devType, 89u);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
}

TEST_F(UsbWbfTest, EnumeratorWritesPathsWithClosingNulAndReportsTheSizeItNeeds) {
    plug(0x8050, 2);
    plug(0x805F, 3);
    // Two paths of 12 characters with their NULs, and the closing NUL.
    const uint64_t expectedLength = 2 * 13 + 1;

    uint64_t length = 0, count = 0;
    ASSERT_EQ(USBWBF_EnumDevice_Common96_Ex(nullptr, nullptr, &length, &count), DEVIORET_OK);
    EXPECT_EQ(length, expectedLength);
    EXPECT_EQ(count, 2u);

    char small[8] = {};
    length = sizeof(small);
    count = 0;
    EXPECT_EQ(USBWBF_EnumDevice_Common96_Ex(nullptr, small, &length, &count), DEVIORET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, expectedLength);
    EXPECT_EQ(count, 2u);

    std::vector<char> buffer(64, 'x');
    length = buffer.size();
    ASSERT_EQ(USBWBF_EnumDevice_Common96_Ex(nullptr, buffer.data(), &length, &count), DEVIORET_OK);
    ASSERT_EQ(length, expectedLength);
    std::vector<std::string> paths = {std::string(buffer.data()), std::string(buffer.data() + 13)};
    std::sort(paths.begin(), paths.end());  // libusb's list order is its own
    EXPECT_EQ(paths, (std::vector<std::string>{"0001:0002:00", "0001:0003:00"}));
    EXPECT_EQ(buffer[26], '\0');
    EXPECT_EQ(buffer[27], 'x') << "nothing written beyond the reported length";

    EXPECT_EQ(USBWBF_EnumDevice_Common96_Ex(nullptr, buffer.data(), nullptr, &count), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(USBWBF_EnumDevice_Common96_Ex(nullptr, buffer.data(), &length, nullptr), DEVIORET_ARGUMENTBAD);
}

// The listing the libusb transports share, at the end of its room: two devices whose
// paths (made long by a path maker of the test's own) leave two bytes, one byte or
// none of the list's 131072. Every list handed out ends in its closing NUL; one whose
// paths take every byte cannot and is refused.
namespace longpaths {
uint64_t g_lengths[2];  // each path's bytes with its NUL, in the order they are made
unsigned g_made = 0;
DeviceIoRet make(libusb_device*, const libusb_interface_descriptor&, char* buffer, uint64_t* length) {
    const uint64_t needed = g_lengths[g_made % 2];
    if (*length < needed) {
        *length = needed;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 'p', needed - 1);
    buffer[needed - 1] = '\0';
    *length = needed;
    ++g_made;
    return DEVIORET_OK;
}
bool vendorClass(const libusb_interface_descriptor& setting) { return setting.bInterfaceClass == 0xFF; }
DeviceIoRet convert(int) { return DEVIORET_UNKOWN; }
}  // namespace longpaths

TEST_F(UsbWbfTest, ListingEndsInItsClosingNulOrIsRefused) {
    plug(0x8050, 2);
    plug(0x805F, 3);
    const UsbCommon_Rules rules{longpaths::vendorClass, UsbCommon_EndpointKind::NotInterrupt, longpaths::convert};
    UsbCommon_Listing listing;
    listing.makePath = longpaths::make;
    const uint64_t half = DEVIO_ENUM_BUFFER_SIZE / 2;
    struct Case {
        const char* what;
        uint64_t second;  // the second path's bytes; the first takes half the list
        DeviceIoRet rc;
        uint64_t length;  // reported, closing NUL counted
    };
    const Case cases[] = {
        {"two bytes left", half - 2, DEVIORET_OK, DEVIO_ENUM_BUFFER_SIZE - 1},
        {"one byte left: just room for the closing NUL", half - 1, DEVIORET_OK, DEVIO_ENUM_BUFFER_SIZE},
        {"no byte left", half, DEVIORET_BUFFER_TOO_SMALL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        longpaths::g_lengths[0] = half;
        longpaths::g_lengths[1] = c.second;
        longpaths::g_made = 0;
        std::vector<char> buffer(DEVIO_ENUM_BUFFER_SIZE + 1, 'x');
        uint64_t length = buffer.size();
        uint64_t count = 0;
        EXPECT_EQ(c.rc, UsbCommon_EnumDevice(rules, nullptr, buffer.data(), &length, &count, listing));
        EXPECT_EQ(2u, longpaths::g_made);
        if (c.rc != DEVIORET_OK) {
            EXPECT_EQ(buffer.size(), length);
            EXPECT_EQ(std::vector<char>(buffer.size(), 'x'), buffer) << "nothing handed out";
            continue;
        }
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(2u, count);
        if (length != c.length) continue;
        EXPECT_EQ('\0', buffer[half - 1]);
        EXPECT_EQ('\0', buffer[length - 2]) << "the second path's NUL";
        EXPECT_EQ('\0', buffer[length - 1]) << "the closing NUL";
        EXPECT_EQ('x', buffer[length]) << "nothing written beyond the reported length";
    }
}

// ---------------------------------------------------------------- connect

TEST_F(UsbWbfTest, ConnectClaimsTheInterfaceAndDetachesABoundKernelDriver) {
    auto& plain = plug(0x0201, 2);
    auto& bound = plug(0x0201, 3, std::make_shared<EchoModel>(), {{0, "tvfp"}});

    void* first = connect(plain.path(0));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(plain.claimed(0));
    EXPECT_EQ(plain.stats().detaches, 0u);

    void* second = connect(bound.path(0));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(bound.claimed(0));
    EXPECT_EQ(bound.stats().detaches, 1u);
    EXPECT_EQ(bound.kernelDriver(0), "");

    // Disconnect gives neither the interface nor the driver back explicitly.
    disconnect(second);
    EXPECT_EQ(bound.stats().releases, 0u);
    EXPECT_EQ(bound.stats().attaches, 0u);
    EXPECT_TRUE(bound.waitFor([](const usbsim::UsbSimStats& s) { return s.openFiles() == 0; }, 2s));
}

TEST_F(UsbWbfTest, ConnectRefusesBadArgumentsAndPathsWithoutAUsableInterface) {
    auto& dev = plug(0x0201, 2);
    {
        // Vendor class, but only interrupt endpoints: no frame channel.
        usbsim::UsbDeviceConfig interruptOnly = vendorDevice(TV_USB_VID_MAKER, 0x0201, 3);
        for (auto& ep : interruptOnly.device.interfaces[0].endpoints) ep.attributes = 3;
        bed.add(interruptOnly, std::make_shared<EchoModel>());
    }
    void* connection = reinterpret_cast<void*>(0x1);
    struct Case {
        const char* path;
        bool withResult;
        DeviceIoRet expected;
    } cases[] = {
        {nullptr, true, DEVIORET_ARGUMENTBAD},
        {"", true, DEVIORET_ARGUMENTBAD},
        {"0001:0002:00", false, DEVIORET_ARGUMENTBAD},
        {"0001:0009:00", true, DEVIORET_UNKOWN},  // nothing at that address
        {"0001:0002:01", true, DEVIORET_UNKOWN},  // no such interface
        {"0001:0003:00", true, DEVIORET_UNKOWN},  // interrupt endpoints only
    };
    for (const Case& c : cases) {
        connection = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(USBWBF_Connect_Ex(c.path, nullptr, c.withResult ? &connection : nullptr), c.expected)
            << (c.path ? c.path : "(null)");
    }
    EXPECT_EQ(dev.stats().openFiles(), 0u) << "failed connects leave nothing open";
    std::string tooLong(USBWBF_PATH_MAX + 1, 'a');
    EXPECT_EQ(USBWBF_Connect_Ex(tooLong.c_str(), nullptr, &connection), DEVIORET_DEVNAME_TOO_LONG);
}

// ---------------------------------------------------------------- exchanges

TEST_F(UsbWbfTest, FrameWrittenToBulkOutComesBackOnBulkIn) {
    auto& dev = plug(0x0201, 2);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);

    for (size_t size : {1u, 53u, 512u, 4096u, 70000u}) {
        std::vector<uint8_t> frame(size);
        for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 7 + size);
        std::vector<uint8_t> reply;
        ASSERT_EQ(roundTrip(connection, frame, &reply), DEVIORET_OK) << size;
        EXPECT_EQ(reply, reversed(frame)) << size;
    }
    auto lock = dev.lock();
    EXPECT_EQ(echo(dev).received.size(), 5u);
}

TEST_F(UsbWbfTest, WriteOnlyAndReadOnlyModesMoveOneDirectionEach) {
    auto& dev = plug(0x0201, 2);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);

    _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 500);
    std::vector<uint8_t> frame = bytes("TVDR frame");
    ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &write, frame.data(), frame.size(), nullptr, nullptr), DEVIORET_OK);
    EXPECT_EQ(dev.stats().submits[EchoModel::kIn], 1u) << "only the look for a pending answer before the frame";

    _deviceContext read = options(DEVCTX_MODE_READ_ONLY, 500);
    std::vector<uint8_t> reply(64);
    uint64_t length = reply.size();
    ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &read, nullptr, 0, reply.data(), &length), DEVIORET_OK);
    reply.resize(length);
    EXPECT_EQ(reply, reversed(frame));
    EXPECT_EQ(dev.stats().submits[EchoModel::kOut], 1u);

    // A reply longer than the caller's room: the size it needs, and the reply is gone.
    frame = bytes("0123456789");
    ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &write, frame.data(), frame.size(), nullptr, nullptr), DEVIORET_OK);
    length = 4;
    EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &read, nullptr, 0, reply.data(), &length), DEVIORET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 10u);
}

TEST_F(UsbWbfTest, ExchangeRefusesMissingBuffersForItsMode) {
    auto& dev = plug(0x0201, 2);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    uint8_t data[4] = {1, 2, 3, 4};
    uint8_t reply[16];
    uint64_t length = sizeof(reply);
    struct Case {
        uint32_t mode;
        const uint8_t* data;
        uint8_t* reply;
        uint64_t* length;
    } cases[] = {
        {DEVCTX_MODE_WRITE_ONLY, nullptr, reply, &length},
        {DEVCTX_MODE_READ_ONLY, data, nullptr, &length},
        {DEVCTX_MODE_READ_ONLY, data, reply, nullptr},
        {DEVCTX_MODE_WRITE_THEN_READ, nullptr, reply, &length},
        {DEVCTX_MODE_WRITE_THEN_READ, data, nullptr, &length},
        {7, data, reply, nullptr},  // any other mode writes then reads
    };
    for (const Case& c : cases) {
        _deviceContext ctx = options(c.mode, 100);
        EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &ctx, c.data, sizeof(data), c.reply, c.length), DEVIORET_ARGUMENTBAD)
            << "mode " << c.mode;
    }
    EXPECT_EQ(USBWBF_SendCmd_Ex(nullptr, nullptr, data, sizeof(data), reply, &length), DEVIORET_ARGUMENTBAD);
    EXPECT_TRUE(dev.stats().submits.empty()) << "nothing reached the device";
}

TEST_F(UsbWbfTest, UnansweredReadTimesOutWithoutRepeat) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    model->holdReplies = true;

    std::vector<uint8_t> reply;
    EXPECT_EQ(roundTrip(connection, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
    auto stats = dev.stats();
    EXPECT_EQ(stats.submits[EchoModel::kOut], 1u);
    EXPECT_EQ(stats.submits[EchoModel::kIn], 2u) << "the look for a pending answer, then the one read";
    EXPECT_GE(stats.discards, 1u) << "libusb gave the URB up";
}

// An answer that comes after its read gave up must not be taken for the answer to the
// next frame: every later exchange would get the answer of the one before.
TEST_F(UsbWbfTest, LateAnswerIsDroppedBeforeTheNextFrame) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);

    std::vector<uint8_t> reply;
    model->holdReplies = true;
    EXPECT_EQ(roundTrip(connection, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
    model->holdReplies = false;  // the answer to "ping" is there now
    ASSERT_EQ(roundTrip(connection, bytes("pong"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, bytes("gnop"));

    // The same when the caller gives the connection up and connects afresh.
    model->holdReplies = true;
    EXPECT_EQ(roundTrip(connection, bytes("tick"), &reply, 30), DEVIORET_TIMEOUT);
    disconnect(connection);
    model->holdReplies = false;
    connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(roundTrip(connection, bytes("tock"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, bytes("kcot"));

    // And when the answer is still on its way as the next frame is due: after a read gave
    // up, the next frame waits for it (up to its own time-out), where a path in step
    // looks only briefly. Here it comes 50 ms after the time-out, long after the brief look.
    model->holdReplies = true;
    EXPECT_EQ(roundTrip(connection, bytes("ding"), &reply, 30), DEVIORET_TIMEOUT);
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        model->holdReplies = false;
    });
    const DeviceIoRet dong = roundTrip(connection, bytes("dong"), &reply);
    answer.join();
    ASSERT_EQ(dong, DEVIORET_OK);
    EXPECT_EQ(reply, bytes("gnod")) << "the late answer to ding was taken for dong's";
    auto lock = dev.lock();
    EXPECT_TRUE(model->replies.empty());
}

// The answer owed is later than the next frame's time-out: that frame fails with
// "TIMEOUT" without going out, and so does every frame after it until the answer has
// come; then the line is in step again. A power-saving request, which sends nothing, is
// not held back.
TEST_F(UsbWbfTest, NothingGoesOutWhileAnAnswerIsOwed) {
    CommUtil_SetTimeScale(1);
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> reply;
    model->holdReplies = true;
    EXPECT_EQ(roundTrip(connection, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
    for (const char* frame : {"one", "two"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(roundTrip(connection, bytes(frame), &reply, 150), DEVIORET_TIMEOUT) << frame;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms) << "the owed answer was waited for";
    }
    const uint64_t idle = 10000;
    uint64_t replyLength = 77;
    _deviceContext suspend{};
    suspend.specialOp = DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND;
    suspend.specialParam = const_cast<uint64_t*>(&idle);
    std::vector<uint8_t> room(replyLength);
    ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &suspend, bytes("x").data(), 1, room.data(), &replyLength), DEVIORET_OK);
    EXPECT_EQ(replyLength, 0u) << "nothing came back";
    {
        auto lock = dev.lock();
        EXPECT_EQ(model->received, std::vector<std::vector<uint8_t>>{bytes("ping")}) << "a frame went out while owed";
    }
    model->holdReplies = false;
    ASSERT_EQ(roundTrip(connection, bytes("three"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, reversed(bytes("three")));
    ASSERT_EQ(roundTrip(connection, bytes("four"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, reversed(bytes("four")));
}

// An answer nobody read (a process that wrote and went away, or an exchange that took
// an earlier late answer for its own) is pending without any time-out noted: it is
// dropped before the next frame, which gets its own answer.
TEST_F(UsbWbfTest, UnreadAnswerIsDroppedBeforeTheNextFrameWhateverLeftIt) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 500);
    std::vector<uint8_t> left = bytes("left behind");
    ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &write, left.data(), left.size(), nullptr, nullptr), DEVIORET_OK);
    disconnect(connection);

    connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> reply;
    for (const char* frame : {"one", "two"}) {
        ASSERT_EQ(roundTrip(connection, bytes(frame), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, reversed(bytes(frame))) << frame;
    }
}

// While answers come in time, each frame costs one brief look for a pending answer
// (which finds none) and its own read.
TEST_F(UsbWbfTest, OneLookAndOneReadPerFrameWhileAnswersComeInTime) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> reply;
    for (const char* frame : {"one", "two", "three"}) {
        ASSERT_EQ(roundTrip(connection, bytes(frame), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, reversed(bytes(frame)));
    }
    EXPECT_EQ(dev.stats().submits[EchoModel::kIn], 6u);
}

// A frame whose first try went out partway is not tried again: the device may take the
// part it got for a frame (this one does, and answers it) and the whole frame after it
// for a second one (once, the repeat went out and the exchange took the part's answer
// for the frame's). The exchange fails; the next frame waits a short while for what the
// part may have brought, drops it, and gets its own answer.
TEST_F(UsbWbfTest, AWriteThatWentOutPartwayIsNotRepeated) {
    CommUtil_SetTimeScale(1);
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    {
        auto lock = dev.lock();
        model->takePart = 3;
    }
    std::vector<uint8_t> reply;
    EXPECT_EQ(roundTrip(connection, bytes("partial"), &reply), DEVIORET_COMMUNICATE_FAIL);
    EXPECT_EQ(dev.stats().submits[EchoModel::kOut], 2u) << "the part and its rest, nothing repeated";
    EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 1);
    ASSERT_EQ(roundTrip(connection, bytes("next"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, bytes("txen"));
    EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 0);
    auto lock = dev.lock();
    EXPECT_EQ(model->received, (std::vector<std::vector<uint8_t>>{bytes("par"), bytes("next")}));
}

// What a frame owes, case by case, on a line that counts: a whole exchange's read takes
// the whole answer, so a read after it that gives up owes nothing; nor does a frame
// refused before any of it went out, even after a write-only command; a further cascade
// piece refused after the first went out may leave an answer, waited for a short while;
// so may an exchange whose read timed out after its answer came, for want of a short
// packet (once, it owed the whole answer, and every frame after it failed "TIMEOUT").
// An empty transfer is the whole answer where the binding takes it for one (once, the
// path owed the answer the binding had taken, and the next frame failed "TIMEOUT").
TEST_F(UsbWbfTest, WhatAFrameOwes) {
    CommUtil_SetTimeScale(1);
    enum class Before { AnsweredThenGaveUp, EmptyAnswerTaken, WriteOnlyThenRefused, PieceThenFurtherPieceRefused,
                        AnswerNotEnded };
    struct Case {
        const char* what;
        Before before;
        int state;  // what the path owes after it
    };
    const Case cases[] = {
        {"a whole exchange answered, then a read that gave up", Before::AnsweredThenGaveUp, 0},
        {"a whole exchange answered by an empty transfer, which its binding takes for the answer",
         Before::EmptyAnswerTaken, 0},
        {"a write-only command, then a frame refused before anything went out", Before::WriteOnlyThenRefused, 0},
        {"a piece, then a further piece refused", Before::PieceThenFurtherPieceRefused, 1},
        {"an exchange whose answer came but no short packet ended it", Before::AnswerNotEnded, 1},
    };
    uint8_t address = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        std::vector<uint8_t> reply(64);
        uint64_t length = reply.size();
        _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 100);
        switch (c.before) {
        case Before::AnsweredThenGaveUp: {
            ASSERT_EQ(roundTrip(connection, bytes("one"), &reply), DEVIORET_OK);
            _deviceContext read = options(DEVCTX_MODE_READ_ONLY, 30);
            reply.resize(64);
            EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &read, nullptr, 0, reply.data(), &length), DEVIORET_TIMEOUT);
            break;
        }
        case Before::EmptyAnswerTaken: {
            {
                auto lock = dev.lock();
                model->emptyAnswers = 1;
            }
            _deviceContext whole = options(DEVCTX_MODE_WRITE_THEN_READ, 2000);
            whole.answerLeast = 1;  // the framing takes an empty reply (raw bytes)
            ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &whole, bytes("one").data(), 3, reply.data(), &length),
                      DEVIORET_OK);
            EXPECT_EQ(length, 0u);
            break;
        }
        case Before::AnswerNotEnded: {
            {
                auto lock = dev.lock();
                model->openReply = true;
            }
            EXPECT_EQ(roundTrip(connection, bytes("one"), &reply, 100), DEVIORET_TIMEOUT);
            break;
        }
        case Before::WriteOnlyThenRefused:
        case Before::PieceThenFurtherPieceRefused: {
            ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &write, bytes("one").data(), 3, nullptr, nullptr), DEVIORET_OK);
            {
                auto lock = dev.lock();
                model->replies.clear();  // a command the device does not answer
            }
            model->refuseFrames = true;
            _deviceContext second = write;
            second.continuesCommand = c.before == Before::PieceThenFurtherPieceRefused;
            EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &second, bytes("two").data(), 3, nullptr, nullptr),
                      DEVIORET_TIMEOUT);
            model->refuseFrames = false;
            break;
        }
        }
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), c.state);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(roundTrip(connection, bytes("three"), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, reversed(bytes("three")));
        if (c.state == 0) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(USBWBF_LATE_ANSWER_WAIT_MS))
                << "the frame waited for an answer nobody owes";
        }
        disconnect(connection);
    }
}

// An owed answer long enough to be still coming when one read of the drain ends: an
// image of 40000 bytes going out at 50 bytes a millisecond (800 ms, so that a host held
// up for hundreds of ms still finds some of it to come), in one transfer of whole
// packets, while the next frame waits 50 ms for it and each further read of the drain
// 20 ms. It is dropped whole before the next frame goes out, which gets its own answer
// (once, a drain read that timed out with bytes of the image ended the drain, and the
// next frame took the rest of the image for its answer).
TEST_F(UsbWbfTest, AnOwedAnswerStillComingWhenADrainReadEndsIsDroppedWhole) {
    CommUtil_SetTimeScale(1);
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    {
        auto lock = dev.lock();
        model->streamLength = 40000;
        model->streamBytesPerMs = 50;
    }
    model->holdReplies = true;
    std::vector<uint8_t> reply;
    EXPECT_EQ(roundTrip(connection, bytes("image"), &reply, 30), DEVIORET_TIMEOUT);
    EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
    model->holdReplies = false;
    ASSERT_EQ(roundTrip(connection, bytes("next"), &reply, 50), DEVIORET_OK);
    EXPECT_EQ(reply, bytes("txen")) << "the next frame took " << reply.size() << " bytes of another answer";
    EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 0);
    // The first frame's read, the next one's wait, at least one drain read that timed out
    // with bytes of the image, and the drain's last, quiet read.
    EXPECT_GE(dev.stats().discards, 4u) << "the image did not outlast a read of the drain";
    auto lock = dev.lock();
    EXPECT_TRUE(model->replies.empty());
}

// An answer owed is waited for before the next frame goes out, also when the connection
// that owed it was closed and another opened (the path keeps the count), and when the
// frame was read for by a read-only transfer of its own that brought only an empty
// packet, which its binding does not take for an answer and stops at. The answer comes
// 50 ms after the next frame began, long after the brief look for a pending answer: only
// a wait for it keeps it from that frame.
TEST_F(UsbWbfTest, AnAnswerOwedIsWaitedForAcrossAReconnectAndAfterASplitRead) {
    CommUtil_SetTimeScale(1);
    enum class Before { TimedOutThenReconnected, SplitReadStoppedAtAnEmptyPacket };
    const struct {
        const char* what;
        Before before;
    } cases[] = {
        {"a frame that timed out, then a new connection", Before::TimedOutThenReconnected},
        {"a frame whose own read-only transfer brought only an empty packet", Before::SplitReadStoppedAtAnEmptyPacket},
    };
    uint8_t address = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        std::vector<uint8_t> reply;
        model->holdReplies = true;
        if (c.before == Before::TimedOutThenReconnected) {
            EXPECT_EQ(roundTrip(connection, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
            disconnect(connection);
            connection = connect(dev.path(0));
            ASSERT_NE(connection, nullptr);
        } else {
            _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY, 500);
            ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &write, bytes("ping").data(), 4, nullptr, nullptr), DEVIORET_OK);
            {
                auto lock = dev.lock();
                model->emptyReads = 1;
            }
            _deviceContext read = options(DEVCTX_MODE_READ_ONLY, 500);
            std::vector<uint8_t> room(64);
            uint64_t length = room.size();
            ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &read, nullptr, 0, room.data(), &length), DEVIORET_OK);
            EXPECT_EQ(length, 0u);
        }
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
        std::thread answer([&] {
            std::this_thread::sleep_for(50ms);
            model->holdReplies = false;
        });
        const DeviceIoRet pong = roundTrip(connection, bytes("pong"), &reply);
        answer.join();
        ASSERT_EQ(pong, DEVIORET_OK);
        EXPECT_EQ(reply, bytes("gnop")) << "the next frame took the answer owed";
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 0);
        disconnect(connection);
    }
}

// An answer owed that comes as an empty transfer ends the wait for it where the owed
// command's binding takes an empty transfer for its answer (a framing of raw bytes),
// whatever the next frame's binding takes: the next frame goes out and gets its own
// answer. Where the owed command's binding needs bytes, the empty transfer settles
// nothing, and the next frame fails "TIMEOUT" without going out.
TEST_F(UsbWbfTest, AnEmptyAnswerOwedEndsTheWaitWhereItsCommandsBindingTakesOne) {
    CommUtil_SetTimeScale(1);
    const struct {
        const char* what;
        bool ownedTakesEmpty;  // the binding of the command whose answer is owed
        bool nextTakesEmpty;   // the binding of the next frame
        DeviceIoRet next;
    } cases[] = {
        {"the owed command's binding takes it, the next frame's does not", true, false, DEVIORET_OK},
        {"the owed command's binding does not take it, the next frame's does", false, true, DEVIORET_TIMEOUT},
    };
    uint8_t address = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        {
            auto lock = dev.lock();
            model->emptyAnswers = 1;
        }
        model->holdReplies = true;
        std::vector<uint8_t> reply(64);
        uint64_t length = reply.size();
        _deviceContext owed = options(DEVCTX_MODE_WRITE_THEN_READ, 30);
        owed.answerLeast = c.ownedTakesEmpty ? 1 : 0;
        EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &owed, bytes("finish").data(), 6, reply.data(), &length),
                  DEVIORET_TIMEOUT);
        EXPECT_EQ(UsbOwed_State(dev.path(0).c_str()), 2);
        model->holdReplies = false;  // the empty answer is there now
        _deviceContext next = options(DEVCTX_MODE_WRITE_THEN_READ, 300);
        next.answerLeast = c.nextTakesEmpty ? 1 : 0;
        length = reply.size();
        EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &next, bytes("start").data(), 5, reply.data(), &length), c.next);
        if (c.next == DEVIORET_OK) {
            EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + static_cast<long>(length)), bytes("trats"));
        }
        {
            auto lock = dev.lock();
            EXPECT_EQ(model->received.size(), c.next == DEVIORET_OK ? 2u : 1u) << "a frame went out while owed";
        }
        disconnect(connection);
    }
}

// What an exchange of a line that keeps its own step (`stepKept`: its binding proves the
// line in step with an answer only its own exchange can have) does to what the path
// owes. It waits for nothing, but what it leaves owed is counted as any exchange's, and
// only a proof that took its own answer forgives what came before it:
// - an answer owed, then a kept exchange whose read gives up too: both answers come
//   after the next ordinary frame began. Apart (the second after the line was quiet),
//   both are dropped and the frame gets its own answer; together, where nothing tells
//   where an answer ends (these options name no end; TheDrainFollowsAnOwedAnswerToTheEnd-
//   ItsBindingKnows has the bindings' ends), the drain takes them for one, and the frame
//   fails "TIMEOUT" without going out. Never does it take either (once, the kept write
//   forgave the first, nothing counted the second, and the frame took "gnip" for "pong");
// - an answer owed, then a kept write of which nothing went out: the answer stays owed,
//   and the next frame waits for it;
// - an answer owed, then a kept exchange that took it and its own, and the news that the
//   proof took its own answer: nothing is owed; the news after another transfer on the
//   path changes nothing.
TEST_F(UsbWbfTest, WhatALineKeepingItsOwnStepLeavesOwed) {
    CommUtil_SetTimeScale(1);
    enum class Kept { GivesUp, WriteRefused, Proven, ProvenAfterAnotherTransfer };
    enum class Release { Together, Apart, OnlyTheFirst };
    const struct {
        const char* what;
        Kept kept;
        Release release;  // how the held answers go, once the next frame began
        uint64_t nextBoundMs;
        DeviceIoRet next;  // OK: the next frame goes out and gets its own answer
    } cases[] = {
        {"a kept exchange that gave up, the two late answers apart", Kept::GivesUp, Release::Apart, 3000,
         DEVIORET_OK},
        {"a kept exchange that gave up, the two late answers together", Kept::GivesUp, Release::Together, 1000,
         DEVIORET_TIMEOUT},
        {"a kept write of which nothing went out", Kept::WriteRefused, Release::OnlyTheFirst, 3000, DEVIORET_OK},
        {"a proof that took the late answer and its own", Kept::Proven, Release::OnlyTheFirst, 3000, DEVIORET_OK},
        {"a proof whose news came after another transfer", Kept::ProvenAfterAnotherTransfer, Release::OnlyTheFirst,
         1000, DEVIORET_TIMEOUT},
    };
    uint8_t address = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        const std::string path = dev.path(0);
        std::vector<uint8_t> reply;
        model->holdReplies = true;
        EXPECT_EQ(roundTrip(connection, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
        _deviceContext kept = options(DEVCTX_MODE_WRITE_THEN_READ, 30);
        kept.stepKept = 1;
        std::vector<uint8_t> room(64);
        uint64_t length = room.size();
        std::vector<std::vector<uint8_t>> sent = {bytes("ping"), bytes("kept")};
        switch (c.kept) {
        case Kept::GivesUp:
            EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &kept, bytes("kept").data(), 4, room.data(), &length),
                      DEVIORET_TIMEOUT);
            break;
        case Kept::WriteRefused:
            model->refuseFrames = true;
            kept.mode = DEVCTX_MODE_WRITE_ONLY;
            EXPECT_EQ(USBWBF_SendCmd_Ex(connection, &kept, bytes("kept").data(), 4, nullptr, nullptr),
                      DEVIORET_TIMEOUT);
            model->refuseFrames = false;
            sent.pop_back();
            break;
        case Kept::Proven:
        case Kept::ProvenAfterAnotherTransfer: {
            model->holdReplies = false;
            kept.timeoutMs = 2000;
            ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &kept, bytes("kept").data(), 4, room.data(), &length),
                      DEVIORET_OK);
            EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + static_cast<long>(length)), bytes("gnip"));
            _deviceContext keptRead = options(DEVCTX_MODE_READ_ONLY, 2000);
            keptRead.stepKept = 1;
            length = room.size();
            ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &keptRead, nullptr, 0, room.data(), &length), DEVIORET_OK);
            EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + static_cast<long>(length)), bytes("tpek"));
            EXPECT_EQ(UsbOwed_State(path.c_str()), 2) << "the reads alone settled what was owed";
            if (c.kept == Kept::ProvenAfterAnotherTransfer) {
                model->holdReplies = true;
                _deviceContext keptWrite = options(DEVCTX_MODE_WRITE_ONLY, 500);
                keptWrite.stepKept = 1;
                ASSERT_EQ(USBWBF_SendCmd_Ex(connection, &keptWrite, bytes("more").data(), 4, nullptr, nullptr),
                          DEVIORET_OK);
                sent.push_back(bytes("more"));
                {
                    auto lock = dev.lock();
                    model->replies.clear();  // a command the device does not answer
                }
            }
            UsbOwed_Proven(path.c_str());
            break;
        }
        }
        EXPECT_EQ(UsbOwed_State(path.c_str()), c.kept == Kept::Proven ? 0 : 2);

        std::thread answers([&] {
            std::this_thread::sleep_for(100ms);
            std::deque<std::vector<uint8_t>> later;
            {
                auto lock = dev.lock();
                if (c.release != Release::Together && model->replies.size() > 1) {
                    later.assign(model->replies.begin() + 1, model->replies.end());
                    model->replies.resize(1);
                }
            }
            model->holdReplies = false;
            if (c.release != Release::Apart) return;
            std::this_thread::sleep_for(1000ms);
            auto lock = dev.lock();
            for (auto& r : later) model->replies.push_back(std::move(r));
        });
        const DeviceIoRet next = roundTrip(connection, bytes("pong"), &reply, c.nextBoundMs);
        answers.join();
        EXPECT_NE(reply, bytes("gnip")) << "the next frame took the first lost answer";
        EXPECT_NE(reply, bytes("tpek")) << "the next frame took the kept exchange's lost answer";
        ASSERT_EQ(next, c.next);
        if (next == DEVIORET_OK) {
            EXPECT_EQ(reply, bytes("gnop"));
            sent.push_back(bytes("pong"));
        }
        {
            auto lock = dev.lock();
            EXPECT_EQ(model->received, sent) << "a frame went out while an answer was owed";
        }
        disconnect(connection);
    }
}

// An exchange of a line that keeps its own step owes its own answer from its write until
// its binding took it, whatever its reads brought: a read of it may take an answer owed
// before it (here that of a frame that went out only halfway, which the binding drops),
// and the transport cannot tell that answer from the exchange's own. So the path
// owes (2), not "may owe", after such an exchange, whether its last read gave up or was
// never made (the binding's deadline passed right after it dropped an answer), and the
// next ordinary frame waits for the exchange's answer: it comes 700 ms after that frame
// began, well past the 200 ms that an answer that may be owed is waited for and well
// within the frame's 3 s. The frame drops it and gets its own answer (once, the kept read
// that took the halfway frame's answer counted the exchange's own as started, the give-up
// left only "may owe", and the frame took "tpek" for "pong" after 200 ms). Where the binding
// took the exchange's answer right after its read, nothing is owed and the next frame
// goes out at once; its word after another transfer on the path (a further kept write,
// whose answer the device sends) changes nothing: the path still counts the answer taken
// (too high, never too low), and the next frame fails "TIMEOUT" without going out.
TEST_F(UsbWbfTest, AKeptExchangeOwesItsAnswerUntilItsBindingTookIt) {
    CommUtil_SetTimeScale(1);
    enum class Kept { LastReadGaveUp, LastReadNeverMade, TookAtOnce, TookAfterAFurtherWrite };
    const struct {
        const char* what;
        Kept kept;
        int state;  // what the path owes after the kept exchange
        uint64_t nextBoundMs;
        DeviceIoRet next;
    } cases[] = {
        {"a kept exchange that took an earlier answer, then a read of it that gave up", Kept::LastReadGaveUp, 2, 3000,
         DEVIORET_OK},
        {"a kept exchange that took an earlier answer, and no read of it after", Kept::LastReadNeverMade, 2, 3000,
         DEVIORET_OK},
        {"a kept exchange whose binding took its answer right after its read", Kept::TookAtOnce, 0, 1000, DEVIORET_OK},
        {"a kept exchange whose binding's word came after a further kept write", Kept::TookAfterAFurtherWrite, 2, 1000,
         DEVIORET_TIMEOUT},
    };
    uint8_t address = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        const std::string path = dev.path(0);
        const bool tookEarlier = c.kept == Kept::LastReadGaveUp || c.kept == Kept::LastReadNeverMade;
        std::vector<std::vector<uint8_t>> sent;
        std::vector<uint8_t> reply;
        if (tookEarlier) {
            {
                auto lock = dev.lock();
                model->takePart = 3;  // "bro" goes out and is answered at once
            }
            EXPECT_EQ(roundTrip(connection, bytes("broken"), &reply), DEVIORET_COMMUNICATE_FAIL);
            ASSERT_EQ(UsbOwed_State(path.c_str()), 1);
            sent.push_back(bytes("bro"));
            auto lock = dev.lock();
            model->holdAnswers = 1;  // the kept exchange's answer comes only after the next frame began
        }
        ASSERT_EQ(transfer(connection, keptOptions(DEVCTX_MODE_WRITE_THEN_READ, 2000), bytes("kept"), &reply),
                  DEVIORET_OK);
        sent.push_back(bytes("kept"));
        EXPECT_EQ(reply, tookEarlier ? bytes("orb") : bytes("tpek"));
        switch (c.kept) {
        case Kept::LastReadGaveUp:
            EXPECT_EQ(transfer(connection, keptOptions(DEVCTX_MODE_READ_ONLY, 30), {}, &reply), DEVIORET_TIMEOUT);
            break;
        case Kept::LastReadNeverMade:
            break;
        case Kept::TookAtOnce:
            UsbOwed_Took(path.c_str());
            break;
        case Kept::TookAfterAFurtherWrite:
            ASSERT_EQ(transfer(connection, keptOptions(DEVCTX_MODE_WRITE_ONLY, 500), bytes("more")), DEVIORET_OK);
            sent.push_back(bytes("more"));
            UsbOwed_Took(path.c_str());
            break;
        }
        EXPECT_EQ(UsbOwed_State(path.c_str()), c.state);

        std::thread answer([&] {
            if (!tookEarlier) return;
            std::this_thread::sleep_for(700ms);
            auto lock = dev.lock();
            model->sendHeld();
        });
        const DeviceIoRet next = roundTrip(connection, bytes("pong"), &reply, c.nextBoundMs);
        answer.join();
        EXPECT_NE(reply, bytes("tpek")) << "the next frame took the kept exchange's answer";
        EXPECT_NE(reply, bytes("erom")) << "the next frame took the further kept write's answer";
        EXPECT_EQ(next, c.next);
        if (next == DEVIORET_OK) {
            EXPECT_EQ(reply, bytes("gnop"));
            sent.push_back(bytes("pong"));
        }
        {
            auto lock = dev.lock();
            EXPECT_EQ(model->received, sent) << "a frame went out while an answer was owed";
        }
        disconnect(connection);
    }
}

// A frame that went out partway (its answer may come: the device took "bro" for a frame)
// and a kept exchange whose read gave up (its answer is owed): the next frame waits for the
// answer owed and then, for the grace (USBWBF_LATE_ANSWER_WAIT_MS, 200 ms) counted from when
// that one came, for the one that may come. The device sends both 300 ms after the frame
// began, 50 ms apart: both are dropped, and the frame gets its own answer (once, the grace
// was counted from the start of the wait and had passed when the first came, and the frame
// took the second for its own).
TEST_F(UsbWbfTest, TheGraceForAnAnswerThatMayComeBeginsOnceTheAnswersOwedCame) {
    CommUtil_SetTimeScale(1);
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 79, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    const std::string path = dev.path(0);
    {
        auto lock = dev.lock();
        model->takePart = 3;
        model->holdAnswers = 2;  // "orb" and "tpek" go out when the test says
        model->answerSpacingMs = 50;
    }
    std::vector<uint8_t> reply;
    EXPECT_EQ(roundTrip(connection, bytes("broken"), &reply), DEVIORET_COMMUNICATE_FAIL);
    EXPECT_EQ(transfer(connection, keptOptions(DEVCTX_MODE_WRITE_THEN_READ, 30), bytes("kept"), &reply),
              DEVIORET_TIMEOUT);
    ASSERT_EQ(UsbOwed_State(path.c_str()), 2);
    std::thread answer([&] {
        std::this_thread::sleep_for(300ms);
        auto lock = dev.lock();
        model->sendHeld();
    });
    const DeviceIoRet next = roundTrip(connection, bytes("pong"), &reply, 2000);
    answer.join();
    EXPECT_EQ(next, DEVIORET_OK);
    EXPECT_EQ(reply, bytes("gnop")) << "the frame took an answer that may have been owed for its own";
    EXPECT_EQ(UsbOwed_State(path.c_str()), 0);
    auto lock = dev.lock();
    EXPECT_EQ(model->received, (std::vector<std::vector<uint8_t>>{bytes("bro"), bytes("kept"), bytes("pong")}));
}

// No wait for an answer owed is without end: the device never answers "ping", and a
// frame without a time-out of its own waits for that answer at most
// USBWBF_OWED_WAIT_MAX_MS (on the time seam's clock, sped up eightfold: 1.25 s), then
// fails "TIMEOUT" without going out, and the path's lock is free again for a line that
// keeps its own step (once, the frame waited for ever holding the path's lock, and no
// proof of step could ever be made on the path). A kept exchange after it goes out and
// gets its own answer; so does one from a second connection that was begun while the
// frame still waited: it waits for the path's lock until the frame's bound passed, then
// fails, the interface being the first connection's while that is open, and goes out
// once the first is closed. After the news of a proof that took its own answer, the
// next ordinary frame gets its own answer.
TEST_F(UsbWbfTest, AFrameWithoutATimeOutWaitsForAnOwedAnswerOnlyItsTransportsBound) {
    constexpr uint32_t kScale = 8;
    const struct {
        const char* what;
        bool meanwhile;  // the kept exchange comes from a second connection while the frame waits
    } cases[] = {
        {"a kept exchange on the frame's connection after the frame failed", false},
        {"a kept exchange from a second connection begun while the frame waited", true},
    };
    uint8_t address = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommUtil_SetTimeScale(1);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        const std::string path = dev.path(0);
        void* first = connect(path);
        ASSERT_NE(first, nullptr);
        void* second = c.meanwhile ? connect(path) : first;
        ASSERT_NE(second, nullptr);
        std::vector<uint8_t> reply;
        model->holdReplies = true;
        EXPECT_EQ(roundTrip(first, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
        {
            auto lock = dev.lock();
            model->replies.clear();  // a command the device does not answer
        }
        model->holdReplies = false;
        ASSERT_EQ(UsbOwed_State(path.c_str()), 2);

        CommUtil_SetTimeScale(kScale);
        const unsigned inBefore = dev.stats().submits[EchoModel::kIn];
        DeviceIoRet untimed = DEVIORET_OK;
        uint64_t waitedMs = 0;  // on the time seam's clock
        const auto untimedBegan = std::chrono::steady_clock::now();
        std::thread waiting([&] {
            const uint64_t began = CommUtil_GetMonotonicMs();
            untimed = transport_test::returnsOrEnd(
                [&] {
                    std::vector<uint8_t> ignored;
                    return roundTrip(first, bytes("late"), &ignored, 0);
                },
                "a frame without a time-out waited for the owed answer without end");
            waitedMs = CommUtil_GetMonotonicMs() - began;
        });
        const _deviceContext kept = keptOptions(DEVCTX_MODE_WRITE_THEN_READ, 3000);
        DeviceIoRet meanwhile = DEVIORET_OK;
        std::chrono::steady_clock::time_point meanwhileEnded{};
        if (c.meanwhile) {
            EXPECT_TRUE(dev.waitFor(
                [&](const usbsim::UsbSimStats& s) {
                    const auto it = s.submits.find(EchoModel::kIn);
                    return it != s.submits.end() && it->second > inBefore;
                },
                2s))
                << "the frame did not begin its wait";
            meanwhile = transport_test::returnsOrEnd([&] { return transfer(second, kept, bytes("kept"), &reply); },
                                                     "a kept exchange waited for the path without end");
            meanwhileEnded = std::chrono::steady_clock::now();
        }
        waiting.join();
        CommUtil_SetTimeScale(1);
        EXPECT_EQ(untimed, DEVIORET_TIMEOUT);
        EXPECT_GE(waitedMs, uint64_t{USBWBF_OWED_WAIT_MAX_MS}) << "the frame did not wait its bound";
        if (c.meanwhile) {
            // The frame holds the path for its whole bound (real time: the seam runs kScale
            // times faster), and the kept exchange waits for the path.
            EXPECT_GE(meanwhileEnded - untimedBegan,
                      std::chrono::milliseconds(USBWBF_OWED_WAIT_MAX_MS / kScale) - 400ms)
                << "the kept exchange ran while the frame held the path";
            EXPECT_EQ(meanwhile, DEVIORET_COMMUNICATE_FAIL) << "the interface was the first connection's";
            disconnect(first);
            first = second;
        }
        {
            auto lock = dev.lock();
            EXPECT_EQ(model->received, std::vector<std::vector<uint8_t>>{bytes("ping")})
                << "a frame went out while an answer was owed";
        }
        // The kept exchange, and the news of a proof that took its own answer, which comes
        // on the exchange's own thread right after its read.
        ASSERT_EQ(transport_test::returnsOrEnd(
                      [&] {
                          const DeviceIoRet rc = transfer(second, kept, bytes("kept"), &reply);
                          UsbOwed_Proven(path.c_str());
                          return rc;
                      },
                      "a kept exchange waited for the path without end"),
                  DEVIORET_OK);
        EXPECT_EQ(reply, bytes("tpek"));
        EXPECT_EQ(UsbOwed_State(path.c_str()), 0);
        ASSERT_EQ(roundTrip(second, bytes("pong"), &reply, 1000), DEVIORET_OK);
        EXPECT_EQ(reply, bytes("gnop"));
        {
            auto lock = dev.lock();
            EXPECT_EQ(model->received,
                      (std::vector<std::vector<uint8_t>>{bytes("ping"), bytes("kept"), bytes("pong")}));
        }
        disconnect(second);
    }
}

// Two answers owed (two exchanges of a line that keeps its own step, each of which gave
// up), carrying where their binding takes an answer to end: in plain mode one transfer
// is one answer; in cascade mode the transfer that begins "TVDR" C0 ends it. The drain
// before the next frame follows each answer to that end, however long the device pauses
// within it, and only then awaits the next one: the frame goes out once both came and gets its own
// answer (once, the drain took an answer to end when the line had been quiet for 20 ms:
// the second half of the first answer passed for the second, and the frame took the
// second answer for its own). Here the first answer pauses 500 ms within itself, and
// the second comes 500 ms after it. In plain mode the pause is within one transfer of
// whole packets, and the frame has no time-out of its own: its wait is read in slices of
// 100 ms, so the pause ends a read of the drain with the answer's first packets. Two
// answers waiting at once are two as well (once, the drain took them for one and the
// frame failed "TIMEOUT").
TEST_F(UsbWbfTest, TheDrainFollowsAnOwedAnswerToTheEndItsBindingKnows) {
    CommUtil_SetTimeScale(1);
    const std::vector<uint8_t> longAnswer = [] {
        std::vector<uint8_t> a(1034);  // two whole packets, then a short one
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13 + 1);
        return a;
    }();
    const struct {
        const char* what;
        uint8_t ends;
        std::vector<uint8_t> first, second;  // the answers owed
        size_t gapAt;                        // the first pauses after this many bytes; 0: it does not
        bool gapEndsTransfer;
        uint64_t nextBoundMs;  // 0: none
    } cases[] = {
        {"plain: the first answer pauses within its transfer", DEVCTX_ANSWER_ENDS_TRANSFER, longAnswer, bytes("owt"),
         1024, false, 0},
        {"cascade: the first answer's last transfer comes long after its first", DEVCTX_ANSWER_ENDS_MARK,
         joined(cascadeTransfer(0xC1, "first half"), cascadeTransfer(0xC0, "second half")),
         cascadeTransfer(0xC0, "second answer"), cascadeTransfer(0xC1, "first half").size(), true, 3000},
        {"plain: both answers waiting at once", DEVCTX_ANSWER_ENDS_TRANSFER, bytes("eno"), bytes("owt"), 0, false,
         3000},
        {"cascade: both answers waiting at once", DEVCTX_ANSWER_ENDS_MARK, cascadeTransfer(0xC0, "first answer"),
         cascadeTransfer(0xC0, "second answer"), 0, false, 3000},
    };
    uint8_t address = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<EchoModel>();
        auto& dev = plug(0x0201, address++, model);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        const std::string path = dev.path(0);
        {
            auto lock = dev.lock();
            model->holdAnswers = 2;
            model->gapAt = c.gapAt;
            model->gapMs = 500;
            model->gapEndsTransfer = c.gapEndsTransfer;
            model->answerSpacingMs = c.gapAt > 0 ? 500 : 0;
        }
        _deviceContext kept = keptOptions(DEVCTX_MODE_WRITE_THEN_READ, 30);
        kept.answerEnds = c.ends;
        if (c.ends == DEVCTX_ANSWER_ENDS_MARK) {
            kept.answerEndAt = 5;
            kept.answerEndMark = 0xC0;
        }
        std::vector<uint8_t> reply;
        EXPECT_EQ(transfer(connection, kept, reversed(c.first), &reply), DEVIORET_TIMEOUT);
        EXPECT_EQ(transfer(connection, kept, reversed(c.second), &reply), DEVIORET_TIMEOUT);
        EXPECT_EQ(UsbOwed_State(path.c_str()), 2);
        {
            auto lock = dev.lock();
            model->sendHeld();
        }
        _deviceContext next = options(DEVCTX_MODE_WRITE_THEN_READ, c.nextBoundMs);
        next.answerEnds = kept.answerEnds;
        next.answerEndAt = kept.answerEndAt;
        next.answerEndMark = kept.answerEndMark;
        EXPECT_EQ(transport_test::returnsOrEnd([&] { return transfer(connection, next, bytes("next"), &reply); },
                                               "the next frame waited without end"),
                  DEVIORET_OK);
        EXPECT_EQ(reply, bytes("txen")) << "the next frame took " << reply.size() << " bytes of another answer";
        EXPECT_EQ(UsbOwed_State(path.c_str()), 0);
        {
            auto lock = dev.lock();
            EXPECT_EQ(model->received, (std::vector<std::vector<uint8_t>>{reversed(c.first), reversed(c.second),
                                                                          bytes("next")}));
            // How many answers had gone out when each frame came: the next frame's, both.
            EXPECT_EQ(model->answeredBeforeFrame, (std::vector<size_t>{0, 0, 2}))
                << "the frame went out before both answers owed came";
        }
        disconnect(connection);
    }
}

TEST_F(UsbWbfTest, RefusedWriteIsRepeatedOnce) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    model->refuseFrames = true;

    std::vector<uint8_t> reply;
    EXPECT_EQ(roundTrip(connection, bytes("ping"), &reply, 30), DEVIORET_TIMEOUT);
    auto stats = dev.stats();
    EXPECT_EQ(stats.submits[EchoModel::kOut], 2u);
    EXPECT_EQ(stats.submits[EchoModel::kIn], 1u) << "no read after a failed write, only the look before it";

    model->refuseFrames = false;
    ASSERT_EQ(roundTrip(connection, bytes("pong"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, bytes("gnop"));
}

TEST_F(UsbWbfTest, DeviceThatDisappearsFailsTheExchangeAndIsNoLongerFound) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    auto& other = plug(0x0201, 3);
    void* connection = connect(dev.path(0));
    void* pending = connect(other.path(0));
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(pending, nullptr);

    // Unplugged in the middle of an exchange: the read waiting for the answer fails.
    other.model();
    static_cast<EchoModel&>(other.model()).holdReplies = true;
    std::atomic<DeviceIoRet> midResult{DEVIORET_OK};
    std::thread exchange([&] {
        std::vector<uint8_t> reply;
        midResult = roundTrip(pending, bytes("frame"), &reply, 5000);
    });
    ASSERT_TRUE(other.waitFor([](const usbsim::UsbSimStats& s) { return s.submits.count(EchoModel::kIn) > 0; }, 2s));
    other.unplug();
    exchange.join();
    EXPECT_EQ(midResult.load(), DEVIORET_COMMUNICATE_FAIL);

    // Unplugged between exchanges.
    dev.unplug();
    std::vector<uint8_t> reply;
    EXPECT_EQ(roundTrip(connection, bytes("frame"), &reply, 200), DEVIORET_COMMUNICATE_FAIL);

    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIORET_OK);
    EXPECT_EQ(count, 0u);
    void* again = nullptr;
    EXPECT_EQ(USBWBF_Connect_Ex(dev.path(0).c_str(), nullptr, &again), DEVIORET_UNKOWN);
}

// ---------------------------------------------------------------- the shared lock

TEST_F(UsbWbfTest, ConnectionsToOnePathShareOneLockThatOutlivesEachOfThem) {
    auto model = std::make_shared<EchoModel>();
    auto& dev = plug(0x0201, 2, model);
    void* first = connect(dev.path(0));
    void* second = connect(dev.path(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // While one connection's exchange waits for its answer, the other's does not start.
    auto blockedWhileHeld = [&](void* holder, void* waiter) {
        model->holdReplies = true;
        const unsigned inBefore = dev.stats().submits[EchoModel::kIn];
        std::atomic<bool> waiterDone{false};
        std::thread holding([&] {
            std::vector<uint8_t> reply;
            EXPECT_EQ(roundTrip(holder, bytes("held"), &reply, 5000), DEVIORET_OK);
            EXPECT_EQ(reply, bytes("dleh"));
        });
        EXPECT_TRUE(dev.waitFor(
            [&](const usbsim::UsbSimStats& s) {
                auto it = s.submits.find(EchoModel::kIn);
                return it != s.submits.end() && it->second > inBefore;
            },
            2s));
        std::thread waiting([&] {
            std::vector<uint8_t> reply;
            (void)roundTrip(waiter, bytes("next"), &reply, 500);
            waiterDone = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(waiterDone.load()) << "the second exchange ran while the first held the path";
        model->holdReplies = false;
        holding.join();
        waiting.join();
        EXPECT_TRUE(waiterDone.load());
    };
    blockedWhileHeld(first, second);

    // The first connection goes; the second keeps a working lock and, now that the
    // interface is free, exchanges normally.
    disconnect(first);
    ASSERT_TRUE(dev.waitFor([](const usbsim::UsbSimStats& s) { return s.openFiles() == 1; }, 2s));
    {
        auto lock = dev.lock();
        model->replies.clear();
    }
    std::vector<uint8_t> reply;
    ASSERT_EQ(roundTrip(second, bytes("alone"), &reply), DEVIORET_OK);
    EXPECT_EQ(reply, bytes("enola"));

    // A newcomer to the path still meets the same lock.
    void* third = connect(dev.path(0));
    ASSERT_NE(third, nullptr);
    blockedWhileHeld(second, third);
}

// ---------------------------------------------------------------- selective suspend

// Scaled milliseconds until the device sees its file closed, from `since`.
uint64_t msUntilClosed(usbsim::UsbSimDevice& dev, unsigned closesBefore, uint64_t since) {
    if (!dev.waitFor([&](const usbsim::UsbSimStats& s) { return s.closes > closesBefore; }, 5s)) return UINT64_MAX;
    return CommUtil_GetMonotonicMs() - since;
}

TEST_F(UsbWbfTest, SuspendRequestClosesTheIdleHandleAndTheNextExchangeReopensIt) {
    struct Case {
        const char* name;
        bool withPeriod;
        uint64_t period;
        bool secondRequest;  // a second request with 100 ms changes nothing
        uint64_t expectedIdle;
    } cases[] = {
        {"800 ms", true, 800, false, 800},
        {"no parameter", false, 0, false, 300},
        {"second request", true, 800, true, 800},
    };
    uint8_t address = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& dev = plug(0x0201, address++);
        void* connection = connect(dev.path(0));
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(requestSuspend(connection, c.withPeriod ? &c.period : nullptr), DEVIORET_OK);
        if (c.secondRequest) {
            const uint64_t shorter = 100;
            ASSERT_EQ(requestSuspend(connection, &shorter), DEVIORET_OK);
        }
        const unsigned closes = dev.stats().closes;
        const uint64_t start = CommUtil_GetMonotonicMs();
        std::vector<uint8_t> reply;
        ASSERT_EQ(roundTrip(connection, bytes("last"), &reply), DEVIORET_OK);
        const uint64_t idle = msUntilClosed(dev, closes, start);
        EXPECT_GE(idle, c.expectedIdle);
        // The upper bound only says the handle closed at all, at some later tick: a
        // loaded machine delays the monitor thread by many of its ticks.
        EXPECT_LE(idle, c.expectedIdle + 60000) << "closed at some later tick all the same";
        EXPECT_FALSE(dev.claimed(0)) << "closing the handle gave the interface back";

        // Parked: the next exchange reopens and claims, and the caller sees nothing.
        const auto before = dev.stats();
        ASSERT_EQ(roundTrip(connection, bytes("wake"), &reply), DEVIORET_OK);
        EXPECT_EQ(reply, bytes("ekaw"));
        EXPECT_EQ(dev.stats().opens, before.opens + 1);
        // Counted, not looked at: 300 scaled ms are 15 real ones, and a loaded machine
        // can let the idle monitor park the handle again before this line runs.
        EXPECT_GT(dev.stats().claims, before.claims) << "the reopened handle claimed the interface";
        disconnect(connection);
    }
}

TEST_F(UsbWbfTest, ExchangesWithinTheIdlePeriodKeepTheHandleOpen) {
    CommUtil_SetTimeScale(2);  // coarser, so that scheduling jitter cannot fake an idle period
    auto& dev = plug(0x0201, 2);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    const uint64_t period = 800;
    ASSERT_EQ(requestSuspend(connection, &period), DEVIORET_OK);
    const uint64_t end = CommUtil_GetMonotonicMs() + 2000;
    std::vector<uint8_t> reply;
    while (CommUtil_GetMonotonicMs() < end) {
        ASSERT_EQ(roundTrip(connection, bytes("tick"), &reply), DEVIORET_OK);
        CommUtil_Sleep(150);
    }
    EXPECT_EQ(dev.stats().closes, 0u);
    EXPECT_EQ(dev.stats().opens, 1u);
}

TEST_F(UsbWbfTest, DisconnectStopsTheMonitorAndClosesEverything) {
    auto& dev = plug(0x0201, 2);
    void* connection = connect(dev.path(0));
    ASSERT_NE(connection, nullptr);
    const uint64_t period = 100000;
    ASSERT_EQ(requestSuspend(connection, &period), DEVIORET_OK);
    disconnect(connection);
    EXPECT_TRUE(dev.waitFor([](const usbsim::UsbSimStats& s) { return s.openFiles() == 0; }, 2s));
    EXPECT_EQ(USBWBF_DisConnect_Ex(nullptr, nullptr), DEVIORET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- conversions

TEST(UsbWbfCodes, LibusbResultsMapToTransportCodes) {
    struct Case {
        int libusb;
        DeviceIoRet expected;
    } cases[] = {
        {LIBUSB_SUCCESS, DEVIORET_OK},
        {LIBUSB_ERROR_IO, DEVIORET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_INVALID_PARAM, DEVIORET_ARGUMENTBAD},
        {LIBUSB_ERROR_ACCESS, DEVIORET_PERMISSION_INVALID},
        {LIBUSB_ERROR_NO_DEVICE, DEVIORET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_NOT_FOUND, DEVIORET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_BUSY, DEVIORET_DEV_BUSY},
        {LIBUSB_ERROR_TIMEOUT, DEVIORET_TIMEOUT},
        {LIBUSB_ERROR_OVERFLOW, DEVIORET_UNKOWN},
        {LIBUSB_ERROR_PIPE, DEVIORET_UNKOWN},
        {LIBUSB_ERROR_INTERRUPTED, DEVIORET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_NO_MEM, DEVIORET_HOST_MEMORY},
        {LIBUSB_ERROR_NOT_SUPPORTED, DEVIORET_CALL_NOT_SUPPORTED},
        {LIBUSB_ERROR_OTHER, DEVIORET_UNKOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(USBWBF_Inner_Ret_Libusb2DeviceIo(c.libusb), c.expected) << libusb_error_name(c.libusb);
}

TEST(UsbWbfCodes, IdPairsMatchOnlyTogether) {
    const uint16_t vendors[] = {0x1111, 0x2222};
    const uint16_t products[] = {0x0001, 0x0002};
    libusb_device_descriptor descriptor{};
    struct Case {
        uint16_t vendor, product;
        DeviceIoRet expected;
    } cases[] = {
        {0x1111, 0x0001, DEVIORET_OK},
        {0x2222, 0x0002, DEVIORET_OK},
        {0x1111, 0x0002, DEVIORET_UNKOWN},  // both ids exist, but not at one index
        {0x3333, 0x0001, DEVIORET_UNKOWN},
    };
    for (const Case& c : cases) {
        descriptor.idVendor = c.vendor;
        descriptor.idProduct = c.product;
        EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(&descriptor, vendors, products, 2), c.expected);
    }
    EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(&descriptor, vendors, products, 0), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(nullptr, vendors, products, 2), DEVIORET_ARGUMENTBAD);
}

}  // namespace
