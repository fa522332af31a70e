// How the module bindings reach the transport dispatch: one transfer, its options
// copy and the buffer every exchange frames into and receives into.
#pragma once
#include <cstdint>
#include <memory>

#include "BaseAPIEx.h"
#include "CmdSets.h"
#include "COSRet.h"
#include "DeviceIo.h"

// Every binding frames into and receives into buffers of this size.
constexpr uint64_t FPMODULE_IO_BUFFER = 102400;

// A heap buffer of FPMODULE_IO_BUFFER bytes; null when memory is short.
inline std::unique_ptr<uint8_t[]> FPModule_IoBuffer() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[FPMODULE_IO_BUFFER]);
}

// The transport's copy of the caller's options (ctx: a _cosDeviceContext or null),
// with the exchange mode set when `mode` is not negative.
COSRet FPModule_DeviceContext(void* ctx, int64_t mode, _deviceContext* devctx);

// The time-out a binding imposes on every transfer of an exchange.
void FPModule_SetTimeout(_deviceContext* devctx, uint64_t ms);

// One transfer of the module bindings (BaseAPIEx::transfer: a reported length above the
// room given is RECEIVE_DATA_INVALID). For a write-only transfer reply and replyLen may
// be null.
COSRet FPModule_Transfer(void* dev, _deviceContext* devctx, const uint8_t* data, uint64_t len, uint8_t* reply,
                         uint64_t* replyLen);

// What the binding takes for the start of its command's answer, for the transports that
// count the answers a device owes: they take the same and nothing else (UsbOwed.h).
// What an answer's first report or piece begins with (the layout's input prefix and
// report id): at most sizeof answerStart bytes are kept, a longer start is matched by
// its head; empty: any bytes start an answer.
void FPModule_SetAnswerStart(_deviceContext* devctx, const uint8_t* start, uint64_t len);
// The fewest bytes of a report or transfer that starts an answer (a first report must
// hold the start and the length field after it); 0: a transfer that completes empty is
// a whole answer too (the framing takes an empty reply). Without it: one byte.
void FPModule_SetAnswerLeast(_deviceContext* devctx, uint64_t least);
// A report with `mark` at `offset` starts an answer too, whatever it begins with (a
// refusal the binding acts on). An offset past the field's reach marks nothing.
void FPModule_SetAnswerMark(_deviceContext* devctx, uint64_t offset, uint8_t mark);

// Where the binding takes its command's answer to end, for the same transports' drain of
// an answer owed (UsbOwed.h): with the first transfer that completes (one transfer, one
// answer); with a piece whose byte at `offset` is `mark` (an offset past the field's
// reach tells nothing); or after the reports of `reportSize` bytes that the first one's
// length announces, each further one carrying data after a head of `head` bytes, then
// `trailing` reports (a head, count or size past the field's reach tells nothing).
// Without one of them, nothing tells where the answer ends.
void FPModule_SetAnswerEndsWithTransfer(_deviceContext* devctx);
void FPModule_SetAnswerEndsWithMark(_deviceContext* devctx, uint64_t offset, uint8_t mark);
void FPModule_SetAnswerEndsAfterReports(_deviceContext* devctx, uint64_t head, uint64_t trailing,
                                        uint64_t reportSize);

// The binding stops waiting for the answer of the command it wrote, by its own bound
// (reports of no use kept coming): the transport is told, so that it counts the answer
// owed (UsbOwed.h) instead of handing it to the next command. `devctx` is the reading
// transfer's context; nothing is read on the HID and vendor-class transports, and a
// transport that does not know the flag makes a 1 ms read whose bytes are dropped.
void FPModule_GiveUpAnswer(void* dev, const _deviceContext* devctx);

// Every exchange with a module ends, also when the module never answers. A caller that
// names no time-out gets the bound of its command's kind (FPModule_ExchangeBoundMs):
// limits that a working module never comes near, met only by a module that withholds
// its answer. A caller that names one keeps it, 0 included, which asks for no limit.
// Every APDU gets FPMODULE_BOUND_APDU_MS here, whatever it asks: which APDUs a chip
// works on for long depends on the command set the device speaks (below).
uint64_t FPModule_ExchangeBoundMs(const CmdSet* request);

