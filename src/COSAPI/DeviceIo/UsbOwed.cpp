#include "UsbOwed.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "CommLog.h"
#include "CommTime.h"
#include "PathNotes.h"

#define OWED_LOG(level, ...) CommUtil_RecLog("UsbOwed", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// What a path owes for commands before the one under way, and what is known of that one.
// Kept until the process ends, like every transport's notes: it outlives every
// connection and the collectors that close connections at unload.
enum class Awaiting : uint8_t {
    Nothing,  // no answer of ours is under way
    Answer,   // the command went out whole and was read for; none of its answer has come
    Rest,     // its answer's start came; the rest may follow
};

// How many owed answers keep what their own command's binding takes for their start; an
// answer owed beyond them takes what the last of them takes. Only a line that keeps its
// own step sends while answers are owed, and all its commands take the same start.
constexpr uint32_t kStartsKept = 4;

struct PathState {
    // The answers owed, oldest first, each with what its command's binding takes for its
    // start: the drain takes nothing else for it.
    uint32_t owed = 0;
    UsbOwed_Start owedStart[kStartsKept];
    bool maybe = false;    // an answer may be owed besides
    bool writing = false;  // writes went through since the last read: a command is being sent
    Awaiting awaiting = Awaiting::Nothing;
    // What the binding of the command under way (or of the last one) takes for the start
    // of its answer: what an answer that may be owed is taken for.
    UsbOwed_Start start;
    // The last transfer on the path was a read of a line that keeps its own step, and it
    // completed: a proof of step may have taken its own answer there (UsbOwed_Proven).
    bool keptRead = false;

    bool idle() const { return owed == 0 && !maybe && !writing && awaiting == Awaiting::Nothing; }

    void owe(const UsbOwed_Start& of) {
        if (owed < kStartsKept) owedStart[owed] = of;
        if (owed < UINT32_MAX) ++owed;
    }
    const UsbOwed_Start& startOf(uint32_t i) const { return owedStart[i < kStartsKept ? i : kStartsKept - 1]; }
    // The oldest answer owed has come.
    void settleOldest() {
        if (owed == 0) return;
        for (uint32_t i = 1; i < kStartsKept; ++i) owedStart[i - 1] = owedStart[i];
        --owed;
    }
};

PathNotes<PathState>& paths() {
    static auto* notes = new PathNotes<PathState>();
    return *notes;
}

// A command begins (or a binding writes on) while the one before was read for and none of
// its answer's start came: its reader stopped early, however it stopped. The device took
// that command and answers it: the answer is owed. Whatever was awaited ends here.
bool noteStoppedReader(PathState& s) {
    const bool stopped = s.awaiting == Awaiting::Answer;
    if (stopped) s.owe(s.start);
    s.awaiting = Awaiting::Nothing;
    return stopped;
}

// What a give-up leaves: the answer awaited owed, its rest possibly.
enum class GaveUp { Nothing, Answer, Rest };

GaveUp giveUp(PathState& s) {
    if (s.writing) {  // a give-up with no read before it: the command was read for
        s.writing = false;
        s.awaiting = Awaiting::Answer;
    }
    const Awaiting awaiting = s.awaiting;
    s.awaiting = Awaiting::Nothing;
    if (awaiting == Awaiting::Answer) {
        s.owe(s.start);
        return GaveUp::Answer;
    }
    if (awaiting == Awaiting::Rest) {
        s.maybe = true;
        return GaveUp::Rest;
    }
    return GaveUp::Nothing;
}

void logGiveUp(const char* path, GaveUp g) {
    if (g == GaveUp::Answer)
        OWED_LOG(3, "%s: the read gave up: the answer is owed", path);
    else if (g == GaveUp::Rest)
        OWED_LOG(3, "%s: the read gave up on the rest of an answer: it may still come", path);
}

// A moment on the time seam's clock `ms` from now; a bound past the clock's range ends at
// its far end rather than wrapping.
uint64_t momentAfter(uint64_t ms) {
    const uint64_t now = CommUtil_GetMonotonicMs();
    return ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
}

