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

// What a path owes. Kept until the process ends, like every transport's notes: it
// outlives every connection and the collectors that close connections at unload.
enum class Owes : uint8_t { Maybe = 1, Surely = 2 };

PathNotes<Owes>& owedPaths() {
    static auto* notes = new PathNotes<Owes>();
    return *notes;
}

// A moment on the time seam's clock `ms` from now; a bound past the clock's range ends at
// its far end rather than wrapping.
uint64_t momentAfter(uint64_t ms) {
    const uint64_t now = CommUtil_GetMonotonicMs();
    return ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
}

unsigned realMs(uint64_t ms) { return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms == 0 ? 1 : ms); }

enum class Heard { Something, Nothing, Failed };

// Reads until something comes or `until` (the seam's clock; UINT64_MAX: without end)
// has passed, looking at least once; then, once something came, on until the line has
// been quiet for pace.pieceMs (or pace.drainMaxMs have gone by dropping). An empty
// packet is no answer: while nothing came, the wait goes on past it when keepWaiting.
Heard dropUntilQuiet(const UsbOwed_Reader& read, uint64_t until, unsigned firstMs, bool keepWaiting,
                     const UsbOwed_Pace& pace, uint64_t* dropped, DeviceIoRet* failure) {
    uint64_t firstHeard = 0;
    bool heard = false;
    bool looked = false;
    for (;;) {
        const uint64_t now = CommUtil_GetMonotonicMs();
        unsigned wait = firstMs;
        if (heard) {
            if (now - firstHeard >= pace.drainMaxMs) return Heard::Something;  // a device that never stops
            wait = pace.pieceMs;
        } else if (firstMs == 0) {
            if (looked && now >= until) return Heard::Nothing;
            wait = until == UINT64_MAX ? 0 : realMs(until > now ? until - now : 1);
        }
        looked = true;
        uint64_t got = 0;
        const DeviceIoRet r = read(wait, &got);
        if (got > 0) {
            if (!heard) firstHeard = CommUtil_GetMonotonicMs();
            heard = true;
            *dropped += got;
            if (r == DEVIORET_OK || r == DEVIORET_TIMEOUT) continue;
        }
        if (r == DEVIORET_OK) {
            if (heard) continue;  // an empty packet within an answer: read on
            if (keepWaiting && CommUtil_GetMonotonicMs() < until) {
                (void)CommUtil_Sleep(1);
                continue;
            }
            return Heard::Nothing;
        }
        if (r == DEVIORET_TIMEOUT) {
            if (heard) return Heard::Something;  // quiet: the answer is through
            if (firstMs != 0 || CommUtil_GetMonotonicMs() >= until) return Heard::Nothing;
            continue;
        }
        *failure = r;
        return heard ? Heard::Something : Heard::Failed;
    }
}

}  // namespace

DeviceIoRet UsbOwed_Before(const char* path, UsbOwed_Line* line, bool beginsCommand, unsigned boundMs,
                           const UsbOwed_Reader& read, const UsbOwed_Pace& pace) {
    const std::optional<Owes> owes = owedPaths().find(path);
    uint64_t dropped = 0;
    DeviceIoRet failure = DEVIORET_OK;
    if (!owes) {
        if (!beginsCommand) return DEVIORET_OK;
        // A command that owes nothing: only what is waiting already is dropped.
        (void)dropUntilQuiet(read, 0, pace.pendingMs ? pace.pendingMs : 1, false, pace, &dropped, &failure);
        if (dropped > 0)
            OWED_LOG(3, "%s: dropped %llu bytes of an answer nobody awaited", path,
                     static_cast<unsigned long long>(dropped));
        return DEVIORET_OK;
    }

    const bool surely = *owes == Owes::Surely;
    uint64_t until = boundMs == 0 ? UINT64_MAX : momentAfter(boundMs);
    if (!surely) {
        const uint64_t grace = momentAfter(pace.graceMs);
        if (grace < until) until = grace;
    }
    const Heard heard = dropUntilQuiet(read, until, 0, true, pace, &dropped, &failure);
    if (heard == Heard::Failed) return failure;
    if (heard == Heard::Nothing && surely) {
        OWED_LOG(3, "%s: the answer owed has not come: nothing goes out", path);
        return DEVIORET_TIMEOUT;
    }
    (void)owedPaths().take(path);
    if (line) *line = UsbOwed_Line{};
    if (heard == Heard::Something)
        OWED_LOG(3, "%s: dropped %llu bytes of the answer owed", path, static_cast<unsigned long long>(dropped));
    return DEVIORET_OK;
}

void UsbOwed_Wrote(const char* path, UsbOwed_Line* line, bool stepKept, DeviceIoRet result, uint64_t sent) {
    if (stepKept || result == DEVIORET_OK) {
        line->writing = stepKept ? 0 : 1;
        line->awaiting = 0;
        return;
    }
    // Part of the command went out: the device may take what it got for a command.
    if (line->writing || sent > 0) owedPaths().put(path, Owes::Maybe);
    *line = UsbOwed_Line{};
}

void UsbOwed_Reading(UsbOwed_Line* line, bool stepKept) {
    if (stepKept || !line->writing) return;
    line->writing = 0;
    line->awaiting = 1;
}

void UsbOwed_Read(const char* path, UsbOwed_Line* line, bool stepKept, DeviceIoRet result) {
    if (result == DEVIORET_TIMEOUT) UsbOwed_GaveUp(path, line, stepKept);
}

void UsbOwed_GaveUp(const char* path, UsbOwed_Line* line, bool stepKept) {
    if (stepKept) return;
    UsbOwed_Reading(line, false);
    if (!line->awaiting) return;  // no command of ours is waiting for this read
    line->awaiting = 0;
    owedPaths().put(path, Owes::Surely);
    OWED_LOG(3, "%s: the read gave up: the answer is owed", path);
}

void UsbOwed_DriverReattached(const char* path) {
    owedPaths().replace(path, Owes::Maybe);
}

void UsbOwed_KeepListed(libusb_device* const* devices, ssize_t count) {
    if (owedPaths().empty() || !devices) return;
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
    owedPaths().retain([&listed](const std::string& path, Owes) {
        return path.size() < kHead || listed.find(std::string_view(path).substr(0, kHead)) != listed.end();
    });
}

int UsbOwed_State(const char* path) {
    const std::optional<Owes> owes = owedPaths().find(path);
    return owes ? static_cast<int>(*owes) : 0;
}
