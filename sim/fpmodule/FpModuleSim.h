// A vendor-USB match-on-chip fingerprint module and its block loader, seen from
// the module's side. The simulator takes the bytes the host wrote to the bulk
// OUT endpoint and queues the bytes the module answers on bulk IN. It keeps the
// module's records, keys, secure channel, the enroll and verify state machines
// (driven by a script of finger presses the test sets) and, after the switch to
// the loader, the block protocol that writes a new firmware image.
//
// It knows nothing of USB emulation: an attachment hands it OUT payloads with
// onHostWrite() and fills IN requests from takeIn(). Every public member takes
// the simulator's lock, so the attachment's worker thread and the test thread
// may call in at the same time.
//
// A test typically does:
//   tvsim::FpModuleConfig cfg;                      // defaults: P 16, Q 15, 100 slots from 0
//   cfg.keys = tvsim::FpModuleKeys::fromSeed(42);   // write cfg.keys.keyFileJson() for the host
//   tvsim::FpModuleSim sim(cfg);
//   sim.putRecord(3, /*finger*/ 7);
//   sim.pushGoodPresses(16, /*finger*/ 9);          // what the next 16 state polls see
//   sim.pushPress(tvsim::PressEvent::good(7));      // a verify press of finger 7
//   reply = sim.exchange(requestBytes);             // or onHostWrite() + takeIn()
// and the knobs (delay, lost or corrupted answers, stall, unplug, wrong
// authenticity key, status overrides such as "wrong state" for 0xA1) shape the faults.
// A plan of answers (setAnswerPlan) delays or loses each answer by the command it
// answers, and exchanges() tells which answer went to which command, and when.
#pragma once

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FpSimKeys.h"
#include "FpSimWire.h"

namespace tvsim {

class Sm2KeyPair;

// Status bytes the module answers with (first byte of every reply payload).
namespace fpstatus {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kWaiting = 0xE0;
constexpr uint8_t kFail = 0xE2;  // no match, and commands that could not be carried out
constexpr uint8_t kCancelled = 0xE3;
constexpr uint8_t kGoodFinger = 0xE4;
constexpr uint8_t kRedundant = 0xE5;
constexpr uint8_t kBadImage = 0xE6;
constexpr uint8_t kNoFinger = 0xE7;
constexpr uint8_t kPartial = 0xE8;
constexpr uint8_t kStorage = 0xE9;
constexpr uint8_t kWaitFingerOff = 0xEB;
constexpr uint8_t kMultiFinger = 0xEC;
constexpr uint8_t kStateInvalid = 0xFB;  // a module frame reaching the loader
constexpr uint8_t kInvalid = 0xFC;       // unknown command, malformed data, undecipherable frame
constexpr uint8_t kCrcError = 0xFF;
}  // namespace fpstatus

// Module commands the simulator answers.
namespace fpcmd {
constexpr uint8_t kDelete = 0x0C, kDeleteAll = 0x0D, kListBios = 0x1E, kList = 0x1F;
constexpr uint8_t kEnroll = 0x31, kVerifyRange = 0x32, kVerifyList = 0x33;
constexpr uint8_t kCalibrate = 0x40, kImage0 = 0x43, kImage1 = 0x44, kImage2 = 0x45;
constexpr uint8_t kBlockImageStart = 0x46, kBlockImageRead = 0x47;  // type-3 image in blocks of 3400 bytes
constexpr uint8_t kLineSpeed = 0xA0, kWriteSerial = 0xA2, kLineCalibrate = 0xA5;
constexpr uint8_t kSysParam = 0xA1, kCompare = 0xA3, kProductId = 0xA7, kVersion = 0xA9;
constexpr uint8_t kImportKey = 0xB0, kGetIv = 0xB1, kFormat = 0xB2, kSign = 0xB4, kSetKey = 0xB5;
constexpr uint8_t kPressCount = 0xB7;
constexpr uint8_t kPoll = 0xF1, kAbort = 0xF2, kDeviceId = 0xFC, kToLoader = 0xFD, kClear = 0xFE;
// 0xFE with one sub-function byte is a self test (0: SM2, 1 and 2: SM4), with the
// 128-byte guard the firmware clear.
constexpr uint8_t kSelfTest = 0xFE, kDeviceCheck = 0x08;
}  // namespace fpcmd

// One event of the finger script. Each state poll (0xF1) of a running enroll or
// verify takes the next event; an empty script answers "waiting".
enum class FpPress : uint8_t {
    Good,           // a usable press of `finger`
    Similar,        // counted like a good press (the module frame has no status of its own for it)
    Partial,        // finger not fully on the sensor
    BadImage,
    NoFinger,
    Redundant,      // enroll: adds nothing new, not counted
    WaitFingerOff,  // the finger is still on the sensor
    FingerLifted,   // the finger left the sensor; answered as "waiting"
    MultiFinger,
    Waiting,        // a poll with nothing new
    RawStatus,      // answer `status` as it is
};

struct PressEvent {
    FpPress kind = FpPress::Waiting;
    uint32_t finger = 0;         // identity of the pressed finger (Good, Similar)
    uint16_t score = 0;          // verify match score; 0 takes the configured default
    uint8_t status = 0;          // RawStatus only
    bool endsOperation = false;  // RawStatus only: the running enroll or verify stops

