// An SKF key front behind an emulated USB device (sim/usb): what the host writes to
// the OUT endpoint goes to the front, and the IN endpoint hands out the front's
// answers one transfer at a time (pending while the key has nothing to say, or is
// still working on it).
#pragma once
#include <memory>

#include "SkfKeySim.h"
#include "UsbSim.h"

namespace skfsim {

std::shared_ptr<usbsim::EndpointModel> UsbModel(KeyFront* front, uint8_t inEndpoint, uint8_t outEndpoint);

}  // namespace skfsim
