// The USB emulation layer seen from libusb: descriptors, control requests, claims and
// kernel drivers, delayed and discarded transfers, unplugging.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <libusb.h>
#include <linux/netlink.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "UsbSim.h"

using namespace std::chrono_literals;

namespace {

// Each test gets its own testbed with one device: interface 0 is HID with interrupt endpoints 0x81
// and 0x02 under a kernel driver, interface 1 is vendor bulk with 0x83 and 0x04. A test gives the
// shared model its handlers, drives the device through libusb, then compares libusb's return codes
// with what dev recorded.
class UsbSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here ends SetUp and leaves out the test body, but TearDown still runs, so it has
        // to cope with a null ctx and no handles.
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        model = std::make_shared<usbsim::EndpointModel>();
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = 0x1234;
        config.device.productId = 0x5678;
        // String indices count from 1: index 2 is the second entry of config.strings, "Sim
        // Sensor", which the descriptor test reads back.
        config.device.manufacturerIndex = 1;
        config.device.productIndex = 2;
        usbsim::InterfaceDesc hid;
        hid.number = 0;
        hid.interfaceClass = 3;
        hid.extra = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 34, 0};  // HID class descriptor
        // Bit 7 of an address gives the direction, so 0x81 is read by the host and 0x02 is
        // written; the 3 is the interrupt transfer type.
        hid.endpoints = {{0x81, 3, 64, 1}, {0x02, 3, 64, 1}};
        config.device.interfaces = {hid, usbsim::vendorBulkInterface(1, 0x83, 0x04)};
        config.strings = {"Tovendral", "Sim Sensor"};
        // Interface 0 starts out bound, so a test has to detach the driver before it can claim it.
        // Interface 1 has none and is usable at once.
        config.kernelDrivers = {{0, "usbhid"}};
        // The device joins the bus before libusb_init, so the context's first scan already finds
        // it.
        dev = &bed.add(config, model);
        ASSERT_EQ(libusb_init(&ctx), 0);
    }
    void TearDown() override {
        // Handles belong to the context and have to be closed before libusb_exit.
        for (libusb_device_handle* h : handles) libusb_close(h);
        // libusb_exit with a null context would act on libusb's default context, hence the check.
        if (ctx) libusb_exit(ctx);
    }

    // Every call opens the device anew, so two calls give two open files with separate claims.
    // TearDown closes whatever is in handles; a test that closes one itself has to take it out of
    // the list first.
    libusb_device_handle* open() {
        libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x1234, 0x5678);
        if (h) handles.push_back(h);
        return h;
    }

    usbsim::UsbTestbed bed;
    std::shared_ptr<usbsim::EndpointModel> model;
    // Refers to the device that bed.add returned; stays null when SetUp skips.
    usbsim::UsbSimDevice* dev = nullptr;
    libusb_context* ctx = nullptr;
    std::vector<libusb_device_handle*> handles;
};

