/*
 * Simulates devices in memory and hooks them into the transport layer as user device types. attach
 * creates a Device under its path and, for a type not yet known, registers a function list through
 * which the transport layer enumerates, connects, sends and disconnects. A request passes from
 * sendToDevice to answer, which changes the Device and returns a status byte followed by the
 * payload. The maps and the open count are globals without locking, so tests should use them from
 * one thread. A connection is a plain pointer to the Device, so reset must not run while one is
 * still in use.
 */
#include "FakeModule.h"

#include <cstring>
#include <memory>

namespace fakemod {

namespace {

struct TypeEntry {
    std::vector<std::string> paths;  // in attach order
};

// A key in this map also means that the type has been registered with the transport layer, which
// is what registerType checks.
std::map<_DEV_DEVTYPE, TypeEntry> g_types;
std::map<std::string, std::unique_ptr<Device>> g_devices;
int g_open = 0;
_deviceContext g_enumOptions{};

// Writes the paths one after another, each with its NUL, and one more NUL to close the list if a
// byte is left. "a" and "bc" take 2 + 3 + 1 = 6 bytes with *count = 2; no paths give length 0 and
// count 0. When a path does not fit, *length and *count stay unchanged.
DeviceIoRet listPaths(_DEV_DEVTYPE devType, _deviceContext* options, char* buffer, uint64_t* length,
                      uint64_t* count) {
    if (options) g_enumOptions = *options;
    const TypeEntry& entry = g_types[devType];
    uint64_t used = 0;
    for (const std::string& path : entry.paths) {
        if (used + path.size() + 1 > *length) return DEVIORET_BUFFER_TOO_SMALL;
        memcpy(buffer + used, path.c_str(), path.size() + 1);
        used += path.size() + 1;
    }
    if (!entry.paths.empty() && used < *length) buffer[used++] = '\0';
    *length = used;
    *count = entry.paths.size();
    return DEVIORET_OK;
}

// One enumerate entry per device type: the entry is all the transport layer tells us.
template <_DEV_DEVTYPE T>
DeviceIoRet enumType(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return listPaths(T, options, buffer, length, count);
}

// A path added by attachLongPath is listed but has no Device, so connecting to it fails.
// Connecting twice to one path returns the same pointer and counts twice.
DeviceIoRet connectDevice(const char* path, _deviceContext* options, void** connection) {
    Device* device = find(path);
    if (device == nullptr) return DEVIORET_CONNECT_FAIL;
    if (options) device->lastOptions = *options;
    ++device->connects;
    ++g_open;
    *connection = device;
    return DEVIORET_OK;
}

DeviceIoRet disconnectDevice(void* connection, _deviceContext* options) {
    auto* device = static_cast<Device*>(connection);
    if (options) device->lastOptions = *options;
    // closeResult refuses every close for as long as it is set, whereas busyCloses runs out: with
    // 2, two closes answer busy and the third succeeds. A refused close leaves g_open as it is,
    // because the connection still counts as open.
    if (device->closeResult != DEVIORET_OK) {
        ++device->refusedCloses;
        return device->closeResult;
    }
    if (device->busyCloses > 0) {
        --device->busyCloses;
        ++device->refusedCloses;
        return DEVIORET_DEV_BUSY;
    }
    ++device->disconnects;
    --g_open;
    return DEVIORET_OK;
}

DeviceIoRet resetDevice(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
    if (outputLength) *outputLength = 0;
    return DEVIORET_OK;
}

// ---- the device's behaviour ----

std::vector<uint8_t> answer(Device& d, uint8_t op, const uint8_t* in, uint64_t n) {
    // Puts the kOk status in front of the payload; refusals are returned as a single status byte.
    auto ok = [](std::vector<uint8_t> payload = {}) {
        payload.insert(payload.begin(), kOk);
        return payload;
    };
    switch (op) {
        case kInit:
            return {d.refuseInit ? kRefused : kOk};
        case kToLoader:
            d.loaderMode = true;
            return ok();
        case kInfo: {
            std::vector<uint8_t> r = {d.capacity, d.startId};
            r.insert(r.end(), d.serial, d.serial + sizeof d.serial);
            return ok(r);
        }
        case kVersion:
            return ok(std::vector<uint8_t>(d.version.begin(), d.version.end()));
        case kSetKey:
            if (n == 0) return {kBadCommand};
            d.key.assign(in, in + n);
            return ok();
        case kSign: {
            // Has to come before the loop, which takes the index modulo the key length.
            if (d.key.empty()) return {kNoKey};
            // The module's "signature": the data under its key, byte by byte.
            std::vector<uint8_t> sig(in, in + n);
            // The key repeats over the data: with a two-byte key, bytes 0 and 2 both use key[0].
            for (size_t i = 0; i < sig.size(); ++i) sig[i] ^= d.key[i % d.key.size()];
            return ok(sig);
        }
        case kEnroll:
            if (n != 1) return {kBadCommand};
            if (d.state != Device::kIdle) return {kBusy};
            d.state = Device::kEnrolling;
            d.cancelled = false;
            d.enrollIndex = in[0];
            d.pressesLeft = d.pressCount;
            return ok();
        case kEnrollPoll:
            // Looked at before the state, because kAbort has already set the device to idle and
            // the poll would otherwise answer kBadCommand. Clearing the flag makes the
            // cancellation show up once.
            if (d.cancelled) {
                d.cancelled = false;
                return {kCancelled};
            }
            if (d.state != Device::kEnrolling) return {kBadCommand};
            // With pressCount 3 the polls answer waiting, waiting, then the index. The record is
            // stored on that last poll, not when the enrolment starts.
            if (--d.pressesLeft > 0) return {kWaiting};
            d.state = Device::kIdle;
            d.records.insert(d.enrollIndex);
            return ok({d.enrollIndex});
        case kVerify:
            if (d.state != Device::kIdle) return {kBusy};
            d.state = Device::kVerifying;
            d.cancelled = false;
            d.verifyList.assign(in, in + n);
            d.verifyPolls = 0;
            return ok();
        case kVerifyPoll:
            if (d.cancelled) {
                d.cancelled = false;
                return {kCancelled};
            }
            if (d.state != Device::kVerifying) return {kBadCommand};
            // The finger arrives on the second poll and matches the first stored index
            // of the list.
            if (++d.verifyPolls < 2) return {kWaiting};
            // Idle is set before the search, so a verification ends with this poll whether or not
            // something matches.
            d.state = Device::kIdle;
            for (uint8_t index : d.verifyList) {
                if (d.records.count(index)) return ok({index});
            }
            return {kNoMatch};
        case kList:
            return ok(std::vector<uint8_t>(d.records.begin(), d.records.end()));
        case kDelete:
            // Checks all indexes before the second loop erases the first one, so a refused request
            // changes nothing.
            for (uint64_t i = 0; i < n; ++i) {
                if (!d.records.count(in[i])) return {kNotFound};
            }
            for (uint64_t i = 0; i < n; ++i) d.records.erase(in[i]);
            return ok();
        case kAbort:
            // Flags a cancellation only if something was running; aborting an idle device leaves
            // nothing for the next poll to report.
            if (d.state != Device::kIdle) d.cancelled = true;
            d.state = Device::kIdle;
            return ok();
        case kImageBegin:
            d.image.clear();
            return ok();
        case kImageChunk:
            d.image.insert(d.image.end(), in, in + n);
            return ok();
        case kImageEnd:
            return ok();
        default:
            // Anything else comes back reversed: the raw pass-through.
            std::vector<uint8_t> r = {op};
            r.insert(r.end(), in, in + n);
            return ok(std::vector<uint8_t>(r.rbegin(), r.rend()));
    }
}

DeviceIoRet sendToDevice(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                         uint8_t* reply, uint64_t* replyLength) {
    auto* device = static_cast<Device*>(connection);
    // At least one byte is needed, since data[0] is the op.
    if (data == nullptr || length == 0 || reply == nullptr || replyLength == nullptr) return DEVIORET_ARGUMENTBAD;
    if (options) device->lastOptions = *options;
    // Logged before the request is handled, so ops also contains requests the device refuses.
    device->ops.push_back(data[0]);
    const std::vector<uint8_t> r = answer(*device, data[0], data + 1, length - 1);
    // The request has taken effect by now; a reply buffer that is too small loses the answer but
    // does not undo the change.
    if (r.size() > *replyLength) return DEVIORET_BUFFER_TOO_SMALL;
    memcpy(reply, r.data(), r.size());
    *replyLength = r.size();
    return DEVIORET_OK;
}

template <_DEV_DEVTYPE T>
const _DEV_FUNCLIST* listFor() {
    // Static, so the list outlives the registration call and the transport layer may keep the
    // pointer. Each device type has its own copy, with its own enumerate entry.
    static const _DEV_FUNCLIST list = {enumType<T>, connectDevice, disconnectDevice, sendToDevice, resetDevice};
    return &list;
}

// A template argument must be known at compile time, so a runtime type has to be picked by a
// switch. A further device type needs its own case here; without it the type is not registered.
const _DEV_FUNCLIST* funcListOf(_DEV_DEVTYPE devType) {
    switch (devType) {
        case 48: return listFor<48>();
        case 49: return listFor<49>();
        case 73: return listFor<73>();
        case 102: return listFor<102>();
        default: return nullptr;
    }
}

void registerType(_DEV_DEVTYPE devType) {
    if (g_types.count(devType)) return;
    // Creates the empty entry that marks the type as registered. reset clears these marks, so the
    // next attach of the type registers it again.
    g_types[devType];
    const _DEV_FUNCLIST* list = funcListOf(devType);
    if (list) DeviceIo_AddUserDeviceType(devType, list);
}

}  // namespace

Device& attach(_DEV_DEVTYPE devType, const std::string& path) {
    registerType(devType);
    g_types[devType].paths.push_back(path);
    auto device = std::make_unique<Device>();
    device->path = path;
    for (size_t i = 0; i < sizeof device->serial; ++i) device->serial[i] = static_cast<uint8_t>(0x30 + i);
    Device& ref = *device;
    // Moving the unique_ptr leaves the Device where it is, so the reference taken above stays
    // valid. Attaching the same path again destroys the earlier Device, along with references and
    // connections to it.
    g_devices[path] = std::move(device);
    return ref;
}

// Adds a path of the given length to the enumeration alone, to try out buffer limits.
void attachLongPath(_DEV_DEVTYPE devType, size_t length) {
    registerType(devType);
    g_types[devType].paths.push_back(std::string(length, 'p'));
}

Device* find(const std::string& path) {
    auto it = g_devices.find(path);
    return it == g_devices.end() ? nullptr : it->second.get();
}

int openConnections() { return g_open; }

const _deviceContext& lastEnumOptions() { return g_enumOptions; }

// Destroys all devices, so references from attach and pointers from find are invalid afterwards.
// Registrations already made with the transport layer are not withdrawn; their types just list no
// paths.
void reset() {
    g_types.clear();
    g_devices.clear();
    g_open = 0;
    g_enumOptions = _deviceContext{};
}

}  // namespace fakemod
