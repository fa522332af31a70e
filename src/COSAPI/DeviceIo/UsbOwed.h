// The answers a USB device still owes, for the two transports whose answers name no
// command: HID reports and vendor-class transfers.
//
// No wait of any length tells an answer that comes after its read gave up from the next
// command's answer: the device may be later still. What the line does know exactly is
// what the device took: a write that went through means the device has the command, and
// these devices answer every command they took, once and in order. So the transport
// counts what the device owes instead of guessing. The count may be too high, never too
// low but for the limits said below (a stray that the binding itself takes for an
// answer; an answer that may be owed, or the rest of one, that comes only after the
// grace; a line whose binding tells nothing of where its answers end; exchanges of
// several threads at once on one path, at the end): an answer counted that never comes
// costs failed commands ("TIMEOUT", nothing sent) until a proof of step succeeds on the
// path or the device leaves the bus; an answer not counted would be handed to the next
// command.
//
// What starts an answer. Each transfer carries what its binding takes for the start of
// its command's answer (`answerStart`, `answerLeast`, `answerMarkAt` and `answerMark`:
// UsbOwed_Start), and the transport takes exactly that, both when it keeps count of a
// command's reads and when it drains the line for an answer owed (there with what the
// owed command's own transfers carried):
// - the HID key binding: a report that begins with its layout's input prefix and, where
//   the layout has a report id (right after the prefix in every layout that has one),
//   that id, and that holds the two length bytes after them. Its assembler stops at a first report
//   without the prefix or too short (on every layout) and skips one of another id;
// - the e-wallet: a report that begins with its input prefix and holds the channel byte
//   and the two length bytes after it, or one with the refused channel 0xBF at its
//   channel offset, whatever it begins with (the reader acts on the refusal: it writes
//   the command once more, which then begins a new command). Its reader stops at any
//   other report but an empty one, which it reads past;
// - the vendor-USB binding: any bytes; in plain mode also an empty transfer where the
//   framing takes an empty reply (raw bytes: the boot loader's answer to its finish
//   packet). The SPI bridge: any bytes.
// An empty packet on HID is no answer; nor is an empty transfer on vendor USB where the
// framing needs bytes, nor a transfer that timed out before anything came.
// The transport takes for an answer's start what the binding does, so a stray that the
// binding itself would take for the owed command's answer settles the debt (on
// the e-wallet a report with 0xBF at the channel offset, whatever it begins with; on
// vendor USB an empty transfer where the owed command's binding takes an empty reply).
// Neither the transport nor the binding's own reader can tell it from the answer.
//
// Where an answer ends. Each transfer also carries what its binding knows of that
// (`answerEnds`, `answerEndAt`, `answerEndMark`: UsbOwed_Start), and the drain, once an
// owed answer's start came, reads exactly that far before it waits for the next one:
// - the vendor-USB binding in plain mode: one transfer is one answer; it ends with the
//   first read that completes (a short packet), however long the device pauses within it;
// - in cascade mode: with the piece whose head is the last piece's ("TVDR" C0);
// - the HID key binding and the e-wallet: after the reports that the length in the
//   first one announces (the first carries data after the length, every further one
//   after its prefix and sequence byte), and the trailing report where the layout has one;
//   a refusal report of the e-wallet is a whole answer. The drain reads such an answer
//   as the binding does, a report a transfer (`answerReportSize`), so that a report
//   larger than the endpoint's packets (the legacy key's 255 bytes) counts once;
// - a binding that tells nothing (the SPI bridge, and a caller's own transfers, whose
//   options name no end): the answer ends once the line has been quiet for a report's
//   or piece's wait, or once the drain's bound (`drainMaxMs`) has passed from its first
//   bytes, however far past the transfer's bound (below). There, two answers that come
//   one right after the other are dropped as one, and an answer that pauses longer than
//   that wait within itself is taken for two.
// An answer whose start came and whose end did not come within the transfer's bound
// leaves the rest "may owe", and the transfer fails "TIMEOUT" without going out. So
// does a read that fails at the USB level within it (the transfer fails with that
// code). The next transfer follows what of the rest comes within the grace to its end;
// a rest that comes later is taken for the start of the next answer owed where nothing
// in it tells the two apart (a report layout without a report id), or is left to the
// next command.
//
// - A command whose writes all went through, that was read for (a read transfer, also
//   one refused before its transfer, or a give-up) and none of whose answer's start came
//   before its reader stopped owes that answer, however the reader stopped: its read
//   timed out, the binding stopped waiting for the answer (`giveUpAnswer`), the binding
//   refused a report that starts no answer (above), or the binding returned early for
//   any other reason. A time-out or a give-up notes the debt at once; any other stop is
//   noted by the next write on the path (whatever its `continuesCommand` or `stepKept`
//   say, and on whichever connection to the path), before anything goes out. A read
//   refused before its transfer ("ARGUMENTBAD", "HOST_MEMORY") read nothing: the answer
//   is still awaited, and owed if the binding stops there.
// - While the path owes answers, every transfer on it that is not `stepKept` (a write or
//   a read; the power-saving request, which sends nothing, aside) first waits for them,
//   oldest first, up to the transfer's own time-out in all; a transfer without one waits
//   at most its transport's bound for that (`untimedMs`: USBWBF_OWED_WAIT_MAX_MS,
//   HID_OWED_WAIT_MAX_MS), so that no wait is without end and the path's lock is free
//   again for a proof of step. Only what starts the oldest answer owed, as its own
//   command's binding takes it (above), ends the wait for it, an empty transfer included
//   where that binding takes an empty reply; other empty packets and what starts no
//   answer are dropped on the way and the wait goes on, within the same bound. Once the
//   start has come, the rest of that answer (above) is dropped, that answer is settled,
//   and the wait goes on for the next one owed. When not all have come, the transfer
//   fails with "TIMEOUT" without going out, and those still owed stay so: a wrong answer
//   becomes a clear error, and the line is exactly in step once the late answers have
//   come. When a read of the wait fails otherwise than by timing out (at the USB level)
//   before an answer's start came, the transfer fails with that read's code without
//   going out, and the path keeps what it still owes. Only these three settle a debt:
//   its answer (drained, or taken by the command's own reader or binding); a proof of
//   step that succeeded on the path (below); the device leaving the bus. No reconnect,
//   no write, no kernel driver taking the interface back and no time that passes does.
// - A read that fails at the USB level (a stall, a protocol or CRC error, an overflow,
//   the device gone) while an answer or its rest is awaited leaves the path "may owe",
//   whether or not any of the answer came before it. Such a failure is the device's or
//   the bus's, not a wait that ran out: an overflow or a corrupted packet means the
//   device sent bytes, which are lost, so the answer may have gone with them and nothing
//   would ever settle a debt; a stall means the device refused the transfer and sends
//   nothing on that endpoint until it is cleared; a device gone owes nothing. Counting
//   the answer owed would hold the line "TIMEOUT" until it is re-plugged after a single
//   disturbance; counting nothing would hand an answer still on its way to the next
//   command. (A line that keeps its own step counts its exchange's answer owed all the
//   same: below.)
// - A command some of whose answer came (a read took its start, also a read that then
//   timed out because no short packet ended it) owes at most the rest: a later read of
//   it that times out or gives up (a further report or piece, the trailing report)
//   leaves the path only "may owe". A read that took the whole answer (the vendor-class
//   whole exchange: one transfer, one answer) leaves nothing; nor does a reader that
//   stops without giving up once the start came (the transport cannot tell where its
//   own reader meant to stop: what is left of the answer is dropped by the short look).
// - A command never read for (no read or give-up followed its writes before the next
//   write) owes nothing: on these transports only the SPI bridge sends such commands
//   (its reset and chip-select lines); every other command, each loader switch and
//   firmware block on HID and vendor USB among them, is read for. A binding that fails
//   between a command's write and its first read (for want of memory, a malformed
//   layout record) leaves a command that looks the same. Nor does a command none of
//   whose bytes went out.
// - A command whose write failed partway (an earlier report or piece of it went out:
//   the binding marks every write after a command's first `continuesCommand`; or part of
//   one transfer) may or may not have reached the device as a command: the path "may
//   owe". A write that went out partway is not repeated (its repeat could be taken for
//   a second command).
// - "May owe": before the next transfer that is not `stepKept`, once the answers surely
//   owed have come, the transport drops what comes for a short while from then on,
//   within the transfer's bound (the transport's grace), or until an answer's start came
//   and its end (above), and goes on whatever came, but for a read of that wait that
//   fails at the USB level first, whose code the transfer then fails with, unsent (as
//   above), and for an answer whose start came and whose end did not within the
//   transfer's bound ("TIMEOUT", unsent, as above).
// - The note is kept by path, and so is what is known of the command under way, so that
//   a new connection, the usual cure for a time-out, meets it too. A device that leaves
//   the bus owes nothing: it comes back under a new address, hence a new path, and a
//   note whose device no enumeration lists any more is dropped. A device that never
//   sends an answer it owes must be unplugged and plugged back, or a proof of step must
//   succeed on its path: until then every transfer on its path that is not `stepKept`
//   fails with "TIMEOUT".
//
// A line that keeps its own step (LineStep.h) marks its transfers `stepKept`. They wait
// for nothing and drop nothing: the binding proves the line in step before a command
// whenever the path owes an answer or may owe one, and the proof drops every answer
// before its own. What they leave is counted all the same, by what the binding took,
// not by what the reads brought: such an exchange may read answers owed before it and
// drop them, and the transport cannot tell those from its own. So an exchange that
// keeps its own step owes its answer from its first write that went through until its
// binding says that it took that answer (UsbOwed_Took), whatever its reads brought and
// however they or the binding stopped (a proof that failed, a read that gave up or
// failed at the USB level, a deadline that passed after an answer it dropped). A
// further report or piece of the command that fails to go out leaves "may owe" instead
// (the command did not reach the device whole). The answer still owed joins those the
// path owes, as the newest, when the next command of such a line begins or when any
// transfer that is not `stepKept` comes first; a write of such a line settles nothing,
// whether or not any of it went out. A read of such a line settles no answer owed
// before its exchange, even where it brought one: the count may be too high, never too
// low. When a proof of step has taken its own answer, the binding says so
// (UsbOwed_Proven) and the path owes nothing: every answer before the proof's came and
// was dropped on the way to it (while one exchange at a time runs on the path: below).
// A binding's word that it took an answer, and the news of a proof, count only when the
// last transfer on the path was a read of such a line that completed on the thread that
// brings the word (the exchange's own read: nothing else runs on that thread between
// them); after any other transfer, or one on another thread, they change nothing, and
// what was counted stays.
//
// Before every command that owes nothing on its path (its first write) and is not
// `stepKept`, what is already waiting in the IN pipe is read and dropped (a short look):
// an answer whose reader gave up for another reason (a broken frame) and that was
// already on its way. A read of the short look that fails changes nothing: the command
// goes out. Only a command's first write looks: on a path that owes nothing, a read and a
// write that continues a command go on at once, and nothing is dropped before them.
//
// How long a transfer waits here before it goes out or fails unsent, with T its own
// time-out (USBWBF.h and HidEWallet.h give each transport's pace):
// - a `stepKept` transfer: not at all (the binding's proof has its own bound);
// - a command's first write on a path that owes nothing: the short look (`pendingMs`);
//   once something came in it, until the line has been quiet `pieceMs`, at most
//   `drainMaxMs` from its first bytes (and one last read of `pieceMs`), whatever T, none
//   included. A read, or a write that continues a command, on such a path: not at all;
// - answers owed, and one that may be owed, whose bindings say where they end: T; a
//   transfer without a time-out, `untimedMs`;
// - answers owed where nothing tells their end: each one whose first bytes came within
//   T is dropped until the line has been quiet, for up to `drainMaxMs` and `pieceMs`
//   from those bytes, and the wait for the next one owed still reads once after T, so
//   that a device that keeps sending makes each of them last that long; so does one
//   that may be owed besides. With n such answers: T + n (drainMaxMs + pieceMs); a
//   transfer without a time-out, untimedMs in place of T. The drain then ends and the
//   transfer goes out.
//
// One exchange at a time. The notes are kept by path and know one command under way on
// it, and the transport's lock keeps each transfer whole, not an exchange of several.
// The kernel gives a USB interface to one open connection at a time (another
// connection's transfers on it fail meanwhile), so what runs on a path at once is the
// threads of one connection, and connections that take turns with it (a HID connection
// gives the interface back when it disconnects; a vendor-USB connection when it
// disconnects or its power saving closes its idle handle). Exchanges are kept whole
// where the binding holds a lock around each, its proof included (the HID key and
// e-wallet bindings, once their device object named the lock: every HID line but the
// lock module, COS type 183), and where an exchange is one transfer (vendor USB in
// plain mode: a write and its read under the path's lock; its proof is a write and then
// reads). Elsewhere (the cascade behind the UART bridge, the vendor-USB proofs, the SPI
// bridge, the HID lock module) and for the word that follows a transfer, these rules
// hold only while one exchange at a time runs on the path:
// - a proof of step that took its own answer leaves the path owing nothing, since every
//   answer before the proof's came: an exchange another thread wrote after the proof's
//   write is forgiven too, and its answer is handed to the next command;
// - a write notes the answer of the command before it whose reader stopped, and a
//   transfer that is not `stepKept` the answer of a kept exchange whose binding has not
//   taken it yet: such a transfer between another exchange's write and its read waits
//   for that exchange's answer and drops it, and that exchange's read then takes the
//   transfer's answer;
// - a binding's word that it took its answer, and a proof's news, follow the exchange's
//   own read on its thread: after another thread's transfer they count for nothing, and
//   the path owes an answer that came (the count too high: commands without a proof fail
//   "TIMEOUT" until a proof succeeds);
// - an answer is taken for the command whose read takes it: two exchanges whose
//   transfers interleave can each read the other's answer.
#pragma once
#include <libusb.h>