// SetUp sets neither bus nor address, so 1 and 2 are the configuration's defaults; path() puts
// them in front of the interface number it is given.
TEST_F(UsbSimTest, DescriptorsAndStringsReadBackAsGiven) {
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    libusb_device* device = libusb_get_device(h);
    EXPECT_EQ(libusb_get_bus_number(device), 1);
    EXPECT_EQ(libusb_get_device_address(device), 2);
    EXPECT_EQ(dev->path(1), "0001:0002:01");

    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(device, 0, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 2);
    const libusb_interface_descriptor& hid = config->interface[0].altsetting[0];
    EXPECT_EQ(hid.bInterfaceClass, 3);
    ASSERT_EQ(hid.extra_length, 9);
    EXPECT_EQ(hid.extra[1], 0x21);
    EXPECT_EQ(hid.endpoint[0].bEndpointAddress, 0x81);
    // Only the low two bits of bmAttributes hold the transfer type.
    EXPECT_EQ(hid.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_INTERRUPT);
    const libusb_interface_descriptor& vendor = config->interface[1].altsetting[0];
    EXPECT_EQ(vendor.bInterfaceNumber, 1);
    EXPECT_EQ(vendor.bInterfaceClass, 0xFF);
    EXPECT_EQ(vendor.bNumEndpoints, 2);
    libusb_free_config_descriptor(config);

    unsigned char text[64];
    ASSERT_GT(libusb_get_string_descriptor_ascii(h, 2, text, sizeof(text)), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Sim Sensor");
    // The device has two strings, so index 9 is stalled, which libusb reports as a pipe error.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 9, text, sizeof(text)), LIBUSB_ERROR_PIPE);
}

TEST_F(UsbSimTest, ClassAndVendorRequestsReachTheModel) {
    std::vector<uint8_t> received;
    // Bit 7 of bmRequestType splits the cases: a read is answered with 0xA5 and the low byte of
    // wValue, cut to wLength; a write is stored in received, except request 0x66, which stalls.
    model->onControl([&](const usbsim::SetupPacket& setup, uint8_t* data) {
        if (setup.bmRequestType & 0x80) {
            const uint8_t answer[] = {0xA5, static_cast<uint8_t>(setup.wValue)};
            std::memcpy(data, answer, std::min<size_t>(sizeof(answer), setup.wLength));
            return usbsim::Reply::done(std::min<size_t>(sizeof(answer), setup.wLength));
        }
        if (setup.bRequest == 0x66) return usbsim::Reply::stall();
        received.assign(data, data + setup.wLength);
        return usbsim::Reply::done(setup.wLength);
    });
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    unsigned char in[8] = {};
    // Eight bytes are asked for and two come back: a short answer is a success and the result is
    // its length. wValue 0x0042 returns as the second byte, 0x42.
    EXPECT_EQ(libusb_control_transfer(h, 0xC0, 0x01, 0x0042, 0, in, sizeof(in), 500), 2);
    EXPECT_EQ(in[0], 0xA5);
    EXPECT_EQ(in[1], 0x42);
    unsigned char out[3] = {7, 8, 9};
    EXPECT_EQ(libusb_control_transfer(h, 0x21, 0x09, 0, 0, out, sizeof(out), 500), 3);
    EXPECT_EQ(received, std::vector<uint8_t>({7, 8, 9}));
    // 0x40 has bit 7 clear, so the request gets past the read branch to the one that stalls.
    EXPECT_EQ(libusb_control_transfer(h, 0x40, 0x66, 0, 0, nullptr, 0, 500), LIBUSB_ERROR_PIPE);

    // The synchronous CONTROL ioctl answers the same way.
    int fd = ::open(dev->devNode().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    usbdevfs_ctrltransfer ctrl{};
    ctrl.bRequestType = 0xC0;
    ctrl.bRequest = 0x01;
    // A value other than the 0x0042 used before: in[1] turning from 0x42 into 0x17 shows that this
    // ioctl filled the buffer.
    ctrl.wValue = 0x0017;
    ctrl.wLength = sizeof(in);
    ctrl.timeout = 500;
    ctrl.data = in;
    EXPECT_EQ(ioctl(fd, USBDEVFS_CONTROL, &ctrl), 2);
    EXPECT_EQ(in[1], 0x17);
    ::close(fd);
}

// Claims belong to an open file, not to the process, so two handles on one device are enough to
// see one shut out the other.
TEST_F(UsbSimTest, ClaimsFollowUsbfsRules) {
    libusb_device_handle* first = open();
    libusb_device_handle* second = open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // Interface 0 belongs to a kernel driver until it is detached.
    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 1);
    EXPECT_EQ(libusb_claim_interface(first, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(first, 0), 0);
    EXPECT_EQ(dev->kernelDriver(0), "");
    EXPECT_EQ(libusb_claim_interface(first, 0), 0);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY) << "held by the other open file";
    EXPECT_EQ(libusb_kernel_driver_active(second, 0), 0) << "usbfs holds it now";
    // The device has interfaces 0 and 1 only.
    EXPECT_EQ(libusb_claim_interface(first, 5), LIBUSB_ERROR_NOT_FOUND);

    // A transfer on an interface nobody claimed claims it implicitly.
    model->onOut(0x04, [](const uint8_t*, size_t n) { return usbsim::Reply::done(n); });
    unsigned char data[4] = {1, 2, 3, 4};
    int done = 0;
    // second never claimed interface 1; sending to its endpoint 0x04 does so, as the next line
    // checks.
    EXPECT_EQ(libusb_bulk_transfer(second, 0x04, data, sizeof(data), &done, 500), 0);
    EXPECT_TRUE(dev->claimed(1));
    // A transfer refused over a foreign claim shows up as an I/O error, whereas an explicit claim
    // gets LIBUSB_ERROR_BUSY.
    EXPECT_EQ(libusb_bulk_transfer(first, 0x04, data, sizeof(data), &done, 500), LIBUSB_ERROR_IO)
        << "interface 1 belongs to the other file";

    // Closing gives the claims back; re-attaching binds the driver again.
    EXPECT_EQ(libusb_release_interface(first, 0), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(first, 0), 0);
    EXPECT_EQ(dev->kernelDriver(0), "usbhid");
    libusb_close(second);
    // second was opened last, so pop_back drops exactly that handle and TearDown does not close it
    // again.
    handles.pop_back();
    // The wait allows for the close being counted after libusb_close has returned; the claim on
    // interface 1 is looked at only then.
    EXPECT_TRUE(dev->waitFor([](const usbsim::UsbSimStats& s) { return s.closes == 1; }, 2s));
    EXPECT_FALSE(dev->claimed(1));
    auto stats = dev->stats();
    EXPECT_EQ(stats.detaches, 1u);
    EXPECT_EQ(stats.attaches, 1u);
    // Only the explicit release counts; the claim given up by closing second does not add to it.
    EXPECT_EQ(stats.releases, 1u);
}

// A pending reply keeps the transfer open and the model is asked again later. The first transfer
// runs out of time and is discarded, the second is answered once ready turns true.
TEST_F(UsbSimTest, PendingAnswersArriveLaterOrAreDiscardedOnTimeOut) {
    std::atomic<int> asked{0};
    // Written by the answer thread while the handler reads it, hence atomic.
    std::atomic<bool> ready{false};
    model->onIn(0x81, [&](uint8_t* buffer, size_t capacity) {
        ++asked;
        if (!ready) return usbsim::Reply::pending();
        buffer[0] = 0xF1;
        return usbsim::Reply::done(std::min<size_t>(capacity, 1));
    });
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libusb_detach_kernel_driver(h, 0), 0);
    ASSERT_EQ(libusb_claim_interface(h, 0), 0);

    unsigned char event[8];
    int got = 0;
    // ready is still false, so all 40 ms pass without data and libusb takes the transfer back,
    // which counts as the one discard.
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, event, sizeof(event), &got, 40), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(dev->stats().discards, 1u);
    // Taken between the two transfers: a higher count at the end proves that the model was asked
    // again for the second one.
    const int askedWhileDiscarded = asked;

    // Turns ready on after about 30 ms, normally while the second transfer is already waiting; its
    // limit of 2000 ms leaves ample room.
    std::thread answer([&] {
        std::this_thread::sleep_for(30ms);
        ready = true;
    });
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, event, sizeof(event), &got, 2000), 0);
    answer.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(event[0], 0xF1);
    EXPECT_GT(asked.load(), askedWhileDiscarded);

    EXPECT_EQ(libusb_clear_halt(h, 0x81), 0);
    EXPECT_EQ(libusb_reset_device(h), 0);
    EXPECT_EQ(dev->stats().clearHalts, 1u);
    EXPECT_EQ(dev->stats().resets, 1u);
    // An endpoint the model does not serve stalls.
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x02, event, 1, &got, 200), LIBUSB_ERROR_PIPE);
}

