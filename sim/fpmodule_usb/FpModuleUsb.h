// The simulated vendor-USB match-on-chip module behind an emulated usbfs node, so
// that the unchanged vendor-class USB transport and the real libusb talk to it.
//
// Bulk OUT goes to FpModuleSim::onHostWrite, bulk IN is filled from
// FpModuleSim::takeIn (an answer that is not due yet keeps the IN transfer
// pending, as a slow module does). When the module restarts into another firmware
// (switch to the loader, end of a firmware update) the attachment does what the
// hardware does: shortly after the last answer went out the device leaves the bus
// and comes back at the next address, with the product id of the firmware now
// running. A connection made before the restart is of no further use; enumerate
// again to find the module.
//
// Typical use (the testbed first, before the code under test initialises libusb):
//
//   usbsim::UsbTestbed bed;
//   tvsim::FpModuleConfig cfg;
//   cfg.keys = tvsim::FpModuleKeys::fromSeed(7);      // key file: cfg.keys.keyFileJson()
//   auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
//   tvsim::FpModuleUsb module(bed, sim);              // plugged in as the application
//   ... DeviceIo_EnumDevice_Ex / DeviceIo_Connect_Ex(module.path()) ...
//   module.waitForIdentity(tvsim::FpMode::Loader, 2s);  // after a loader switch
//
// The attachment owns nothing of the testbed; keep the testbed alive longer than
// every attachment on it. The attachment must not be destroyed while the code under
// test still holds a connection to the module.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "FpModuleSim.h"
#include "UsbSim.h"

namespace tvsim {

// The vendor id of the maker's own devices, as the library is built with.
constexpr uint16_t kFpUsbVendorId = TVSIM_USB_VID_MAKER;
// Product ids of the module line whose device type carries both the match-on-chip
// module and its block loader; the application and the loader present different ones.
constexpr uint16_t kFpUsbAppProductId = 0x1055;
constexpr uint16_t kFpUsbLoaderProductId = 0x105A;

struct FpModuleUsbConfig {
    uint16_t vendorId = kFpUsbVendorId;
    uint16_t appProductId = kFpUsbAppProductId;
    uint16_t loaderProductId = kFpUsbLoaderProductId;
    uint8_t busNumber = 1;
    uint8_t firstAddress = 2;  // each re-enumeration takes the next address
    uint8_t interfaceNumber = 0;
    uint8_t inEndpoint = 0x81;
    uint8_t outEndpoint = 0x01;
    // Real time between the answer that announced the restart and the device
    // leaving the bus: the host must be able to reap that answer first.
    std::chrono::milliseconds rebootGap{40};
    // Real time the restarted device stays away before it is enumerated again.
    std::chrono::milliseconds offBus{10};
    // For hosts whose pauses run on a sped-up clock: a restarted device stays away
    // (after offBus) until comeBack() lets it return, so that the test decides which
    // pause of the host's lasts long enough for the restart, whatever the machine's load.
    bool holdOffBus = false;
};

class FpModuleUsb {
public:
    // Plugs the module in, as the application or (cfg.startInLoader) as its loader.
    FpModuleUsb(usbsim::UsbTestbed& bed, std::shared_ptr<FpModuleSim> sim, FpModuleUsbConfig cfg = {});
    ~FpModuleUsb();
    FpModuleUsb(const FpModuleUsb&) = delete;
    FpModuleUsb& operator=(const FpModuleUsb&) = delete;

    FpModuleSim& sim() const { return *sim_; }
    // The transports' path of the module's interface as it is enumerated now
    // ("%04x:%04x:%02x"); empty while the module is off the bus.
    std::string path() const;
    // The emulated device now on the bus (the latest one after restarts).
    usbsim::UsbSimDevice& device() const;
    // The firmware the device on the bus presents; what enumerations see.
    FpMode identity() const;
    bool onBus() const;
    // Enumerations so far: 1 after construction, one more per restart.
    unsigned enumerations() const;
    // The address the module's next enumeration takes (a device plugged in after this
    // one leaves the bus takes it too, so that no address is used twice).
    uint8_t nextAddress() const;
    // Waits until the module is on the bus with `mode`'s identity.
    bool waitForIdentity(FpMode mode, std::chrono::milliseconds timeout) const;
    // Waits until `count` enumerations have happened and the module is on the bus.
    bool waitForEnumerations(unsigned count, std::chrono::milliseconds timeout) const;
    // With holdOffBus: lets the restart under way end and waits until the module is
    // back on the bus (false when it is not within `timeout`); true at once when no
    // restart is under way.
    bool comeBack(std::chrono::milliseconds timeout);

    // Line noise: every bulk OUT transfer passes through `filter` (which may change
    // its bytes) before the module sees it; null removes the filter.
    void setHostWriteFilter(std::function<void(Bytes&)> filter);

    // The cable: unplug() takes the device off the bus (and the module's power);
    // replug() brings it back at the next address with its current firmware.
    void unplug();
    void replug();

private:
    class Model;
    struct State;
    usbsim::UsbSimDevice& plug(FpMode mode);
    void worker();

    usbsim::UsbTestbed& bed_;
    std::shared_ptr<FpModuleSim> sim_;
    FpModuleUsbConfig cfg_;
    std::shared_ptr<Model> model_;
    // Shared with the module's restart hook, which may still run while the
    // attachment goes away.
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace tvsim
