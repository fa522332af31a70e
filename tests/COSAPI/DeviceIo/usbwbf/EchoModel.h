// A trivial vendor-class device for the transport tests: every frame written to its
// bulk OUT endpoint comes back, reversed, on its bulk IN endpoint. Tests can hold
// answers back, refuse frames, and watch what arrived.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "UsbSim.h"

class EchoModel : public usbsim::UsbDeviceModel {
public:
    static constexpr uint8_t kOut = 0x01;
    static constexpr uint8_t kIn = 0x82;

    usbsim::Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    usbsim::Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;

    // Switches, read on the node's thread.
    std::atomic<bool> holdReplies{false};  // IN stays unanswered while set
    std::atomic<bool> refuseFrames{false};  // OUT stays unaccepted while set

    // Under the device's lock.
    // The next frame is taken only this far and answered as a frame of its own; the
    // transfer of its rest fails (a device that lost the bus halfway). 0: none.
    size_t takePart = 0;
    // The next answer comes whole but no short packet ends its transfer (it fills whole
    // packets and the device sends no empty one after it): the read takes it only when
    // it gives up.
    bool openReply = false;
    std::vector<std::vector<uint8_t>> received;  // frames in arrival order
    std::deque<std::vector<uint8_t>> replies;    // answers not yet read

private:
    bool m_restFails = false;
};
