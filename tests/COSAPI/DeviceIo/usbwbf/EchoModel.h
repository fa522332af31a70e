// A trivial vendor-class device for the transport tests: every frame written to its
// bulk OUT endpoint comes back, reversed, on its bulk IN endpoint. Tests can hold
// answers back, refuse frames, and watch what arrived.
#pragma once
#include <atomic>
#include <chrono>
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
    void inDiscarded(uint8_t endpoint, size_t carried) override;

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
    // The next answer is padded to `length` bytes (0xA5) and goes out at `bytesPerMs`
    // from the first read that finds it: a long answer (an image) still coming when a
    // read of it ends. It stays in one transfer while the host keeps reading, whole
    // packets, and its last byte ends the transfer. 0: none.
    size_t streamLength = 0;
    size_t streamBytesPerMs = 0;
    // The next `emptyAnswers` frames are answered by an empty transfer (a zero-length
    // packet) instead of their echo.
    unsigned emptyAnswers = 0;
    // The next `emptyReads` reads complete empty (a zero-length packet), ahead of any
    // answer, held back or not: a packet that answers nothing.
    unsigned emptyReads = 0;
    std::vector<std::vector<uint8_t>> received;  // frames in arrival order
    std::deque<std::vector<uint8_t>> replies;    // answers not yet read

private:
    bool m_restFails = false;
    // The answer being streamed (a copy of the reply it is, to know it at the front),
    // its rate, when it began to go out and how much of it the host took.
    std::vector<uint8_t> m_stream;
    size_t m_streamRate = 0;
    bool m_streamStarted = false;
    std::chrono::steady_clock::time_point m_streamStart{};
    size_t m_streamTaken = 0;
};
