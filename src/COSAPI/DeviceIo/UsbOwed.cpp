#include "UsbOwed.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "CommLog.h"
#include "CommTime.h"
#include "PathNotes.h"

#define OWED_LOG(level, ...) CommUtil_RecLog("UsbOwed", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// How far an answer whose start came still goes, by what its binding knows (DevContext.h).
class AnswerEnd {
public:
    AnswerEnd() = default;  // nothing more comes
    // From the read that brought its start.
    AnswerEnd(const UsbOwed_Start& start, const uint8_t* data, uint64_t got, DeviceIoRet result) : m_start(start) {
        switch (start.ends) {
        case DEVCTX_ANSWER_ENDS_TRANSFER:
        case DEVCTX_ANSWER_ENDS_MARK:
            take(data, got, result);  // the start may be the whole answer
            break;
        case DEVCTX_ANSWER_ENDS_REPORTS: {
            if (start.markAt != 0 && got >= start.markAt && data[start.markAt - 1] == start.mark) {
                m_done = true;  // a refusal: one report
                break;
            }
            const uint64_t least = start.least;
            const uint64_t total = least >= 2 && got >= least
                                       ? static_cast<uint64_t>(data[least - 2]) << 8 | data[least - 1]
                                       : 0;
            const uint64_t first = got > least ? got - least : 0;
            m_data = total > first ? total - first : 0;
            m_trailing = start.endMark;
            m_done = m_data == 0 && m_trailing == 0;
            break;
        }
        default:
            m_done = true;  // the line going quiet ends it: the caller drops until then
        }
    }

    bool done() const { return m_done; }
    // The bytes each read of it asks for (UsbOwed_Reader).
    uint64_t room() const { return m_start.reportSize; }

    // One further read of the answer that brought `got` bytes (none: an empty packet, or
    // a time-out) with `result`.
    void take(const uint8_t* data, uint64_t got, DeviceIoRet result) {
        switch (m_start.ends) {
        case DEVCTX_ANSWER_ENDS_TRANSFER:
            m_done = result == DEVIORET_OK;
            return;
        case DEVCTX_ANSWER_ENDS_MARK:
            m_done = marked(data, got);
            return;
        case DEVCTX_ANSWER_ENDS_REPORTS:
            if (got == 0) return;  // an empty packet: no report
            if (m_data > 0) {
                const uint64_t carried = got > m_start.endAt ? got - m_start.endAt : 0;
                m_data -= carried < m_data ? carried : m_data;
            } else if (m_trailing > 0) {
                --m_trailing;
            }
            m_done = m_data == 0 && m_trailing == 0;
            return;
        default:
            return;
        }
    }

private:
    bool marked(const uint8_t* data, uint64_t got) const {
        return m_start.endAt != 0 && data && got >= m_start.endAt && data[m_start.endAt - 1] == m_start.endMark;
    }

    UsbOwed_Start m_start;
    bool m_done = true;
    uint64_t m_data = 0;      // bytes of data still to come
    uint64_t m_trailing = 0;  // trailing reports still to come
};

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
    // An exchange of a line that keeps its own step is under way, or its binding did not
    // take its answer: that answer is owed until the binding says it took it
    // (UsbOwed_Took), with what its binding takes for its start and end.
    bool keptOwes = false;
    UsbOwed_Start keptStart;
    // The last transfer on the path was a read of a line that keeps its own step, and it
    // completed, on thread `keptReader`: the binding may have taken its exchange's answer
    // there (UsbOwed_Took), a proof of step its own (UsbOwed_Proven). Their word comes on
    // the same thread right after it, with nothing in between on that thread.
    bool keptRead = false;
    std::thread::id keptReader;

    bool lastReadWasMine() const { return keptRead && keptReader == std::this_thread::get_id(); }
    // A drain took the start of an answer, but its end did not come within the
    // transfer's bound: the rest of it may still come, as far as `rest` says.
    bool restComing = false;
    AnswerEnd rest;

    bool idle() const {
        return owed == 0 && !maybe && !writing && awaiting == Awaiting::Nothing && !keptOwes && !restComing;
    }

    void owe(const UsbOwed_Start& of) {
        if (owed < kStartsKept) owedStart[owed] = of;
        if (owed < UINT32_MAX) ++owed;
    }
    const UsbOwed_Start& startOf(uint32_t i) const { return owedStart[i < kStartsKept ? i : kStartsKept - 1]; }
    // The answer of the exchange that keeps its own step joins those owed, as the newest:
    // its exchange is over (another command begins), or another transfer comes first.
    bool closeKept() {
        if (!keptOwes) return false;
        owe(keptStart);
        keptOwes = false;
        return true;
    }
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

