#include "CCID_io.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "CommLog.h"
#include "CommMutexWrapper.h"
#include "CommThreadWrapper.h"
#include "CommTime.h"
#include "DevCommon.h"
#include "UsbCommon.h"

namespace {

constexpr uint8_t kCcidClass = 0x0B;
constexpr const char* kLockPrefix = "USBCCID_Lock_";
constexpr uint32_t kStopPollMs = 10;
constexpr uint8_t kDataBlock = 0x80;
constexpr uint8_t kSlotStatus = 0x81;
std::atomic<uint32_t> g_listenerStartDelayMs{0};

#define CCID_LOG(level, ...) CommUtil_RecLog("CCID", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

bool servesCcid(const libusb_interface_descriptor& setting) { return setting.bInterfaceClass == kCcidClass; }

// Bulk endpoints are the first non-interrupt ones in each direction.
const UsbCommon_Rules kRules = {servesCcid, UsbCommon_EndpointKind::NotInterrupt, CCID_Inner_Ret_Libusb2DeviceIo};

uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The interface's string descriptor as ASCII; empty when the device cannot be opened or
// has no such string.
void readInterfaceText(libusb_device* device, libusb_device_handle* open, uint8_t index, char* text, size_t size) {
    text[0] = '\0';
    if (index == 0) return;
    libusb_device_handle* handle = open;
    if (!handle && libusb_open(device, &handle) != LIBUSB_SUCCESS) return;
    const int n = libusb_get_string_descriptor_ascii(handle, index, reinterpret_cast<unsigned char*>(text),
                                                     static_cast<int>(size));
    if (n < 0) text[0] = '\0';
    else text[n < static_cast<int>(size) ? n : static_cast<int>(size) - 1] = '\0';
    if (!open) libusb_close(handle);
}

// A reader's path: the common "%04x:%04x:%02x" and, after a ':', the interface's text
// (read by opening the device briefly). A long text is cut so that the path fits a
// device element.
DeviceIoRet makePath(libusb_device* device, const libusb_interface_descriptor& setting, char* buffer,
                     uint64_t* length) {
    char text[CCID_TEXT_MAX];
    readInterfaceText(device, nullptr, setting.iInterface, text, sizeof(text));
    char path[CCID_PATH_MAX];
    uint64_t prefix = sizeof(path);
    const DeviceIoRet made = UsbCommon_MakePath(device, setting.bInterfaceNumber, path, &prefix);
    if (made != DEVIORET_OK) return made;
    std::snprintf(path + prefix - 1, sizeof(path) - (prefix - 1), ":%s", text);
    return UsbCommon_PutPath(path, buffer, length);
}

// Every reader interface of a device is listed, each with its text.
const UsbCommon_Listing kListing = {true, makePath};

void freeDevice(CCID_DEVICE* dev) {
    if (!dev) return;
    UsbCommon_Release(dev->m_context, nullptr, dev->m_handle);
    if (dev->m_mutex) (void)CommUtil_Mutex_Destroy(dev->m_mutex);
    delete[] dev->m_recvBuffer;
    delete dev;
}

DeviceIoRet sendOut(CCID_DEVICE* dev, const uint8_t* data, uint64_t length, unsigned int timeout) {
    return UsbCommon_SendOut(dev->m_handle, dev->m_outEndpoint, data, length, timeout, CCID_Inner_Ret_Libusb2DeviceIo);
}

// Sends one message for slot 0 with the next sequence byte, which is handed back in
// `sequence`. A write the kernel's driver kept from us ("COMMUNICATE_FAIL" on an
// unclaimed interface) claims the interface and is made once more.
DeviceIoRet writeMessage(CCID_DEVICE* dev, uint8_t type, const uint8_t* data, uint64_t length, unsigned int timeout,
                         uint8_t* sequence) {
    if (length > UINT32_MAX - CCID_HEADER_SIZE) return DEVIORET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[CCID_HEADER_SIZE + length]);
    if (!message) return DEVIORET_HOST_MEMORY;
    uint8_t* m = message.get();
    m[0] = type;
    for (int i = 0; i < 4; ++i) m[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    m[5] = 0;  // slot
    *sequence = dev->m_sequence++;
    m[6] = *sequence;
    m[7] = 0;  // block waiting time; automatic voltage for a power-on
    m[8] = 0;
    m[9] = 0;
    if (length) std::memcpy(m + CCID_HEADER_SIZE, data, length);
    DeviceIoRet ret = sendOut(dev, m, CCID_HEADER_SIZE + length, timeout);
    if (ret == DEVIORET_COMMUNICATE_FAIL) {
        (void)UsbCommon_ClaimInterface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface,
                                       CCID_Inner_Ret_Libusb2DeviceIo);
        ret = sendOut(dev, m, CCID_HEADER_SIZE + length, timeout);
    }
    return ret;
}

