// An SKF key seen from the key's side, for tests: one APDU engine (command APDUs in,
// response data and status word out) that every SKF key simulator shares, and the
// wire fronts that put it behind a transport:
//
//   TaggedFront  vendor-class USB: "TVDR" C0, 2-byte length, body (device types 105, 113)
//   UartFront    the UART bridge: the module frame in "TVDR" C1/C0 pieces (type 115)
//   HidFront     HID reports in the "TVDR" report layout, report id D0 (type 21)
//   SerialFront  the module frame on a byte stream (type 20)
//   LovrixFront  the 6958 key's "SAFE"/"EFAS" frames, 8192 bytes each way in (type 114)
//
// A front takes the bytes the host writes and hands back, read by read, the bytes the
// key answers; it can sit behind a user device type (FuncList) or an emulated USB
// endpoint. The engine keeps the key's fingerprint set (finger table, scripted poll
// states, matched indexes, user identifier), its device information block, a log of
// every APDU and an injection queue for faults. It shares no code with the library.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "HidReportLayout.h"

struct evp_cipher_ctx_st;
struct evp_pkey_st;

namespace skfsim {

using Bytes = std::vector<uint8_t>;

// One fault, taken by the next command that arrives (or, with atCommand, by that
// command's number, counting from 1 over the whole log; with ins, by the next command
// of that instruction).
struct Injection {
    enum Kind {
        Reply,          // answer `bytes` (data and status word) instead of the key's own
        StatusWord,     // answer only the status word `sw`
        ShortFrame,     // the front drops the last `count` bytes of its reply frame
        LongFrame,      // the front appends `count` zero bytes to its reply frame
        EmptyFrame,     // the front answers nothing (a zero-length read)
        TransportFail,  // the transport fails the write (COMMUNICATE_FAIL); the key sees nothing
        Noise,          // serial and HID fronts: `bytes` (noise, a foreign report) come before the reply
        Late,           // fronts on emulated USB: the reply is ready `count` ms after the command came
        Ahead,          // HID, tagged and serial fronts: `bytes` (data and status word) go out as a whole
                        // answer before the key's own, as one the key still owed an earlier command would
    };
    Kind kind = Reply;
    Bytes bytes;
    uint16_t sw = 0x9000;
    size_t count = 0;
    size_t atCommand = 0;  // 0: the next command
    int ins = -1;          // -1: a command of any instruction
};

// How the key answers one command APDU (KeyEngine::answerPlan).
struct AnswerPlan {
    uint32_t delayMs = 0;  // real milliseconds the key takes over this answer (on top of workMs)
    bool lost = false;     // the key never answers this command
};

// One command APDU and the key's answer to it, as the key saw them (KeyEngine::exchanges).
struct ExchangeSeen {
    uint64_t id = 0;   // from 1, in the order the commands came
    Bytes apdu;
    Bytes response;    // data and status word
    bool lost = false;
    std::chrono::steady_clock::time_point received{};  // the key had the whole command
    std::chrono::steady_clock::time_point readyAt{};   // its answer was ready to go out
    std::optional<std::chrono::steady_clock::time_point> delivered;  // its first transfer was read
};

// One command APDU as the key reads it (extended lengths: 00, Lc, data, Le).
struct Command {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;
    bool hasLe = false;
    uint32_t le = 0;
    Bytes raw;  // the command as received
};

// The key's GM/T 0016 store. Rules of this key where the command set leaves the
// key's behaviour open:
// - names are the bytes up to the first zero of their field; lists are the names,
//   each followed by 00 (no names: no bytes; a container list without names: 00);
// - opening an application answers its id in bytes 0..3 (big-endian), then the
//   administrator and user PIN retry limits, then four zero bytes;
// - a container's information is: 00, two zero 32-bit numbers, then 01 or 00 for a
//   signing and an encryption certificate present;
// - rights, PIN verification and device authentication are recorded but grant or
//   refuse nothing;
// - a challenge (the first 8 bytes of the last 80 50 answer) serves one command;
// - a MAC that does not check gives 6988 and costs no PIN try; a wrong PIN in
//   80 18 costs one (63Cx, x the tries left; 6983 once none are left).
struct SkfFile {
    Bytes data;
    uint32_t readRights = 0;
    uint32_t writeRights = 0;
};

// An SM2 key pair: the private scalar d (32 bytes) and the public point X || Y (64
// bytes); empty when the container has none (SkfKeyEcc.cpp).
struct EccPair {
    Bytes d;
    Bytes q;
};

struct SkfContainer {
    uint16_t id = 0;
    Bytes signCert;
    Bytes encCert;
    EccPair signPair;      // made by 80 70
    EccPair exchangePair;  // imported enveloped by 80 72
};

// The sponsor's side of an agreement between 80 82 and 80 86.
struct Agreement {
    uint16_t app = 0;
    uint16_t container = 0;
    uint32_t alg = 0;
    Bytes sponsorId;
    EccPair temporary;
};

struct SkfPin {
    Bytes pin;  // 16 bytes, zero-padded
    uint8_t maxRetries = 0;
    uint8_t remaining = 0;
    bool isDefault = true;
    bool verified = false;
};

struct SkfApp {
    uint16_t id = 0;
    std::string name;
    SkfPin pins[2];  // 0 administrator, 1 user
    uint32_t createFileRights = 0;
    bool open = false;
    std::map<std::string, SkfFile> files;
    std::map<std::string, SkfContainer> containers;
};

// A session key the key holds, and the cipher or MAC run going on under it. Rules
// of this key: SM4 only (ids 401 ECB, 402 CBC, 410 MAC), 16-byte keys; padding flag 1
// is PKCS#7 for the ciphers and, for the MAC, 80 and zeros to a whole block (none
// with flag 0, where the input must be whole blocks); the MAC is the last block of
// SM4-CBC from the IV (zero when none is given). A step out of order gives 6985, an
// unknown handle 6A8C, an algorithm or key this key does not do 6A99, input that is
// no whole number of blocks or padding that does not check 6A80.
struct SessionKey {
    uint16_t app = 0;
    uint16_t container = 0;
    uint32_t alg = 0;
    Bytes key;
    enum Run { None, Encrypt, Decrypt, Mac } run = None;
    bool padding = false;
    std::shared_ptr<evp_cipher_ctx_st> cipher;  // Encrypt and Decrypt
    Bytes iv;                                   // Mac
    Bytes macInput;                             // Mac, what came so far
};

// The digest run: the algorithm set by 80 B4 (0: none) and the input so far. With a
// public key and identifier 80 B4 starts an SM3 run over their Z value (prefix).
struct DigestRun {
    uint8_t alg = 0;  // 1 SM3, 2 SHA-1, 3 SHA-256
    Bytes prefix;
    Bytes input;
};

struct GmtState {
    Bytes devAuthKey;  // 16 bytes
    bool devAuthenticated = false;
    Bytes challenge;   // empty once used
    std::vector<SkfApp> apps;
    uint16_t nextAppId = 1;
    uint16_t nextContainerId = 1;
    std::map<uint16_t, SessionKey> sessionKeys;
    uint16_t nextSessionKey = 0x0101;
    DigestRun digest;
    std::map<uint32_t, Agreement> agreements;
    uint32_t nextAgreement = 0x00010001;
    // RSA key pairs by container id (SkfKeyRsa.cpp): the signing pair that 80 54
    // makes and the exchange pair that 80 56 loads.
    struct RsaPairs {
        std::shared_ptr<evp_pkey_st> sign;
        std::shared_ptr<evp_pkey_st> exchange;
    };
    std::map<uint16_t, RsaPairs> rsaKeys;

