// Keeping step on a line whose answers carry no id.
//
// On a serial line, in HID reports and in vendor-class USB transfers an answer says
// nothing of the command it answers. When a command's read gives up, the device may
// still send that answer, and the next command's read would take it for its own: no
// wait of any length tells the two apart, since the device may be later still. So a
// command whose answer was not taken whole leaves the line out of step, and before the
// next command goes out (a repeat included) the binding proves the line in step again:
// it sends an exchange whose answer only that exchange can have (a signature over a
// fresh nonce, the digest of one) and drops every answer until that one has come. If
// it does not come within its bound, the command fails with the proof's code
// (DEV_TIMEOUT when the device stayed silent) without going out, and the line stays out
// of step until a later proof succeeds.
//
// The notes are kept by path once the binding knows its line (setPath), so that a new
// connection meets them too: the usual cure for a time-out is a reconnection, and a
// late answer then reaches the new one. Before that they are kept in the binding.
//
// Over HID and vendor-class USB the transport also counts, by path, the answers the
// device still owes, whichever command lost them (one sent while the proof could not
// be made, a proof that failed): the line is out of step too while its path owes one or
// may owe one, and proves itself before its next command. The transport cannot tell
// which of the answers a proving line's exchange reads is its own, so it counts that
// exchange's answer owed until the binding says it took it (took()). A proof that took
// its own answer tells the transport, which then forgets what the path owed: every
// answer before the proof's was dropped on the way to it, while one exchange at a time
// runs on the path (another thread's exchange written after the proof's is forgiven
// too, and its answer left to the next command: UsbOwed.h, one exchange at a time). A
// proof that failed leaves the line out of step, whatever made it run.
//
// A line without a proof (its command set has no exchange that can prove step), or
// whose proof cannot be made now (the key that checks it is not at hand), is left to
// its transport: over HID and vendor-class USB the transport counts the answer the
// device still owes and sends nothing before it has come (UsbOwed.h); a serial line
// waits a while for it (SerialComm.h says what an answer later than that costs). A
// device that answers in time pays nothing: the proof goes out only after an answer
// was not taken.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "COSRet.h"
#include "CmdProtocal.h"
#include "CmdSets.h"

// The exchange that proves a line in step. Made by the builder of a device line (it
// knows the command set the device speaks) and owned by the line's binding.
class StepProof {
public:
    virtual ~StepProof();
    // Whether the proof can be made now; false leaves the line to its transport.
    virtual bool ready() = 0;
    // One proving exchange on the connection `dev` with the caller's options `ctx`:
    // answers before its own are dropped, and 0 comes back once its own has come. waitMs
    // is how long the command it goes before would have waited for its answer; the proof
    // waits at least that long.
    virtual COSRet prove(void* dev, void* ctx, uint64_t waitMs) = 0;
};

// How a binding hands the answers it reads during a proof to the proof: true takes the
// answer (the proof is made), false drops it and the binding reads on.
using StepAnswerTest = std::function<bool(const CmdSet& answer)>;

class LineStep {
public:
    LineStep();
    ~LineStep();
    LineStep(const LineStep&) = delete;
    LineStep& operator=(const LineStep&) = delete;

    // From now on the notes are kept under this path (a line noted out of step before
    // stays so).
    void setPath(const char* path);
    void setProof(std::unique_ptr<StepProof> proof);
    bool hasProof() const;

    // Before a command goes out. A line out of step (by its own notes, or because its
    // path owes an answer) whose proof can be made is proven first; a failed proof's code
    // comes back and the command must not go out. *kept
    // tells whether the binding keeps this exchange's step itself: its transfers then
    // carry `stepKept`, and the transport waits for no late answer before them.
    COSRet ensure(void* dev, void* ctx, uint64_t waitMs, bool* kept);
    // Whether the last command found the step kept by the binding (for the transfers of
    // a read that follows a separate write).
    bool kept() const { return m_kept.load(); }
    // A command went out and its answer was not taken whole: the line is out of step.
    void lost();
    // The binding took the answer of an exchange whose step it keeps (kept() was true)
    // for its own: the transport, which counts it owed until then, is told (UsbOwed.h).
    void took();
    bool outOfStep() const;

private:
    void setOutOfStep(bool out);

    std::unique_ptr<StepProof> m_proof;
    mutable std::mutex m_lock;  // guards m_path and runs one proof at a time
    std::string m_path;         // empty: the note is m_out
    std::atomic<bool> m_out{false};
    std::atomic<bool> m_kept{false};
};

// The proving exchange's bound: at least the proof's own, and no less than the command
// it goes before would have waited.
inline uint64_t LineStep_ProofBoundMs(uint64_t proofMs, uint64_t waitMs) {
    return waitMs > proofMs ? waitMs : proofMs;
}

// How a proving exchange goes on after each read: the answer closes the proof (Taken);
// it is another's, or not a whole answer at all, and is dropped (Dropped); or no answer
// came, or the transport failed (Failed: the read's code ends the proof). A read
// that succeeded is unwrapped into `reply` (given its receive buffer afresh) and shown
// to `accept`.
enum class StepAnswer { Taken, Dropped, Failed };
StepAnswer LineStep_Judge(COSRet readRc, CmdProtocal* framing, const CmdCryptParam* crypt, ProtocalParam* param,
                          const uint8_t* answer, uint64_t len, CmdSet* reply, const StepAnswerTest& accept);