// The reply message type that answers a command message: DataBlock for the messages
// that reach the card (XfrBlock, IccPowerOn), SlotStatus for the others.
uint8_t replyTypeOf(uint8_t type) {
    return type == CCID_PC_TO_RDR_XFR_BLOCK || type == CCID_PC_TO_RDR_ICC_POWER_ON ? kDataBlock : kSlotStatus;
}

// Replies may carry secrets (a key can hand out its private key): once handed on, the
// received bytes do not stay in the connection's buffer.
void forgetReply(CCID_DEVICE* dev) {
    if (dev->m_recvLength) std::memset(dev->m_recvBuffer, 0, dev->m_recvLength);
    dev->m_recvLength = 0;
}

// Real milliseconds since `start`, a reading of the seam's clock (which tests may run
// faster): the time-outs handed to libusb are real milliseconds.
uint64_t realMsSince(uint64_t start) { return (CommUtil_GetMonotonicMs() - start) / CommUtil_GetTimeScale(); }

// Reads the reply to the message of type `sent` and sequence byte `sequence` into the
// receive buffer and checks its header. A reply of another type or sequence answers a
// message whose exchange gave up before it came (a caller's time-out, the bounded
// power-off of an earlier connection, a request for more time): it is dropped, and the
// read goes on for this message's reply within what is left of `timeout` (0: none).
// A reply too short to carry a header cannot be told apart and is refused as it stands.
DeviceIoRet readReply(CCID_DEVICE* dev, uint8_t sent, uint8_t sequence, unsigned int timeout) {
    const uint64_t start = CommUtil_GetMonotonicMs();
    unsigned dropped = 0;
    DeviceIoRet ret = DEVIORET_TIMEOUT;
    for (;;) {
        unsigned int wait = timeout;
        if (timeout) {
            const uint64_t spent = realMsSince(start);
            if (spent >= timeout) break;
            wait = static_cast<unsigned int>(timeout - spent);
        }
        int transferred = 0;
        dev->m_recvLength = 0;
        const int r = libusb_bulk_transfer(dev->m_handle, dev->m_inEndpoint, dev->m_recvBuffer,
                                           CCID_RECV_BUFFER_SIZE, &transferred, wait);
        if (r != LIBUSB_SUCCESS) {
            ret = CCID_Inner_Ret_Libusb2DeviceIo(r);
            break;
        }
        dev->m_recvLength = static_cast<uint64_t>(transferred);
        bool other = false;
        const DeviceIoRet checked = CCID_Inner_CheckReply(sent, sequence, dev->m_recvBuffer, dev->m_recvLength, &other);
        if (other) {
            forgetReply(dev);
            ++dropped;
            continue;
        }
        ret = checked;
        break;
    }
    if (dropped)
        CCID_LOG(3, "%s: dropped %u replies to earlier messages while waiting for message %u", dev->m_path, dropped,
                 static_cast<unsigned>(sequence));
    return ret;
}