#include <cstdint>
#include <functional>

#include "DevContext.h"
#include "DeviceIoRet.h"

// How a transport reads and paces its drain.
struct UsbOwed_Pace {
    unsigned pendingMs;   // the look before a command when nothing is owed (real ms)
    unsigned pieceMs;     // where nothing tells where an answer ends: the wait for each further
                          // report or piece (real ms)
    uint64_t drainMaxMs;  // at most this long dropping what keeps coming there, from its first bytes,
                          // whatever the transfer's bound (time seam's clock)
    uint64_t graceMs;     // how long an answer that may be owed is waited for, once the answers owed
                          // came (time seam's clock)
    uint64_t untimedMs;   // a transfer without a time-out waits at most this long for the answers
                          // owed (time seam's clock)
};

// What the binding of a command takes for the start of its answer, and where it takes the
// answer to end (the transfer's options: `answerStart`, `answerLeast`, `answerMarkAt`,
// `answerMark`, `answerEnds`, `answerEndAt` and `answerEndMark`), and so the transport too.
struct UsbOwed_Start {
    uint8_t bytes[5] = {};  // what the answer's first report or piece begins with
    uint8_t length = 0;     // 0: any bytes
    uint8_t least = 1;      // the fewest bytes it brings (0: an empty transfer that completes)
    uint8_t markAt = 0;     // nonzero: a report whose byte at markAt - 1 is `mark` starts one too
    uint8_t mark = 0;
    uint8_t ends = DEVCTX_ANSWER_ENDS_QUIET;  // where it ends (DevContext.h)
    uint8_t endAt = 0;
    uint8_t endMark = 0;
    uint16_t reportSize = 0;  // nonzero: the answer is read in transfers of this many bytes