    static PressEvent good(uint32_t finger, uint16_t score = 0) { return {FpPress::Good, finger, score, 0, false}; }
    static PressEvent similar(uint32_t finger) { return {FpPress::Similar, finger, 0, 0, false}; }
    static PressEvent of(FpPress k) { return {k, 0, 0, 0, false}; }
    static PressEvent raw(uint8_t status, bool ends = false) { return {FpPress::RawStatus, 0, 0, status, ends}; }
};

enum class FpMode { App, Loader };
// How the module is reached: vendor-class USB ("TVDR"-tagged transfers), a
// serial line, where the bare module frame is the whole transmission, or a carrier
// that hands over whole logical frames (HID reports, vendor SCSI blocks): each
// onHostWrite is one whole request (module frame, or a loader APDU), and each answer
// is one whole reply frame taken with takeIn.
enum class FpLink { Usb, Serial, Frame };
enum class FpOp { Idle, Enroll, Verify };

// How the module answers one module command (FpModuleSim::setAnswerPlan).
struct AnswerPlan {
    uint32_t delayMs = 0;  // real milliseconds the module takes over this answer (on top of the other delays)
    bool lost = false;     // the module never answers this command
};

struct FpModuleConfig {
    FpLink link = FpLink::Usb;
    FpModuleKeys keys = FpModuleKeys::fromSeed(1);
    uint64_t seed = 1;                                   // IVs, default serial and device id
    std::array<uint8_t, 4> cosInfo{0x01, 0x00, 0x00, 0x05};  // as sent; the host adds one to byte 0
    uint16_t capacity = 100;   // slots start..start+capacity-1; 0xA1 reports at most 255
    uint8_t startIndex = 0;
    Bytes serial;              // 32 bytes; empty: made from the seed
    std::string version = "V1.0.2_01|SIM";
    uint8_t pressCount = 16;   // P: presses an enroll needs
    uint8_t pressCount2 = 15;  // Q: second press count, byte 1 of the 0xB7 reply
    bool reportPressCount2 = true;  // false: 0xB7 answers P alone, as older firmware does
    uint16_t productId = 0x0101;
    std::optional<Bytes> deviceId;  // 0..32 bytes; none: 32 bytes from the seed
    std::optional<Bytes> fixedIv;   // 16 bytes every 0xB1 answers; none: a fresh IV each time
    uint16_t defaultScore = 100;
    std::array<uint8_t, 4> loaderDevWord{0x09, 0x00, 0x00, 0x01};
    std::optional<std::string> versionAfterUpdate;  // none: the version text found in the image
    bool startInLoader = false;
    bool requireLiftBetweenPresses = false;  // enroll: a press right after a counted one is "wait finger off"
    std::map<uint8_t, Bytes> images;         // sensor images by type 0..3; missing types get a pattern
    // The 80-line serial module (FpLink::Serial): it knows no calibration pattern
    // (0xA5), speed switch (0xA0), serial-number write (0xA2), press counts (0xB7) or
    // format (0xB2), and its firmware clear takes a guard of its own.
    bool line80 = false;
    Bytes clearGuard80 = Bytes(128, 0x80);
    Bytes sm2SelfTestOutput;                 // what the SM2 self test hands back; empty: 96 bytes from the seed
};

class FpModuleSim {
public:
    struct InTransfer {
        Bytes bytes;
        uint32_t delayMs = 0;  // how long the module takes before this answer is ready
        // When it is ready: the module works on a request from the moment it has it,
        // whether or not the host reads yet.
        std::chrono::steady_clock::time_point readyAt{};
        // The exchange (exchanges()) whose answer this transfer begins; 0 for the rest
        // of an answer and for answers that are no module frames.
        uint64_t exchange = 0;
    };
    struct CommandSeen {
        bool apdu = false;        // loader APDU (code = INS, p1 = P1) or module command
        uint8_t code = 0;
        uint8_t p1 = 0;
        bool enciphered = false;  // came SM4-CBC enciphered
        Bytes data;               // command data, deciphered
    };
    // One module command and the module's answer to it, as the module saw them.
    struct ExchangeSeen {
        uint64_t id = 0;  // from 1, in the order the commands came
        CommandSeen command;
        uint8_t status = 0;  // the answer: status byte and data, plain
        Bytes data;
        bool lost = false;   // never answered (an answer plan, dropReplies, a stall)
        std::chrono::steady_clock::time_point received{};  // the module had the whole command
        std::chrono::steady_clock::time_point readyAt{};   // its answer was ready to go out
        // When the attachment handed the answer's first bytes to the host (answerDelivered).
        std::optional<std::chrono::steady_clock::time_point> delivered;
    };
    using AnswerPlanner = std::function<AnswerPlan(const CommandSeen& command)>;