// Hands back the data of the received reply. A header stating more data than arrived is
// refused and nothing is copied.
DeviceIoRet copyData(const CCID_DEVICE* dev, uint8_t* out, uint64_t* outLength) {
    const uint8_t* data = nullptr;
    uint64_t stated = 0;
    const DeviceIoRet ret = CCID_Inner_ReplyData(dev->m_recvBuffer, dev->m_recvLength, &data, &stated);
    if (ret != DEVIORET_OK) return ret;
    if (!out) {
        *outLength = stated;
        return DEVIORET_OK;
    }
    if (*outLength < stated) {
        *outLength = stated;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    if (stated) std::memcpy(out, data, stated);
    *outLength = stated;
    return DEVIORET_OK;
}

// One command message without data and its reply.
DeviceIoRet command(CCID_DEVICE* dev, uint8_t type, _deviceContext* options) {
    const unsigned int timeout = UsbCommon_TimeoutOf(options);
    uint8_t sequence = 0;
    const DeviceIoRet ret = writeMessage(dev, type, nullptr, 0, timeout, &sequence);
    if (ret != DEVIORET_OK) return ret;
    return readReply(dev, type, sequence, timeout);
}

class ExchangeLock {
public:
    explicit ExchangeLock(void* mutex) : m_mutex(mutex), m_result(CommUtil_Mutex_Lock(mutex)) {}
    ~ExchangeLock() {
        if (m_result == COMMUTIL_OK) (void)CommUtil_Mutex_Unlock(m_mutex);
    }
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;
    DeviceIoRet result() const { return m_result == COMMUTIL_OK ? DEVIORET_OK : DEVComm_CommUtilRetConvert(m_result); }

private:
    void* m_mutex;
    CommUtilRet m_result;
};

// Stops the listener through the handshake and joins it.
void stopListener(CCID_DEVICE* dev) {
    if (!dev->m_thread) return;
    if (dev->m_running.load()) {
        dev->m_stop.store(true);
        dev->m_abortLock.lock();  // the listener lets go of it once it sees the flag
        dev->m_stop.store(false);
        dev->m_abortLock.unlock();
        while (dev->m_running.load()) (void)CommUtil_Sleep(kStopPollMs);
    }
    (void)CommUtil_Thread_Terminate(dev->m_thread);
    dev->m_thread = nullptr;
}

void printSlotChanges(const uint8_t* message, int length) {
    bool printed = false;
    CCID_Inner_SlotChanges(message, length < 0 ? 0 : static_cast<uint64_t>(length), [&](int slot, bool connected) {
        std::printf(connected ? "slot %d connected\n" : "slot %d disconnected\n", slot);
        printed = true;
    });
    if (printed) std::fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------- device types

DeviceIoRet CCID_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    static const uint16_t vendorIds[] = {0x1122, 0x04E6, 0x23A4};
    static const uint16_t productIds[] = {0x0010, 0x5720, 0x020B};
    static const uint32_t types[] = {13, 13, 13};
    return CCID_Inner_EnumDevice_Ex(vendorIds, productIds, types, 3, options, buffer, length, count);
}

DeviceIoRet CCID_EnumDevice_LisenceKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    static const uint16_t vendorIds[] = {0x2012, 0x1122};
    static const uint16_t productIds[] = {0x2011, 0x0010};
    static const uint32_t types[] = {51, 51};
    return CCID_Inner_EnumDevice_Ex(vendorIds, productIds, types, 2, options, buffer, length, count);
}

DeviceIoRet CCID_EnumDevice_THMLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    static const uint16_t vendorIds[] = {0x0925};
    static const uint16_t productIds[] = {0x9026};
    static const uint32_t types[] = {52};
    return CCID_Inner_EnumDevice_Ex(vendorIds, productIds, types, 1, options, buffer, length, count);
}

const _DEV_FUNCLIST g_CCID_FuncList = {CCID_EnumDevice_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex, CCID_SendCmd_Ex,
                                       CCID_Reset_Ex};
const _DEV_FUNCLIST g_CCID_LisenceKey_FuncList = {CCID_EnumDevice_LisenceKey_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex,
                                                  CCID_SendCmd_Ex, CCID_Reset_Ex};