    // Whether a read that brought `got` bytes at `data` took an answer's start; completed:
    // the read ended with success (not a time-out or a failure).
    bool startsAnswer(const uint8_t* data, uint64_t got, bool completed) const;
};
UsbOwed_Start UsbOwed_StartOf(const _deviceContext* options);

// One read of the transport's IN endpoint into its own buffer, bounded by `ms` real
// milliseconds: 0 with *got bytes at *data (0 for an empty packet), "TIMEOUT" with the
// bytes that came before it, or another code. `room`: the bytes one transfer asks for,
// as the owed answer's binding reads it (a report larger than the endpoint's packets);
// 0: the transport's own unit (a packet on HID, its whole buffer on vendor USB). The
// transport's claim rules apply as for any read.
using UsbOwed_Reader = std::function<DeviceIoRet(unsigned ms, uint64_t room, const uint8_t** data, uint64_t* got)>;

// What a transfer is to the count.
enum class UsbOwed_Transfer {
    BeginsCommand,     // a write that does not continue a command: the first report or piece of one
    ContinuesCommand,  // a write the binding marks `continuesCommand`
    Reads,             // a read
};
// What the first transfer of an exchange in these options' mode is (no options: a write,
// then a read).
UsbOwed_Transfer UsbOwed_TransferOf(const _deviceContext* options);