TEST_F(UsbSimTest, UnpluggedDeviceFailsOpenFilesAndLeavesTheBus) {
    libusb_device_handle* h = open();
    ASSERT_NE(h, nullptr);
    // This handler would accept the data, so the error below can only come from the unplugging.
    model->onOut(0x04, [](const uint8_t*, size_t n) { return usbsim::Reply::done(n); });
    dev->unplug();
    unsigned char data[2] = {1, 2};
    int done = 0;
    EXPECT_EQ(libusb_bulk_transfer(h, 0x04, data, sizeof(data), &done, 200), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(h, 1), LIBUSB_ERROR_NO_DEVICE);

    // A new context scans the bus from scratch, while ctx still has a handle open on the device
    // that is gone.
    libusb_context* fresh = nullptr;
    ASSERT_EQ(libusb_init(&fresh), 0);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(fresh, &list), 0);
    // libusb allocates the list even when it holds no device, so it is freed here too.
    libusb_free_device_list(list, 1);
    libusb_exit(fresh);
}

// A uevent monitor as libudev opens one (under the preload, a socket in the testbed).
int openMonitor() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Group 1 is the multicast group in which the kernel sends its uevents.
    address.nl_groups = 1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // On failure the socket is closed here, so the caller gets either a descriptor it must
        // close or -1.
        close(fd);
        return -1;
    }
    return fd;
}