    SkfApp* app(uint16_t id);
    SkfApp* app(const std::string& name);
};

class KeyEngine {
public:
    using Handler = std::function<Bytes(const Command&)>;

    KeyEngine();

    // Registers (or replaces) the handler of one CLA and INS. A command without a
    // handler gets 6D00 (6E00 for a class the key does not know).
    void handle(uint8_t cla, uint8_t ins, Handler handler);
    // Seeds the key's own random numbers (challenges), for repeatable runs.
    void seed(uint32_t value) { m_rng.seed(value); }
    Bytes random(size_t n);

    // One command APDU in, the response APDU (data, SW1, SW2) out. Honours the
    // injections of kind Reply and StatusWord.
    Bytes exchange(const Bytes& apdu);

    // For the fronts: the wire fault waiting for the command `apdu` about to be
    // answered (taken from the queue), or none.
    bool takeWireFault(const Bytes& apdu, Injection* out);

    // One part of an index-table entry: index (2), part number, length word (2), the
    // entry's bytes. Answers 90 00, or 6A 80 for a part out of order or of the wrong size.
    Bytes indexPart(const Bytes& payload);

    std::mutex& mutex() { return m_mutex; }

    // ---- what a test sets and reads (under mutex() while a device is in use) ----
    std::vector<Bytes> log;         // every APDU the key received, in order
    std::deque<Injection> injections;