    explicit FpModuleSim(FpModuleConfig cfg = FpModuleConfig());
    ~FpModuleSim();
    FpModuleSim(const FpModuleSim&) = delete;
    FpModuleSim& operator=(const FpModuleSim&) = delete;

    // ---- bulk endpoints
    // Bytes the host wrote to bulk OUT (or to the serial line). A request may
    // arrive in several writes; it is answered once complete. Over USB, bytes that
    // do not start with the tag are dropped; on a serial line the module hunts
    // for the sync bytes EF 01 FF FF and skips what comes before them.
    void onHostWrite(const uint8_t* data, size_t len);
    bool hasPendingIn() const;
    // Next answer for bulk IN, at most maxLen bytes of it (the rest stays queued).
    std::optional<InTransfer> takeIn(size_t maxLen = SIZE_MAX);
    // Test convenience: write, then take every queued answer (delays ignored).
    Bytes exchange(const Bytes& out);
    // Called (outside the lock) when the module restarts into another firmware:
    // after the answer that announced it has been taken, or at once when no answer goes out.
    void setRebootHook(std::function<void(FpMode)> hook);

    // ---- knobs
    void setReplyDelayMs(uint32_t ms);
    // Every module command's answer is delayed or lost as `planner` says (null: answered
    // as the other knobs say). Answers go out in order whatever their delays: a slow
    // answer holds back those behind it. The planner runs under the simulator's lock
    // and must not call the simulator back.
    void setAnswerPlan(AnswerPlanner planner);
    // The module takes `ms` longer over its answer to the next `times` module commands
    // `code` (on top of the reply delay). On a serial line it works on one command at
    // a time: what the host writes meanwhile waits in its input until the answer is out.
    void delayRepliesTo(uint8_t code, uint32_t ms, unsigned times = 1);
    void dropReplies(unsigned count = 1);     // the next answers are lost (host times out)
    void corruptReplies(unsigned count = 1);  // the next answers carry a bad CRC (or a bad tag)
    void setStalled(bool stalled);            // no answers at all while set
    void unplug();                            // writes are ignored, nothing is answered, queue cleared
    void replug();
    void setWrongAuthKey(bool wrong);         // sign challenges with a key the host does not know
    void setLoaderSwitchSilent(bool silent);  // 0xFD switches without answering
    // Enroll: with every press counted, the module finishes only once the finger has
    // left the sensor (a "none" or "lifted" event); until then each poll answers
    // "wait finger off", whatever else the script holds.
    void setCompleteAfterLift(bool on);
    void setCascadeReplies(bool on);          // answers in pieces of 53 bytes ("TVDR" C1 ... C0)
    // Answer `status` (no data) to the next `times` module commands `code`, instead of carrying them out.
    void overrideStatus(uint8_t code, uint8_t status, unsigned times = UINT_MAX);
    void clearOverrides();
    // Someone on the line without the channel key: the module's answers to the next
    // `times` enciphered commands `code` are replaced by a plain frame of `status` and
    // `data` (the command itself still runs on the module).
    void forgePlainReplies(uint8_t code, uint8_t status, const Bytes& data, unsigned times = 1);
    unsigned forgedReplies() const;  // forged answers sent so far
    void setVersion(const std::string& text);  // the firmware version text 0xA9 reports
    // Script loader (FpLink::Frame in loader mode): the `index`-th APDU (from 0) is
    // answered with `sw` instead of 90 00.
    void refuseScriptApdu(size_t index, uint16_t sw);

