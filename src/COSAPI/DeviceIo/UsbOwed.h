// The answers a USB device still owes, for the two transports whose answers name no
// command: HID reports and vendor-class transfers.
//
// No wait of any length tells an answer that comes after its read gave up from the next
// command's answer: the device may be later still. What the line does know exactly is
// what the device took: a write that went through means the device has the command, and
// these devices answer every command they took, once and in order. So the transport
// counts what the device owes instead of guessing:
//
// - A command whose writes all went through and whose read gave up (the read timed out,
//   or the binding stopped waiting for the answer: `giveUpAnswer`) leaves its path owing
//   that answer. Before anything else goes out or is read on the path, the transport
//   waits for it, up to that transfer's own time-out (none given: without end, as the
//   transfer itself would), drops it and whatever follows it at once (the rest of its
//   reports or pieces), and only then goes on. When it has not come, the transfer fails
//   with "TIMEOUT" without going out, and the answer stays owed: a wrong answer becomes
//   a clear error, and the line is exactly in step once the late answer has come. Since
//   nothing goes out while an answer is owed, a path never owes more than one.
// - A write-only command (no read follows it before the next command: loader switches,
//   firmware blocks) owes nothing: these devices answer none of them. Nor does a
//   command none of whose bytes went out.
// - A command whose write failed partway (an earlier report or piece of it went out, or
//   part of one transfer) may or may not have reached the device as a command: before
//   the next transfer the transport waits a short while for an answer (the transport's
//   grace), drops what comes, and goes on whatever came.
// - The note is kept by path, so that a new connection, the usual cure for a time-out,
//   meets it too. A device that leaves the bus owes nothing: it comes back under a new
//   address, hence a new path, and a note whose device no enumeration lists any more is
//   dropped. A HID interface whose kernel driver is given back while an answer is owed
//   may see that driver read the answer: the note then only asks for the grace.
// - A transfer whose options carry `stepKept` (a binding that proves the line in step
//   itself, LineStep.h) is left alone: nothing is waited for, dropped or noted for it.
//
// Before every command that owes nothing on its path, what is already waiting in the IN
// pipe is read and dropped (a short look): an answer whose reader gave up for another
// reason (a broken frame) and that was already on its way.
#pragma once
#include <libusb.h>

#include <cstdint>
#include <functional>

#include "DeviceIoRet.h"

// What one connection knows of the command under way. Zero-filled: no command yet.
struct UsbOwed_Line {
    uint8_t writing;   // writes went through since the last read: a command is being sent
    uint8_t awaiting;  // the last command went out whole: its answer is this connection's to read
};

// How a transport reads and paces its drain.
struct UsbOwed_Pace {
    unsigned pendingMs;   // the look before a command when nothing is owed (real ms)
    unsigned pieceMs;     // once something came: the wait for each further report or piece (real ms)
    uint64_t drainMaxMs;  // at most this long dropping what keeps coming (time seam's clock)
    uint64_t graceMs;     // how long an answer that may be owed is waited for (time seam's clock)
};

// One read of the transport's IN endpoint into its own buffer, bounded by `ms` real
// milliseconds: 0 with *got bytes (0 for an empty packet), "TIMEOUT" with the bytes that
// came before it, or another code. The transport's claim rules apply as for any read.
using UsbOwed_Reader = std::function<DeviceIoRet(unsigned ms, uint64_t* got)>;

// Before a transfer that is not `stepKept`. beginsCommand: a write that does not
// continue a command (the first report or piece of one). boundMs: the transfer's own
// time-out in real ms, 0 for none. Returns 0 to go on; "TIMEOUT" when the owed answer
// did not come (nothing may go out); another code when the drain's read failed.
DeviceIoRet UsbOwed_Before(const char* path, UsbOwed_Line* line, bool beginsCommand, unsigned boundMs,
                           const UsbOwed_Reader& read, const UsbOwed_Pace& pace);

// The bookkeeping of each transfer. stepKept: the transfer's options carry it, and
// nothing is counted for it.
//
// After a write: `result` is the write's; `sent` the bytes that went out, also when it
// failed.
void UsbOwed_Wrote(const char* path, UsbOwed_Line* line, bool stepKept, DeviceIoRet result, uint64_t sent);

// Before a read: the command written (if any) went out whole and its answer is awaited.
void UsbOwed_Reading(UsbOwed_Line* line, bool stepKept);

// After a read: one that gave up (timed out) leaves the awaited answer owed by the path.
void UsbOwed_Read(const char* path, UsbOwed_Line* line, bool stepKept, DeviceIoRet result);

// A read the binding gave up on without a transfer (`giveUpAnswer`): as a read that
// timed out.
void UsbOwed_GaveUp(const char* path, UsbOwed_Line* line, bool stepKept);

// The connection's interface went back to its kernel driver: an owed answer may be read
// by that driver, so the path only may owe it now.
void UsbOwed_DriverReattached(const char* path);

// At every enumeration, with libusb's list of every device on the bus: notes of paths
// whose bus and address no device has any more are dropped.
void UsbOwed_KeepListed(libusb_device* const* devices, ssize_t count);

// Whether the path owes an answer (for tests and logs): 0 none, 1 may owe, 2 owes.
int UsbOwed_State(const char* path);
