// A host-matching module seen from its own side, scripted by the test: it takes the
// module frames the bindings send (the vendor-USB tagged frame in one exchange, or the
// serial byte stream), decodes them with its own frame code, and answers every command
// from the script. Reached through a user device type of the transport table, so the
// classes under test run their real bindings and framings. Plain frames only (no
// communication key).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "DeviceIo.h"

namespace mohtest {

using Bytes = std::vector<uint8_t>;

struct Answer {
    uint8_t status = 0x00;
    Bytes data;
};

// Status bytes of the module's replies.
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusWaiting = 0xE0;
constexpr uint8_t kStatusNoFinger = 0xE7;
constexpr uint8_t kStatusTimeout = 0xEA;
constexpr uint8_t kStatusCommon = 0xE2;

class ScriptedSensor {
public:
    enum class Link { Usb, Serial };
    static constexpr _DEV_DEVTYPE kDeviceType = 203;  // a user device type

    explicit ScriptedSensor(Link link);
    ~ScriptedSensor();
    ScriptedSensor(const ScriptedSensor&) = delete;
    ScriptedSensor& operator=(const ScriptedSensor&) = delete;

    _DEV_HANDLE* handle() const { return m_handle; }

    // The script. Commands without a queued answer get status 00 and no data; the
    // frame command 0x21 without one gets "waiting".
    std::map<uint8_t, std::deque<Answer>> answers;
    void queue(uint8_t code, Answer answer) { answers[code].push_back(std::move(answer)); }
    void queueFrame(const Bytes& frame) { queue(0x21, Answer{kStatusOk, frame}); }
    void queueWaiting(int n = 1) {
        for (int i = 0; i < n; ++i) queue(0x21, Answer{kStatusWaiting, {}});
    }
    // The background frame 0x43 answers with whenever no answer is queued for it.
    Bytes background;

    struct Seen {
        uint8_t code;
        Bytes data;
        uint8_t timeoutGiven;
        uint64_t timeoutMs;
    };
    std::vector<Seen> seen;
    std::vector<uint8_t> codes() const;
    size_t count(uint8_t code) const;

    // Module side of one decoded request payload; the answer payload (status, data).
    Bytes answer(const Bytes& payload, const _deviceContext& options);
    DeviceIoRet transfer(const _deviceContext& options, const uint8_t* data, uint64_t len, uint8_t* reply,
                         uint64_t* replyLen);

private:
    Link m_link;
    _DEV_HANDLE* m_handle = nullptr;
    Bytes m_serialIn;
    std::deque<uint8_t> m_serialOut;
    std::deque<Bytes> m_usbOut;
};

// The module frame: EF 01 FF FF 00 flag, length (2, big-endian), payload, CRC-16/KERMIT
// of the payload, high byte first.
Bytes ModuleFrame(const Bytes& payload);
// The payload of a module frame; empty when it is not a plain one with a good CRC.
Bytes ModulePayload(const Bytes& frame);

}  // namespace mohtest