const _DEV_FUNCLIST g_CCID_THMLoader_FuncList = {CCID_EnumDevice_THMLoader_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex,
                                                 CCID_SendCmd_Ex, CCID_Reset_Ex};

// ---------------------------------------------------------------- inner operations

DeviceIoRet CCID_Inner_Ret_Libusb2DeviceIo(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return DEVIORET_OK;
    case LIBUSB_ERROR_IO: return DEVIORET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM: return DEVIORET_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS: return DEVIORET_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY: return DEVIORET_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return DEVIORET_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED: return DEVIORET_DEV_COMMUNICATE_INTER;
    case LIBUSB_ERROR_NO_MEM: return DEVIORET_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return DEVIORET_CALL_NOT_SUPPORTED;
    default: return DEVIORET_UNKOWN;  // no device (unplugged), not found, overflow and pipe among them
    }
}

DeviceIoRet CCID_Inner_CheckReply(uint8_t sent, uint8_t sequence, const uint8_t* reply, uint64_t length,
                                  bool* other) {
    *other = reply && length >= CCID_HEADER_SIZE && (reply[0] != replyTypeOf(sent) || reply[6] != sequence);
    return *other ? DEVIORET_RECEIVE_DATA_INVALID : CCID_Inner_Ret_CCID2DeviceIo_Status(reply, length);
}

DeviceIoRet CCID_Inner_ReplyData(const uint8_t* reply, uint64_t length, const uint8_t** data, uint64_t* dataLength) {
    if (!reply || length < CCID_HEADER_SIZE) return DEVIORET_RECEIVE_DATA_INVALID;
    const uint64_t stated = readLe32(reply + 1);
    if (stated > length - CCID_HEADER_SIZE) return DEVIORET_RECEIVE_DATA_INVALID;
    *data = reply + CCID_HEADER_SIZE;
    *dataLength = stated;
    return DEVIORET_OK;
}

void CCID_Inner_SlotChanges(const uint8_t* message, uint64_t length, const std::function<void(int, bool)>& change) {
    if (!message || length < 2 || message[0] != CCID_RDR_TO_PC_NOTIFY_SLOT_CHANGE) return;
    for (uint64_t i = 1; i < length; ++i) {
        for (int pair = 0; pair < 4; ++pair) {
            const unsigned bits = (message[i] >> (2 * pair)) & 3u;
            if (!(bits & 2u)) continue;
            change(static_cast<int>(4 * (i - 1)) + pair, (bits & 1u) != 0);
        }
    }
}

DeviceIoRet CCID_Inner_Ret_CCID2DeviceIo_Status(const uint8_t* reply, uint64_t length) {
    if (!reply || length < CCID_HEADER_SIZE) return DEVIORET_RECEIVE_DATA_INVALID;
    if (reply[8] != 0) return DEVIORET_DEV_COMMAND_FAIL;
    return DEVIORET_OK;
}

DeviceIoRet CCID_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, const uint32_t* types,
                                     uint64_t pairCount, _deviceContext* options, char* buffer, uint64_t* length,
                                     uint64_t* count) {
    (void)types;
    (void)options;
    if (pairCount == 0) return DEVIORET_ARGUMENTBAD;
    return UsbCommon_EnumPairs(kRules, vendorIds, productIds, pairCount, buffer, length, count, kListing);
}

DeviceIoRet CCID_Inner_PowerOff(CCID_DEVICE* connection, _deviceContext* options, uint8_t slot) {
    (void)slot;  // messages always go to slot 0
    if (!connection || !connection->m_handle) return DEVIORET_ARGUMENTBAD;
    return command(connection, CCID_PC_TO_RDR_ICC_POWER_OFF, options);
}

DeviceIoRet CCID_Inner_GetSlotStatus(CCID_DEVICE* connection, _deviceContext* options) {
    if (!connection || !connection->m_handle) return DEVIORET_ARGUMENTBAD;
    return command(connection, CCID_PC_TO_RDR_GET_SLOT_STATUS, options);
}

