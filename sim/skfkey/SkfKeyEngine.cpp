/*
 * Simulates the command side of an SKF key: an APDU goes in, data and a two-byte status word come
 * out. exchange() logs the command, looks for an injected reply, and has answer() parse it and
 * pick a handler by class and instruction. The handlers share the object's state: the start
 * commands set the enrolling or verifying flag, and later polls settle that operation.
 * takeWireFault() must be asked before exchange(), because both number commands by the length of
 * the log.
 */
#include <algorithm>

#include "SkfKeySim.h"

namespace skfsim {

namespace {

const Bytes kOk{0x90, 0x00};
constexpr uint8_t kStateEnrolled = 0xE1;
constexpr uint8_t kStateMatched = 0xF1;
constexpr uint8_t kStateIdle = 0x03;  // no operation under way

bool isWireKind(Injection::Kind kind) { return kind != Injection::Reply && kind != Injection::StatusWord; }

// Whether the injection waits for the command `apdu`, number `number` of the log.
bool takenBy(const Injection& injection, size_t number, const Bytes& apdu) {
    // An atCommand of 0 and a negative ins match everything. With atCommand 3 and ins 0xF5, only
    // the third command matches, and only if its second byte is F5.
    if (injection.atCommand != 0 && injection.atCommand != number) return false;
    return injection.ins < 0 || (apdu.size() > 1 && apdu[1] == injection.ins);
}

bool isSuccessState(uint8_t s) { return s == 0xD1 || s == 0xE1 || s == 0xF1; }

Bytes withSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

}  // namespace

Bytes DevInfoBlock(const std::string& serial, uint8_t wordLow, uint8_t wordHigh, size_t length) {
    // The writes below reach offset 199, so at least 200 bytes are built and then cut to size. A
    // length of 100 keeps the version and maker but loses the serial and the word.
    Bytes block(std::max<size_t>(length, 200), 0);
    block[0] = 1;  // structure version
    const std::string maker = "Tovendral";
    std::copy(maker.begin(), maker.end(), block.begin() + 2);
    for (size_t i = 0; i < 32 && i < serial.size(); ++i) block[164 + i] = static_cast<uint8_t>(serial[i]);
    block[198] = wordLow;
    block[199] = wordHigh;
    block.resize(length);
    return block;
}

KeyEngine::KeyEngine() : devInfo(DevInfoBlock("SKF0000000000001", 0x01, 0x02)) {
    for (uint8_t i = 0; i < 32; ++i) userId.push_back(static_cast<uint8_t>(0xA0 + i));
    registerFingerprint();
    registerGmt();
    registerCiphers();
    registerEcc();
    registerRsa();
}

bool KeyEngine::takeWireFault(const Bytes& apdu, Injection* out) {
    // The command is not in the log yet, hence the + 1. The first matching injection decides, and
    // a wire fault is erased once copied out, so it strikes only once.
    const size_t number = log.size() + 1;
    for (auto it = injections.begin(); it != injections.end(); ++it) {
        if (!takenBy(*it, number, apdu)) continue;
        if (!isWireKind(it->kind)) return false;  // this command's injection is the engine's
        *out = *it;
        injections.erase(it);
        return true;
    }
    return false;
}

Bytes KeyEngine::indexPart(const Bytes& payload) {
    // Part sizes of one 8194-byte entry: 3072, 3072 and the last 2050.
    static const size_t kSizes[3] = {3072, 3072, 2050};
    if (payload.size() < 5) return withSw({}, 0x6700);
    const uint16_t index = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
    const uint8_t part = payload[2];
    indexParts.emplace_back(index, part);
    // Parts must come as 0, 1, 2 in their exact sizes. The part > 2 test stands first so that
    // kSizes is not read out of range. A mismatch discards what was collected, and the entry must
    // start again at part 0.
    if (part > 2 || part != nextPart || payload.size() - 5 != kSizes[part]) {
        pendingEntry.clear();
        nextPart = 0;
        return withSw({}, 0x6A80);
    }
    pendingEntry.insert(pendingEntry.end(), payload.begin() + 5, payload.end());
    nextPart = (nextPart + 1) % 3;
    if (nextPart == 0) {
        indexTable[index] = pendingEntry;
        pendingEntry.clear();
    }
    return kOk;
}

Bytes KeyEngine::exchange(const Bytes& apdu) {
    log.push_back(apdu);
    const size_t number = log.size();
    for (auto it = injections.begin(); it != injections.end(); ++it) {
        if (!takenBy(*it, number, apdu)) continue;
        // A wire fault found first ends the search and stays queued; the command gets its ordinary
        // answer.
        if (isWireKind(it->kind)) break;
        Injection taken = *it;
        injections.erase(it);
        // The key still does what it was told; only its answer is replaced.
        (void)answer(apdu);
        return taken.kind == Injection::Reply ? taken.bytes : withSw({}, taken.sw);
    }
    return answer(apdu);
}

void KeyEngine::completeEnroll() {
    enrolling = false;
    // The lowest free id is taken: with 0, 1 and 3 present, the new finger becomes 2. When all 255
    // ids are in use, the enrolment still ends but nothing is added.
    for (unsigned i = 0; i <= 0xFE; ++i) {
        if (!fingers.count(static_cast<uint8_t>(i))) {
            fingers.insert(static_cast<uint8_t>(i));
            return;
        }
    }
}

Bytes KeyEngine::poll() {
    uint8_t state;
    // Scripted states go first, one for each poll; without them an operation succeeds at its first
    // poll. D1, E1 or F1 completes an enrolment, whichever it is, and verification also ends on
    // F8. Other states leave the operation running.
    if (!states.empty()) {
        state = states.front();
        states.pop_front();
    } else if (enrolling) {
        state = kStateEnrolled;
    } else if (verifying) {
        state = kStateMatched;
    } else {
        state = kStateIdle;
    }
    if (enrolling && isSuccessState(state)) completeEnroll();
    if (verifying && (isSuccessState(state) || state == 0xF8)) verifying = false;
    return withSw({state}, 0x9000);
}

void KeyEngine::handle(uint8_t cla, uint8_t ins, Handler handler) {
    m_handlers[static_cast<uint16_t>(cla << 8 | ins)] = std::move(handler);
}

Bytes KeyEngine::random(size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(m_rng());
    return out;
}

namespace {

// CLA INS P1 P2, then nothing, 00 Le, or 00 Lc data [Le]. False when the lengths do
// not add up.
bool parse(const Bytes& apdu, Command* c) {
    if (apdu.size() < 4) return false;
    c->cla = apdu[0];
    c->ins = apdu[1];
    c->p1 = apdu[2];
    c->p2 = apdu[3];
    c->raw = apdu;
    if (apdu.size() == 4) return true;
    // Only two-byte lengths behind a 00 are accepted, so 5 or 6 bytes in all cannot be right. 80
    // EB 00 00 00 00 01 05 is 8 bytes with field 1: 7 + 1 fits, giving one data byte and no Le.
    if (apdu.size() < 7 || apdu[4] != 0x00) return false;
    const size_t field = static_cast<size_t>(apdu[5] << 8 | apdu[6]);
    if (apdu.size() == 7) {
        c->hasLe = true;
        c->le = static_cast<uint32_t>(field);
        return true;
    }
    if (apdu.size() != 7 + field && apdu.size() != 9 + field) return false;
    c->data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<std::ptrdiff_t>(field));
    if (apdu.size() == 9 + field) {
        c->hasLe = true;
        c->le = static_cast<uint32_t>(apdu[7 + field] << 8 | apdu[8 + field]);
    }
    return true;
}

}  // namespace

