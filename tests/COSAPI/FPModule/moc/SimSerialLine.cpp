/*
 * Puts the module simulator behind a user-defined device type, so that the device library lists,
 * opens and talks to it like any other device. The registered callbacks are plain functions
 * without an object, so they find the line through one global pointer, which allows one live line
 * at a time. Connecting hands out that same pointer, and commands cast it back, so the line must
 * outlive its connections. Written bytes go straight to the simulator; its answers collect in a
 * receive buffer that reads drain.
 */
#include "SimSerialLine.h"

#include <algorithm>
#include <cstring>

namespace {
SimSerialLine* g_line = nullptr;
}

SimSerialLine::SimSerialLine(tvsim::FpModuleSim& sim) : m_sim(sim) {
    // Set before the type is registered, so a callback finds the line from the first call on.
    g_line = this;
    const _DEV_FUNCLIST list = {enumDevice, connect, disConnect, sendCmd, reset};
    DeviceIo_AddUserDeviceType(kDeviceType, &list);
}

SimSerialLine::~SimSerialLine() {
    DeviceIo_DeleteUserDeviceType(kDeviceType);
    g_line = nullptr;
}

unsigned SimSerialLine::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

DeviceIoRet SimSerialLine::enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    // The list holds the path, its terminator and one more zero that ends the list: a path of 4
    // characters needs 6 bytes.
    const uint64_t need = std::strlen(kPath) + 2;
    if (!length || !count) return DEVIORET_ARGUMENTBAD;
    *count = g_line ? 1 : 0;
    if (!g_line) {
        *length = 0;
        return DEVIORET_OK;
    }
    if (buffer) {
        if (*length < need) return DEVIORET_BUFFER_TOO_SMALL;
        std::memcpy(buffer, kPath, need - 1);
        buffer[need - 1] = '\0';
    }
    *length = need;
    return DEVIORET_OK;
}

DeviceIoRet SimSerialLine::connect(const char* path, _deviceContext*, void** connection) {
    if (!g_line || !path || std::strcmp(path, kPath) != 0) return DEVIORET_CONNECT_FAIL;
    *connection = g_line;
    return DEVIORET_OK;
}

DeviceIoRet SimSerialLine::disConnect(void*, _deviceContext*) { return DEVIORET_OK; }

DeviceIoRet SimSerialLine::reset(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }

DeviceIoRet SimSerialLine::sendCmd(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                   uint8_t* reply, uint64_t* replyLength) {
    auto* line = static_cast<SimSerialLine*>(connection);
    // Without options a command is a write followed by a read.
    const uint32_t mode = options ? options->mode : DEVCTX_MODE_WRITE_THEN_READ;
    if (mode != DEVCTX_MODE_READ_ONLY) {
        DeviceIoRet ret = line->write(data, length);
        if (ret != DEVIORET_OK || mode == DEVCTX_MODE_WRITE_ONLY) return ret;
    }
    return line->read(reply, replyLength);
}

DeviceIoRet SimSerialLine::write(const uint8_t* data, uint64_t length) {
    if (length && !data) return DEVIORET_ARGUMENTBAD;
    {
        // The lock covers the counter and is released before the simulator is called.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_writes;
    }
    m_sim.onHostWrite(data, static_cast<size_t>(length));
    return DEVIORET_OK;
}

DeviceIoRet SimSerialLine::read(uint8_t* reply, uint64_t* replyLength) {
    if (!reply || !replyLength) return DEVIORET_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_sim.hasPendingIn()) {
        auto transfer = m_sim.takeIn();
        if (!transfer) break;
        m_rx.insert(m_rx.end(), transfer->bytes.begin(), transfer->bytes.end());
    }
    // Nothing waits here: an empty buffer is reported as a time-out at once.
    if (m_rx.empty()) return DEVIORET_TIMEOUT;
    // Bytes that do not fit stay queued: with 10 waiting and room for 4, the next read starts at
    // the fifth.
    const uint64_t n = std::min<uint64_t>(*replyLength, m_rx.size());
    std::copy(m_rx.begin(), m_rx.begin() + static_cast<long>(n), reply);
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(n));
    *replyLength = n;
    return DEVIORET_OK;
}