    // ---- module families
    // A family's own commands (the host-matching modules' sensor commands, for one).
    // The handler sees every module command, code and deciphered data, after the
    // status overrides and before the built-in commands; it answers with a status
    // and data, or with nothing to leave the command to the built-in ones. It runs
    // under the simulator's lock and must not call the simulator back.
    using CommandHandler = std::function<std::optional<std::pair<uint8_t, Bytes>>(uint8_t code, const Bytes& data)>;
    void setCommandHandler(CommandHandler handler);

    // ---- finger script
    void pushPress(const PressEvent& e);
    void pushPresses(const std::vector<PressEvent>& events);
    void pushGoodPresses(unsigned count, uint32_t finger);
    size_t pendingPresses() const;
    void clearPresses();

    // ---- records (slot index -> finger identity)
    void putRecord(uint16_t index, uint32_t finger);
    std::map<uint16_t, uint32_t> records() const;
    void clearRecords();

    // ---- observation
    FpMode mode() const;
    bool plugged() const;
    FpOp operation() const;
    // Every answer the module has taken on so far is ready: none is held back by its
    // delay any more (answers go out in order, so one slow answer holds back those
    // behind it).
    bool answersReady() const;
    std::string version() const;
    bool channelKeySet() const;
    Bytes sessionKey() const;
    Bytes iv() const;
    unsigned calibrations() const;
    // Self-test sub-functions (0xFE with one byte) and device checks (0x08) run so far.
    std::vector<uint8_t> selfTests() const;
    unsigned deviceChecks() const;
    unsigned rebootCount() const;
    std::vector<CommandSeen> commandLog() const;
    void clearCommandLog();
    // Every module command with its answer, in the order the commands came.
    std::vector<ExchangeSeen> exchanges() const;
    // For attachments: the answer that InTransfer::exchange names has gone out to the host.
    void answerDelivered(uint64_t exchange);
    Bytes loaderImage() const;       // blocks the loader accepted, fill bytes included
    size_t loaderBlocks() const;
    Bytes serial() const;
    // Serial line only: calibration patterns taken, and the last speed code switched to (-1: none).
    unsigned lineCalibrations() const;
    int lineSpeedCode() const;

private:
    struct Reply {
        Bytes body;                  // tagged body (module frame or APDU answer)
        bool moduleFrame = false;
        bool rebootAfter = false;
        uint32_t extraDelayMs = 0;   // delayRepliesTo, the answer plan
        uint64_t exchange = 0;       // its entry in exchanges_, 0 for none
    };
    struct Operation {
        FpOp kind = FpOp::Idle;
        uint16_t index = 0;          // enroll target
        unsigned required = 0;
        unsigned counted = 0;
        uint32_t finger = 0;
        bool fingerKnown = false;
        bool lifted = true;
        bool completePending = false;
        std::vector<uint16_t> candidates;  // verify
    };
    struct LoaderState {
        bool started = false;
        bool failed = false;
        bool ended = false;
        Bytes image;
        size_t blocks = 0;
    };