void CCID_Test_SetListenerStartDelay(uint32_t milliseconds) { g_listenerStartDelayMs.store(milliseconds); }

int CCID_Inner_InterruptThread(void* connection) {
    auto* dev = static_cast<CCID_DEVICE*>(connection);
    if (const uint32_t delay = g_listenerStartDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::unique_lock<std::mutex> abort(dev->m_abortLock);
    dev->m_listening.store(true);
    uint8_t message[CCID_INTERRUPT_SIZE];
    for (;;) {
        if (dev->m_stop.load()) {
            abort.unlock();
            while (dev->m_stop.load()) (void)CommUtil_Sleep(kStopPollMs);
            abort.lock();
            dev->m_running.store(false);
            return 0;
        }
        const uint64_t start = CommUtil_GetMonotonicMs();
        int transferred = 0;
        const int r = libusb_interrupt_transfer(dev->m_handle, dev->m_interruptEndpoint, message, sizeof(message),
                                                &transferred, CCID_INTERRUPT_PERIOD_MS);
        dev->m_interruptReads.fetch_add(1);
        if (r == LIBUSB_ERROR_IO) {
            dev->m_running.store(false);
            return 0;
        }
        if (r == LIBUSB_ERROR_TIMEOUT) continue;
        if (r != LIBUSB_SUCCESS) {
            // A reader that went away answers at once: wait out the period instead of spinning.
            const uint64_t elapsed = CommUtil_GetMonotonicMs() - start;
            if (elapsed < CCID_INTERRUPT_PERIOD_MS)
                (void)CommUtil_Sleep(static_cast<uint32_t>(CCID_INTERRUPT_PERIOD_MS - elapsed));
            continue;
        }
        printSlotChanges(message, transferred);
    }
}

// ---------------------------------------------------------------- entries

DeviceIoRet CCID_Connect_Ex(const char* path, _deviceContext* options, void** connection) {
    (void)options;
    if (!path || !*path || !connection) return DEVIORET_ARGUMENTBAD;
    if (strnlen(path, CCID_PATH_MAX + 1) > CCID_PATH_MAX) return DEVIORET_DEVNAME_TOO_LONG;
    // Only bus, address and interface are matched: the text after the third ':' is not.
    const char* cut = path;
    for (int colons = 0; colons < 3; ++cut) {
        if (!*cut) return DEVIORET_DEVNAME_PARSE_FAIL;
        if (*cut == ':') ++colons;
    }
    const std::string address(path, static_cast<size_t>(cut - path - 1));

    UsbCommon_Opened opened;
    DeviceIoRet ret = UsbCommon_OpenPath(address.c_str(), kRules, &opened);
    if (ret != DEVIORET_OK) return ret;
    (void)libusb_reset_device(opened.handle);

    auto* dev = new (std::nothrow) CCID_DEVICE();
    if (dev) dev->m_recvBuffer = new (std::nothrow) uint8_t[CCID_RECV_BUFFER_SIZE]();
    if (!dev || !dev->m_recvBuffer) {
        if (dev) delete dev;
        UsbCommon_Release(opened.context, opened.list, opened.handle);
        return DEVIORET_HOST_MEMORY;
    }
    UsbCommon_Adopt(dev, opened, path);
    // The interrupt endpoint (the last one of the setting) and the interface text.
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(opened.device, 0, &config) == LIBUSB_SUCCESS) {
        const libusb_interface_descriptor* matched = nullptr;
        for (uint8_t i = 0; i < config->bNumInterfaces && !matched; ++i) {
            const libusb_interface& interface = config->interface[i];
            for (int a = 0; a < interface.num_altsetting && !matched; ++a) {
                const libusb_interface_descriptor& setting = interface.altsetting[a];
                if (servesCcid(setting) && setting.bInterfaceNumber == dev->m_interface) matched = &setting;
            }
        }
        if (matched) {
            for (uint8_t e = 0; e < matched->bNumEndpoints; ++e)
                if ((matched->endpoint[e].bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_INTERRUPT)
                    dev->m_interruptEndpoint = matched->endpoint[e].bEndpointAddress;
            readInterfaceText(opened.device, dev->m_handle, matched->iInterface, dev->m_text, sizeof(dev->m_text));
        }
        libusb_free_config_descriptor(config);
    }
    libusb_free_device_list(opened.list, 1);  // the handle keeps its device

    ret = UsbCommon_Settle(CCID_SETTLE_MS);
    if (ret == DEVIORET_OK) ret = UsbCommon_PathLock(kLockPrefix, path, &dev->m_mutex);
    if (ret == DEVIORET_OK) {
        dev->m_stop.store(false);
        dev->m_running.store(true);
        const CommUtilRet started = CommUtil_Thread_Create(CCID_Inner_InterruptThread, dev, &dev->m_thread);
        if (started != COMMUTIL_OK) {
            dev->m_running.store(false);
            dev->m_thread = nullptr;
            ret = DEVComm_CommUtilRetConvert(started);
        }
        // The stop handshake needs the listener to hold its lock first: a disconnect made
        // before that would clear the stop flag before the listener ever saw it.
        while (dev->m_thread && !dev->m_listening.load()) std::this_thread::yield();
    }
    if (ret != DEVIORET_OK) {
        stopListener(dev);
        freeDevice(dev);
        return ret;
    }
    *connection = dev;
    return DEVIORET_OK;
}

DeviceIoRet CCID_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                            uint8_t* reply, uint64_t* replyLength) {
    if (!connection) return DEVIORET_ARGUMENTBAD;
    if (options && options->specialOp != DEVCTX_SPECIAL_NONE) return DEVIORET_CALL_NOT_SUPPORTED;
    if (!data || !reply || !replyLength) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<CCID_DEVICE*>(connection);
    ExchangeLock lock(dev->m_mutex);
    if (lock.result() != DEVIORET_OK) return lock.result();
    const unsigned int timeout = UsbCommon_TimeoutOf(options);
    uint8_t sequence = 0;
    DeviceIoRet ret = writeMessage(dev, CCID_PC_TO_RDR_XFR_BLOCK, data, length, timeout, &sequence);
    if (ret == DEVIORET_OK) ret = readReply(dev, CCID_PC_TO_RDR_XFR_BLOCK, sequence, timeout);
    if (ret == DEVIORET_OK) ret = copyData(dev, reply, replyLength);
    forgetReply(dev);
    return ret;
}

