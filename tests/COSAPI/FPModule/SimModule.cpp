/*
 * Plays the device end of a module conversation so that host code can run without hardware. Bytes
 * enter through simSend, which applies the failure knobs and calls the transport's transfer; there
 * the carrier's wrapping is stripped, SimModule::answer checks and echoes the inner frame, and the
 * wrapped answer is kept until a read collects it. An empty answer means silence throughout, which
 * the host sees as a timeout or, on mass storage, as filler alone. One global pointer joins the
 * callbacks to the transport, so one SimConnection may live at a time.
 */
#include "SimModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../../TestBytes.h"
#include "TestSm4.h"

namespace {

const uint8_t kSync[4] = {0xEF, 0x01, 0xFF, 0xFF};

// An empty result means failure or empty input, so callers test only for emptiness. Padding adds
// at most one 16-byte block, hence the spare room; len goes in as capacity and comes back as the
// true size.
Bytes sm4(const uint8_t* key, const uint8_t* iv, const Bytes& in, bool encrypt) {
    if (in.empty())
        return {};
    Bytes out(in.size() + 16);
    uint64_t len = out.size();
    if (TestSm4Cbc(key, iv, in.data(), in.size(), out.data(), &len, 1, encrypt ? 1 : 0) != 0)
        return {};
    out.resize(len);
    return out;
}

// Copies a whole message or nothing: a 64-byte message offered 20 bytes of room only sets
// *replyLen to 64, the size needed.
DeviceIoRet give(const Bytes& b, uint8_t* reply, uint64_t* replyLen) {
    if (!reply || !replyLen)
        return DEVIORET_ARGUMENTBAD;
    if (*replyLen < b.size()) {
        *replyLen = b.size();
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    std::copy(b.begin(), b.end(), reply);
    *replyLen = b.size();
    return DEVIORET_OK;
}

}  // namespace

// ---- the module --------------------------------------------------------------

void SimModule::setKey(const uint8_t key[16], const uint8_t iv[16]) {
    std::memcpy(m_key, key, 16);
    std::memcpy(m_iv, iv, 16);
    m_hasKey = true;
}

// Length and CRC go high byte first, and the CRC covers the payload as sent, so ciphertext when
// sealed. A 3-byte payload gives length bytes 00 03 and 8 + 3 + 2 = 13 bytes in all.
Bytes SimModule::frame(uint8_t flag, const Bytes& payload) {
    Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag, static_cast<uint8_t>(payload.size() >> 8),
               static_cast<uint8_t>(payload.size())};
    for (uint8_t b : payload)
        f.push_back(b);
    const uint16_t c = tvtest::kermit(payload);
    f.push_back(static_cast<uint8_t>(c >> 8));
    f.push_back(static_cast<uint8_t>(c));
    return f;
}

Bytes SimModule::answer(const Bytes& in) {
    if (in.size() < 10 || !std::equal(kSync, kSync + 4, in.begin()))
        return {};
    const size_t n = (static_cast<size_t>(in[6]) << 8) | in[7];
    if (in.size() != n + 10)
        return {};
    const Bytes payload(in.begin() + 8, in.begin() + 8 + static_cast<long>(n));
    if (tvtest::kermit(payload) != static_cast<uint16_t>((in[8 + n] << 8) | in[9 + n]))
        return {};
    const bool sealed = in[5] & 1;
    Bytes plain = payload;
    if (sealed) {
        if (!m_hasKey)
            return {};
        plain = sm4(m_key, m_iv, payload, false);
        if (plain.empty())
            return {};
    }
    // Recorded before the drop knob acts, so an ignored request still shows up here, whereas a
    // malformed or undecipherable one does not. A dropped request uses up no entry of statuses.
    payloads.push_back(plain);
    flags.push_back(in[5]);
    if (dropRequests > 0) {
        --dropRequests;
        return {};
    }
    Bytes reply = {statuses.empty() ? static_cast<uint8_t>(0x00) : statuses.front()};
    if (!statuses.empty())
        statuses.pop_front();
    for (uint8_t b : plain)
        reply.push_back(b);
    // The answer is sealed just when the request was, and each time from the same IV: nothing
    // chains from one frame to the next.
    return sealed ? frame(0x01, sm4(m_key, m_iv, reply, true)) : frame(0x00, reply);
}

