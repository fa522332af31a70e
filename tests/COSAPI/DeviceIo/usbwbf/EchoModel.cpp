#include "EchoModel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

usbsim::Reply EchoModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != kOut) return usbsim::Reply::stall();
    if (refuseFrames) return usbsim::Reply::pending();
    if (m_restFails) {
        m_restFails = false;
        return usbsim::Reply::fail(EPROTO);
    }
    if (takePart > 0 && takePart < length) {
        length = takePart;
        takePart = 0;
        m_restFails = true;
    }
    received.emplace_back(data, data + length);
    replies.emplace_back(data, data + length);
    std::reverse(replies.back().begin(), replies.back().end());
    return usbsim::Reply::done(length);
}

usbsim::Reply EchoModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != kIn) return usbsim::Reply::stall();
    if (holdReplies || replies.empty()) return usbsim::Reply::pending();
    std::vector<uint8_t> reply = std::move(replies.front());
    replies.pop_front();
    const size_t n = std::min(capacity, reply.size());
    std::memcpy(buffer, reply.data(), n);
    if (openReply) {
        openReply = false;
        return usbsim::Reply::partly(n);
    }
    return usbsim::Reply::done(n);
}
