/*
 * Plays the module's end of the link, so that code under test talks through the real device table
 * to a scripted partner. Constructing a sensor registers the function list and connects, which
 * hands the sensor itself out as the connection; each send then lands in transfer(). There the
 * request is unwrapped for the link in use, logged and answered by answer(), framed again and
 * queued until a read collects it. USB replies stay whole, one per exchange, while serial replies
 * merge into one byte stream.
 */
#include "ScriptedSensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../../../TestBytes.h"

namespace mohtest {

namespace {

// The connect callback receives no pointer of the test's own, so the sensor reaches it through
// this global. It holds one sensor at a time: constructing a second replaces the first.
ScriptedSensor* g_sensor = nullptr;

DeviceIoRet simEnum(_deviceContext*, char*, uint64_t* length, uint64_t* count) {
    if (length) *length = 0;
    if (count) *count = 0;
    return DEVIORET_OK;
}
DeviceIoRet simConnect(const char*, _deviceContext*, void** connection) {
    *connection = g_sensor;
    return DEVIORET_OK;
}
DeviceIoRet simDisconnect(void*, _deviceContext*) { return DEVIORET_OK; }
DeviceIoRet simSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                    uint64_t* replyLength) {
    return static_cast<ScriptedSensor*>(connection)->transfer(*options, data, length, reply, replyLength);
}
DeviceIoRet simReset(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
    if (outputLength) *outputLength = 0;
    return DEVIORET_OK;
}
const _DEV_FUNCLIST kList = {simEnum, simConnect, simDisconnect, simSend, simReset};

DeviceIoRet give(const Bytes& b, uint8_t* reply, uint64_t* replyLen) {
    if (!reply || !replyLen || *replyLen < b.size()) return DEVIORET_BUFFER_TOO_SMALL;
    std::copy(b.begin(), b.end(), reply);
    *replyLen = b.size();
    return DEVIORET_OK;
}

}  // namespace

// The ten bytes around the payload are an 8-byte head and a 2-byte CRC that covers the payload
// alone. A 3-byte payload gives 13 bytes with 00 03 in the length field, which has room for 65535
// at most.
Bytes ModuleFrame(const Bytes& payload) {
    const uint8_t head[8] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(payload.size() >> 8),
                             static_cast<uint8_t>(payload.size())};
    Bytes f(sizeof head + payload.size() + 2);
    std::copy(head, head + sizeof head, f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + sizeof head);
    const uint16_t c = tvtest::kermit(payload);
    f[f.size() - 2] = static_cast<uint8_t>(c >> 8);
    f[f.size() - 1] = static_cast<uint8_t>(c);
    return f;
}

// A valid frame with no payload also comes back empty, so callers can't tell it from a damaged
// one; transfer() rejects both.
Bytes ModulePayload(const Bytes& frame) {
    static const uint8_t sync[6] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00};
    if (frame.size() < 10 || !std::equal(sync, sync + 6, frame.begin())) return {};
    const size_t n = (static_cast<size_t>(frame[6]) << 8) | frame[7];
    // The size must match exactly: trailing bytes are refused just as a short frame is.
    if (frame.size() != n + 10) return {};
    Bytes payload(frame.begin() + 8, frame.begin() + 8 + static_cast<long>(n));
    if (tvtest::kermit(payload) != static_cast<uint16_t>((frame[8 + n] << 8) | frame[9 + n])) return {};
    return payload;
}

ScriptedSensor::ScriptedSensor(Link link) : m_link(link) {
    // Set before connecting, because simConnect copies this pointer into the connection.
    g_sensor = this;
    EXPECT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kDeviceType, &kList));
    _DEV_ENUM_ELEMENT element{};
    element.devType = kDeviceType;
    std::strcpy(element.devPath, "scripted");
    EXPECT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
}

ScriptedSensor::~ScriptedSensor() {
    if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    DeviceIo_DeleteUserDeviceType(kDeviceType);
    g_sensor = nullptr;
}

std::vector<uint8_t> ScriptedSensor::codes() const {
    std::vector<uint8_t> out;
    for (const Seen& s : seen) out.push_back(s.code);
    return out;
}

size_t ScriptedSensor::count(uint8_t code) const {
    return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [code](const Seen& s) { return s.code == code; }));
}

