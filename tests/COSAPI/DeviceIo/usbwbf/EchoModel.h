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
    // The answers to the next `holdAnswers` frames are kept back (the device is still
    // working on those commands), and every answer after them waits behind them: the
    // device answers in order. Until the test sends them (sendHeld).
    unsigned holdAnswers = 0;
    // The next answer pauses after its first `gapAt` bytes for `gapMs` from the first read
    // that finds it, then the rest goes out. gapEndsTransfer false: the first bytes are
    // whole packets and the transfer stays open across the pause, the rest (ending in a
    // short packet) ends it; true: the first bytes are a transfer of their own and the
    // rest comes as another (an answer in two transfers). 0: none.
    size_t gapAt = 0;
    unsigned gapMs = 0;
    bool gapEndsTransfer = false;
    // Each answer goes out no sooner than this many ms after the one before it went out
    // whole (a device that works on its commands one at a time). 0: at once.
    unsigned answerSpacingMs = 0;
    std::vector<std::vector<uint8_t>> received;  // frames in arrival order
    // For each frame received, how many answers had gone out whole by then.
    std::vector<size_t> answeredBeforeFrame;
    size_t answered = 0;                       // answers that went out whole
    std::deque<std::vector<uint8_t>> replies;  // answers not yet read

    // The answers kept back go out now.
    void sendHeld();

private:
    bool m_restFails = false;
    // The answer being streamed (a copy of the reply it is, to know it at the front),
    // its rate, when it began to go out and how much of it the host took.
    std::vector<uint8_t> m_stream;
    size_t m_streamRate = 0;
    bool m_streamStarted = false;
    std::chrono::steady_clock::time_point m_streamStart{};
    size_t m_streamTaken = 0;
    // The answers kept back (holdAnswers), known by their bytes.
    std::vector<std::vector<uint8_t>> m_held;
    // The answer that pauses (gapAt), when it first went out and how much of it the host took.
    std::vector<uint8_t> m_gap;
    size_t m_gapAt = 0;
    unsigned m_gapMs = 0;
    bool m_gapSplits = false;
    bool m_gapStarted = false;
    std::chrono::steady_clock::time_point m_gapStart{};
    size_t m_gapTaken = 0;
    // When the last answer went out whole (answerSpacingMs).
    bool m_anyEnded = false;
    std::chrono::steady_clock::time_point m_lastEnded{};

    // The answer at the front went out whole.
    void ended();
};
