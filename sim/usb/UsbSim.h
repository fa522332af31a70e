// Emulated USB devices for tests: a device model (the device's side of the protocol)
// behind an emulated usbfs node, so that the unchanged transports and the real
// libusb-1.0 talk to it. Built on umockdev: run the test binary under the umockdev
// preload library (tv_add_gtest(... UMOCKDEV) does that).
//
// Typical use:
//
//   usbsim::UsbTestbed bed;                         // before the code under test initialises libusb
//   auto model = std::make_shared<usbsim::EndpointModel>();
//   model->onOut(0x01, [&](const uint8_t* d, size_t n) { last.assign(d, d + n); return usbsim::Reply::done(n); });
//   model->onIn(0x82, [&](uint8_t* b, size_t cap) { ...; return usbsim::Reply::done(k); });
//   usbsim::UsbDeviceConfig config;
//   config.device.vendorId = 0x1234; config.device.productId = 0x5678;
//   config.device.interfaces = {usbsim::vendorBulkInterface(0, 0x82, 0x01)};
//   usbsim::UsbSimDevice& dev = bed.add(config, model);
//   ... dev.path(0) is "0001:0002:00"; dev.stats() tells what the host did.
//
// What the emulated node does, like the kernel's usbfs:
// - URB submit, reap (blocking reap answers EAGAIN like the non-blocking one when
//   nothing is ready), discard (the URB is reaped with -ENOENT), for bulk, interrupt
//   and control URBs; one URB per transfer (the node reports scatter-gather support).
// - Interfaces are claimed per open file: a claim of an interface another open file
//   holds, or that a kernel driver is bound to, answers EBUSY; a transfer on an
//   unclaimed interface claims it implicitly (same rule); closing the file gives its
//   claims back. GETDRIVER reports "usbfs" for a claimed interface, else the bound
//   kernel driver (ENODATA when none); DISCONNECT (and DISCONNECT_CLAIM) unbinds it,
//   CONNECT binds it again.
// - Standard control requests: GET_DESCRIPTOR (device, configuration, string: index 0
//   is the language list 0x0409, indexes 1.. come from UsbDeviceConfig::strings),
//   SET_CONFIGURATION, SET_INTERFACE, GET_STATUS. Class and vendor requests go to the
//   model. Both URB control transfers and the synchronous CONTROL ioctl are served.
// - CLEAR_HALT and RESET are counted and passed to the model.
// - unplug(): the device is gone: open files fail every ioctl with ENODEV, pending
//   URBs are reaped with -ESHUTDOWN, and the device leaves sysfs (a remove uevent), so
//   enumerations no longer list it and opening it fails.
//
// Threads: umockdev runs the node on a worker thread. Every model call is made with
// the device's lock held, one at a time; test code that shares state with its model
// takes the same lock with UsbSimDevice::lock() (or guards the state itself).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace usbsim {

struct EndpointDesc {
    uint8_t address = 0;        // bit 7 set: IN
    uint8_t attributes = 2;     // transfer type in bits 0-1: 0 control, 1 isochronous, 2 bulk, 3 interrupt
    uint16_t maxPacketSize = 512;
    uint8_t interval = 0;
};

struct InterfaceDesc {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0xFF;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    uint8_t stringIndex = 0;     // iInterface
    std::vector<uint8_t> extra;  // class descriptors placed after the interface descriptor (HID, CCID)
    std::vector<EndpointDesc> endpoints;
};

struct DeviceDesc {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t deviceClass = 0;
    uint8_t manufacturerIndex = 0;
    uint8_t productIndex = 0;
    uint8_t serialIndex = 0;
    std::vector<InterfaceDesc> interfaces;  // one configuration, interfaces in this order

    // Device descriptor followed by the whole configuration, as usbfs and sysfs give it.
    std::vector<uint8_t> descriptors() const;
};

// A vendor-class (0xFF) interface with one bulk IN and one bulk OUT endpoint.
InterfaceDesc vendorBulkInterface(uint8_t number, uint8_t inEndpoint, uint8_t outEndpoint);

// A HID interface (class 3, with its HID class descriptor) with one interrupt IN and one
// interrupt OUT endpoint of 64 bytes. The kernel binds "usbhid" to it: give
// UsbDeviceConfig::kernelDrivers[number] = kHidDriver to plug it in that way.
InterfaceDesc hidInterface(uint8_t number, uint8_t inEndpoint, uint8_t outEndpoint);
constexpr const char* kHidDriver = "usbhid";

// A mass-storage interface (class 8, subclass 6 SCSI transparent, protocol 0x50
// bulk-only) with one bulk IN and one bulk OUT endpoint; the kernel binds
// "usb-storage" to it (kMassStorageDriver). BulkOnlyModel.h has the device's side.
InterfaceDesc massStorageInterface(uint8_t number, uint8_t inEndpoint, uint8_t outEndpoint);
constexpr const char* kMassStorageDriver = "usb-storage";

struct UsbDeviceConfig {
    DeviceDesc device;
    uint8_t busNumber = 1;       // together with deviceAddress unique per testbed
    uint8_t deviceAddress = 2;
    std::vector<std::string> strings;              // string descriptors 1, 2, ...
    std::map<uint8_t, std::string> kernelDrivers;  // interface number -> driver bound at plug-in
};

// What the device answers for one transfer.
struct Reply {
    enum Kind { Done, Pending, Stall, Fail };
    Kind kind = Done;
    size_t length = 0;  // Done: bytes taken (OUT) or written into the buffer (IN)
    int error = 0;      // Fail: the errno the URB completes with (ETIMEDOUT, EPROTO, ...)