// Before a transfer that is not `stepKept`. boundMs: the transfer's own time-out in real
// ms, 0 for none (the wait is then pace.untimedMs at most). A write while the command
// before it was read for and none of its answer's start came first notes that answer
// owed; so does any such transfer while an exchange that keeps its own step still owes
// its answer. What ends the wait for each answer owed is what its own command's
// transfers carried (UsbOwed_Start), noted by the calls below. Returns 0 to go on;
// "TIMEOUT" when an answer owed, or the rest of one, did not come (nothing may go out);
// another code when a read of the wait failed.
DeviceIoRet UsbOwed_Before(const char* path, UsbOwed_Transfer transfer, unsigned boundMs, const UsbOwed_Reader& read,
                           const UsbOwed_Pace& pace);

// The bookkeeping of each transfer, kept by path, with what the transfer's binding takes
// for the start and end of its command's answer (`start`), for every transfer, `stepKept`
// ones included.
//
// After a write: `stepKept` is the options' (such a write passed no UsbOwed_Before, so
// what the reader before it left is noted here, under what that reader's command's
// binding takes for its answer; one that begins a command owes its answer from now on
// until its binding took it); `continues` is the options'
// `continuesCommand`; `result` is the write's; `sent` the bytes that went out, also when
// it failed. A failed write leaves "may owe" when some of its own bytes went out, or
// when it continued a command whose earlier writes went through.
void UsbOwed_Wrote(const char* path, bool stepKept, bool continues, DeviceIoRet result, uint64_t sent,
                   const UsbOwed_Start& start);

