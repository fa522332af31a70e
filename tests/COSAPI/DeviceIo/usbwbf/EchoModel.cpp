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
    if (emptyAnswers > 0) {
        --emptyAnswers;
        replies.emplace_back();
        return usbsim::Reply::done(length);
    }
    replies.emplace_back(data, data + length);
    std::reverse(replies.back().begin(), replies.back().end());
    if (streamLength > 0) {
        if (replies.back().size() < streamLength) replies.back().resize(streamLength, 0xA5);
        m_stream = replies.back();
        m_streamRate = streamBytesPerMs > 0 ? streamBytesPerMs : 1;
        m_streamStarted = false;
        m_streamTaken = 0;
        streamLength = 0;
    }
    return usbsim::Reply::done(length);
}

void EchoModel::inDiscarded(uint8_t endpoint, size_t carried) {
    if (endpoint == kIn && m_streamStarted) m_streamTaken += carried;
}

usbsim::Reply EchoModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != kIn) return usbsim::Reply::stall();
    if (emptyReads > 0) {
        --emptyReads;
        return usbsim::Reply::done(0);
    }
    if (holdReplies || replies.empty()) return usbsim::Reply::pending();
    if (!m_stream.empty() && replies.front() == m_stream) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_streamStarted) {
            m_streamStarted = true;
            m_streamStart = now;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_streamStart).count();
        const size_t ready = std::min(m_stream.size(), m_streamRate * (static_cast<size_t>(ms) + 1));
        if (ready <= m_streamTaken) return usbsim::Reply::pending();
        // Each look at the open transfer puts everything sent into it so far.
        const size_t n = std::min(capacity, ready - m_streamTaken);
        std::memcpy(buffer, m_stream.data() + m_streamTaken, n);
        if (m_streamTaken + n < m_stream.size() && n < capacity) return usbsim::Reply::partly(n);
        m_streamTaken += n;
        if (m_streamTaken == m_stream.size()) {
            replies.pop_front();
            m_stream.clear();
            m_streamStarted = false;
        }
        return usbsim::Reply::done(n);
    }
    std::vector<uint8_t> reply = std::move(replies.front());
    replies.pop_front();
    const size_t n = std::min(capacity, reply.size());
    if (n > 0) std::memcpy(buffer, reply.data(), n);  // an empty answer has no bytes to copy
    if (openReply) {
        openReply = false;
        return usbsim::Reply::partly(n);
    }
    return usbsim::Reply::done(n);
}