Bytes KeyEngine::answer(const Bytes& apdu) {
    Command c;
    if (!parse(apdu, &c)) return withSw({}, 0x6700);
    auto it = m_handlers.find(static_cast<uint16_t>(c.cla << 8 | c.ins));
    if (it != m_handlers.end()) return it->second(c);
    if (c.cla != 0x80 && c.cla != 0x84) return withSw({}, 0x6E00);
    return withSw({}, 0x6D00);
}

// The fingerprint commands of the SKF keys.
void KeyEngine::registerFingerprint() {
    handle(0x80, 0xF1, [this](const Command&) {
        enrolling = true;
        verifying = false;
        return kOk;
    });
    handle(0x80, 0xF2, [this](const Command&) {
        verifying = true;
        enrolling = false;
        return kOk;
    });
    handle(0x80, 0xF3, [this](const Command& c) {
        if (c.p1 == 0) {
            fingers.clear();
            return kOk;
        }
        // P1 carries the id plus one, since 0 means all fingers: P1 = 3 erases finger 2.
        if (!fingers.erase(static_cast<uint8_t>(c.p1 - 1))) return withSw({}, 0x6A82);
        return kOk;
    });
    handle(0x80, 0xF4, [this](const Command&) {
        enrolling = verifying = false;
        return kOk;
    });
    handle(0x80, 0xF5, [this](const Command& c) {
        if (c.p1 == 0x01) {
            if (!matched.empty()) return withSw(matched, 0x9000);
            if (fingers.empty()) return kOk;
            return withSw({*fingers.begin()}, 0x9000);
        }
        return poll();
    });
    handle(0x80, 0xF6, [this](const Command&) { return withSw(Bytes(fingers.begin(), fingers.end()), 0x9000); });
    handle(0x80, 0x7F, [this](const Command&) { return withSw(userId, 0x9000); });
    handle(0x80, 0x04, [this](const Command&) { return withSw(devInfo, 0x9000); });
    handle(0x80, 0xEB, [this](const Command& c) {
        // The usage counter of one selector: 80 EB 00 00 00 00 01 selector.
        if (c.data.size() != 1) return withSw({}, 0x6700);
        const uint8_t selector = c.data[0];
        const uint32_t n = usage.count(selector) ? usage[selector] : 0;
        // The counter's top byte comes last, behind three zeros: n = 0x01020304 gives the
        // selector, 02 03 04, 00 00 00, 01.
        return withSw({selector, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n),
                       0, 0, 0, static_cast<uint8_t>(n >> 24)},
                      0x9000);
    });
}

}  // namespace skfsim