// ---- vendor-class USB --------------------------------------------------------

void SimWBF::take(const Bytes& in) {
    if (cascade) {
        piecesIn.push_back(in);
        if (in.size() < 7 || !std::equal(in.begin(), in.begin() + 4, "TVDR"))
            return;
        m_inner.insert(m_inner.end(), in.begin() + 7, in.end());
        if (in[4] != 0xC0)
            return;
        const Bytes reply = m_module->answer(m_inner);
        m_inner.clear();
        if (reply.empty())
            return;
        // A 120-byte reply leaves as pieces of 53, 53 and 14 bytes marked C1, C1 and C0; each
        // piece is one queue entry and so one read.
        for (size_t at = 0; at < reply.size(); at += 53) {
            const size_t n = std::min<size_t>(53, reply.size() - at);
            const bool last = at + n == reply.size();
            Bytes piece = {'T', 'V', 'D', 'R', static_cast<uint8_t>(last ? 0xC0 : 0xC1), 0x00,
                           static_cast<uint8_t>(n)};
            piece.insert(piece.end(), reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + n));
            m_out.push_back(piece);
        }
        return;
    }
    const Bytes tag = {'T', 'V', 'D', 'R', 0xC0};
    if (in.size() < 7 || !std::equal(tag.begin(), tag.end(), in.begin()))
        return;
    const size_t l = (static_cast<size_t>(in[5]) << 8) | in[6];
    if (in.size() != l + 7)
        return;
    const Bytes reply = m_module->answer(Bytes(in.begin() + 7, in.end()));
    if (reply.empty())
        return;
    Bytes out = tag;
    out.push_back(static_cast<uint8_t>(reply.size() >> 8));
    out.push_back(static_cast<uint8_t>(reply.size()));
    out.insert(out.end(), reply.begin(), reply.end());
    m_out.push_back(out);
}

DeviceIoRet SimWBF::transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) {
    // A write-then-read call passes both mode tests: its bytes are taken first, so the same call
    // can return the answer they produce.
    if (mode != DEVCTX_MODE_READ_ONLY)
        take(Bytes(data, data + len));
    if (mode == DEVCTX_MODE_WRITE_ONLY)
        return DEVIORET_OK;
    // Comes before the queue, so real answers stay queued meanwhile. No piece here is marked C0,
    // so a reader stops only by a limit of its own.
    if (babble) {
        Bytes piece = {'T', 'V', 'D', 'R', 0xC1, 0x00, 53};
        piece.resize(7 + 53, 0x42);
        return give(piece, reply, replyLen);
    }
    if (m_out.empty())
        return DEVIORET_TIMEOUT;
    const Bytes out = m_out.front();
    m_out.pop_front();
    return give(out, reply, replyLen);
}

// ---- serial line -------------------------------------------------------------

DeviceIoRet SimSerial::transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply,
                                uint64_t* replyLen) {
    if (mode == DEVCTX_MODE_WRITE_ONLY) {
        m_in.insert(m_in.end(), data, data + len);
        // Writes need not line up with frames: the loop answers each complete frame and keeps a
        // partial tail for the next write. With 13-byte frames, 20 bytes written yield one answer
        // and leave 7 bytes waiting.
        while (m_in.size() >= 10) {
            const size_t n = (static_cast<size_t>(m_in[6]) << 8) | m_in[7];
            if (m_in.size() < n + 10)
                break;
            const Bytes frame(m_in.begin(), m_in.begin() + static_cast<long>(n + 10));
            m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(n + 10));
            const Bytes answer = m_module->answer(frame);
            if (answer.empty())
                continue;
            m_out.insert(m_out.end(), noise.begin(), noise.end());
            m_out.insert(m_out.end(), answer.begin(), answer.end());
        }
        return DEVIORET_OK;
    }
    ++reads;
    if (m_out.empty())
        return DEVIORET_TIMEOUT;
    // A read may split an answer: with 13 bytes queued and room for 8, this one returns 8 and the
    // next finds 5.
    const size_t n = std::min<size_t>(*replyLen, m_out.size());
    std::copy(m_out.begin(), m_out.begin() + static_cast<long>(n), reply);
    m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(n));
    *replyLen = n;
    return DEVIORET_OK;
}