    static Reply done(size_t length) { return {Done, length, 0}; }
    // Not answered yet: the same call is made again at every reap until the answer is
    // something else or the host discards the URB (its time-out).
    static Reply pending() { return {Pending, 0, 0}; }
    // IN: `length` bytes of the answer are in the buffer and the transfer stays open for
    // more (whole packets came, no short one ended it). Asked again at every reap like
    // pending(); a later pending() keeps the bytes, and a discard completes the URB with
    // them, as usbfs hands back what a cancelled transfer carried.
    static Reply partly(size_t length) { return {Pending, length, 0}; }
    static Reply stall() { return {Stall, 0, 0}; }  // -EPIPE
    static Reply fail(int errnoValue) { return {Fail, 0, errnoValue}; }
};

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// The device's side. Calls come one at a time, with the device's lock held.
class UsbDeviceModel {
public:
    virtual ~UsbDeviceModel() = default;
    // Bulk or interrupt OUT on `endpoint`: the host's bytes.
    virtual Reply out(uint8_t endpoint, const uint8_t* data, size_t length) = 0;
    // Bulk or interrupt IN on `endpoint`: write at most `capacity` bytes.
    virtual Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) = 0;
    // Class and vendor control requests. `data` holds wLength bytes: the host's data
    // (direction OUT) or the room for the answer (IN). Default: stall.
    virtual Reply control(const SetupPacket& setup, uint8_t* data);
    virtual void reset() {}
    virtual void clearHalt(uint8_t endpoint) { (void)endpoint; }
    // The host gave up an IN transfer still open (its time-out): the `carried` bytes that
    // in() put into it with Reply::partly went to the host with it. Default: nothing.
    virtual void inDiscarded(uint8_t endpoint, size_t carried) {
        (void)endpoint;
        (void)carried;
    }
};

// A model made of one function per endpoint; endpoints without one stall.
class EndpointModel : public UsbDeviceModel {
public:
    using OutFn = std::function<Reply(const uint8_t* data, size_t length)>;
    using InFn = std::function<Reply(uint8_t* buffer, size_t capacity)>;
    using ControlFn = std::function<Reply(const SetupPacket& setup, uint8_t* data)>;

    void onOut(uint8_t endpoint, OutFn fn) { m_out[endpoint] = std::move(fn); }
    void onIn(uint8_t endpoint, InFn fn) { m_in[endpoint] = std::move(fn); }
    void onControl(ControlFn fn) { m_control = std::move(fn); }

    Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;
    Reply control(const SetupPacket& setup, uint8_t* data) override;

private:
    std::map<uint8_t, OutFn> m_out;
    std::map<uint8_t, InFn> m_in;
    ControlFn m_control;
};

// What the host did to one device so far.
struct UsbSimStats {
    unsigned opens = 0;           // files opened on the node
    unsigned closes = 0;          // ... and closed again
    unsigned claims = 0;          // successful claims (explicit or implicit)
    unsigned claimAttempts = 0;   // CLAIMINTERFACE and DISCONNECT_CLAIM calls
    unsigned releases = 0;
    unsigned detaches = 0;        // kernel drivers unbound
    unsigned attaches = 0;        // kernel drivers bound again
    unsigned clearHalts = 0;
    unsigned resets = 0;
    unsigned discards = 0;
    unsigned unhandledIoctls = 0;
    std::map<uint8_t, unsigned> submits;  // URBs per endpoint address (0: control)
    unsigned openFiles() const { return opens - closes; }
};

class UsbTestbed;

// One emulated device, owned by its testbed.
class UsbSimDevice {
public:
    ~UsbSimDevice();
    UsbSimDevice(const UsbSimDevice&) = delete;
    UsbSimDevice& operator=(const UsbSimDevice&) = delete;

    // The transports' path of one interface: "%04x:%04x:%02x" (bus, address, interface).
    std::string path(uint8_t interfaceNumber) const;
    std::string devNode() const;  // /dev/bus/usb/BBB/DDD
    std::string sysPath() const;  // /sys/devices/...

    UsbSimStats stats() const;
    bool claimed(uint8_t interfaceNumber) const;            // by any open file
    std::string kernelDriver(uint8_t interfaceNumber) const;  // "" when none is bound

    // Waits (polling) until pred(stats()) holds; false after the time-out.
    bool waitFor(const std::function<bool(const UsbSimStats&)>& pred, std::chrono::milliseconds timeout) const;

    // The lock under which the model is called.
    std::unique_lock<std::mutex> lock() const;

    void unplug();
    bool unplugged() const;

    UsbDeviceModel& model() const;

    struct Impl;

private:
    friend class UsbTestbed;
    explicit UsbSimDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The emulated machine. Create it before the code under test initialises libusb, and
// keep it until every connection to its devices is closed.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // True when the process runs under the umockdev preload library (answered only
    // once a testbed exists: ask after constructing one).
    static bool available();

    // The testbed's folder. Another process sees these devices when it runs under the
    // umockdev preload library with UMOCKDEV_DIR set to it (tv_simlaunch does that).
    std::string rootDir() const;

    // Plugs in a device; its node answers through `model`.
    UsbSimDevice& add(const UsbDeviceConfig& config, std::shared_ptr<UsbDeviceModel> model);

    // The umockdev testbed itself (a UMockdevTestbed*), for attachments of other device
    // kinds (SCSI, ttys) that must share the process's one testbed.
    void* umockdevTestbed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace usbsim
