/*
 * Gives each simulated key line its USB identity and report layout, and puts a device with them on
 * an emulated bus. Both constructors build the shared report model around the answer function
 * first and then call plug, which describes the device and hands that same model to the testbed.
 * The destructor takes the device off again.
 */
#include "HidKeyUsb.h"

#include <optional>

namespace hidkeysim {

namespace {

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// Shared starting point: the factories below change only the settings in which their line differs.
HidKeyUsbConfig line(uint16_t productId, uint8_t address) {
    HidKeyUsbConfig c;
    c.productId = productId;
    c.address = address;
    c.reports.inEndpoint = kIn;
    c.reports.outEndpoint = kOut;
    c.reports.keepOutputReports = true;
    return c;
}

}  // namespace

HidKeyUsbConfig HidKeyUsb::indexKey() { return line(0x0B01, 40); }

HidKeyUsbConfig HidKeyUsb::keyboardKey() {
    HidKeyUsbConfig c = line(0x0B01, 41);
    c.reports.trailingReport = false;
    return c;
}

HidKeyUsbConfig HidKeyUsb::moduleKey() { return line(0x0C01, 42); }

HidKeyUsbConfig HidKeyUsb::legacyKey() {
    HidKeyUsbConfig c = line(0x0803, 43);
    c.reports.prefix = {0xF1};
    c.reports.answerPrefix = {0xF2};
    c.reports.reportIdFlag = false;
    c.reports.reportSize = 255;
    c.reports.trailingReport = true;
    return c;
}

HidKeyUsbConfig HidKeyUsb::multiCard() { return line(0x00D9, 44); }

HidKeyUsb::HidKeyUsb(usbsim::UsbTestbed& bed, HidKeyUsbConfig config, Answer answer) {
    // The plain function's result is wrapped in a filled optional, so each frame passed to it gets
    // a reply. Silence or delay needs the other constructor.
    m_reports = std::make_shared<usbsim::HidReportModel>(
        [answer](const Bytes& frame) { return std::optional<Bytes>(answer(frame)); }, config.reports);
    plug(bed, config);
}

HidKeyUsb::HidKeyUsb(usbsim::UsbTestbed& bed, HidKeyUsbConfig config, usbsim::HidReportModel::TimedHandler answer) {
    m_reports = std::make_shared<usbsim::HidReportModel>(std::move(answer), config.reports);
    plug(bed, config);
}

void HidKeyUsb::plug(usbsim::UsbTestbed& bed, const HidKeyUsbConfig& config) {
    usbsim::UsbDeviceConfig device;
    device.device.vendorId = TVSIM_USB_VID_MAKER;
    device.device.productId = config.productId;
    device.busNumber = config.busNumber;
    device.deviceAddress = config.address;
    device.device.interfaces = {usbsim::hidInterface(0, config.reports.inEndpoint, config.reports.outEndpoint)};
    // With a kernel driver bound to interface 0, a libusb host has to detach it before it can
    // claim the interface.
    if (config.usbhidBound) device.kernelDrivers[0] = usbsim::kHidDriver;
    m_device = &bed.add(device, m_reports);
}

HidKeyUsb::~HidKeyUsb() {
    // A test may have unplugged the device already, so this is done only once.
    if (!m_device->unplugged()) m_device->unplug();
}

}  // namespace hidkeysim