    std::set<uint8_t> fingers;      // enrolled indexes, listed in ascending order
    std::deque<uint8_t> states;     // F5 answers, one per poll; empty: the key's own progress
    Bytes matched;                  // F5 01 answer after a verify; empty: the lowest finger
    Bytes userId;                   // 7F answer (32 bytes unless a test says otherwise)
    Bytes devInfo;                  // 80 04 answer
    std::map<uint8_t, uint32_t> usage;  // 80 EB answer per selector (0 when absent)
    // The index table the 6958 key downloads in three parts per entry: complete
    // entries by index, and every part received as (index, part number).
    std::map<uint16_t, Bytes> indexTable;
    std::vector<std::pair<uint16_t, uint8_t>> indexParts;
    bool enrolling = false;
    bool verifying = false;
    GmtState gmt;                   // the GM/T 0016 store (SkfKeyGmt.cpp)
    Bytes fixedRandom;              // 80 50 answers these bytes (repeated); empty: the key's own
    // How long the key works on a command, by INS (real milliseconds from the moment the
    // command came): the fronts hold the reply back until then.
    std::map<uint8_t, uint32_t> workMs;
    // Each answer delayed or lost as this says (null: as workMs and the injections say).
    // The key answers in order whatever the delays: a slow answer holds back those
    // behind it. Called with the engine's mutex held.
    std::function<AnswerPlan(const Bytes& apdu)> answerPlan;
    // Every command APDU the fronts handed over, with its answer, in order.
    std::vector<ExchangeSeen> exchanges;

private:
    Bytes answer(const Bytes& apdu);
    Bytes poll();
    Bytes pendingEntry;  // parts of the entry being downloaded
    int nextPart = 0;
    void completeEnroll();
    void registerFingerprint();
    void registerGmt();
    void registerCiphers();
    void registerEcc();  // after registerCiphers: it extends A0 and B4
    void registerRsa();  // after registerEcc: it extends A0 and 80 88

    std::map<uint16_t, Handler> m_handlers;
    std::mt19937 m_rng{std::random_device{}()};

    std::mutex m_mutex;
};

// Serial number and device word as a key puts them in its information block.
Bytes DevInfoBlock(const std::string& serial, uint8_t wordLow, uint8_t wordHigh, size_t length = 288);

// ---- fronts ----

class KeyFront {
public:
    explicit KeyFront(KeyEngine* engine) : m_engine(engine) {}
    virtual ~KeyFront() = default;
    // Bytes the host wrote (one transfer): recorded in `writes`, then handled.
    DeviceIoRet hostWrite(const uint8_t* data, size_t length) {
        if (data) writes.emplace_back(data, data + length);
        return write(data, length);
    }
    virtual DeviceIoRet write(const uint8_t* data, size_t length) = 0;
    // One read of at most *length bytes; *length is the count delivered. Nothing to
    // deliver: DEVIORET_TIMEOUT.
    virtual DeviceIoRet read(uint8_t* buffer, uint64_t* length);
    // Reads that delivered something, and what is still waiting to be read.
    size_t reads() const { return m_reads; }
    // Every transfer the host wrote (frames, pieces or reports), in order.
    std::vector<Bytes> writes;
    size_t pending() const { return m_out.size(); }
    // Something is waiting and the key is done working on it (KeyEngine::workMs,
    // KeyEngine::answerPlan and Injection::Late hold replies back).
    bool ready() const { return !m_out.empty() && std::chrono::steady_clock::now() >= m_out.front().readyAt; }
    // When the key is done working on what it last took.
    std::chrono::steady_clock::time_point readyAt() const { return m_readyAt; }
    KeyEngine& engine() { return *m_engine; }

protected:
    // The engine's answer to one APDU, with the wire faults applied by the caller.
    // The transfers queued after it (queue()) carry its readiness.
    Bytes respond(const Bytes& apdu, Injection* fault, bool* faulted);
    // One transfer of the answer last made by respond() (of the last answer before, for
    // transfers that answer no APDU); nothing when that answer is lost.
    void queue(Bytes transfer);
    // One transfer of an answer that is not the last command's (Injection::Ahead): it
    // goes out when that command's answer is ready, before it.
    void queueAhead(Bytes transfer);
    KeyEngine* m_engine;
    struct Outgoing {
        Bytes bytes;
        std::chrono::steady_clock::time_point readyAt;  // not read before
        uint64_t exchange = 0;                          // the answer it begins, 0 for none
    };
    std::deque<Outgoing> m_out;  // transfers waiting to be read
    std::chrono::steady_clock::time_point m_readyAt{};  // the last answer's readiness
    uint64_t m_exchange = 0;     // the exchange of the answer's first transfer, until queued
    bool m_lost = false;         // the last answer is never sent
    size_t m_reads = 0;
};

// Vendor-class USB: one tagged frame per transfer each way.
class TaggedFront : public KeyFront {
public:
    using KeyFront::KeyFront;
    DeviceIoRet write(const uint8_t* data, size_t length) override;
};

// The UART bridge behind vendor-class USB: pieces of at most 53 bytes of the module
// frame, "TVDR" C1 before every piece but the last, "TVDR" C0 before the last.
class UartFront : public KeyFront {
public:
    using KeyFront::KeyFront;
    DeviceIoRet write(const uint8_t* data, size_t length) override;

private:
    Bytes m_collected;
};

// HID: fixed-size reports in the "TVDR" report layout (sim/usb/HidReportLayout.h).
// The SKF keys use "TVDR", report id D0, 64-byte reports and no closing report;
// other HID keys set their own prefix, report id, report size and closing report.
struct HidLayout : usbsim::HidReportLayout {
    HidLayout() {
        reportId = 0xD0;
        trailingReport = false;
    }
};

class HidFront : public KeyFront {
public:
    HidFront(KeyEngine* engine, HidLayout layout) : KeyFront(engine), m_layout(std::move(layout)) {}
    DeviceIoRet write(const uint8_t* data, size_t length) override;

private:
    HidLayout m_layout;
    usbsim::HidReportJoiner m_joiner;
};

// A serial line: the module frame (EF 01 FF FF 00, flag, length, payload, CRC) on a
// byte stream both ways. Writes may bring a frame in any number of pieces, or several
// at once: the key joins them and skips what is not a frame (bytes before a frame's
// start, a start whose CRC fails). Reads take as many bytes as asked for.
// An enciphered frame (flag 1) is read only when the line has a link key: its payload
// is SM4-CBC (PKCS#7) under linkKey and linkIv, and the answer goes back enciphered
// the same way; without a link key it is skipped.
class SerialFront : public KeyFront {
public:
    using KeyFront::KeyFront;
    DeviceIoRet write(const uint8_t* data, size_t length) override;
    DeviceIoRet read(uint8_t* buffer, uint64_t* length) override;

