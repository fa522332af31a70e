/*
 * Puts the host-side transports in front of the key engine. Each write() strips its transport's
 * framing, gives the bare APDU to respond(), applies the wire fault that may come back, and stores
 * the framed reply for a later read(). The tagged, UART and HID fronts store whole transfers
 * through queue(), while the serial front keeps a byte stream of its own. Eight slots at the end
 * offer attached fronts through driver function lists, so a device can be enumerated or connected
 * only after Attach().
 */
#include <algorithm>
#include <cstring>
#include <map>

#include "FpSimCrypto.h"
#include "FpSimWire.h"
#include "SkfKeySim.h"

namespace skfsim {

namespace {

const uint8_t kTvdr[4] = {'T', 'V', 'D', 'R'};
constexpr size_t kMaxPiece = 53;

bool startsWithTvdr(const uint8_t* data, size_t length) {
    return length >= 4 && std::memcmp(data, kTvdr, 4) == 0;
}

// The frame as the fault asks for it.
Bytes applyFrameFault(Bytes frame, const Injection& fault) {
    switch (fault.kind) {
    case Injection::ShortFrame:
        // A count above the frame's size must not wrap round: 10 bytes less 3 leaves 7, less 12
        // leaves 0.
        frame.resize(frame.size() > fault.count ? frame.size() - fault.count : 0);
        break;
    case Injection::LongFrame:
        frame.insert(frame.end(), fault.count, 0);
        break;
    case Injection::EmptyFrame:
        frame.clear();
        break;
    default:
        break;
    }
    return frame;
}

}  // namespace

// Hands out one queued transfer per call. The transfer leaves the queue before the size check, so
// a call refused for its small buffer has used it up.
DeviceIoRet KeyFront::read(uint8_t* buffer, uint64_t* length) {
    if (!buffer || !length) return DEVIORET_ARGUMENTBAD;
    if (m_out.empty()) return DEVIORET_TIMEOUT;
    Bytes next = std::move(m_out.front().bytes);
    const uint64_t exchange = m_out.front().exchange;
    m_out.pop_front();
    // Exchange ids start at 1, and 0 marks a transfer that belongs to no exchange. Only the first
    // delivery is stamped, with a time taken before any wait for the lock.
    if (exchange) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_engine->mutex());
        ExchangeSeen& seen = m_engine->exchanges[exchange - 1];
        if (!seen.delivered) seen.delivered = now;
    }
    if (next.size() > *length) return DEVIORET_BUFFER_TOO_SMALL;
    std::copy(next.begin(), next.end(), buffer);
    *length = next.size();
    ++m_reads;
    return DEVIORET_OK;
}

// Runs one command under the engine's mutex and leaves m_readyAt, m_lost and m_exchange for
// queue(), which must therefore come afterwards. A command whose reply is to be lost is still
// carried out and recorded.
Bytes KeyFront::respond(const Bytes& apdu, Injection* fault, bool* faulted) {
    const auto came = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_engine->mutex());
    *faulted = m_engine->takeWireFault(apdu, fault);
    // The command does not reach the engine, so it is neither logged nor recorded. The fault is
    // already used up and will not hit a repeat.
    if (*faulted && fault->kind == Injection::TransportFail) return {};
    uint32_t work = 0;
    if (apdu.size() >= 2) {
        const auto slow = m_engine->workMs.find(apdu[1]);
        if (slow != m_engine->workMs.end()) work = slow->second;
    }
    if (*faulted && fault->kind == Injection::Late) work += static_cast<uint32_t>(fault->count);
    const AnswerPlan plan = m_engine->answerPlan ? m_engine->answerPlan(apdu) : AnswerPlan();
    // Delays add up: 20 ms for the instruction, a Late count of 30 and a plan of 50 make 100. A
    // command that came at 100 ms would be ready at 200, but if the reply before it is due at 400,
    // it waits until 400.
    work += plan.delayMs;
    // The key answers in order: a reply never overtakes the one before it.
    m_readyAt = std::max(m_readyAt, came + std::chrono::milliseconds(work));
    m_lost = plan.lost;
    Bytes answer = m_engine->exchange(apdu);
    ExchangeSeen seen;
    seen.id = m_engine->exchanges.size() + 1;
    seen.apdu = apdu;
    seen.response = answer;
    seen.lost = plan.lost;
    seen.received = came;
    seen.readyAt = m_readyAt;
    m_exchange = seen.id;
    m_engine->exchanges.push_back(std::move(seen));
    return answer;
}