// A wait that a transfer without a time-out gets is read in slices of this many real
// ms, each followed by a look at the time seam's clock, on which its bound runs.
constexpr unsigned kUntimedSliceMs = 100;

// The end of a drain's wait: `until` on the time seam's clock; each read of it lasts at
// most `sliceMs` real ms.
struct Bound {
    uint64_t until;
    unsigned sliceMs;

    bool passed() const { return CommUtil_GetMonotonicMs() >= until; }
    unsigned readMs() const {
        const uint64_t now = CommUtil_GetMonotonicMs();
        const unsigned left = realMs(until > now ? until - now : 1);
        return left < sliceMs ? left : sliceMs;
    }
};

// Something: an answer came (and its end, where its binding knows it); Nothing: none
// came within the bound; Failed: a read failed before one came; Partial: one came but
// not its end (the bound passed, or a read failed within it).
enum class Heard { Something, Nothing, Failed, Partial };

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
        const DeviceIoRet r = read(pace.pieceMs, 0, &data, &got);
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
    const DeviceIoRet r = read(ms, 0, &data, &got);
    d->dropped += got;
    if (got > 0 && (r == DEVIORET_OK || r == DEVIORET_TIMEOUT)) dropUntilQuiet(read, pace, d);
}

// Reads on until `end` is done, dropping what comes. `started`: something of the answer
// came already, and the rest comes within `bound`; else the first read that brings
// something must come before `first` has passed (Nothing: none came; the rest is given
// up). Partial: what came did not reach the end within `bound`, or a read failed within
// it (its code in d->failure); *end then says how far it still goes.
Heard followRest(const UsbOwed_Reader& read, const Bound& first, const Bound& bound, bool started, AnswerEnd* end,
                 Drained* d) {
    while (!end->done()) {
        const Bound& wait = started ? bound : first;
        if (wait.passed()) return started ? Heard::Partial : Heard::Nothing;
        const uint8_t* data = nullptr;
        uint64_t got = 0;
        const DeviceIoRet r = read(wait.readMs(), end->room(), &data, &got);
        d->dropped += got;
        if (got > 0) started = true;
        if (r != DEVIORET_OK && r != DEVIORET_TIMEOUT) {
            d->failure = r;
            return started ? Heard::Partial : Heard::Failed;
        }
        if (got > 0 || r == DEVIORET_OK) end->take(data, got, r);
        if (r == DEVIORET_OK && got == 0 && !end->done()) (void)CommUtil_Sleep(1);  // an empty packet
    }
    return Heard::Something;
}

// Once an answer's start came: drops the rest of it, as far as its binding knows where it
// ends, within `bound`; where nothing tells, until the line has gone quiet (at most the
// pace's drainMaxMs from its first bytes, whatever `bound`). Partial: *rest says how far
// it still goes.
Heard dropRest(const UsbOwed_Reader& read, const Bound& bound, const UsbOwed_Start& start, const uint8_t* data,
               uint64_t got, DeviceIoRet result, const UsbOwed_Pace& pace, Drained* d, AnswerEnd* rest) {
    if (start.ends == DEVCTX_ANSWER_ENDS_QUIET) {
        if (result == DEVIORET_OK || result == DEVIORET_TIMEOUT) dropUntilQuiet(read, pace, d);
        else d->failure = result;
        return Heard::Something;
    }
    *rest = AnswerEnd(start, data, got, result);
    if (result != DEVIORET_OK && result != DEVIORET_TIMEOUT && !rest->done()) {
        d->failure = result;
        return Heard::Partial;
    }
    return followRest(read, bound, bound, true, rest, d);
}

