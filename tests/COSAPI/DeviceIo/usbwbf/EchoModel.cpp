/*
 * Plays a device that echoes frames reversed. out() records an accepted frame and queues its
 * answer in replies; in() serves only the front of that queue, so answers leave in order.
 * Streamed, pausing and held answers are also copied into m_stream, m_gap and m_held, and in()
 * recognises them by comparing bytes, so answers queued together need distinct contents. A pending
 * reply leaves the queue as it was.
 */
#include "EchoModel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

usbsim::Reply EchoModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != kOut) return usbsim::Reply::stall();
    if (refuseFrames) return usbsim::Reply::pending();
    // Checked before anything is recorded, so the rest of a cut frame never enters received. With
    // takePart 3, "partial" is stored as "par" and the following "tial" fails with EPROTO.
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
    answeredBeforeFrame.push_back(answered);
    if (emptyAnswers > 0) {
        --emptyAnswers;
        replies.emplace_back();
    } else {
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
        // A gap must fall strictly inside the answer; otherwise gapAt stays set for a later,
        // longer one.
        if (gapAt > 0 && gapAt < replies.back().size()) {
            m_gap = replies.back();
            m_gapAt = gapAt;
            m_gapMs = gapMs;
            m_gapSplits = gapEndsTransfer;
            m_gapStarted = false;
            m_gapTaken = 0;
            gapAt = 0;
        }
    }
    if (holdAnswers > 0) {
        --holdAnswers;
        m_held.push_back(replies.back());
    }
    return usbsim::Reply::done(length);
}

// The answers themselves never left replies; dropping the copies is enough to let in() serve them.
void EchoModel::sendHeld() { m_held.clear(); }

// A partly reply does not advance the taken count, because the next look copies again from the
// same offset. When the host abandons the transfer, the bytes it carried must be added here or
// they would be sent twice.
void EchoModel::inDiscarded(uint8_t endpoint, size_t carried) {
    if (endpoint != kIn) return;
    if (m_streamStarted) m_streamTaken += carried;
    if (m_gapStarted && !m_gapSplits) m_gapTaken += carried;
}

void EchoModel::ended() {
    ++answered;
    m_anyEnded = true;
    m_lastEnded = std::chrono::steady_clock::now();
}

usbsim::Reply EchoModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != kIn) return usbsim::Reply::stall();
    if (emptyReads > 0) {
        --emptyReads;
        return usbsim::Reply::done(0);
    }
    if (holdReplies || replies.empty()) return usbsim::Reply::pending();
    if (std::find(m_held.begin(), m_held.end(), replies.front()) != m_held.end()) return usbsim::Reply::pending();
    const auto now = std::chrono::steady_clock::now();
    const bool streaming = !m_stream.empty() && replies.front() == m_stream;
    const bool pausing = !m_gap.empty() && replies.front() == m_gap;
    // Spacing delays only the start of an answer; one already under way continues regardless.
    const bool begun = (streaming && m_streamStarted) || (pausing && m_gapStarted);
    if (!begun && answerSpacingMs > 0 && m_anyEnded && now - m_lastEnded < std::chrono::milliseconds(answerSpacingMs))
        return usbsim::Reply::pending();
    if (streaming) {
        if (!m_streamStarted) {
            m_streamStarted = true;
            m_streamStart = now;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_streamStart).count();
        // The added 1 makes bytes available on the very first look: at 50 bytes per ms, 50 are
        // ready at 0 ms and 550 at 10 ms, capped at the answer's size.
        const size_t ready = std::min(m_stream.size(), m_streamRate * (static_cast<size_t>(ms) + 1));
        if (ready <= m_streamTaken) return usbsim::Reply::pending();
        // Each look at the open transfer puts everything sent into it so far.
        const size_t n = std::min(capacity, ready - m_streamTaken);
        std::memcpy(buffer, m_stream.data() + m_streamTaken, n);
        // A full buffer completes the read even mid-answer; the next read resumes at
        // m_streamTaken.
        if (m_streamTaken + n < m_stream.size() && n < capacity) return usbsim::Reply::partly(n);
        m_streamTaken += n;
        if (m_streamTaken == m_stream.size()) {
            replies.pop_front();
            m_stream.clear();
            m_streamStarted = false;
            ended();
        }
        return usbsim::Reply::done(n);
    }
    if (pausing) {
        if (!m_gapStarted) {
            m_gapStarted = true;
            m_gapStart = now;
        }
        const bool restDue = now - m_gapStart >= std::chrono::milliseconds(m_gapMs);
        size_t n = 0;
        if (m_gapSplits) {
            // The first bytes, then (once due) the rest: a transfer each.
            if (m_gapTaken == 0) {
                n = std::min(capacity, m_gapAt);
            } else {
                if (!restDue) return usbsim::Reply::pending();
                n = std::min(capacity, m_gap.size() - m_gapTaken);
            }
        } else {
            // Each look at the open transfer puts everything sent into it so far.
            const size_t ready = restDue ? m_gap.size() : m_gapAt;
            if (ready <= m_gapTaken) return usbsim::Reply::pending();
            n = std::min(capacity, ready - m_gapTaken);
        }
        std::memcpy(buffer, m_gap.data() + m_gapTaken, n);
        if (!m_gapSplits && m_gapTaken + n < m_gap.size() && n < capacity) return usbsim::Reply::partly(n);
        m_gapTaken += n;
        if (m_gapTaken == m_gap.size()) {
            replies.pop_front();
            m_gap.clear();
            m_gapStarted = false;
            ended();
        }
        return usbsim::Reply::done(n);
    }
    // A plain answer leaves the queue whole, so bytes beyond capacity are lost.
    std::vector<uint8_t> reply = std::move(replies.front());
    replies.pop_front();
    ended();
    const size_t n = std::min(capacity, reply.size());
    if (n > 0) std::memcpy(buffer, reply.data(), n);  // an empty answer has no bytes to copy
    // The answer already counts as ended here, though its transfer stays open.
    if (openReply) {
        openReply = false;
        return usbsim::Reply::partly(n);
    }
    return usbsim::Reply::done(n);
}