// Only the first transfer after respond() carries the exchange id, so a reply in several pieces
// counts as delivered once its first piece is read.
void KeyFront::queue(Bytes transfer) {
    if (m_lost) return;
    m_out.push_back({std::move(transfer), m_readyAt, m_exchange});
    m_exchange = 0;
}

// Stores a transfer that answers no exchange: it has id 0 and goes out even when the reply itself
// is lost.
void KeyFront::queueAhead(Bytes transfer) { m_out.push_back({std::move(transfer), m_readyAt, 0}); }

// ---- vendor-class USB ----

DeviceIoRet TaggedFront::write(const uint8_t* data, size_t length) {
    if (!data || length < tvsim::kTagHeadLen || !startsWithTvdr(data, length)) return DEVIORET_OK;  // not for us
    const size_t body = tvsim::getBe16(data + 5);
    if (length < tvsim::kTagHeadLen + body) return DEVIORET_OK;
    Injection fault;
    bool faulted = false;
    Bytes answer = respond(Bytes(data + tvsim::kTagHeadLen, data + tvsim::kTagHeadLen + body), &fault, &faulted);
    if (faulted && fault.kind == Injection::TransportFail) return DEVIORET_COMMUNICATE_FAIL;
    if (faulted && fault.kind == Injection::Ahead) queueAhead(tvsim::wrapTagged(fault.bytes, tvsim::kTagLast));
    Bytes frame = tvsim::wrapTagged(answer, tvsim::kTagLast);
    queue(faulted ? applyFrameFault(frame, fault) : frame);
    return DEVIORET_OK;
}

// ---- UART bridge ----

DeviceIoRet UartFront::write(const uint8_t* data, size_t length) {
    if (!data || length < tvsim::kTagHeadLen || !startsWithTvdr(data, length)) return DEVIORET_OK;
    const uint8_t tag = data[4];
    const size_t n = tvsim::getBe16(data + 5);
    if (length < tvsim::kTagHeadLen + n) return DEVIORET_OK;
    // A command may span several writes; its pieces gather here until one has the last tag. The
    // swap below takes them and also empties the collector for the next command.
    m_collected.insert(m_collected.end(), data + tvsim::kTagHeadLen, data + tvsim::kTagHeadLen + n);
    if (tag != tvsim::kTagLast) return DEVIORET_OK;
    Bytes inner;
    inner.swap(m_collected);

    // The bridge answers in the form it was asked: a module frame for a module frame,
    // bare bytes for bare bytes.
    const bool framed = tvsim::looksLikeModuleFrame(inner);
    Bytes apdu = inner;
    if (framed) {
        tvsim::ModuleFrame frame = tvsim::parseModuleFrame(inner);
        if (!frame.lengthOk || !frame.crcOk || frame.enciphered) return DEVIORET_OK;  // the bridge drops it
        apdu = frame.payload;
    }
    Injection fault;
    bool faulted = false;
    Bytes answer = respond(apdu, &fault, &faulted);
    if (faulted && fault.kind == Injection::TransportFail) return DEVIORET_COMMUNICATE_FAIL;
    Bytes out = framed ? tvsim::buildModuleFrame(answer, false) : answer;
    if (faulted) out = applyFrameFault(out, fault);
    // The loop below makes no piece out of zero bytes. The empty transfer lets the host read a
    // length of 0 instead of running into a timeout.
    if (out.empty()) {
        queue({});
        return DEVIORET_OK;
    }
    // 130 bytes go out as pieces of 53, 53 and 24, each behind the mark, tag and length, with
    // kTagLast on the third alone.
    for (size_t at = 0; at < out.size(); at += kMaxPiece) {
        const size_t take = std::min(kMaxPiece, out.size() - at);
        const bool last = at + take == out.size();
        Bytes piece(kTvdr, kTvdr + 4);
        piece.push_back(last ? tvsim::kTagLast : tvsim::kTagMore);
        tvsim::putBe16(piece, static_cast<uint16_t>(take));
        piece.insert(piece.end(), out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + take));
        queue(piece);
    }
    return DEVIORET_OK;
}

// ---- HID ----

