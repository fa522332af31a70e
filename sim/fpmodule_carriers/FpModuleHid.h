// The simulated match-on-chip module (FpModuleSim, built with FpLink::Frame) behind
// an emulated USB HID interface, so that the unchanged HID transport and the real
// libusb talk to it. The "TVDR" report layer is usbsim::HidReportModel; every
// joined request frame goes to the module, and its whole answer comes back as the
// reply frame, followed by the trailing report.
//
//   usbsim::UsbTestbed bed;
//   tvsim::FpModuleConfig cfg;
//   cfg.link = tvsim::FpLink::Frame;
//   auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
//   tvsim::FpModuleHid module(bed, sim);         // the application's identity
//   ... COSAPI_EnumDevice / COSAPI_Connect on module.path() ...
//   module.reports().wrongReportId();             // faults of the report layer
//
// With cfg.startInLoader the module is plugged in with its loader's product id and
// takes the e-wallet loader's script APDUs. Restarts are not modelled: the device
// keeps the identity it was plugged in with. The module's reply delays and answer plan
// hold an answer back until it is ready, and the answers behind it with it. Keep the
// testbed alive longer than the attachment, and the attachment longer than any
// connection to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FpModuleSim.h"
#include "HidReportModel.h"
#include "UsbSim.h"

namespace tvsim {

// Product ids of the HID module line and of the loader the builders' e-wallet
// loader COS type is offered on.
constexpr uint16_t kFpHidAppProductId = 0x0F01;
constexpr uint16_t kFpHidLoaderProductId = 0x0F20;

struct FpModuleHidConfig {
    uint16_t vendorId = TVSIM_USB_VID_MAKER;
    uint16_t appProductId = kFpHidAppProductId;
    uint16_t loaderProductId = kFpHidLoaderProductId;
    uint8_t busNumber = 1;
    uint8_t address = 2;
    uint8_t interfaceNumber = 0;
    usbsim::HidReportConfig reports;
};

class FpModuleHid {
public:
    FpModuleHid(usbsim::UsbTestbed& bed, std::shared_ptr<FpModuleSim> sim, FpModuleHidConfig cfg = {});
    // Takes the device off the bus.
    ~FpModuleHid();
    FpModuleHid(const FpModuleHid&) = delete;
    FpModuleHid& operator=(const FpModuleHid&) = delete;

    FpModuleSim& sim() const { return *sim_; }
    std::string path() const;  // "%04x:%04x:%02x"
    usbsim::UsbSimDevice& device() const { return *device_; }
    // The report layer; its counters and fault knobs are read and set under device().lock().
    usbsim::HidReportModel& reports() const { return *reports_; }

private:
    std::shared_ptr<FpModuleSim> sim_;
    FpModuleHidConfig cfg_;
    std::shared_ptr<usbsim::HidReportModel> reports_;
    usbsim::UsbSimDevice* device_ = nullptr;
};

}  // namespace tvsim