// ---- HID ---------------------------------------------------------------------

DeviceIoRet SimHID::transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) {
    if (mode == DEVCTX_MODE_WRITE_ONLY) {
        if (len != 64 || !std::equal(data, data + 4, "TVDR"))
            return DEVIORET_COMMAND_INVALID;
        // Zero in m_expect means that a new message starts. The first report has a 7-byte header
        // and room for 57 bytes, later ones a 5-byte header and room for 59, so a 150-byte frame
        // takes 57 + 59 + 34.
        if (m_expect == 0) {
            if (data[4] != 0xC0)
                return DEVIORET_COMMAND_INVALID;
            m_expect = (static_cast<uint64_t>(data[5]) << 8) | data[6];
            m_in.assign(data + 7, data + 7 + std::min<uint64_t>(m_expect, 57));
        } else {
            m_in.insert(m_in.end(), data + 5, data + 5 + std::min<uint64_t>(m_expect - m_in.size(), 59));
        }
        if (m_in.size() < m_expect)
            return DEVIORET_OK;
        // Reset before the answer is looked at, so the next report starts a new message even when
        // the module stays silent.
        m_expect = 0;
        const Bytes answer = m_module->answer(m_in);
        if (answer.empty())
            return DEVIORET_OK;
        const uint8_t prefix[4] = {'T', 'V', 'D', badPrefix ? static_cast<uint8_t>('X') : static_cast<uint8_t>('R')};
        if (foreignFirst) {
            Bytes r = {'T', 'V', 'D', 'R', 0xA0, 0x00, 0x02, 0x55, 0x55};
            r.resize(64, 0);
            m_out.push_back(r);
        }
        Bytes first(prefix, prefix + 4);
        first.push_back(0xC0);
        first.push_back(static_cast<uint8_t>(answer.size() >> 8));
        first.push_back(static_cast<uint8_t>(answer.size()));
        size_t at = std::min<size_t>(answer.size(), 57);
        first.insert(first.end(), answer.begin(), answer.begin() + static_cast<long>(at));
        first.resize(64, 0);
        m_out.push_back(first);
        for (uint8_t seq = 0; at < answer.size(); ++seq) {
            Bytes r(prefix, prefix + 4);
            r.push_back(seq);
            const size_t n = std::min<size_t>(59, answer.size() - at);
            r.insert(r.end(), answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(at + n));
            r.resize(64, 0);
            m_out.push_back(r);
            at += n;
        }
        // Keeps the true prefix even under badPrefix. A reader that stops at the announced length
        // leaves this report queued, where pending() counts it.
        Bytes trailing = {'T', 'V', 'D', 'R', 0xEE};
        trailing.resize(64, 0xEE);
        m_out.push_back(trailing);
        return DEVIORET_OK;
    }
    if (m_out.empty())
        return DEVIORET_TIMEOUT;
    const Bytes r = m_out.front();
    m_out.pop_front();
    return give(r, reply, replyLen);
}

// ---- mass storage ------------------------------------------------------------