// Programs open and close monitors whenever they like (libusb does with each first
// context): plugging and unplugging announce every device to the monitors open at
// that moment and pass over the ones that are going or coming, whatever stage of it
// they are in. Nothing of the machine is taken down by a monitor's coming and going.
TEST_F(UsbSimTest, PluggingIsAnnouncedWhileMonitorsComeAndGo) {
    // Opened before the churn and the first plugging, so it is due every announcement counted
    // below.
    const int steady = openMonitor();
    ASSERT_GE(steady, 0);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            const int fd = openMonitor();
            if (fd >= 0) close(fd);
        }
    });
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = 0x1234;
    config.device.productId = 0x9999;
    config.device.interfaces = {usbsim::vendorBulkInterface(0, 0x81, 0x02)};
    constexpr int kCycles = 100;
    int announced = 0;
    char message[8192];
    for (int i = 0; i < kCycles; ++i) {
        // Every cycle has its own address, 10 to 109, clear of the fixture's device at 2 and
        // within USB's limit of 127.
        config.deviceAddress = static_cast<uint8_t>(10 + i);
        // Unplugged as soon as it is added, so each cycle makes two announcements.
        bed.add(config, std::make_shared<usbsim::EndpointModel>()).unplug();
        // Both announcements reach the monitor that stays open.
        for (int wanted = announced + 2; announced < wanted;) {
            pollfd p{steady, POLLIN, 0};
            // A message missing for a second ends the cycle, not the test. The next cycle counts
            // on from what arrived, so one loss leaves 199 instead of 200 at the end.
            if (poll(&p, 1, 1000) != 1) break;
            if (recv(steady, message, sizeof(message), 0) > 0) ++announced;
        }
    }
    stop = true;
    churn.join();
    close(steady);
    EXPECT_EQ(2 * kCycles, announced);
}

// Threads open and close files at the same time: one makes and closes uevent monitors
// (libusb does with its first context) or opens and closes a device's node (every
// transport does), the other closes files of its own. Each call does what it does on
// a real machine, and the process lives on.
struct ComingAndGoing {
    const char* what;
    bool monitors;  // else the device's node
};
void PrintTo(const ComingAndGoing& row, std::ostream* out) { *out << row.what; }

// UsbSimTest is already a test class, so the parameter comes in through WithParamInterface instead
// of TestWithParam.
class FilesComeAndGo : public UsbSimTest, public ::testing::WithParamInterface<ComingAndGoing> {};

TEST_P(FilesComeAndGo, OnEveryThreadAtOnce) {
    const std::string node = dev->devNode();
    const bool monitors = GetParam().monitors;
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::atomic<int> failed{0};
    // The kernel hands out the lowest free descriptor number, so one just closed here may at once
    // belong to the other thread. A close that hit the wrong file would make the owner's own close
    // fail and be counted.
    std::thread churn([&] {
        while (!stop) {
            const int fd = monitors ? socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT)
                                    : ::open(node.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || close(fd) != 0)
                ++failed;
            else
                ++made;
        }
    });
    int closed = 0;
    int refused = 0;
    for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
        // A plain local socket, neither monitor nor device node, which has to come through the
        // same calls unharmed.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || close(fd) != 0)
            ++refused;
        else
            ++closed;
    }
    stop = true;
    churn.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, refused);
    // Zero failures would also hold if a loop had never run; these two checks rule that out.
    EXPECT_GT(made.load(), 0);
    EXPECT_GT(closed, 0);
}

INSTANTIATE_TEST_SUITE_P(Emulation, FilesComeAndGo,
                         ::testing::Values(ComingAndGoing{"UeventMonitors", true}, ComingAndGoing{"DeviceNodes", false}),
                         [](const ::testing::TestParamInfo<ComingAndGoing>& row) { return std::string(row.param.what); });

}  // namespace
