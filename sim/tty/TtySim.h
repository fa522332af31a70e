// Emulated serial ports for tests: a tty under /sys/class/tty backed by a
// pseudo-terminal, so that the unchanged serial transport (sysfs listing, open,
// termios, select, read, write) runs against it while a device model serves the
// other end. Built on umockdev: the test runs under its preload library.
//
//   ttysim::TtyTestbed bed;                               // or TtyTestbed(usbTestbed.umockdevTestbed())
//   ttysim::TtyPort& port = bed.add({});                  // a USB serial adapter, /dev/ttyUSB0
//   port.serve([&](const uint8_t* d, size_t n) { return answerTo(d, n); });
//   ... SerialComm_Connect_Ex(port.node().c_str(), ...)
//
// Port kinds:
// - a USB serial adapter: the tty's device is a usb-serial port whose driver link
//   names `driver` (ftdi_sio by default);
// - an on-board 8250 UART: the tty's device is the serial8250 platform device (older
//   kernels), or, in the layout of current kernels, a port device of the serial core
//   below it ("serial8250:0.N" on the serial-base bus, driver "port"); an ioctl handler
//   answers TIOCGSERIAL as a present UART (16550A), a missing one (port type 0) or not
//   at all (the ioctl fails with EIO); every other ioctl goes to the pseudo-terminal.
// A pseudo-terminal always runs eight data bits without parity, whatever was set.
//
// Threads: a port's device model runs on a thread of the port, one call at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ttysim {

using Bytes = std::vector<uint8_t>;

struct TtyPortConfig {
    enum Kind { UsbSerial, Uart8250 };
    enum Uart { Present, Missing, Fails };
    enum Layout { PlatformDriver, SerialCorePort };  // 8250 ports: older and current kernels

    std::string name = "ttyUSB0";   // the node is /dev/<name>
    Kind kind = UsbSerial;
    std::string driver = "ftdi_sio";  // USB serial adapters only
    Uart uart = Present;            // 8250 ports only: what TIOCGSERIAL answers
    Layout layout = PlatformDriver;  // 8250 ports only: where the tty's device sits
};

class TtyPort {
public:
    // The device's side: called with the bytes the host wrote, returns what the
    // device answers (possibly nothing).
    using Device = std::function<Bytes(const uint8_t* data, size_t length)>;

    ~TtyPort();
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;

    std::string node() const;
    std::string name() const;

    // Starts serving the line with `device` on the port's thread; a second call
    // replaces the model, and serve(nullptr) stops serving. Either returns only once
    // no call of the old model is under way, so its owner may go away after it.
    void serve(Device device);
    // Bytes the device sends unprompted (for a port without a model: the test plays
    // the device itself).
    void write(const Bytes& bytes);
    // For a port without a model: takes what the host wrote so far, waiting up to
    // `waitMs` for at least `atLeast` bytes.
    Bytes takeWritten(size_t atLeast = 0, unsigned waitMs = 0);
    // TIOCGSERIAL requests seen (8250 ports).
    unsigned serialInfoRequests() const;

    struct Impl;

private:
    friend class TtyTestbed;
    explicit TtyPort(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class TtyTestbed {
public:
    TtyTestbed();                                // a testbed of its own
    explicit TtyTestbed(void* umockdevTestbed);  // beside other attachments (usbsim::UsbTestbed)
    ~TtyTestbed();
    TtyTestbed(const TtyTestbed&) = delete;
    TtyTestbed& operator=(const TtyTestbed&) = delete;

    static bool available();

    TtyPort& add(const TtyPortConfig& config);
    // A virtual terminal: a tty in the class without a device behind it.
    void addConsole(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ttysim