// Reads until what can start an answer comes or `startBound` has passed, looking at least
// once; then drops it and the rest of it (dropRest, within `restBound`). Empty packets and
// reports that cannot start an answer are dropped on the way; the wait goes on past them.
Heard awaitAnswer(const UsbOwed_Reader& read, const Bound& startBound, const Bound& restBound,
                  const UsbOwed_Start& start, const UsbOwed_Pace& pace, Drained* d, AnswerEnd* rest) {
    bool looked = false;
    for (;;) {
        if (looked && startBound.passed()) return Heard::Nothing;
        looked = true;
        const uint8_t* data = nullptr;
        uint64_t got = 0;
        const DeviceIoRet r = read(startBound.readMs(), start.reportSize, &data, &got);
        if (start.startsAnswer(data, got, r == DEVIORET_OK)) {
            d->dropped += got;
            return dropRest(read, restBound, start, data, got, r, pace, d, rest);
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
    if (options->answerEnds <= DEVCTX_ANSWER_ENDS_REPORTS) {
        start.ends = options->answerEnds;
        start.endAt = options->answerEndAt;
        start.endMark = options->answerEndMark;
    }
    start.reportSize = options->answerReportSize;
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
    bool closed = false;
    const PathState state = paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        if (writes) noted = noteStoppedReader(s);
        // An exchange that keeps its own step and has not taken its answer: whatever
        // becomes of it, this transfer goes before anything more of it.
        closed = s.closeKept();
        return !s.idle();
    });
    if (noted) OWED_LOG(3, "%s: the reader of the command before stopped before its answer came: it is owed", path);
    if (closed) OWED_LOG(3, "%s: an exchange that keeps its own step did not take its answer: it is owed", path);

    Drained drained;
    if (state.owed == 0 && !state.maybe && !state.restComing) {
        if (transfer != UsbOwed_Transfer::BeginsCommand) return DEVIORET_OK;
        // A command that owes nothing: only what is waiting already is dropped.
        dropWaiting(read, pace.pendingMs ? pace.pendingMs : 1, pace, &drained);
        if (drained.dropped > 0)
            OWED_LOG(3, "%s: dropped %llu bytes of an answer nobody awaited", path,
                     static_cast<unsigned long long>(drained.dropped));
        return DEVIORET_OK;
    }

    // A transfer without a time-out of its own waits at most the transport's bound.
    const Bound bound = boundMs == 0 ? Bound{momentAfter(pace.untimedMs), kUntimedSliceMs}
                                     : Bound{momentAfter(boundMs), UINT_MAX};
    // The grace, from now on and within the transfer's bound.
    const auto graceFromNow = [&] { return Bound{std::min(momentAfter(pace.graceMs), bound.until), bound.sliceMs}; };
    AnswerEnd rest;
    Heard heard = Heard::Something;
    if (state.restComing) {
        // The rest of an answer an earlier drain took the start of comes first, if at all:
        // what of it comes within the grace is followed to its end.
        rest = state.rest;
        heard = followRest(read, graceFromNow(), bound, false, &rest, &drained);
        if (heard == Heard::Nothing) heard = Heard::Something;  // it is not coming
        paths().update(path, [&](PathState& s) {
            s.restComing = heard == Heard::Partial || heard == Heard::Failed;
            s.rest = rest;
            return !s.idle();
        });
    }
    // The answers owed, oldest first, each taken by what its own command's transfers
    // carried. Each one that comes is settled at once, whatever becomes of the rest.
    uint32_t came = 0;
    while (heard == Heard::Something && came < state.owed) {
        heard = awaitAnswer(read, bound, bound, state.startOf(came), pace, &drained, &rest);
        if (heard == Heard::Nothing || heard == Heard::Failed) break;
        ++came;
        paths().update(path, [&](PathState& s) {
            s.settleOldest();
            s.restComing = heard == Heard::Partial;  // its start came, its rest may still come
            s.rest = rest;
            return !s.idle();
        });
    }
    if (heard == Heard::Something && state.maybe) {
        // And one that may be owed, for a short while only, counted from now (once the
        // answers surely owed have come); once its start came, its rest within the
        // transfer's bound.
        heard = awaitAnswer(read, graceFromNow(), bound, state.start, pace, &drained, &rest);
        if (heard == Heard::Partial) {
            paths().update(path, [&](PathState& s) {
                s.restComing = true;
                s.rest = rest;
                return !s.idle();
            });
        }
    }
    if (drained.skipped > 0)
        OWED_LOG(3, "%s: dropped %llu bytes that start no answer", path,
                 static_cast<unsigned long long>(drained.skipped));
    if (came > 0)
        OWED_LOG(3, "%s: dropped %llu bytes of %u answers owed", path,
                 static_cast<unsigned long long>(drained.dropped), came);
    if (heard == Heard::Failed) return drained.failure;
    if (heard == Heard::Partial) {
        OWED_LOG(3, "%s: the rest of an answer owed has not come: nothing goes out", path);
        return drained.failure != DEVIORET_OK ? drained.failure : DEVIORET_TIMEOUT;
    }
    if (came < state.owed) {
        OWED_LOG(3, "%s: %u answers owed have not come: nothing goes out", path, state.owed - came);
        return DEVIORET_TIMEOUT;
    }
    // Every answer owed came, as did what may have been owed (or its grace passed).
    paths().update(path, [](PathState& s) {
        s = PathState{};
        return false;
    });
    return DEVIORET_OK;
}

