/*
 * Feeds what the host writes on the OUT endpoint to the module simulator and returns its waiting
 * answers on the IN endpoint, one transfer per call; other endpoints stall.
 */
#include "FpModuleAttach.h"

#include <cstring>

usbsim::Reply FpModuleUsbModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != kOut) return usbsim::Reply::stall();
    m_sim.onHostWrite(data, length);
    return usbsim::Reply::done(length);
}

usbsim::Reply FpModuleUsbModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != kIn) return usbsim::Reply::stall();
    if (!m_sim.hasPendingIn()) return usbsim::Reply::pending();
    // The copy below has no bound of its own and relies on takeIn keeping the transfer within
    // capacity.
    auto transfer = m_sim.takeIn(capacity);
    if (!transfer) return usbsim::Reply::pending();
    std::memcpy(buffer, transfer->bytes.data(), transfer->bytes.size());
    return usbsim::Reply::done(transfer->bytes.size());
}
