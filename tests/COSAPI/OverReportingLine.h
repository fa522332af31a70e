// A transport fault the bindings must not trust: a registered device type whose reads
// (every transfer but a write-only one) and resets report `extra` bytes more than they
// brought. It stands in front of another function list (a simulator's line) or,
// without one, answers every read and reset with its whole room of 0x5A bytes and
// takes every write. One line at a time.
#pragma once
#include <cstdint>
#include <cstring>

#include "DeviceIo.h"

namespace overreport {

inline const _DEV_FUNCLIST* g_inner = nullptr;
inline uint64_t g_extra = 0;

inline DeviceIoRet lineEnumerate(_deviceContext* o, char* buffer, uint64_t* length, uint64_t* count) {
    if (g_inner) return g_inner->enumDevice(o, buffer, length, count);
    if (!length || !count) return DEVIORET_ARGUMENTBAD;
    *length = 0;
    *count = 0;
    return DEVIORET_OK;
}

inline DeviceIoRet lineConnect(const char* path, _deviceContext* o, void** connection) {
    if (g_inner) return g_inner->connect(path, o, connection);
    *connection = &g_extra;
    return DEVIORET_OK;
}

inline DeviceIoRet lineDisconnect(void* connection, _deviceContext* o) {
    return g_inner ? g_inner->disConnect(connection, o) : DEVIORET_OK;
}

inline DeviceIoRet lineSend(void* connection, _deviceContext* o, const uint8_t* data, uint64_t length, uint8_t* reply,
                        uint64_t* replyLength) {
    DeviceIoRet rc = DEVIORET_OK;
    if (g_inner) {
        rc = g_inner->sendCmd(connection, o, data, length, reply, replyLength);
    } else if (o && o->mode == DEVCTX_MODE_READ_ONLY && reply && replyLength) {
        std::memset(reply, 0x5A, *replyLength);
    }
    const bool reads = !o || o->mode != DEVCTX_MODE_WRITE_ONLY;
    if (rc == DEVIORET_OK && reads && reply && replyLength && *replyLength) *replyLength += g_extra;
    return rc;
}

inline DeviceIoRet lineReset(void* connection, _deviceContext* o, uint8_t* out, uint64_t* outLength) {
    DeviceIoRet rc = DEVIORET_OK;
    if (g_inner) {
        rc = g_inner->reset(connection, o, out, outLength);
    } else if (out && outLength) {
        std::memset(out, 0x5A, *outLength);
    }
    if (rc == DEVIORET_OK && out && outLength && *outLength) *outLength += g_extra;
    return rc;
}

class Line {
public:
    // In front of `inner` (null: the line's own answers), as device type `type`.
    Line(_DEV_DEVTYPE type, const _DEV_FUNCLIST* inner, uint64_t extra) : m_type(type) {
        if (inner) m_inner = *inner;
        g_inner = inner ? &m_inner : nullptr;
        g_extra = extra;
        static const _DEV_FUNCLIST kList = {lineEnumerate, lineConnect, lineDisconnect, lineSend, lineReset};
        m_added = DeviceIo_AddUserDeviceType(type, &kList) == DEVIORET_OK;
    }
    ~Line() {
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        DeviceIo_DeleteUserDeviceType(m_type);
        g_inner = nullptr;
        g_extra = 0;
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    void setExtra(uint64_t extra) { g_extra = extra; }
    // A connection to `path` through the line; null when it fails.
    _DEV_HANDLE* connect(const char* path) {
        if (!m_added) return nullptr;
        _DEV_ENUM_ELEMENT element{};
        element.devType = m_type;
        std::strncpy(element.devPath, path, sizeof element.devPath - 1);
        if (DeviceIo_Connect_Ex(&element, nullptr, &m_handle) != DEVIORET_OK) m_handle = nullptr;
        return m_handle;
    }

private:
    _DEV_DEVTYPE m_type;
    _DEV_FUNCLIST m_inner{};
    bool m_added = false;
    _DEV_HANDLE* m_handle = nullptr;
};

}  // namespace overreport