    std::optional<Reply> handleMessage(const Bytes& body);
    std::optional<Reply> handleModuleFrame(const Bytes& body);
    // Plain without key and IV, else SM4-CBC enciphered under them.
    Reply moduleReply(uint8_t status, const Bytes& data, const Bytes* key = nullptr, const Bytes* iv = nullptr);
    std::pair<uint8_t, Bytes> dispatch(uint8_t code, const Bytes& data, bool& rebootAfter);
    std::pair<uint8_t, Bytes> poll();
    std::pair<uint8_t, Bytes> serialLineCommand(uint8_t code, const Bytes& data);
    std::pair<uint8_t, Bytes> blockImageRead(const Bytes& data);
    std::pair<uint8_t, Bytes> pollEnroll(const PressEvent& e);
    std::pair<uint8_t, Bytes> pollVerify(const PressEvent& e);
    Reply handleLoaderApdu(const Bytes& body);
    Reply handleScriptApdu(const Bytes& body);
    void queueReply(Reply r, bool cascade);
    void takeUsbTransfers();
    void takeSerialFrames();
    void rebootInto(FpMode m);
    Bytes listBitmap() const;
    Bytes sensorImage(uint8_t type) const;
    bool indexInRange(uint32_t index) const;
    void takeRebootHook(std::function<void(FpMode)>& hook, FpMode& mode);

    mutable std::mutex mu_;
    FpModuleConfig cfg_;
    SimRandom rng_;
    std::unique_ptr<Sm2KeyPair> commKey_;
    std::unique_ptr<Sm2KeyPair> authKey_;
    std::unique_ptr<Sm2KeyPair> wrongAuthKey_;
    Bytes serial_;
    Bytes deviceId_;
    std::string version_;

    FpMode mode_ = FpMode::App;
    bool firmwarePresent_ = true;
    bool plugged_ = true;
    Bytes rx_;
    Bytes cascadeAcc_;
    bool cascadeIn_ = false;
    std::deque<std::pair<InTransfer, bool>> inQueue_;  // answer, reboot once taken
    std::function<void(FpMode)> rebootHook_;
    CommandHandler handler_;
    bool rebootPending_ = false;

    Bytes iv_;
    Bytes key_;
    std::map<uint16_t, uint32_t> records_;
    std::deque<PressEvent> presses_;
    Operation op_;
    uint8_t idleStatus_ = fpstatus::kCancelled;
    unsigned calibrations_ = 0;
    std::vector<uint8_t> selfTests_;
    unsigned deviceChecks_ = 0;
    Bytes sm2Output_;
    unsigned lineCalibrations_ = 0;
    int lineSpeedCode_ = -1;
    unsigned reboots_ = 0;
    LoaderState loader_;
    std::vector<CommandSeen> log_;
    AnswerPlanner planner_;
    std::vector<ExchangeSeen> exchanges_;
    size_t scriptApdus_ = 0;
    std::map<size_t, uint16_t> scriptRefusals_;

    uint32_t replyDelayMs_ = 0;
    std::chrono::steady_clock::time_point lastReadyAt_{};  // the latest time an answer taken on is ready
    unsigned dropCount_ = 0;
    unsigned corruptCount_ = 0;
    bool stalled_ = false;
    bool wrongAuth_ = false;
    bool loaderSwitchSilent_ = false;
    bool completeAfterLift_ = false;
    bool cascadeReplies_ = false;
    bool suppressReply_ = false;
    bool blockImageReady_ = false;
    std::map<uint8_t, unsigned> overrideTimes_;
    uint8_t forgeCode_ = 0;
    uint8_t forgeStatus_ = 0;
    Bytes forgeData_;
    unsigned forgeTimes_ = 0;
    unsigned forged_ = 0;
    std::map<uint8_t, uint8_t> overrideStatus_;
    std::map<uint8_t, std::pair<uint32_t, unsigned>> slowReplies_;  // code -> (extra ms, times)
};

}  // namespace tvsim
