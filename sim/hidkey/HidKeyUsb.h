// A simulated HID key or reader behind an emulated USB HID interface, answered through
// the shared HID report layer (usbsim::HidReportModel), so that the unchanged HID
// transport and the real libusb talk to it.
//
//   usbsim::UsbTestbed bed;
//   hidkeysim::FingerKey key(hidkeysim::KeyLine::Index);
//   hidkeysim::HidKeyUsb node(bed, hidkeysim::HidKeyUsb::indexKey(),
//                             [&](const hidkeysim::Bytes& f) { return key.answer(f); });
//   ... COSAPI_EnumDevice / COSAPI_Connect ...
//   auto guard = node.device().lock();  // before looking at key or node.reports()
//
// The lines' report layouts: the fingerprint keys and the reader "TVDR", report id C0,
// 64-byte reports and a trailing report; the keyboard key the same without the
// trailing report; the legacy key F1 (host) / F2 (key), no report id, 255-byte reports
// and a trailing report. Keep the testbed alive longer than the attachment, and the
// attachment longer than any connection to it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HidKeySim.h"
#include "HidReportModel.h"
#include "UsbSim.h"

namespace hidkeysim {

struct HidKeyUsbConfig {
    uint16_t productId = 0;
    uint8_t busNumber = 1;
    uint8_t address = 2;
    usbsim::HidReportConfig reports;
    bool usbhidBound = false;  // plugged in with the kernel's HID driver bound, as on a real machine
};

class HidKeyUsb {
public:
    using Answer = std::function<Bytes(const Bytes& request)>;

    // The identities and layouts of the lines (the maker's vendor id).
    static HidKeyUsbConfig indexKey();      // COS 7, 40, 41 answer on one product id
    static HidKeyUsbConfig keyboardKey();   // the same key without the trailing report
    static HidKeyUsbConfig moduleKey();     // COS 16
    static HidKeyUsbConfig legacyKey();     // COS 70
    static HidKeyUsbConfig multiCard();     // COS 21

    HidKeyUsb(usbsim::UsbTestbed& bed, HidKeyUsbConfig config, Answer answer);
    // For a device that takes its time over each answer (or never gives one): the
    // handler says when the reply goes out (usbsim::HidReportModel::TimedHandler).
    HidKeyUsb(usbsim::UsbTestbed& bed, HidKeyUsbConfig config, usbsim::HidReportModel::TimedHandler answer);
    ~HidKeyUsb();  // takes the device off the bus
    HidKeyUsb(const HidKeyUsb&) = delete;
    HidKeyUsb& operator=(const HidKeyUsb&) = delete;

    usbsim::UsbSimDevice& device() const { return *m_device; }
    // Counters and fault knobs of the report layer; under device().lock().
    usbsim::HidReportModel& reports() const { return *m_reports; }

private:
    void plug(usbsim::UsbTestbed& bed, const HidKeyUsbConfig& config);

    std::shared_ptr<usbsim::HidReportModel> m_reports;
    usbsim::UsbSimDevice* m_device = nullptr;
};

}  // namespace hidkeysim