// The command sets with commands that a device's chip works on for long. The same
// CLA and INS mean different commands in different sets (80 30 creates a file on a
// smart key and reads the serial number of a HID fingerprint key), so a command's
// bound is looked up in the set of the device it goes to, never in another's: the
// exchange or binding that knows which set its device speaks names it.
enum class FPModule_KeySet {
    SmartKey,  // GM/T 0016 (class 0x80, 0x84 under secure messaging): the SKF keys
               // over vendor USB, UART bridge, HID and serial line, the 6958 key, and
               // what goes to a key behind a smart-card reader
    EWallet,   // the HID e-wallet's own commands
};
// The bound of a command of `set` that the device works on for long (key-pair
// generation, private-key operations, other asymmetric operations, writes to its
// flash), by the command's own bytes (CmdSet::layout: an APDU record's APDU, the
// caller's bytes of a raw command); 0 for every other command and for a request whose
// bytes cannot be had.
uint64_t FPModule_KeyCommandBoundMs(FPModule_KeySet set, const CmdSet* request);
// The same for an APDU given as the bytes that go out (CLA INS P1 P2 ...); 0 for
// fewer than four bytes.
uint64_t FPModule_KeyApduBoundMs(FPModule_KeySet set, const uint8_t* apdu, uint64_t length);
// The bounds of those tables by the work a chip does, for a device's own commands
// outside those sets that do the same work, and the bound of every other APDU.
constexpr uint64_t FPMODULE_BOUND_RSA_KEY_PAIR_MS = 180000;  // RSA key-pair generation
constexpr uint64_t FPMODULE_BOUND_RSA_PRIVATE_MS = 60000;    // RSA private-key operations
constexpr uint64_t FPMODULE_BOUND_KEY_WORK_MS = 30000;       // other asymmetric work, flash writes
constexpr uint64_t FPMODULE_BOUND_APDU_MS = 10000;           // every other APDU
// ctx itself when it names a time-out; else *storage, a copy of ctx (all zero for
// null) carrying the bound of the request's kind (null request: the loosest bound).
void* FPModule_BoundedOptions(void* ctx, const CmdSet* request, _cosDeviceContext* storage);
// The same with the bound given.
void* FPModule_OptionsBoundedBy(void* ctx, uint64_t boundMs, _cosDeviceContext* storage);
// The report bindings (HID modules, keys and loaders, the e-wallet) take the time-out
// of their per-call record in place of the caller's; a record that names none (0) gets
// the bound of the request's kind, so that no report waits without end.
uint64_t FPModule_RecordBoundMs(uint64_t recordMs, const CmdSet* request);

// The time-out the caller's options (a _cosDeviceContext or null) name, 0 for none.
uint64_t FPModule_WaitOf(const void* ctx);

// Whether a failed read brought something that is no answer the reader can use (a
// malformed or unknown form, one too large), as opposed to no answer at all or a
// failing transport: a reader waiting for one answer among others drops it and reads on.
bool FPModule_AnswerUnusable(COSRet rc);

// A fixed end on the clock of the time seam, for reads that must end together (the
// answers a proof drops on its way to its own).
class FPModule_Deadline {
public:
    // boundMs from now; a bound past the clock's range ends at its far end.
    explicit FPModule_Deadline(uint64_t boundMs);
    bool passed() const;
    // What is left, 0 once passed.
    uint64_t leftMs() const;
    // Before each transfer: the transfer's time-out in devctx becomes what is left.
    // Once passed, false, but for the first transfer: a reader that comes late to look
    // (descheduled) still takes what is waiting, with 1 ms.
    bool arm(_deviceContext* devctx) const;

private:
    uint64_t m_end;
    mutable bool m_armed = false;
};

// The wait for one report of a reply, on the clock of the time seam. Reports dropped
// on the way (empty ones, ones of another report id) count against the wait of the
// report they come before, so that a device that keeps sending them still ends the
// read once the report awaited is overdue.
class FPModule_ReportWait {
public:
    // boundMs: the time-out the exchange's transfers are given (FPModule_RecordBoundMs);
    // 0, which would mean no limit here, gets the loosest bound of a request's kind.
    explicit FPModule_ReportWait(uint64_t boundMs);
    // Before each transfer: false once the report awaited is overdue; else the
    // transfer's time-out in devctx becomes what is left of the bound.
    bool arm(_deviceContext* devctx) const;
    // A report was taken: the next one is awaited from now on.
    void restart();

private:
    uint64_t m_bound;
    uint64_t m_since;
};