void UsbOwed_Wrote(const char* path, bool stepKept, bool continues, DeviceIoRet result, uint64_t sent,
                   const UsbOwed_Start& start) {
    bool noted = false;
    bool closed = false;
    bool partway = false;
    paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        if (stepKept) {
            // Such a write passed no wait: what the reader before it left is noted here,
            // under what its own command's binding takes for its answer, and so is the
            // answer of the line's exchange before, which its binding did not take.
            noted = noteStoppedReader(s);
            s.start = start;
            if (!continues) closed = s.closeKept();
            s.writing = false;
            if (result == DEVIORET_OK) {
                // The command's answer is owed from its first write on, until its binding
                // took it.
                if (!continues) {
                    s.keptOwes = true;
                    s.keptStart = start;
                }
                return !s.idle();
            }
            if (sent > 0 || (continues && s.keptOwes)) {
                s.maybe = true;
                partway = true;
            }
            s.keptOwes = false;
            return !s.idle();
        }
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
    if (closed) OWED_LOG(3, "%s: an exchange that keeps its own step did not take its answer: it is owed", path);
    if (partway) OWED_LOG(3, "%s: a command went out partway: its answer may come", path);
}

void UsbOwed_Reading(const char* path, bool stepKept, const UsbOwed_Start& start) {
    paths().update(path, [&](PathState& s) {
        s.keptRead = false;
        if (stepKept) {
            if (s.keptOwes) s.keptStart = start;
            return !s.idle();
        }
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
        // A line that keeps its own step: what its reads brought settles nothing; its
        // exchange's answer is owed until the binding took it.
        if (stepKept) {
            s.keptRead = result == DEVIORET_OK;
            s.keptReader = std::this_thread::get_id();
            return !s.idle();
        }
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

void UsbOwed_Took(const char* path) {
    paths().update(path, [](PathState& s) {
        if (s.lastReadWasMine()) s.keptOwes = false;  // else another transfer came between: nothing is known
        return !s.idle();
    });
}

void UsbOwed_Proven(const char* path) {
    bool forgiven = false;
    paths().update(path, [&](PathState& s) {
        if (!s.lastReadWasMine()) return !s.idle();  // another transfer came between: nothing is known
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
    if (s->owed > 0 || s->awaiting == Awaiting::Answer || s->keptOwes) return 2;
    return s->maybe || s->restComing ? 1 : 0;
}
