// The module simulator behind an emulated vendor-class USB device (bulk OUT 0x01
// feeds it, bulk IN 0x82 takes its answers), reached from unchanged transport code.
// Serial modules are reached through tvsim::FpModuleLine (sim/fpmodule_line).
#pragma once
#include <cstddef>
#include <cstdint>

#include "FpModuleSim.h"
#include "UsbSim.h"

class FpModuleUsbModel : public usbsim::UsbDeviceModel {
public:
    static constexpr uint8_t kIn = 0x82;
    static constexpr uint8_t kOut = 0x01;

    explicit FpModuleUsbModel(tvsim::FpModuleSim& sim) : m_sim(sim) {}
    usbsim::Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    // An answer not ready yet keeps the host's transfer pending (its time-out ends it).
    usbsim::Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;

private:
    tvsim::FpModuleSim& m_sim;
};