DeviceIoRet SimTQarn::transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) {
    Bytes block = {0x10, 0xEF, static_cast<uint8_t>(mode == DEVCTX_MODE_WRITE_ONLY ? 0x01 : 0x02)};
    block.resize(17, 0);
    if (len < 17 || !std::equal(block.begin(), block.end(), data))
        return DEVIORET_COMMAND_INVALID;
    if (mode == DEVCTX_MODE_WRITE_ONLY) {
        // Each write replaces the stored answer, even with an empty one, and succeeds either way,
        // so silence shows only as a read of pure filler.
        m_answer = m_module->answer(Bytes(data + 17, data + len));
        return DEVIORET_OK;
    }
    if (len != 17 || !reply || !replyLen)
        return DEVIORET_ARGUMENTBAD;
    readLengths.push_back(*replyLen);
    // The disk hands back exactly the length asked for: the answer, then filler.
    std::fill(reply, reply + *replyLen, 0xA5);
    std::copy(m_answer.begin(), m_answer.begin() + static_cast<long>(std::min<uint64_t>(m_answer.size(), *replyLen)),
              reply);
    m_answer.clear();
    return DEVIORET_OK;
}

// ---- the user device type ----------------------------------------------------

namespace {

constexpr _DEV_DEVTYPE kSimType = 201;
SimTransport* g_transport = nullptr;

DeviceIoRet simEnum(_deviceContext*, char*, uint64_t* length, uint64_t* count) {
    if (length)
        *length = 0;
    if (count)
        *count = 0;
    return DEVIORET_OK;
}

// The transport pointer itself serves as the connection, so simSend can cast it back and
// simDisconnect has nothing to free.
DeviceIoRet simConnect(const char*, _deviceContext*, void** connection) {
    *connection = g_transport;
    return DEVIORET_OK;
}

DeviceIoRet simDisconnect(void*, _deviceContext*) {
    return DEVIORET_OK;
}

DeviceIoRet simSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                    uint64_t* replyLength) {
    auto* t = static_cast<SimTransport*>(connection);
    // Logging and the hook come before the knobs, so failed transfers are recorded too and
    // onTransfer can still set a knob for the very transfer it is called in.
    t->contexts.push_back(*options);
    if (data && length)
        t->written.push_back(Bytes(data, data + length));
    if (t->onTransfer)
        t->onTransfer();
    if (t->failTransfers > 0) {
        --t->failTransfers;
        return t->failWith;
    }
    if (t->writesLost > 0 && options->mode != DEVCTX_MODE_READ_ONLY) {
        --t->writesLost;
        (void)t->transfer(DEVCTX_MODE_WRITE_ONLY, data, length, nullptr, nullptr);
        return t->failWith;
    }
    // The read half never reaches transfer, so the queue keeps the answer for a later read; an
    // earlier knob that acted leaves this count untouched.
    if (t->lateReads > 0 && options->mode != DEVCTX_MODE_WRITE_ONLY) {
        --t->lateReads;
        if (options->mode != DEVCTX_MODE_READ_ONLY)
            (void)t->transfer(DEVCTX_MODE_WRITE_ONLY, data, length, nullptr, nullptr);
        return DEVIORET_TIMEOUT;
    }
    const DeviceIoRet rc = t->transfer(options->mode, data, length, reply, replyLength);
    if (rc == DEVIORET_OK && options->mode != DEVCTX_MODE_WRITE_ONLY && reply && replyLength && *replyLength)
        *replyLength += t->overReport;
    return rc;
}

DeviceIoRet simReset(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
    if (outputLength)
        *outputLength = 0;
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kSimList = {simEnum, simConnect, simDisconnect, simSend, simReset};

}  // namespace

SimConnection::SimConnection(SimTransport* transport) {
    // Must be set before the connect, since simConnect hands out this pointer.
    g_transport = transport;
    EXPECT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kSimType, &kSimList));
    _DEV_ENUM_ELEMENT element{};
    element.devType = kSimType;
    std::strcpy(element.devPath, "sim");
    EXPECT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
}

// Undoes the constructor in reverse: the connection is closed while its type is still registered,
// and the pointer is cleared last.
SimConnection::~SimConnection() {
    if (m_handle)
        DeviceIo_DisConnect_Ex(m_handle, nullptr);
    DeviceIo_DeleteUserDeviceType(kSimType);
    g_transport = nullptr;
}
