/*
 * Puts a disk simulator behind the transport's function list and records what each transfer asked
 * for. Constructing a DiskLine publishes it in g_line and registers its device type; enumeration
 * and connect find it there, and sends then go through the connection pointer to exchange, which
 * splits the bytes and calls the simulator. g_lineMutex guards only the pointer and m_mutex only
 * the transfer log, so the line and its simulator must outlive every connection.
 */
#include "DiskLine.h"

#include <algorithm>
#include <cstring>

namespace disksim {

namespace {

std::mutex g_lineMutex;
DiskLine* g_line = nullptr;

DiskLine* current() {
    std::lock_guard<std::mutex> g(g_lineMutex);
    return g_line;
}

DeviceIoRet enumerateLine(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    if (!length || !count) return DEVIORET_ARGUMENTBAD;
    const std::string path = DiskLine::kPath;
    // The 13-character path with its NUL and the list's closing NUL makes 15; without a line the
    // list is empty and still a success. A null buffer just asks for the size.
    const uint64_t need = current() ? path.size() + 2 : 0;
    if (buffer && need) {
        if (*length < need) return DEVIORET_BUFFER_TOO_SMALL;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        buffer[need - 1] = '\0';
    }
    *length = need;
    *count = need ? 1 : 0;
    return DEVIORET_OK;
}

DeviceIoRet connectLine(const char* path, _deviceContext*, void** connection) {
    if (!connection) return DEVIORET_ARGUMENTBAD;
    DiskLine* line = current();
    if (!line || !path || std::strcmp(path, DiskLine::kPath) != 0) return DEVIORET_CONNECT_FAIL;
    *connection = line;
    return DEVIORET_OK;
}

DeviceIoRet disconnectLine(void*, _deviceContext*) { return DEVIORET_OK; }

DeviceIoRet sendLine(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                     uint64_t* replyLength) {
    if (!connection) return DEVIORET_ARGUMENTBAD;
    return static_cast<DiskLine*>(connection)->exchange(options, data, length, reply, replyLength);
}

DeviceIoRet resetLine(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }

const _DEV_FUNCLIST kList = {enumerateLine, connectLine, disconnectLine, sendLine, resetLine};

}  // namespace

DiskLine::DiskLine(DiskSim& sim, _DEV_DEVTYPE type) : m_sim(sim), m_type(type) {
    {
        // Published before the type is registered, so an enumeration that starts right away
        // already finds the line.
        std::lock_guard<std::mutex> g(g_lineMutex);
        g_line = this;
    }
    DeviceIo_AddUserDeviceType(m_type, &kList);
}

DiskLine::~DiskLine() {
    DeviceIo_DeleteUserDeviceType(m_type);
    std::lock_guard<std::mutex> g(g_lineMutex);
    // Clears the pointer only if it is still this line's, so a line constructed later stays
    // published.
    if (g_line == this) g_line = nullptr;
}

_DEV_ENUM_ELEMENT DiskLine::element() const {
    _DEV_ENUM_ELEMENT e{};
    e.devType = m_type;
    std::strncpy(e.devPath, kPath, sizeof(e.devPath) - 1);
    return e;
}

std::vector<DiskLine::Transfer> DiskLine::transfers() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_transfers;
}

DeviceIoRet DiskLine::exchange(_deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                               uint64_t* replyLength) {
    // Byte 0 is the CDB length, so a 10-byte CDB needs at least 11 bytes.
    if (!options || !data || length == 0 || data[0] + 1u > length) return DEVIORET_ARGUMENTBAD;
    Transfer t;
    t.mode = options->mode;
    t.timeoutGiven = options->timeoutGiven;
    t.timeoutMs = options->timeoutMs;
    t.bytes.assign(data, data + length);
    t.replyRoom = replyLength ? *replyLength : 0;
    {
        // Logged before the mode is judged, so a refused mode is visible to the test as well. The
        // lock ends here and is not held while the simulator runs.
        std::lock_guard<std::mutex> g(m_mutex);
        m_transfers.push_back(t);
    }
    const Bytes cdb(data + 1, data + 1 + data[0]);
    if (options->mode == DEVCTX_MODE_WRITE_ONLY) {
        const Bytes out(data + 1 + data[0], data + length);
        return m_sim.write(cdb, out) ? DEVIORET_OK : DEVIORET_COMMUNICATE_FAIL;
    }
    if (options->mode != DEVCTX_MODE_READ_ONLY) return DEVIORET_CALL_NOT_SUPPORTED;
    // A read carries nothing after its CDB.
    if (length != 1u + data[0] || !reply || !replyLength) return DEVIORET_ARGUMENTBAD;
    Bytes in;
    // The reply length goes in as the number of bytes asked for and comes back as the number
    // delivered.
    if (!m_sim.read(cdb, static_cast<uint32_t>(*replyLength), in)) return DEVIORET_COMMUNICATE_FAIL;
    std::copy(in.begin(), in.end(), reply);
    *replyLength = in.size();
    return DEVIORET_OK;
}

}  // namespace disksim