// Before a read: the command written (if any) went out whole and its answer is awaited.
void UsbOwed_Reading(const char* path, bool stepKept, const UsbOwed_Start& start);

// After a read of `got` bytes at `data` (for a read that timed out or failed, the bytes
// that came before it); stepKept: the options'. One that took what starts the awaited
// answer leaves only its rest awaited, or nothing when `whole` and it ended (the read
// took the whole answer); one that gave up (timed out) leaves what is still awaited
// owed by the path: the answer, or at most its rest when its start came, also in the
// read that gave up; one that failed at the USB level leaves "may owe" (above). A read
// of a line that keeps its own step changes no count (above).
void UsbOwed_Read(const char* path, bool stepKept, DeviceIoRet result, const uint8_t* data, uint64_t got,
                  const UsbOwed_Start& start, bool whole);

// A read the binding gave up on without a transfer (`giveUpAnswer`): as a read that
// timed out. The whole answer awaited leaves the path owing it; its rest, "may owe".
void UsbOwed_GaveUp(const char* path);

// The binding of a line that keeps its own step took its exchange's answer for its own
// (LineStep.h): the path no longer owes that answer. Only when the last transfer on the
// path was a read of such a line that completed on this thread; after any other transfer,
// nothing changes.
void UsbOwed_Took(const char* path);

// A proof of step succeeded on the path (LineStep.h): its read took the proof's own
// answer, and every answer before it was dropped on the way. When the last transfer on
// the path was a read of a line that keeps its own step that completed on this thread,
// the path owes nothing any more; after any other transfer, nothing changes.
void UsbOwed_Proven(const char* path);

// At every enumeration, with libusb's list of every device on the bus: notes of paths
// whose bus and address no device has any more are dropped.
void UsbOwed_KeepListed(libusb_device* const* devices, ssize_t count);

// Whether the path owes an answer (for a binding that proves its line in step, tests and
// logs): 0 none, 1 may owe, 2 owes (also when the last command was read for and none of
// its answer's start came, and while an exchange that keeps its own step has not taken
// its answer: the next transfer notes the debt).
int UsbOwed_State(const char* path);