Bytes ScriptedSensor::answer(const Bytes& payload, const _deviceContext& options) {
    if (payload.empty()) return {};
    const uint8_t code = payload[0];
    seen.push_back(Seen{code, Bytes(payload.begin() + 1, payload.end()), options.timeoutGiven, options.timeoutMs});
    Answer a;
    auto it = answers.find(code);
    // A queue that has been used up stays in the map, so finding the code is not enough; an
    // emptied one falls back to the defaults below.
    if (it != answers.end() && !it->second.empty()) {
        a = it->second.front();
        it->second.pop_front();
    } else if (code == 0x21) {
        a.status = kStatusWaiting;
    } else if (code == 0x43) {
        a.data = background;
    }
    Bytes out = {a.status};
    out.insert(out.end(), a.data.begin(), a.data.end());
    return out;
}

DeviceIoRet ScriptedSensor::transfer(const _deviceContext& options, const uint8_t* data, uint64_t len,
                                     uint8_t* reply, uint64_t* replyLen) {
    // A USB request that doesn't parse fails the call at once, unlike on the serial link. A
    // 13-byte module frame travels as 20 bytes, with 00 0D after the tag.
    if (m_link == Link::Usb) {
        if (options.mode != DEVCTX_MODE_READ_ONLY && data && len) {
            // "TVDR" C0, the frame's length (2), the frame.
            const Bytes in(data, data + len);
            static const Bytes tag = {'T', 'V', 'D', 'R', 0xC0};
            if (in.size() < 7 || !std::equal(tag.begin(), tag.end(), in.begin())) return DEVIORET_COMMAND_INVALID;
            const size_t l = (static_cast<size_t>(in[5]) << 8) | in[6];
            if (in.size() != l + 7) return DEVIORET_COMMAND_INVALID;
            const Bytes payload = ModulePayload(Bytes(in.begin() + 7, in.end()));
            if (payload.empty()) return DEVIORET_COMMAND_INVALID;
            const Bytes frame = ModuleFrame(answer(payload, options));
            Bytes out = {'T', 'V', 'D', 'R', 0xC0, static_cast<uint8_t>(frame.size() >> 8),
                         static_cast<uint8_t>(frame.size())};
            out.insert(out.end(), frame.begin(), frame.end());
            m_usbOut.push_back(out);
        }
        // A write-only call leaves its reply queued for a later read; a call that also reads goes
        // on to fetch the oldest one.
        if (options.mode == DEVCTX_MODE_WRITE_ONLY) return DEVIORET_OK;
        if (m_usbOut.empty()) return DEVIORET_TIMEOUT;
        const Bytes out = m_usbOut.front();
        m_usbOut.pop_front();
        return give(out, reply, replyLen);
    }
    if (options.mode == DEVCTX_MODE_WRITE_ONLY) {
        m_serialIn.insert(m_serialIn.end(), data, data + len);
        // Writes may split or join frames. A 13-byte frame sent as 8 and 5 bytes waits after the
        // first write and is answered after the second.
        while (m_serialIn.size() >= 10) {
            const size_t n = (static_cast<size_t>(m_serialIn[6]) << 8) | m_serialIn[7];
            if (m_serialIn.size() < n + 10) break;
            const Bytes frame(m_serialIn.begin(), m_serialIn.begin() + static_cast<long>(n + 10));
            m_serialIn.erase(m_serialIn.begin(), m_serialIn.begin() + static_cast<long>(n + 10));
            const Bytes payload = ModulePayload(frame);
            // A bad serial frame is dropped in silence, so the reader sees a time-out if nothing
            // else is queued.
            if (payload.empty()) continue;
            const Bytes out = ModuleFrame(answer(payload, options));
            m_serialOut.insert(m_serialOut.end(), out.begin(), out.end());
        }
        return DEVIORET_OK;
    }
    if (m_serialOut.empty()) return DEVIORET_TIMEOUT;
    // Takes no more than the caller has room for; the remainder stays for the next read.
    const size_t n = std::min<size_t>(*replyLen, m_serialOut.size());
    std::copy(m_serialOut.begin(), m_serialOut.begin() + static_cast<long>(n), reply);
    m_serialOut.erase(m_serialOut.begin(), m_serialOut.begin() + static_cast<long>(n));
    *replyLen = n;
    return DEVIORET_OK;
}

}  // namespace mohtest