unsigned realMs(uint64_t ms) { return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms == 0 ? 1 : ms); }

enum class Heard { Something, Nothing, Failed };

// What a drain read and dropped.
struct Drained {
    uint64_t dropped = 0;  // bytes of an answer
    uint64_t skipped = 0;  // bytes that could not start one (chatter, another report id)
    DeviceIoRet failure = DEVIORET_OK;
};

// Once something of an answer came: reads on until the line has been quiet for
// pace.pieceMs, or pace.drainMaxMs have gone by dropping (a device that never stops).
// Empty packets within an answer are read past.
void dropUntilQuiet(const UsbOwed_Reader& read, const UsbOwed_Pace& pace, Drained* d) {
    const uint64_t firstHeard = CommUtil_GetMonotonicMs();
    while (CommUtil_GetMonotonicMs() - firstHeard < pace.drainMaxMs) {
        const uint8_t* data = nullptr;
        uint64_t got = 0;
        const DeviceIoRet r = read(pace.pieceMs, &data, &got);
        d->dropped += got;
        if (r == DEVIORET_OK || (r == DEVIORET_TIMEOUT && got > 0)) continue;
        if (r != DEVIORET_TIMEOUT) d->failure = r;
        return;  // quiet: the answer is through
    }
}

// The short look before a command that owes nothing: one read of `ms`; whatever came is
// dropped with what follows it at once.
void dropWaiting(const UsbOwed_Reader& read, unsigned ms, const UsbOwed_Pace& pace, Drained* d) {
    const uint8_t* data = nullptr;
    uint64_t got = 0;
    const DeviceIoRet r = read(ms, &data, &got);
    d->dropped += got;
    if (got > 0 && (r == DEVIORET_OK || r == DEVIORET_TIMEOUT)) dropUntilQuiet(read, pace, d);
}

// Reads until what can start an answer comes or `until` (the seam's clock; UINT64_MAX:
// without end) has passed, looking at least once; then drops it and what follows it at
// once. Empty packets and reports that cannot start an answer are dropped on the way;
// the wait goes on past them.
Heard awaitAnswer(const UsbOwed_Reader& read, uint64_t until, const UsbOwed_Start& start, const UsbOwed_Pace& pace,
                  Drained* d) {
    bool looked = false;
    for (;;) {
        const uint64_t now = CommUtil_GetMonotonicMs();
        if (looked && now >= until) return Heard::Nothing;
        const unsigned wait = until == UINT64_MAX ? 0 : realMs(until > now ? until - now : 1);
        looked = true;
        const uint8_t* data = nullptr;
        uint64_t got = 0;
        const DeviceIoRet r = read(wait, &data, &got);
        if (start.startsAnswer(data, got, r == DEVIORET_OK)) {
            d->dropped += got;
            if (r == DEVIORET_OK || r == DEVIORET_TIMEOUT) dropUntilQuiet(read, pace, d);
            else d->failure = r;
            return Heard::Something;
        }
        d->skipped += got;
        if (r == DEVIORET_OK) {
            if (got == 0) (void)CommUtil_Sleep(1);  // an empty packet: no answer
            continue;
        }
        if (r == DEVIORET_TIMEOUT) continue;
        d->failure = r;
        return Heard::Failed;
    }
}

}  // namespace

bool UsbOwed_Start::startsAnswer(const uint8_t* data, uint64_t got, bool completed) const {
    if (got == 0) return least == 0 && completed;
    if (!data) return false;
    if (markAt != 0 && got >= markAt && data[markAt - 1] == mark) return true;
    return got >= least && got >= length && std::memcmp(data, bytes, length) == 0;
}

UsbOwed_Start UsbOwed_StartOf(const _deviceContext* options) {
    UsbOwed_Start start;
    if (!options) return start;
    static_assert(sizeof start.bytes == sizeof options->answerStart, "one size");
    start.length = options->answerStartLen < sizeof start.bytes ? options->answerStartLen
                                                                 : static_cast<uint8_t>(sizeof start.bytes);
    std::memcpy(start.bytes, options->answerStart, start.length);
    if (options->answerLeast != 0) start.least = static_cast<uint8_t>(options->answerLeast - 1);
    start.markAt = options->answerMarkAt;
    start.mark = options->answerMark;
    return start;
}

