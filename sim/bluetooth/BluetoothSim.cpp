/*
 * Plays the device end of a framed request and reply link and offers up to two such devices to the
 * transport. Attach binds a device and path to a slot, connect hands out the device pointer as the
 * connection, and sendCmd passes the request bytes to exchange, which logs them, checks the frame
 * and has reply build the answer. The devices belong to the caller and must outlive their
 * connections.
 */
#include "BluetoothSim.h"

#include <algorithm>
#include <cstring>

#include "FpSimWire.h"

namespace btsim {

namespace {
constexpr uint8_t kIdentify = 0x01;
constexpr uint8_t kSetConfig = 0x50;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusNoKey = 0xFB;
constexpr uint8_t kStatusUnknown = 0xFC;
constexpr uint8_t kStatusCrc = 0xFF;
}  // namespace

// Builds each answer of exchange, so a fault set by a test hits the next reply whatever its status
// would have been, and is then reset.
Bytes BluetoothDevice::reply(uint8_t status, const Bytes& data) {
    if (statusOverride >= 0) status = static_cast<uint8_t>(statusOverride);
    // Fills the whole payload with the status, then overwrites everything after byte 0 with the
    // data.
    Bytes payload(1 + data.size(), status);
    std::copy(data.begin(), data.end(), payload.begin() + 1);
    Bytes frame = tvsim::buildModuleFrame(payload, false);
    // Flipping one bit after the frame is built leaves the rest of it intact.
    if (corruptCrc) frame.back() ^= 0x01;
    statusOverride = -1;
    corruptCrc = false;
    return frame;
}

Bytes BluetoothDevice::exchange(const Bytes& request) {
    log.push_back(request);
    // The size test comes first, because the four header bytes are indexed right after it.
    if (request.size() < 4 || request[0] != 0xEF || request[1] != 0x01 || request[2] != 0xFF || request[3] != 0xFF)
        return reply(kStatusCrc, {});
    const tvsim::ModuleFrame f = tvsim::parseModuleFrame(request);
    if (!f.lengthOk || !f.crcOk || f.payload.empty()) return reply(kStatusCrc, {});
    // Checked only once length and CRC hold, so a damaged enciphered frame gets FF and not FB.
    if (f.enciphered) return reply(kStatusNoKey, {});
    const uint8_t command = f.payload[0];
    if (command == kIdentify) return reply(kStatusOk, Bytes(m_name.begin(), m_name.end()));
    if (command == kSetConfig && m_printer) {
        // The configuration is what follows the command byte; a payload of just 50 stores an empty
        // one.
        config.assign(f.payload.begin() + 1, f.payload.end());
        return reply(kStatusOk, {});
    }
    return reply(kStatusUnknown, {});
}

// ---- user device types ----

namespace {

struct Attached {
    BluetoothDevice* device = nullptr;
    std::string path;
};
Attached g_attached[2];

// The transport's callbacks carry no slot number, so each slot gets its own set of static
// functions with N compiled in.
template <int N>
struct SlotFns {
    static DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
        const Attached& a = g_attached[N];
        if (!a.device) {
            *length = 0;
            *count = 0;
            return DEVIORET_OK;
        }
        // The path, its NUL and a second NUL that ends the list: a 3-character path needs 5 bytes.
        const size_t need = a.path.size() + 2;
        if (!buffer || *length < need) {
            *length = need;
            return DEVIORET_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, a.path.c_str(), a.path.size() + 1);
        buffer[a.path.size() + 1] = '\0';
        *length = need;
        *count = 1;
        return DEVIORET_OK;
    }
    static DeviceIoRet connect(const char* path, _deviceContext*, void** connection) {
        const Attached& a = g_attached[N];
        if (!a.device || a.path != path) return DEVIORET_CONNECT_FAIL;
        *connection = a.device;
        return DEVIORET_OK;
    }
    static DeviceIoRet disConnect(void*, _deviceContext*) { return DEVIORET_OK; }
    static DeviceIoRet sendCmd(void* connection, _deviceContext*, const uint8_t* data, uint64_t length,
                               uint8_t* reply, uint64_t* replyLength) {
        if (!data || !reply || !replyLength) return DEVIORET_ARGUMENTBAD;
        Bytes r = static_cast<BluetoothDevice*>(connection)->exchange(Bytes(data, data + length));
        // The exchange has already happened here, so a caller that tries again with more room adds
        // a second request to the log.
        if (r.size() > *replyLength) return DEVIORET_BUFFER_TOO_SMALL;
        std::memcpy(reply, r.data(), r.size());
        *replyLength = r.size();
        return DEVIORET_OK;
    }
    static DeviceIoRet reset(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
        if (outputLength) *outputLength = 0;
        return DEVIORET_OK;
    }
    static constexpr _DEV_FUNCLIST list = {enumDevice, connect, disConnect, sendCmd, reset};
};

}  // namespace

const _DEV_FUNCLIST* FuncList(int slot) {
    if (slot == 0) return &SlotFns<0>::list;
    if (slot == 1) return &SlotFns<1>::list;
    return nullptr;
}

void Attach(int slot, BluetoothDevice* device, const std::string& path) {
    if (slot < 0 || slot > 1) return;
    g_attached[slot].device = device;
    // Detaching also clears the path, so the slot keeps nothing of the former device.
    g_attached[slot].path = device ? path : std::string();
}

}  // namespace btsim