    Bytes linkKey;  // 16 bytes, or empty: the key speaks in the clear only
    Bytes linkIv;   // 16 bytes
    size_t plainFrames = 0;       // frames read in the clear
    size_t encipheredFrames = 0;  // frames read under the link key

private:
    DeviceIoRet answerFrame(const Bytes& apdu, bool encipher);
    Bytes m_received;  // host bytes not yet a whole frame
    Bytes m_stream;
};

// The 6958 key: each write is one frame of a multiple of 8192 bytes,
//   "SAFE" | id | 70 | type | n | checksum | payload | zeros,
// with type 04 an APDU for the engine and type 05 a part of an index-table entry.
// Each is answered by one read, "EFAS" | id | error | n | checksum | payload. A frame
// whose checksum or length fails is answered with error 3, one of another type with
// error 5; writes that do not begin "SAFE" are ignored. The faults below apply to
// the next frame answered and are then cleared.
class LovrixFront : public KeyFront {
public:
    using KeyFront::KeyFront;
    DeviceIoRet write(const uint8_t* data, size_t length) override;
    // Once what is queued has been read, a key still at work answers every read busy.
    DeviceIoRet read(uint8_t* buffer, uint64_t* length) override;
    // The key is done with the command it was at work on: its reply is queued.
    void finish();

    unsigned busyReplies = 0;     // busy answers (error 4, checksum 0) queued before the reply
    bool busyForEver = false;     // the key stays at work on the next frame until finish()
    unsigned foreignReplies = 0;  // reads beginning "SAFE" queued before the reply
    bool otherId = false;         // the reply carries the request's id + 1
    bool badChecksum = false;     // the reply's checksum is off by one
    uint16_t errorCode = 0;       // answered instead of the reply, with an empty payload

private:
    Bytes replyFrame(uint16_t id, uint16_t error, const Bytes& payload, bool corrupt) const;
    Bytes busyFrame(uint16_t id) const;
    bool m_atWork = false;
    uint16_t m_workId = 0;
    Bytes m_workReply;  // queued by finish()
};

// The front as a user device type with one device at `path`: mode 0 writes then
// reads, mode 1 writes, mode 2 reads. Up to eight fronts at a time; null detaches.
const _DEV_FUNCLIST* FuncList(int slot);
void Attach(int slot, KeyFront* front, const std::string& path);

}  // namespace skfsim