DeviceIoRet HidFront::write(const uint8_t* data, size_t length) {
    if (!data) return DEVIORET_ARGUMENTBAD;
    if (m_joiner.add(m_layout, data, length) != usbsim::HidReportJoiner::Whole) return DEVIORET_OK;
    Injection fault;
    bool faulted = false;
    Bytes answer = respond(m_joiner.take(), &fault, &faulted);
    if (faulted && fault.kind == Injection::TransportFail) return DEVIORET_COMMUNICATE_FAIL;
    if (faulted && fault.kind == Injection::Noise) {
        Bytes foreign = fault.bytes;
        foreign.resize(m_layout.reportSize, 0);
        queue(foreign);
    }
    // The host gets one transfer of length 0, and the trailing report is left out too.
    if (faulted && fault.kind == Injection::EmptyFrame) {
        queue({});
        return DEVIORET_OK;
    }
    if (faulted && fault.kind == Injection::Ahead) {
        for (Bytes& report : usbsim::CutHidReports(m_layout, fault.bytes)) queueAhead(std::move(report));
        if (m_layout.trailingReport) queueAhead(usbsim::HidTrailingReport(m_layout));
    }
    // The fault changes the answer before it is cut into reports, not the finished reports.
    for (Bytes& report : usbsim::CutHidReports(m_layout, faulted ? applyFrameFault(answer, fault) : answer))
        queue(std::move(report));
    // The closing report of the keys that send one: prefix and nothing else of use.
    if (m_layout.trailingReport) queue(usbsim::HidTrailingReport(m_layout));
    return DEVIORET_OK;
}

// ---- serial line ----

DeviceIoRet SerialFront::write(const uint8_t* data, size_t length) {
    if (!data) return DEVIORET_ARGUMENTBAD;
    static const uint8_t kSync[5] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    m_received.insert(m_received.end(), data, data + length);
    DeviceIoRet rc = DEVIORET_OK;
    // A write may end inside a frame or hold several, so the loop runs until no whole frame is
    // left. The remaining bytes wait for the next write.
    for (;;) {
        // Resynchronise on the frame's start; a partial start at the end may be completed.
        size_t start = 0;
        for (; start < m_received.size(); ++start) {
            // Comparing only the bytes present keeps a start that is split between writes: 12 34
            // EF 01 loses 12 34 and keeps EF 01.
            const size_t n = std::min<size_t>(sizeof kSync, m_received.size() - start);
            if (std::memcmp(m_received.data() + start, kSync, n) == 0) break;
        }
        m_received.erase(m_received.begin(), m_received.begin() + static_cast<long>(start));
        if (m_received.size() < tvsim::kModuleHeadLen) return rc;
        const size_t whole = tvsim::kModuleHeadLen + tvsim::getBe16(m_received.data() + 6) + 2;
        if (m_received.size() < whole) return rc;
        const Bytes candidate(m_received.begin(), m_received.begin() + static_cast<long>(whole));
        const tvsim::ModuleFrame frame = tvsim::parseModuleFrame(candidate);
        // Only one byte is dropped, since a real frame may begin inside the length that the false
        // one claimed.
        if (!frame.crcOk) {
            // Noise that looked like a start: look again one byte on.
            m_received.erase(m_received.begin());
            continue;
        }
        m_received.erase(m_received.begin(), m_received.begin() + static_cast<long>(whole));
        Bytes apdu = frame.payload;
        if (frame.enciphered) {
            // Without a link key, or under another one, there is nothing to read.
            Bytes plain;
            // The sizes are tested first because the cipher receives bare pointers without
            // lengths. The frame has already left the buffer, so an unreadable one is skipped
            // without an answer.
            if (linkKey.size() != 16 || linkIv.size() != 16 ||
                !tvsim::sm4CbcCrypt(false, linkKey.data(), linkIv.data(), frame.payload, plain))
                continue;
            apdu.swap(plain);
            ++encipheredFrames;
        } else {
            ++plainFrames;
        }
        const DeviceIoRet one = answerFrame(apdu, frame.enciphered);
        if (one != DEVIORET_OK) rc = one;
    }
}

// Appends to the stream in the order noise, earlier frame, reply. The reply is enciphered when the
// command was, and write() lets such a command through only with a 16-byte key and IV.
DeviceIoRet SerialFront::answerFrame(const Bytes& apdu, bool encipher) {
    Injection fault;
    bool faulted = false;
    Bytes answer = respond(apdu, &fault, &faulted);
    if (faulted && fault.kind == Injection::TransportFail) return DEVIORET_COMMUNICATE_FAIL;
    if (faulted && fault.kind == Injection::Noise) m_stream.insert(m_stream.end(), fault.bytes.begin(), fault.bytes.end());
    const auto seal = [&](Bytes& plain) {
        Bytes sealed;
        if (!tvsim::sm4CbcCrypt(true, linkKey.data(), linkIv.data(), plain, sealed)) return false;
        plain.swap(sealed);
        return true;
    };
    if (faulted && fault.kind == Injection::Ahead) {
        Bytes earlier = fault.bytes;
        if (encipher && !seal(earlier)) return DEVIORET_COMMUNICATE_FAIL;
        const Bytes frame = tvsim::buildModuleFrame(earlier, encipher);
        m_stream.insert(m_stream.end(), frame.begin(), frame.end());
    }
    if (encipher && !seal(answer)) return DEVIORET_COMMUNICATE_FAIL;
    Bytes out = tvsim::buildModuleFrame(answer, encipher);
    // The frame is complete by now, so after a cut its length field and CRC still describe the
    // full answer.
    if (faulted) out = applyFrameFault(out, fault);
    m_stream.insert(m_stream.end(), out.begin(), out.end());
    return DEVIORET_OK;
}

