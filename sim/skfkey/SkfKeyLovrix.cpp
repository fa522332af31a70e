// The 6958 key's front: its frames as the key reads and writes them.
#include <cstring>

#include "SkfKeySim.h"

namespace skfsim {

namespace {

// Magic 4, then id, command or error, payload length and checksum, two bytes each.
constexpr size_t kHead = 12;
// Host frames must come padded to a multiple of this; replies are not padded.
constexpr size_t kUnit = 8192;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The key's own checksum: complement of the byte sum, checksum field counted as zero.
uint16_t checksum(const uint8_t* frame, size_t length) {
    // Skipping bytes 10 and 11 lets one function both fill and check the field. A sum of 0102
    // gives FEFD.
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        if (i != 10 && i != 11) sum += frame[i];
    return static_cast<uint16_t>(~sum);
}

}  // namespace

Bytes LovrixFront::replyFrame(uint16_t id, uint16_t error, const Bytes& payload, bool corrupt) const {
    // Built by size: gcc 12 takes an insert behind a 12-byte braced list for an overflow.
    Bytes f(kHead + payload.size(), 0);
    std::memcpy(f.data(), "EFAS", 4);
    f[4] = static_cast<uint8_t>(id >> 8);
    f[5] = static_cast<uint8_t>(id);
    f[6] = static_cast<uint8_t>(error >> 8);
    f[7] = static_cast<uint8_t>(error);
    f[8] = static_cast<uint8_t>(payload.size() >> 8);
    f[9] = static_cast<uint8_t>(payload.size());
    if (!payload.empty()) std::memcpy(f.data() + kHead, payload.data(), payload.size());
    // Taken last, since it covers the header fields and the payload.
    uint16_t sum = checksum(f.data(), f.size());
    if (corrupt) ++sum;
    f[10] = static_cast<uint8_t>(sum >> 8);
    f[11] = static_cast<uint8_t>(sum);
    return f;
}

Bytes LovrixFront::busyFrame(uint16_t id) const {
    Bytes busy = replyFrame(id, 4, {}, false);
    // Busy frames carry a zero checksum field, so the computed one is wiped.
    busy[10] = busy[11] = 0;
    return busy;
}

DeviceIoRet LovrixFront::read(uint8_t* buffer, uint64_t* length) {
    // While a reply is held back, each read that finds the queue empty gets a busy frame, until
    // finish() queues the reply.
    if (m_atWork && m_out.empty()) queue(busyFrame(m_workId));
    return KeyFront::read(buffer, length);
}

void LovrixFront::finish() {
    if (!m_atWork) return;
    m_atWork = false;
    queue(std::move(m_workReply));
    m_workReply.clear();
}

DeviceIoRet LovrixFront::write(const uint8_t* data, size_t length) {
    if (!data || length < kHead || std::memcmp(data, "SAFE", 4) != 0) return DEVIORET_OK;  // not a frame
    const uint16_t id = be16(data + 4);
    const size_t n = be16(data + 8);

    // These go out before the frame is checked, so even a bad frame draws them.
    for (; foreignReplies; --foreignReplies) queue(Bytes{'S', 'A', 'F', 'E', 1, 2, 3, 4, 5, 6, 7, 8});
    for (; busyReplies; --busyReplies) queue(busyFrame(id));
    // The payload must fit before the checksum runs, or it would read past the buffer. With n =
    // 100 it covers 112 bytes; the padding isn't summed.
    if (length % kUnit != 0 || kHead + n > length || be16(data + 10) != checksum(data, kHead + n)) {
        queue(replyFrame(id, 3, {}, false));
        return DEVIORET_OK;
    }
    if (data[6] != 0x70 || (data[7] != 0x04 && data[7] != 0x05)) {
        queue(replyFrame(id, 5, {}, false));
        return DEVIORET_OK;
    }
    const Bytes payload(data + kHead, data + kHead + n);
    Bytes answer;
    Injection fault;
    bool faulted = false;
    if (data[7] == 0x05) {
        std::lock_guard<std::mutex> lock(m_engine->mutex());
        answer = m_engine->indexPart(payload);
    } else {
        answer = respond(payload, &fault, &faulted);
        // Nothing of the answer is queued, and the one-shot settings below stay for the next
        // frame.
        if (faulted && fault.kind == Injection::TransportFail) return DEVIORET_COMMUNICATE_FAIL;
    }
    const uint16_t replyId = otherId ? static_cast<uint16_t>(id + 1) : id;
    Bytes frame = errorCode ? replyFrame(replyId, errorCode, {}, badChecksum)
                            : replyFrame(replyId, 0, answer, badChecksum);
    otherId = badChecksum = false;
    errorCode = 0;
    // Cut after the checksum was set, so the header still promises the full length. A count beyond
    // the frame's size gives an empty frame instead of wrapping.
    if (faulted && fault.kind == Injection::ShortFrame) frame.resize(frame.size() > fault.count ? frame.size() - fault.count : 0);
    if (faulted && fault.kind == Injection::EmptyFrame) frame.clear();
    // The finished frame, faults included, is held for finish().
    if (busyForEver) {
        busyForEver = false;
        m_atWork = true;
        m_workId = id;
        m_workReply = std::move(frame);
        return DEVIORET_OK;
    }
    queue(frame);
    return DEVIORET_OK;
}

}  // namespace skfsim