DeviceIoRet CCID_Reset_Ex(void* connection, _deviceContext* options, uint8_t* answer, uint64_t* answerLength) {
    if (!connection || !answerLength) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<CCID_DEVICE*>(connection);
    ExchangeLock lock(dev->m_mutex);
    if (lock.result() != DEVIORET_OK) return lock.result();
    DeviceIoRet ret = command(dev, CCID_PC_TO_RDR_ICC_POWER_ON, options);
    if (ret == DEVIORET_OK) ret = copyData(dev, answer, answerLength);
    forgetReply(dev);
    return ret;
}

DeviceIoRet CCID_DisConnect_Ex(void* connection, _deviceContext* options) {
    (void)options;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<CCID_DEVICE*>(connection);
    if (dev->m_handle) {
        {
            // Exchanges wait as long as their caller says; the power-off has no caller, so
            // it has a bound of its own.
            _deviceContext bounded{};
            bounded.timeoutGiven = 1;
            bounded.timeoutMs = UsbCommon_SeamBoundMs(CCID_POWER_OFF_BOUND_MS);
            ExchangeLock lock(dev->m_mutex);
            if (lock.result() == DEVIORET_OK) (void)CCID_Inner_PowerOff(dev, &bounded, 0);
        }
        stopListener(dev);
        (void)UsbCommon_ReleaseInterface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface,
                                         CCID_Inner_Ret_Libusb2DeviceIo);
    }
    freeDevice(dev);
    return DEVIORET_OK;
}