UsbOwed_Transfer UsbOwed_TransferOf(const _deviceContext* options) {
    if (options && options->mode == DEVCTX_MODE_READ_ONLY) return UsbOwed_Transfer::Reads;
    return options && options->continuesCommand ? UsbOwed_Transfer::ContinuesCommand : UsbOwed_Transfer::BeginsCommand;
}

DeviceIoRet UsbOwed_Before(const char* path, UsbOwed_Transfer transfer, unsigned boundMs, const UsbOwed_Reader& read,
                           const UsbOwed_Pace& pace) {
    const bool writes = transfer != UsbOwed_Transfer::Reads;
    bool noted = false;
    const PathState state = paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        if (writes) noted = noteStoppedReader(s);
        return !s.idle();
    });
    if (noted) OWED_LOG(3, "%s: the reader of the command before stopped before its answer came: it is owed", path);

    Drained drained;
    if (state.owed == 0 && !state.maybe) {
        if (transfer != UsbOwed_Transfer::BeginsCommand) return DEVIORET_OK;
        // A command that owes nothing: only what is waiting already is dropped.
        dropWaiting(read, pace.pendingMs ? pace.pendingMs : 1, pace, &drained);
        if (drained.dropped > 0)
            OWED_LOG(3, "%s: dropped %llu bytes of an answer nobody awaited", path,
                     static_cast<unsigned long long>(drained.dropped));
        return DEVIORET_OK;
    }

    const uint64_t until = boundMs == 0 ? UINT64_MAX : momentAfter(boundMs);
    // The answers owed, oldest first, each taken by what its own command's transfers
    // carried. Each one that comes is settled at once, whatever becomes of the rest.
    Heard heard = Heard::Something;
    uint32_t came = 0;
    while (came < state.owed) {
        heard = awaitAnswer(read, until, state.startOf(came), pace, &drained);
        if (heard != Heard::Something) break;
        ++came;
        paths().update(path, [](PathState& s) {
            s.settleOldest();
            return !s.idle();
        });
    }
    if (heard == Heard::Something && state.maybe) {
        // And one that may be owed, for a short while only.
        const uint64_t grace = momentAfter(pace.graceMs);
        heard = awaitAnswer(read, grace < until ? grace : until, state.start, pace, &drained);
    }
    if (drained.skipped > 0)
        OWED_LOG(3, "%s: dropped %llu bytes that start no answer", path,
                 static_cast<unsigned long long>(drained.skipped));
    if (came > 0)
        OWED_LOG(3, "%s: dropped %llu bytes of %u answers owed", path,
                 static_cast<unsigned long long>(drained.dropped), came);
    if (heard == Heard::Failed) return drained.failure;
    if (came < state.owed) {
        OWED_LOG(3, "%s: %u answers owed have not come: nothing goes out", path, state.owed - came);
        return DEVIORET_TIMEOUT;
    }
    paths().update(path, [](PathState& s) {
        s = PathState{};
        return false;
    });
    return DEVIORET_OK;
}

void UsbOwed_Wrote(const char* path, bool stepKept, bool continues, DeviceIoRet result, uint64_t sent,
                   const UsbOwed_Start& start) {
    bool noted = false;
    bool partway = false;
    paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        // A line that keeps its own step passed no wait before its write: what the reader
        // before it left is noted here.
        if (stepKept) noted = noteStoppedReader(s);
        s.start = start;
        if (result == DEVIORET_OK) {
            s.writing = true;
            s.awaiting = Awaiting::Nothing;
            return true;
        }
        // Part of the command went out: the device may take what it got for a command.
        if (sent > 0 || (continues && s.writing)) {
            s.maybe = true;
            partway = true;
        }
        s.writing = false;
        s.awaiting = Awaiting::Nothing;
        return !s.idle();
    });
    if (noted) OWED_LOG(3, "%s: the reader of the command before stopped before its answer came: it is owed", path);
    if (partway) OWED_LOG(3, "%s: a command went out partway: its answer may come", path);
}