DeviceIoRet SerialFront::read(uint8_t* buffer, uint64_t* length) {
    if (!buffer || !length) return DEVIORET_ARGUMENTBAD;
    if (m_stream.empty()) return DEVIORET_TIMEOUT;
    // Reads ignore frame borders: with 100 bytes waiting, a 64-byte read takes 64 and the next
    // gets 36.
    const size_t take = std::min<size_t>(*length, m_stream.size());
    std::copy(m_stream.begin(), m_stream.begin() + static_cast<long>(take), buffer);
    m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<long>(take));
    *length = take;
    ++m_reads;
    return DEVIORET_OK;
}

// ---- user device types ----

namespace {

constexpr int kSlots = 8;

// The front is borrowed, not owned. It must outlive both its attachment and any connection, as
// connect() hands out this same pointer.
struct Attached {
    KeyFront* front = nullptr;
    std::string path;
};
Attached g_attached[kSlots];

// N fixes the slot at compile time, which gives each slot plain functions of its own. They look
// into g_attached when called, so a front may be attached after the list was handed out.
template <int N>
struct SlotFns {
    static DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
        const Attached& a = g_attached[N];
        if (!a.front) {
            *length = 0;
            *count = 0;
            return DEVIORET_OK;
        }
        // The path is followed by its own zero and one more that closes the list: 4 characters
        // need 6 bytes. A caller with too little room gets the needed size back.
        const size_t need = a.path.size() + 2;
        if (!buffer || *length < need) {
            *length = need;
            return DEVIORET_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, a.path.c_str(), a.path.size() + 1);
        buffer[a.path.size() + 1] = '\0';
        *length = need;
        *count = 1;
        return DEVIORET_OK;
    }
    static DeviceIoRet connect(const char* path, _deviceContext*, void** connection) {
        const Attached& a = g_attached[N];
        if (!a.front || a.path != path) return DEVIORET_CONNECT_FAIL;
        *connection = a.front;
        return DEVIORET_OK;
    }
    static DeviceIoRet disConnect(void*, _deviceContext*) { return DEVIORET_OK; }
    static DeviceIoRet sendCmd(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                               uint8_t* reply, uint64_t* replyLength) {
        auto* front = static_cast<KeyFront*>(connection);
        const uint32_t mode = options ? options->mode : 0;
        if (mode != DEVCTX_MODE_READ_ONLY) {
            DeviceIoRet rc = front->hostWrite(data, static_cast<size_t>(length));
            if (rc != DEVIORET_OK || mode == DEVCTX_MODE_WRITE_ONLY) return rc;
        }
        return front->read(reply, replyLength);
    }
    static DeviceIoRet reset(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
        if (outputLength) *outputLength = 0;
        return DEVIORET_OK;
    }
    static constexpr _DEV_FUNCLIST list = {enumDevice, connect, disConnect, sendCmd, reset};
};

// Makes one table entry for each N, so that a run-time slot can select a compile-time instance.
// The index is not checked here; FuncList() does that first.
template <int... N>
const _DEV_FUNCLIST* listOf(int slot, std::integer_sequence<int, N...>) {
    static const _DEV_FUNCLIST* const lists[] = {&SlotFns<N>::list...};
    return lists[slot];
}

}  // namespace

const _DEV_FUNCLIST* FuncList(int slot) {
    if (slot < 0 || slot >= kSlots) return nullptr;
    return listOf(slot, std::make_integer_sequence<int, kSlots>{});
}

// A null front detaches the slot; its function list stays valid and then enumerates no device.
void Attach(int slot, KeyFront* front, const std::string& path) {
    if (slot < 0 || slot >= kSlots) return;
    g_attached[slot].front = front;
    g_attached[slot].path = front ? path : std::string();
}

}  // namespace skfsim
