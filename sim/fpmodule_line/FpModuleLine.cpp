/*
 * Registers a module model as a device type of the transport table, so that transfers reach it by
 * plain function calls. The constructor claims a place in a fixed array and installs the matching
 * function list; the list's entries find the line through that place, and once connected the
 * line's own pointer is the connection. Each transfer then goes through exchange(), which logs it,
 * feeds the model and serves reads from a byte buffer. The destructor puts the table back before
 * it frees the place.
 */
#include "FpModuleLine.h"

#include <algorithm>
#include <cstring>

namespace tvsim {

namespace {

// The transport table calls plain functions without a context: each line takes one
// of a few fixed places, whose enumerate and connect entries find it there. The
// connection record is the line itself.
constexpr int kPlaces = 4;
// Guards the array only, not the lines in it: a line must outlive any call that has already
// fetched its pointer.
std::mutex g_placesMutex;
FpModuleLine* g_places[kPlaces] = {};

FpModuleLine* lineAt(int n) {
    std::lock_guard<std::mutex> g(g_placesMutex);
    return g_places[n];
}

template <int N>
DeviceIoRet enumerateAt(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    if (!length || !count) return DEVIORET_ARGUMENTBAD;
    FpModuleLine* line = lineAt(N);
    if (!line) {
        *count = 0;
        *length = 0;
        return DEVIORET_OK;
    }
    const std::string& path = line->path();
    // For a 14-character path this is 16 bytes. A call without a buffer only learns the size.
    const uint64_t need = path.size() + 2;  // the path, its NUL and the list's closing NUL
    if (buffer) {
        if (*length < need) return DEVIORET_BUFFER_TOO_SMALL;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        buffer[need - 1] = '\0';
    }
    *length = need;
    *count = 1;
    return DEVIORET_OK;
}

template <int N>
DeviceIoRet connectAt(const char* path, _deviceContext*, void** connection) {
    FpModuleLine* line = lineAt(N);
    if (!connection) return DEVIORET_ARGUMENTBAD;
    if (!line || !path || line->path() != path) return DEVIORET_CONNECT_FAIL;
    *connection = line;
    return DEVIORET_OK;
}

// The connection is the line itself, owned by whoever built it, so there is nothing to release.
DeviceIoRet disconnectLine(void*, _deviceContext*) { return DEVIORET_OK; }

DeviceIoRet sendLine(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                     uint8_t* reply, uint64_t* replyLength) {
    if (!connection) return DEVIORET_ARGUMENTBAD;
    return static_cast<FpModuleLine*>(connection)->exchange(options, data, length, reply, replyLength);
}

DeviceIoRet resetLine(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }

// Row n must use the entries for place n, since the constructor picks the row by its place index.
// The table keeps pointers to these rows, so they need static lifetime.
const _DEV_FUNCLIST kLists[kPlaces] = {
    {enumerateAt<0>, connectAt<0>, disconnectLine, sendLine, resetLine},
    {enumerateAt<1>, connectAt<1>, disconnectLine, sendLine, resetLine},
    {enumerateAt<2>, connectAt<2>, disconnectLine, sendLine, resetLine},
    {enumerateAt<3>, connectAt<3>, disconnectLine, sendLine, resetLine},
};

}  // namespace

FpModuleLine::FpModuleLine(std::shared_ptr<FpModuleSim> sim, _DEV_DEVTYPE type, std::string path)
    : sim_(std::move(sim)), type_(type), path_(std::move(path)) {
    {
        std::lock_guard<std::mutex> g(g_placesMutex);
        for (int n = 0; n < kPlaces; ++n) {
            if (!g_places[n]) {
                g_places[n] = this;
                index_ = n;
                break;
            }
        }
    }
    if (index_ < 0) return;  // no place left: the type stays as it was and nothing connects
    // The list in force is copied before it is replaced, because the destructor needs it to
    // restore the type.
    hadBuiltIn_ = DeviceIo_GetUserDevFuncList(type_, &builtIn_) == DEVIORET_OK;
    DeviceIo_AddUserDeviceType(type_, &kLists[index_]);
}

FpModuleLine::~FpModuleLine() {
    if (index_ < 0) return;
    if (hadBuiltIn_)
        DeviceIo_AddUserDeviceType(type_, &builtIn_);
    else
        DeviceIo_DeleteUserDeviceType(type_);
    // The place is freed last; otherwise a new line could take it while the old type still led
    // there.
    std::lock_guard<std::mutex> g(g_placesMutex);
    g_places[index_] = nullptr;
}

_DEV_ENUM_ELEMENT FpModuleLine::element() const {
    _DEV_ENUM_ELEMENT e{};
    e.devType = type_;
    // The element starts zeroed and the copy stops one byte short, so a path that is too long is
    // cut but still ends in a NUL.
    std::strncpy(e.devPath, path_.c_str(), sizeof(e.devPath) - 1);
    return e;
}

std::vector<FpModuleLine::Transfer> FpModuleLine::transfers() const {
    std::lock_guard<std::mutex> g(mu_);
    return transfers_;
}

void FpModuleLine::clearTransfers() {
    std::lock_guard<std::mutex> g(mu_);
    transfers_.clear();
}

DeviceIoRet FpModuleLine::exchange(_deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                                   uint64_t* replyLength) {
    const uint32_t mode = options ? options->mode : DEVCTX_MODE_WRITE_THEN_READ;
    Transfer t;
    t.mode = mode;
    t.timeoutGiven = options ? options->timeoutGiven : 0;
    t.timeoutMs = options ? options->timeoutMs : 0;
    if (mode != DEVCTX_MODE_READ_ONLY) {
        if (length && !data) return DEVIORET_ARGUMENTBAD;
        t.written.assign(data, data + length);
    }
    {
        // Logged before the model sees it, so a read that ends in a time-out appears in the log as
        // well.
        std::lock_guard<std::mutex> g(mu_);
        transfers_.push_back(t);
    }
    if (mode != DEVCTX_MODE_READ_ONLY) {
        sim_->onHostWrite(data, static_cast<size_t>(length));
        if (mode == DEVCTX_MODE_WRITE_ONLY) return DEVIORET_OK;
    }
    if (!reply || !replyLength) return DEVIORET_ARGUMENTBAD;
    std::lock_guard<std::mutex> g(mu_);
    while (auto answer = sim_->takeIn()) rx_.insert(rx_.end(), answer->bytes.begin(), answer->bytes.end());
    if (rx_.empty()) return DEVIORET_TIMEOUT;
    // With 10 bytes buffered and 4 asked for, 4 are handed out and 6 stay for the next read.
    const uint64_t n = std::min<uint64_t>(*replyLength, rx_.size());
    std::copy(rx_.begin(), rx_.begin() + static_cast<long>(n), reply);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
    *replyLength = n;
    return DEVIORET_OK;
}

}  // namespace tvsim
