/*
 * Plays fingerprint keys, a legacy key and a multi-card reader in memory, turning each command
 * request into reply data followed by a two-byte status. Requests are recorded before they are
 * checked, so malformed ones show up in requests too. For a fingerprint key, answer parses the
 * request, handles class 0x80 itself and passes class 0xFE to fingerprint. Enroll, verify and
 * capture merely start there: a later poll that reaches the end of state completes them. A host
 * must therefore start, then poll to the done byte, before stored ids or matches reflect the
 * operation.
 */
#include "HidKeySim.h"

#include <algorithm>
#include <cstring>

namespace hidkeysim {

namespace {

const Bytes kOk = {0x90, 0x00};
const Bytes kWrongData = {0x6A, 0x80};
const Bytes kNotFound = {0x6A, 0x82};
const Bytes kWrongP1P2 = {0x6A, 0x86};
const Bytes kUnknownIns = {0x6D, 0x00};
const Bytes kWrongLength = {0x67, 0x00};

constexpr uint8_t kWaiting = 0xE0;
constexpr uint8_t kDone = 0xE1;
constexpr uint8_t kNoOperation = 0x03;
constexpr size_t kIdLen = 32;

Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }

Bytes withSw(Bytes data, const Bytes& sw = kOk) {
    data.insert(data.end(), sw.begin(), sw.end());
    return data;
}

}  // namespace

// ---- the fingerprint keys ----

FingerKey::FingerKey(KeyLine line) : m_line(line) {}

// The total size must agree exactly with the declared length. Any mismatch returns before valid is
// set, which answer reports as kWrongLength; data followed by an expected-length byte is refused
// this way too.
FingerKey::Apdu FingerKey::parse(const Bytes& r) {
    Apdu a;
    if (r.size() < 4) return a;
    a.cla = r[0];
    a.ins = r[1];
    a.p1 = r[2];
    a.p2 = r[3];
    if (r.size() == 4 || r.size() == 5) {  // header only, or a short Le
        a.valid = true;
        return a;
    }
    // Must precede the extended data case: there these last two bytes would be read as a data
    // length, and a nonzero one would fail for want of data.
    if (r[4] == 0x00 && r.size() == 7) {  // extended Le
        a.valid = true;
        return a;
    }
    if (r[4] == 0x00 && r.size() >= 7) {  // extended data
        // Big-endian length: 01 2C gives 300, so the whole request must be 307 bytes.
        const size_t lc = size_t(r[5]) << 8 | r[6];
        if (r.size() != 7 + lc) return a;
        a.hasData = true;
        a.data.assign(r.begin() + 7, r.end());
        a.valid = true;
        return a;
    }
    const size_t lc = r[4];  // short data
    if (r.size() != 5 + lc) return a;
    a.hasData = true;
    a.data.assign(r.begin() + 5, r.end());
    a.valid = true;
    return a;
}

Bytes FingerKey::answer(const Bytes& request) {
    requests.push_back(request);
    const Apdu a = parse(request);
    if (!a.valid) return kWrongLength;
    if (a.cla == 0x80) {
        switch (a.ins) {
        case 0x30: return withSw(information);
        case 0x38:
            writtenSerial = a.data;
            return kOk;
        case 0x39:
            if (m_line != KeyLine::Module) return kUnknownIns;
            return withSw(moduleSerial);
        case 0x3A: {
            if (m_line != KeyLine::Module) return kUnknownIns;
            // Low byte first: 0x01020304 goes out as 04 03 02 01.
            return withSw({uint8_t(devWord), uint8_t(devWord >> 8), uint8_t(devWord >> 16), uint8_t(devWord >> 24)});
        }
        default: return kUnknownIns;
        }
    }
    if (a.cla != 0xFE) return kUnknownIns;
    return fingerprint(a);
}

