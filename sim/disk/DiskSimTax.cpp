/*
 * Plays a small smart-card application inside the simulated disk. dispatch takes command 0x00, has
 * apdu work out reply data and a status word, and sends both as one ordinary disk reply; other
 * codes go to the base class. The commands share key, challenge and authStates, so order matters:
 * A0 loads a key, 84 draws a challenge, AE or AF answers it, and after that A4 (state 0) or A8 and
 * AC (state 1) are open.
 */
#include "DiskSimTax.h"

#include <algorithm>
#include <random>

namespace disksim {

namespace {

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kBadP1P2 = 0x6A86;
constexpr uint16_t kNotReady = 0x6985;
constexpr uint16_t kNoAuth = 0x6982;
constexpr uint16_t kAuthFailed = 0x6300;
constexpr uint16_t kUnknownIns = 0x6D00;
constexpr uint16_t kUnknownClass = 0x6E00;

// The parts of a short APDU: header, command data, Le (0 absent, 256 for 00).
struct Apdu {
    uint8_t cla, ins, p1, p2;
    Bytes data;
    bool hasData = false;
    unsigned le = 0;
    bool hasLe = false;
};

bool parse(const Bytes& a, Apdu& p) {
    if (a.size() < 4) return false;
    p.cla = a[0];
    p.ins = a[1];
    p.p1 = a[2];
    p.p2 = a[3];
    if (a.size() == 4) return true;
    // With five bytes the last one is Le, not a data length: 80 84 00 00 10 asks for 16 bytes, and
    // a final 00 for 256.
    if (a.size() == 5) {
        p.hasLe = true;
        p.le = a[4] ? a[4] : 256;
        return true;
    }
    const size_t lc = a[4];
    // A data length of 0 is refused, so hasData implies at least one byte. With Lc 0x40 the APDU
    // must be 69 bytes long, or 70 with an Le byte.
    if (lc == 0 || (a.size() != 5 + lc && a.size() != 6 + lc)) return false;
    p.hasData = true;
    p.data.assign(a.begin() + 5, a.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (a.size() == 6 + lc) {
        p.hasLe = true;
        p.le = a.back() ? a.back() : 256;
    }
    return true;
}

// AES-256-ECB of the data zero-filled to whole blocks.
Bytes seal(const Bytes& key, Bytes data) {
    // 20 bytes grow to 32 while 16 stay 16; no padding block is added, so the true length can't be
    // read back from the result.
    data.resize((data.size() + 15) / 16 * 16, 0);
    return aes256ecb(key, data, true);
}

}  // namespace

TaxDiskSim::TaxDiskSim() {
    protectPubKey.resize(64);
    for (size_t i = 0; i < protectPubKey.size(); ++i) protectPubKey[i] = static_cast<uint8_t>(0x3C + 5 * i);
}

TaxDiskSim::~TaxDiskSim() = default;

void TaxDiskSim::dispatch(const Command& c) {
    if (c.code != 0x00) {
        DiskSim::dispatch(c);
        return;
    }
    apdus.push_back(c.data);
    Bytes out;
    uint16_t sw = apdu(c.data, out);
    const uint8_t ins = c.data.size() > 1 ? c.data[1] : 0;
    // Overrides come after apdu has run, so the command's effect on key, challenge and states
    // stays even when the reply is forced. No entry is erased here: it holds until the test
    // removes it.
    if (forcedData.count(ins)) out = forcedData[ins];
    if (forcedSW.count(ins)) sw = forcedSW[ins];
    if (sw != kOk && !forcedData.count(ins)) out.clear();
    out.push_back(static_cast<uint8_t>(sw >> 8));
    out.push_back(static_cast<uint8_t>(sw));
    answer(c.code, kStatusOk, out);
}

uint16_t TaxDiskSim::apdu(const Bytes& a, Bytes& out) {
    Apdu p;
    if (!parse(a, p)) return kWrongLength;
    if (p.cla != 0x80) return kUnknownClass;
    const bool zeroP1P2 = p.p1 == 0 && p.p2 == 0;
    const Bytes k1 = key.size() == 64 ? Bytes(key.begin(), key.begin() + 32) : Bytes{};
    const Bytes k2 = key.size() == 64 ? Bytes(key.begin() + 32, key.end()) : Bytes{};
    switch (p.ins) {
    case 0x84: {
        if (!zeroP1P2) return kBadP1P2;
        if (!p.hasLe || p.hasData) return kWrongLength;
        // Fresh for every request; the simulator needs no secrecy of its own.
        static std::mt19937 rng{std::random_device{}()};
        challenge.resize(p.le);
        for (auto& b : challenge) b = static_cast<uint8_t>(rng());
        out = challenge;
        return kOk;
    }
    case 0xA0:
        if (!zeroP1P2) return kBadP1P2;
        if (p.data.size() != 64 || p.hasLe) return kWrongLength;
        key = p.data;
        // Authentications won under the old key must not count for the new one.
        authStates.fill(0);
        return kOk;
    case 0xA2:
        if (!zeroP1P2) return kBadP1P2;
        out = protectPubKey;
        return kOk;
    case 0xA4:
        if (p.p1 > 3 || p.p2 != 0) return kBadP1P2;
        if (key.empty()) return kNotReady;
        if (!authStates[0]) return kNoAuth;
        out.assign(key.begin() + 16 * p.p1, key.begin() + 16 * p.p1 + 16);
        return kOk;
    case 0xA6:
        if (!zeroP1P2) return kBadP1P2;
        if (!p.hasData) return kWrongLength;
        if (key.empty()) return kNotReady;
        out = seal(k1, p.data);
        return kOk;
    case 0xA8:
    case 0xAC:
        if (!zeroP1P2) return kBadP1P2;
        if (!p.hasData) return kWrongLength;
        // State 1 is set by AF, which needs a key, so no separate key check stands here.
        if (!authStates[1]) return kNoAuth;
        authStates[2] = p.ins == 0xA8 ? 1 : 2;
        out = seal(k2, p.data);
        return kOk;
    case 0xAE:
    case 0xAF: {
        if (!zeroP1P2) return kBadP1P2;
        if (!p.hasData || p.hasLe) return kWrongLength;
        if (key.empty() || challenge.empty()) return kNotReady;
        // Copied out before the clear below. A challenge shorter than 16 bytes, say from Le 8,
        // gets its zeros in seal.
        Bytes first(challenge.begin(), challenge.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(16, challenge.size())));
        challenge.clear();
        const bool good = p.data == seal(p.ins == 0xAE ? k1 : k2, first);
        // A failed try also takes away an authentication won earlier.
        authStates[p.ins == 0xAE ? 0 : 1] = good ? 1 : 0;
        return good ? kOk : kAuthFailed;
    }
    case 0xB0:
        if (!zeroP1P2) return kBadP1P2;
        out.assign(authStates.begin(), authStates.end());
        return kOk;
    case 0xB6:
        if (!zeroP1P2) return kBadP1P2;
        authStates.fill(0);
        return kOk;
    case 0xB8:
        if (!zeroP1P2) return kBadP1P2;
        if (p.data.size() != 1 || p.hasLe) return kWrongLength;
        workMode = p.data[0];
        return kOk;
    case 0xBA:
        if (!zeroP1P2) return kBadP1P2;
        out = {workMode};
        return kOk;
    default:
        return kUnknownIns;
    }
}

}  // namespace disksim
