/*
 * Plays a smart card in memory and offers it to its host as a driver with one device. sendCmd()
 * passes a command to exchange(), which logs it and checks its framing, and answer() then picks
 * the instruction and leaves PIN, cipher and certificate work to separate methods. Cipher jobs and
 * certificate stores and reads run in chunks over the one m_transfer: P1 0 starts, 1 continues and
 * 2 ends, so starting one drops another under way. enumDevice() and connectDevice() find the card
 * through g_card, so Attach() comes first.
 */
#include "TFCardSim.h"

#include <algorithm>
#include <cstring>

namespace tfsim {

namespace {

const Bytes kOk = {0x90, 0x00};
const Bytes kWrongLength = {0x67, 0x00};
const Bytes kBadP1P2 = {0x6A, 0x86};
const Bytes kNotFound = {0x6A, 0x82};
const Bytes kNoSpace = {0x6A, 0x84};
const Bytes kBadIns = {0x6D, 0x00};
const Bytes kBadCla = {0x6E, 0x00};
const Bytes kConditions = {0x69, 0x85};
const Bytes kSecurity = {0x69, 0x82};
const Bytes kBlocked = {0x69, 0x83};

Bytes ok(Bytes data = {}) {
    data.insert(data.end(), kOk.begin(), kOk.end());
    return data;
}

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// The card's work-key cipher: a keyed byte stream, its own inverse.
Bytes keyStream(const Bytes& key, const Bytes& in, uint32_t offset) {
    Bytes out(in);
    for (size_t i = 0; i < out.size(); ++i) {
        // Counted from the start of the whole transfer, not of the chunk, so that chunked output
        // equals output made in one piece. With a 16-byte key, a chunk that follows 4000 bytes
        // starts with key[0] (4000 % 16 = 0) plus 96 (4000 * 31 mod 256).
        const uint32_t pos = offset + static_cast<uint32_t>(i);
        out[i] ^= static_cast<uint8_t>(key[pos % key.size()] + pos * 31u);
    }
    return out;
}

}  // namespace

TFCard::TFCard() = default;

uint32_t TFCard::used() const {
    uint32_t n = 0;
    for (const auto& c : m_certs) n += static_cast<uint32_t>(c.second.size());
    return n;
}

Bytes TFCard::exchange(const Bytes& apdu) {
    log.push_back(apdu);
    // A canned response bypasses the card: the command is logged, but no check runs and no state
    // changes.
    if (!scripted.empty()) {
        Bytes r = scripted.front();
        scripted.pop_front();
        return r;
    }
    if (apdu.size() < 4) return kWrongLength;
    if (apdu[0] != 0x80) return kBadCla;
    Bytes data;
    if (apdu.size() > 4) {
        if (apdu.size() < 7 || apdu[4] != 0x00) return kWrongLength;
        const uint32_t lc = be16(&apdu[5]);
        // Lc must cover exactly what follows, so a trailing Le is refused. A verify with a
        // four-byte PIN is 7 + 4 = 11 bytes long.
        if (apdu.size() != 7u + lc) return kWrongLength;
        data.assign(apdu.begin() + 7, apdu.end());
    }
    return answer(apdu[1], apdu[2], apdu[3], data);
}

// Format and state are checked before any PIN is compared, so a malformed or out-of-place command
// costs no retry.
Bytes TFCard::pinCommand(uint8_t ins, uint8_t p1, const Bytes& data) {
    if (ins == 0x20) {
        if (data.empty()) return ok({retries});  // retry counter query
        if (!pinSet) return kConditions;
        // Tested before the comparison, so that a blocked card refuses even the right PIN and
        // retries cannot wrap below 0.
        if (retries == 0) return kBlocked;
        if (data == pin) {
            retries = kRetryMax;
            verified = true;
            return kOk;
        }
        --retries;
        verified = false;
        // The low four bits carry the tries left: the first wrong PIN leaves 9 of 10 and gives 63
        // C9. kRetryMax must therefore stay below 16.
        return {0x63, static_cast<uint8_t>(0xC0 | retries)};
    }
    // 8A: P1 0 first PIN (0A len PIN), P1 1 change (len old 0A len new).
    if (p1 == 0x00) {
        if (data.size() < 3 || data[0] != 0x0A || data[1] != data.size() - 2) return kWrongLength;
        if (pinSet) return kConditions;
        pin.assign(data.begin() + 2, data.end());
        pinSet = true;
        retries = kRetryMax;
        return kOk;
    }
    if (p1 != 0x01) return kBadP1P2;
    if (data.empty() || data.size() < 1u + data[0] + 2) return kWrongLength;
    const size_t oldLen = data[0];
    const size_t tag = 1 + oldLen;
    // An old PIN of 4 bytes puts the tag at index 5 and the new length at 6; a new PIN of 6 bytes
    // then needs 5 + 2 + 6 = 13 bytes. The size check above keeps both indexes inside data.
    if (data[tag] != 0x0A || data.size() != tag + 2 + data[tag + 1]) return kWrongLength;
    if (!pinSet) return kConditions;
    if (retries == 0) return kBlocked;
    // The form with four iterators compares the lengths too, so a mere prefix of the PIN does not
    // match.
    if (!std::equal(data.begin() + 1, data.begin() + static_cast<long>(tag), pin.begin(), pin.end())) {
        --retries;
        return {0x63, static_cast<uint8_t>(0xC0 | retries)};
    }
    pin.assign(data.begin() + static_cast<long>(tag) + 2, data.end());
    retries = kRetryMax;
    return kOk;
}

Bytes TFCard::cipher(uint8_t ins, uint8_t p1, const Bytes& data) {
    if (p1 == 0x00) {
        if (data.size() != 15) return kWrongLength;
        Bytes id(data.begin(), data.begin() + 13);
        if (!m_workKeys.count(id)) return kNotFound;
        m_transfer = Transfer{};
        m_transfer.ins = ins;
        m_transfer.keyId = id;
        m_transfer.total = be16(&data[13]);
        return kOk;
    }
    // A transfer that is finished or was never started has ins 0, which matches neither cipher
    // instruction, so a chunk without a start is refused.
    if ((p1 != 1 && p1 != 2) || m_transfer.ins != ins) return kConditions;
    if (data.empty() || data.size() > 4000) return kWrongLength;
    const uint32_t offset = static_cast<uint32_t>(m_transfer.collected.size());
    m_transfer.collected.insert(m_transfer.collected.end(), data.begin(), data.end());
    if (m_transfer.collected.size() > m_transfer.total) return kWrongLength;
    const bool complete = m_transfer.collected.size() == m_transfer.total;
    // The chunk that fills the total must be the one marked as last, and no other may be: 5000
    // bytes can go as 4000 with P1 1 and 1000 with P1 2.
    if ((p1 == 2) != complete) return kConditions;
    Bytes out = keyStream(m_workKeys[m_transfer.keyId], data, offset);
    if (complete) m_transfer = Transfer{};
    return ok(out);
}

Bytes TFCard::certificate(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    if (ins == 0x82) {
        if (p1 == 0x00) {
            if (data.size() != 6) return kWrongLength;
            const uint32_t id = be32(&data[2]);
            if (p2 != static_cast<uint8_t>(id)) return kBadP1P2;
            const uint32_t total = be16(&data[0]);
            const uint32_t old = m_certs.count(id) ? static_cast<uint32_t>(m_certs[id].size()) : 0;
            // A certificate being replaced gives its room back: with 1000 bytes used, 400 of them
            // by the old one, a new one of 500 makes 1100. old is part of used(), so the
            // subtraction cannot wrap.
            if (used() - old + total > capacity) return kNoSpace;
            m_transfer = Transfer{};
            m_transfer.ins = ins;
            m_transfer.certId = id;
            m_transfer.total = total;
            return kOk;
        }
        if ((p1 != 1 && p1 != 2) || m_transfer.ins != ins) return kConditions;
        if (data.empty() || data.size() > 4000) return kWrongLength;
        m_transfer.collected.insert(m_transfer.collected.end(), data.begin(), data.end());
        if (m_transfer.collected.size() > m_transfer.total) return kWrongLength;
        const bool complete = m_transfer.collected.size() == m_transfer.total;
        if ((p1 == 2) != complete) return kConditions;
        if (complete) {
            // Stored only when whole, so an earlier certificate under this identifier stays in
            // place until the last chunk.
            m_certs[m_transfer.certId] = m_transfer.collected;
            m_transfer = Transfer{};
        }
        return kOk;
    }
    if (ins == 0x84) {
        if (p1 == 0x00) {
            if (data.size() != 4) return kWrongLength;
            const uint32_t id = be32(&data[0]);
            auto it = m_certs.find(id);
            if (it == m_certs.end()) return kNotFound;
            m_transfer = Transfer{};
            m_transfer.ins = ins;
            m_transfer.certId = id;
            const uint32_t n = static_cast<uint32_t>(it->second.size());
            return ok({static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        }
        if ((p1 != 1 && p1 != 2) || m_transfer.ins != ins || data.size() != 2) return kConditions;
        const Bytes& cert = m_certs[m_transfer.certId];
        const uint32_t want = be16(&data[0]);
        // A deletion between two reads can leave readOffset beyond the end; without the clamp the
        // subtraction in the next line would wrap.
        const uint32_t from = std::min<uint32_t>(m_transfer.readOffset, static_cast<uint32_t>(cert.size()));
        // A read past the end is shortened: with 900 of 1000 bytes read, asking for 200 gives 100.
        const uint32_t n = std::min<uint32_t>(want, static_cast<uint32_t>(cert.size()) - from);
        m_transfer.readOffset += n;
        Bytes out(cert.begin() + from, cert.begin() + from + n);
        if (p1 == 2) m_transfer = Transfer{};
        return ok(out);
    }
    // 86: P1 1 one certificate, P1 0 all.
    if (p1 == 0x00) {
        if (!data.empty()) return kWrongLength;
        m_certs.clear();
        return kOk;
    }
    if (p1 != 0x01 || data.size() != 4) return kWrongLength;
    return m_certs.erase(be32(&data[0])) ? kOk : kNotFound;
}

Bytes TFCard::answer(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    switch (ins) {
        case 0x20:
        case 0x8A:
            return pinCommand(ins, p1, data);
        case 0x8C:
            return ok({static_cast<uint8_t>(pinSet ? 1 : 0)});
        case 0x8E:
            verified = false;
            return kOk;
        case 0x42:
        case 0x46:
        case 0x4A: {
            if (p1 < 1 || p1 > 3) return kBadP1P2;
            const Slot& slot = m_slots[p1];
            if (ins == 0x42) return ok({0x4B, 0x49, 0x44, p1});
            if (ins == 0x46) return ok({p1, static_cast<uint8_t>(slot.kind ? 1 : 0)});
            if (!slot.kind) return kNotFound;
            Bytes out = {slot.kind};
            out.insert(out.end(), slot.publicKey.begin(), slot.publicKey.end());
            return ok(out);
        }
        case 0x48: {
            if (!verified) return kSecurity;
            if (data.size() != 1 || data[0] < 1 || data[0] > 3) return kWrongLength;
            static const size_t kRsaSizes[] = {128, 144, 256};
            size_t n = 0;
            if (p1 == 1 && p2 <= 2) n = kRsaSizes[p2];
            else if (p1 == 2 && p2 == 0) n = 64;
            else return kBadP1P2;
            Slot& slot = m_slots[data[0]];
            slot.kind = p1;
            slot.publicKey.resize(n);
            // The key is made up but repeatable, so a test can predict it: slot 2 with P2 1 gives
            // 3, 10, 17 and so on, modulo 256.
            for (size_t i = 0; i < n; ++i) slot.publicKey[i] = static_cast<uint8_t>(i * 7 + data[0] + p2);
            return kOk;
        }
        case 0x4C:
            if (!verified) return kSecurity;
            if (data.size() < 15 || data[13] != 0x10 || (p2 != 1 && p2 != 2)) return kWrongLength;
            return kOk;
        case 0x4E: {
            if (!verified) return kSecurity;
            if (data.size() != 31 || (p2 != 1 && p2 != 2)) return kWrongLength;
            // 13 bytes of identifier, then 16 of key; the last 2 of the 31 are not kept. The fixed
            // key size also keeps the modulo in keyStream() from dividing by zero.
            m_workKeys[Bytes(data.begin(), data.begin() + 13)] = Bytes(data.begin() + 13, data.begin() + 29);
            return kOk;
        }
        case 0x50:
        case 0x52:
            if (!verified) return kSecurity;
            return cipher(ins, p1, data);
        case 0x54:
            if (p1 <= 3) m_slots[p1] = Slot{};
            return kOk;
        case 0x56:
            return ok({'Q', 'X', 'E', 'R', 'M', '-', 'T', 'F', '-', 1, 2, 3, 4, 'Z'});
        case 0x92:
            return ok({0xEF, 0x40, 0x18, 0x00, 0x11, 0x22, 0x33, 0x44});
        case 0x82:
        case 0x84:
        case 0x86:
            if (!verified && ins != 0x84) return kSecurity;
            return certificate(ins, p1, p2, data);
        case 0x88: {
            const uint32_t n = capacity - used();
            return ok({static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        }
        default:
            return kBadIns;
    }
}

// ---- the user device type ----

namespace {

// Borrowed, not owned: the card must outlive its attachment and every connection made to it.
TFCard* g_card = nullptr;
const char kPath[] = "tfcard0";

DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    if (g_card == nullptr) {
        *length = 0;
        *count = 0;
        return DEVIORET_OK;
    }
    // The list holds strings that each end in a null, with one more null to close it: 7 letters
    // and 2 nulls make 9 bytes. A null buffer is a way to ask for that size.
    if (buffer == nullptr || *length < sizeof kPath + 1) {
        *length = sizeof kPath + 1;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, kPath, sizeof kPath);
    buffer[sizeof kPath] = '\0';
    *length = sizeof kPath + 1;
    *count = 1;
    return DEVIORET_OK;
}

DeviceIoRet connectDevice(const char* path, _deviceContext*, void** connection) {
    if (g_card == nullptr || strcmp(path, kPath) != 0) return DEVIORET_CONNECT_FAIL;
    *connection = g_card;
    return DEVIORET_OK;
}

// The connection is the card itself, so there is nothing to release, and PIN and transfer state
// carry over to the next connection.
DeviceIoRet disconnectDevice(void*, _deviceContext*) { return DEVIORET_OK; }

DeviceIoRet sendCmd(void* connection, _deviceContext*, const uint8_t* data, uint64_t length, uint8_t* reply,
                    uint64_t* replyLength) {
    if (data == nullptr || length == 0 || reply == nullptr || replyLength == nullptr) return DEVIORET_ARGUMENTBAD;
    Bytes r = static_cast<TFCard*>(connection)->exchange(Bytes(data, data + length));
    // The card has run the command by now, so its state has moved on even when the reply does not
    // fit.
    if (r.size() > *replyLength) return DEVIORET_BUFFER_TOO_SMALL;
    memcpy(reply, r.data(), r.size());
    *replyLength = r.size();
    return DEVIORET_OK;
}

DeviceIoRet resetDevice(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
    if (outputLength) *outputLength = 0;
    return DEVIORET_OK;
}

// Filled by position, so the order must follow the members of _DEV_FUNCLIST.
const _DEV_FUNCLIST kFuncList = {enumDevice, connectDevice, disconnectDevice, sendCmd, resetDevice};

}  // namespace

void Attach(TFCard* card) { g_card = card; }
const _DEV_FUNCLIST* FuncList() { return &kFuncList; }

}  // namespace tfsim