Bytes FingerKey::fingerprint(const Apdu& a) {
    const bool index = m_line == KeyLine::Index;
    // The Index line starts an operation only when the data is exactly the expected phrase; other
    // lines accept the command whatever its data.
    auto wants = [&](const char* t) { return !index || (a.hasData && a.data == text(t)); };
    switch (a.ins) {
    case 0x10:
    case 0x74:
        // Each line has its own abort code: 0x10 for Index, 0x74 for the rest. The other line's
        // code is unknown and leaves the running operation alone.
        if ((a.ins == 0x10) != index) return kUnknownIns;
        ++aborts;
        m_op = Op::Idle;
        states.clear();
        return kOk;
    case 0x71:
        if (!wants("u2f enroll fp")) return kWrongData;
        m_op = Op::Enroll;
        m_finished = false;
        return kOk;
    case 0x72:
        if (!wants("u2f verify fp")) return kWrongData;
        m_op = Op::Verify;
        m_finished = false;
        return kOk;
    case 0x73: {
        if (!wants("u2f delete fp")) return kWrongData;
        if (index) {
            if (a.p1 == 0) {
                indexes.clear();
                return kOk;
            }
            // P1 is the stored index plus one, since 0 means delete all: P1 = 3 removes index 2.
            // The remaining indexes keep their values.
            auto it = std::find(indexes.begin(), indexes.end(), uint8_t(a.p1 - 1));
            if (it == indexes.end()) return kNotFound;
            indexes.erase(it);
            return kOk;
        }
        if (a.p1 == 0 && a.p2 == 0) {
            ids.clear();
            return kOk;
        }
        // P2 is the position plus one and the single data byte must repeat the position: P2 = 2
        // needs data 01. Erasing moves later ids down, so their positions change.
        if (a.p1 != 1 || a.p2 == 0 || a.data != Bytes{uint8_t(a.p2 - 1)}) return kWrongP1P2;
        if (size_t(a.p2 - 1) >= ids.size()) return kNotFound;
        ids.erase(ids.begin() + (a.p2 - 1));
        return kOk;
    }
    case 0x75:
        if (a.p1 == 0x01) {
            Bytes out;
            for (const Bytes& id : m_matched) out.insert(out.end(), id.begin(), id.end());
            return withSw(out);
        }
        return state();
    case 0x76: {
        if (a.p1 != 0x80) return kWrongP1P2;
        if (index) return withSw(indexes);
        if (!rawList.empty()) return withSw(rawList);
        Bytes out;
        for (const Bytes& id : ids) out.insert(out.end(), id.begin(), id.end());
        return withSw(out);
    }
    case 0x77:
        if (!index) return withSw(Bytes(version.begin(), version.end()));
        m_op = Op::Capture;
        m_finished = false;
        return kOk;
    case 0x78:
        if (!index) return kUnknownIns;
        if (a.p1 == 0) return state();
        return image(a.p1, a.p2, false);
    case 0x79:
        if (index) return kUnknownIns;
        return image(a.p1, a.p2, true);
    case 0x7F:
    case 0x7D: {
        if (index) return kUnknownIns;
        if (m_lastId.empty()) return kNotFound;
        Bytes out = text(a.ins == 0x7F ? "FD" : "FM");
        out.insert(out.end(), m_lastId.begin(), m_lastId.end());
        // The two-byte tag and 32-byte id make 34 bytes; this pads them to 98 before the status.
        if (a.ins == 0x7D) out.resize(out.size() + 64, 0x5A);  // the module template is the larger one
        return withSw(out);
    }
    case 0x7E:
    case 0x7C: {
        if (index || !a.hasData) return kUnknownIns;
        const Bytes tag = text(a.ins == 0x7E ? "FD" : "FM");
        if (a.data.size() < 2 + kIdLen || !std::equal(tag.begin(), tag.end(), a.data.begin())) return kWrongData;
        // Only the FM form stores its id, and an id already present is not added twice. The FD
        // form is checked and acknowledged without storing anything.
        if (a.ins == 0x7C) {
            Bytes id(a.data.begin() + 2, a.data.begin() + 2 + long(kIdLen));
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return kOk;
    }
    default: return kUnknownIns;
    }
}

// Overrides come first, in this order: bare statuses without a state byte, endless waiting, then
// queued states. None of them advances the operation, so an enrollment stores its ids only at the
// first poll after the queue is empty.
Bytes FingerKey::state() {
    if (bareStates) {
        --bareStates;
        return kOk;
    }
    if (neverFinishes) return withSw({kWaiting});
    if (!states.empty()) {
        const uint8_t s = states.front();
        states.pop_front();
        return withSw({s});
    }
    const Op op = m_op;
    // Cleared before completion so that further polls cannot enroll again; they find m_finished
    // set and just repeat the done byte.
    m_op = Op::Idle;
    switch (op) {
    case Op::Enroll:
        finishEnrollment();
        break;
    case Op::Verify:
        m_matched.clear();
        if (m_line == KeyLine::Module && !ids.empty()) m_matched.push_back(ids.front());
        break;
    case Op::Capture: {
        m_finished = true;
        // The chunk count accompanies only this first done reply; later polls return the done byte
        // alone.
        return withSw({kDone, uint8_t(chunkSizes.size())});
    }
    case Op::Idle:
        if (!m_finished) return withSw({kNoOperation});
        break;
    }
    m_finished = true;
    return withSw({kDone});
}

void FingerKey::finishEnrollment() {
    for (unsigned n = 0; n < fingersPerEnrollment; ++n) {
        if (m_line == KeyLine::Index) {
            // Takes the lowest unused index, so deleted ones are reused: with 0, 1 and 3 stored,
            // the new finger gets 2.
            uint8_t free = 0;
            while (std::find(indexes.begin(), indexes.end(), free) != indexes.end()) ++free;
            indexes.push_back(free);
        } else {
            m_lastId = newId();
            ids.push_back(m_lastId);
        }
    }
}

Bytes FingerKey::newId() {
    Bytes id(kIdLen);
    // Predictable filler, with the first two bytes then replaced by 'I' and the counter: counter 2
    // gives 'I', 2, 64, 65 and so on up to 93.
    for (size_t i = 0; i < kIdLen; ++i) id[i] = uint8_t(m_nextId * 31 + i);
    id[0] = 'I';
    id[1] = m_nextId++;
    return id;
}

Bytes FingerKey::image(uint8_t p1, uint8_t p2, bool moduleForm) {
    if (moduleForm && p1 == 0) return withSw({uint8_t(chunkSizes.size())});
    if (p1 != 0x01 || p2 >= chunkSizes.size()) return kWrongP1P2;
    size_t offset = 0;
    for (size_t n = 0; n < p2; ++n) offset += chunkSizes[n];
    Bytes chunk(chunkSizes[p2]);
    // The pattern runs on across chunks, so misordered pieces can show: with sizes 100 and 60,
    // chunk 1 holds 100 to 159. Values wrap after 255.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(offset + i);
    return withSw(chunk);
}

// ---- the legacy key ----

Bytes LegacyKey::answer(const Bytes& request) {
    requests.push_back(request);
    if (request == Bytes{0x80, 0x30, 0x00, 0x00, 0x19}) return withSw(information);
    return kUnknownIns;
}

// ---- the multi-card reader ----

Bytes MultiCardReader::answer(const Bytes& request) {
    requests.push_back(request);
    // The length byte is required even without data: 80 22 01 00 02 00 A4 is 5 + 2 bytes and
    // carries 00 A4 to slot 1.
    if (request.size() < 5 || request[0] != 0x80 || request.size() != 5u + request[4]) return kWrongLength;
    auto it = slots.find(request[2]);
    if (it == slots.end()) return kNotFound;  // no card in the slot
    Card& card = it->second;
    const Bytes data(request.begin() + 5, request.end());
    switch (request[1]) {
    case 0x20:
        card.powered = true;
        return withSw(card.atr);
    case 0x24:
        card.powered = false;
        return kOk;
    case 0x22:
        if (!card.powered) return {0x69, 0x85};
        card.apdus.push_back(data);
        // The reader's own status follows the card's whole response, so a card without a respond
        // handler yields 90 00 90 00.
        return withSw(card.respond ? card.respond(data) : Bytes{0x90, 0x00});
    default: return kUnknownIns;
    }
}

}  // namespace hidkeysim