void UsbOwed_Reading(const char* path, const UsbOwed_Start& start) {
    paths().update(path, [&start](PathState& s) {
        s.keptRead = false;
        if (s.writing) {
            s.writing = false;
            s.awaiting = Awaiting::Answer;
            s.start = start;
        }
        return !s.idle();
    });
}

void UsbOwed_Read(const char* path, bool stepKept, DeviceIoRet result, const uint8_t* data, uint64_t got,
                  const UsbOwed_Start& start, bool whole) {
    GaveUp gaveUp = GaveUp::Nothing;
    bool disturbed = false;
    paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        // A read refused before its transfer took nothing: what was awaited still is.
        if (result == DEVIORET_ARGUMENTBAD || result == DEVIORET_HOST_MEMORY) return !s.idle();
        if (result != DEVIORET_OK && result != DEVIORET_TIMEOUT) {
            // Failed at the USB level: the answer may have come and been lost with the
            // failure, or may still come (UsbOwed.h).
            if (s.awaiting != Awaiting::Nothing) {
                s.maybe = true;
                disturbed = true;
            }
            s.awaiting = Awaiting::Nothing;
            return !s.idle();
        }
        // A read that timed out may still have taken the answer's start (whole packets
        // came and no short one ended the transfer): only the rest can still be owed.
        if (s.awaiting == Awaiting::Rest ||
            (s.awaiting == Awaiting::Answer && start.startsAnswer(data, got, result == DEVIORET_OK)))
            s.awaiting = whole && result == DEVIORET_OK ? Awaiting::Nothing : Awaiting::Rest;
        if (result == DEVIORET_TIMEOUT) gaveUp = giveUp(s);
        s.keptRead = stepKept && result == DEVIORET_OK;
        return !s.idle();
    });
    logGiveUp(path, gaveUp);
    if (disturbed) OWED_LOG(3, "%s: the read failed (0x%08X): the answer may still come", path, result);
}

void UsbOwed_GaveUp(const char* path) {
    GaveUp gaveUp = GaveUp::Nothing;
    paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        gaveUp = giveUp(s);
        return !s.idle();
    });
    logGiveUp(path, gaveUp);
}

void UsbOwed_Proven(const char* path) {
    bool forgiven = false;
    paths().update(path, [&](PathState& s) {
        if (!s.keptRead) return !s.idle();  // another transfer came between: nothing is known
        forgiven = s.owed > 0 || s.maybe;
        s = PathState{};
        return false;
    });
    if (forgiven) OWED_LOG(4, "%s: a proof of step took its own answer: nothing before it is owed any more", path);
}

void UsbOwed_KeepListed(libusb_device* const* devices, ssize_t count) {
    if (paths().empty() || !devices) return;
    // "%04x:%04x:" of bus and address, the head of every path of this device.
    constexpr size_t kHead = 10;
    std::set<std::string, std::less<>> listed;
    try {
        for (ssize_t i = 0; i < count; ++i) {
            char head[16];
            std::snprintf(head, sizeof head, "%04x:%04x:", libusb_get_bus_number(devices[i]),
                          libusb_get_device_address(devices[i]));
            listed.insert(head);
        }
    } catch (const std::bad_alloc&) {
        return;  // the notes stay: a device gone is only forgotten later
    }
    paths().retain([&listed](const std::string& path, const PathState&) {
        return path.size() < kHead || listed.find(std::string_view(path).substr(0, kHead)) != listed.end();
    });
}

int UsbOwed_State(const char* path) {
    const std::optional<PathState> s = paths().find(path);
    if (!s) return 0;
    if (s->owed > 0 || s->awaiting == Awaiting::Answer) return 2;
    return s->maybe ? 1 : 0;
}
