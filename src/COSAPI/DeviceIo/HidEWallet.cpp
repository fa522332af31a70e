#include "HidEWallet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CommLog.h"
#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "DevCommon.h"
#include "UsbCommon.h"
#include "UsbOwed.h"

// The pace of the drain: a report already waiting is looked for briefly before each
// command, and what came there is dropped until the line has been quiet for a report's
// wait. An answer owed is followed to the end its binding names (the reports its first
// one announces, then the trailing report, read a report a transfer: UsbOwed.h); where
// its transfer names none, until the line has been quiet for a report's wait. Reports
// that keep coming are dropped for HID_LATE_DRAIN_MS at most.
const UsbOwed_Pace HID_OWED_PACE = {HID_PENDING_WAIT_MS, HID_LATE_REPORT_WAIT_MS, HID_LATE_DRAIN_MS,
                                    HID_LATE_ANSWER_WAIT_MS, HID_OWED_WAIT_MAX_MS};

namespace {

constexpr uint8_t kHidClass = 3;
constexpr const char* kLockPrefix = "Hid_Lock_";

#define HID_LOG(level, ...) CommUtil_RecLog("Hid", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

bool servesHid(const libusb_interface_descriptor& setting) { return setting.bInterfaceClass == kHidClass; }

const UsbCommon_Rules kRules = {servesHid, UsbCommon_EndpointKind::Interrupt, Hid_Inner_Ret_Libusb2DeviceIo};

// Releases a connection record and what it holds (any part may be missing).
void freeDevice(HID_DEVICE* dev) {
    if (!dev) return;
    UsbCommon_Release(dev->m_context, nullptr, dev->m_handle);
    if (dev->m_mutex) (void)CommUtil_Mutex_Destroy(dev->m_mutex);
    delete[] dev->m_recvBuffer;
    std::free(dev);
}

// A transfer the kernel's driver kept from us (an unclaimed interface) fails with
// "COMMUNICATE_FAIL" before anything went out: claim, then try once more. A time-out is
// the device's answer, not the claim's, and is not repeated; nor is a write that went
// out partway, whose repeat the device could take for a second command.
DeviceIoRet writeWithClaim(HID_DEVICE* dev, const uint8_t* data, uint64_t length, unsigned int timeout,
                           uint64_t* sent) {
    DeviceIoRet ret = Hid_Inner_sendcmd_out(dev, data, length, timeout, sent);
    if (ret == DEVIORET_COMMUNICATE_FAIL && *sent == 0) {
        (void)Hid_Inner_claim_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
        ret = Hid_Inner_sendcmd_out(dev, data, length, timeout, sent);
    }
    return ret;
}

// ---- answers owed (UsbOwed.h)

// One packet of the IN endpoint, so that each read completes with the packet that came;
// or, where the owed answer's binding reads reports of `room` bytes, one such report, as
// that binding reads it (it may come in several packets). An interface the kernel's
// driver still holds is claimed, as for any read.
DeviceIoRet readPacket(HID_DEVICE* dev, unsigned ms, uint64_t room, const uint8_t** data, uint64_t* got) {
    *data = dev->m_recvBuffer;
    *got = 0;
    if (!dev->m_handle) return DEVIORET_ARGUMENTBAD;
    int packet = libusb_get_max_packet_size(libusb_get_device(dev->m_handle), dev->m_inEndpoint);
    if (packet <= 0 || packet > static_cast<int>(HID_RECV_BUFFER_SIZE)) packet = 64;
    if (room > 0) packet = static_cast<int>(std::min<uint64_t>(room, HID_RECV_BUFFER_SIZE));
    int transferred = 0;
    int r = libusb_bulk_transfer(dev->m_handle, dev->m_inEndpoint, dev->m_recvBuffer, packet, &transferred, ms);
    if (Hid_Inner_Ret_Libusb2DeviceIo(r) == DEVIORET_COMMUNICATE_FAIL && transferred == 0) {
        (void)Hid_Inner_claim_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
        r = libusb_bulk_transfer(dev->m_handle, dev->m_inEndpoint, dev->m_recvBuffer, packet, &transferred, ms);
    }
    *got = transferred > 0 ? static_cast<uint64_t>(std::min(transferred, packet)) : 0;
    return Hid_Inner_Ret_Libusb2DeviceIo(r);
}

// Before a transfer of a line that does not keep its own step.
DeviceIoRet settleOwed(HID_DEVICE* dev, UsbOwed_Transfer transfer, unsigned int timeout) {
    return UsbOwed_Before(
        dev->m_path, transfer, timeout,
        [dev](unsigned ms, uint64_t room, const uint8_t** data, uint64_t* got) {
            return readPacket(dev, ms, room, data, got);
        },
        HID_OWED_PACE);
}

// A read takes one report (bindings read an answer report by report), never a whole
// answer as far as the count knows.
DeviceIoRet readReply(HID_DEVICE* dev, uint8_t* reply, uint64_t* replyLength, unsigned int timeout, bool claimRetry,
                      bool stepKept, const UsbOwed_Start& start) {
    const uint64_t wanted = *replyLength;
    uint64_t received = 0;
    UsbOwed_Reading(dev->m_path, stepKept, start);
    DeviceIoRet ret = Hid_Inner_sendcmd_in(dev, dev->m_recvBuffer, &received, wanted, timeout);
    if (ret == DEVIORET_COMMUNICATE_FAIL && claimRetry) {
        (void)Hid_Inner_claim_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
        ret = Hid_Inner_sendcmd_in(dev, dev->m_recvBuffer, &received, wanted, timeout);
    }
    UsbOwed_Read(dev->m_path, stepKept, ret, dev->m_recvBuffer, received, start, false);
    if (ret != DEVIORET_OK) return ret;
    dev->m_recvLength = received;
    if (*replyLength < received) {
        *replyLength = received;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    std::memcpy(reply, dev->m_recvBuffer, received);
    *replyLength = received;
    return DEVIORET_OK;
}

DeviceIoRet writeReport(HID_DEVICE* dev, const uint8_t* data, uint64_t length, unsigned int timeout, bool stepKept,
                        bool continues, const UsbOwed_Start& start) {
    uint64_t sent = 0;
    const DeviceIoRet ret = writeWithClaim(dev, data, length, timeout, &sent);
    UsbOwed_Wrote(dev->m_path, stepKept, continues, ret, sent, start);
    return ret;
}

DeviceIoRet exchange(HID_DEVICE* dev, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                     uint64_t* replyLength) {
    const unsigned int timeout = UsbCommon_TimeoutOf(options);
    const uint32_t mode = options ? options->mode : DEVCTX_MODE_WRITE_THEN_READ;
    // A binding that keeps the line's step itself waits for no answer owed: it proves the
    // line in step before its command whenever the path owes one. Its exchange's answer
    // is counted until the binding took it (UsbOwed.h).
    const bool stepKept = options && options->stepKept;
    // The binding marks the further reports of a command; any other write begins one.
    const bool continues = options && options->continuesCommand;
    const UsbOwed_Start start = UsbOwed_StartOf(options);
    const bool writes = mode != DEVCTX_MODE_READ_ONLY;
    const bool reads = mode != DEVCTX_MODE_WRITE_ONLY;
    if ((writes && !data) || (reads && (!reply || !replyLength || *replyLength > HID_RECV_BUFFER_SIZE))) {
        // A read refused here was still asked for: the command before it was read for.
        if (!writes) UsbOwed_Reading(dev->m_path, stepKept, start);
        return DEVIORET_ARGUMENTBAD;
    }
    if (!stepKept) {
        const DeviceIoRet settled = settleOwed(dev, UsbOwed_TransferOf(options), timeout);
        if (settled != DEVIORET_OK) return settled;
    }
    if (mode == DEVCTX_MODE_READ_ONLY && options && options->giveUpAnswer) {
        // The binding stopped waiting for the answer: nothing is read.
        UsbOwed_GaveUp(dev->m_path);
        *replyLength = 0;
        return DEVIORET_OK;
    }
    if (mode == DEVCTX_MODE_WRITE_ONLY) return writeReport(dev, data, length, timeout, stepKept, continues, start);
    if (mode == DEVCTX_MODE_READ_ONLY) return readReply(dev, reply, replyLength, timeout, true, stepKept, start);
    const DeviceIoRet ret = writeReport(dev, data, length, timeout, stepKept, continues, start);
    if (ret != DEVIORET_OK) return ret;
    return readReply(dev, reply, replyLength, timeout, false, stepKept, start);
}

// Lists one vendor's product ids (every HID type has the maker's vendor id).
template <size_t N>
DeviceIoRet enumSameVendor(uint16_t vendorId, const uint16_t (&productIds)[N], _deviceContext* options, char* buffer,
                           uint64_t* length, uint64_t* count) {
    uint16_t vendorIds[N];
    uint32_t types[N] = {};
    for (uint16_t& id : vendorIds) id = vendorId;
    return Hid_Inner_EnumDevice_Ex(vendorIds, productIds, types, N, options, buffer, length, count);
}

}  // namespace

// ---------------------------------------------------------------- device types

#define HID_DEFINE_SEND(sendName)                                                                              \
    DeviceIoRet sendName(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,       \
                         uint8_t* reply, uint64_t* replyLength) {                                               \
        return Hid_Inner_SendCmd_Ex(connection, options, data, length, reply, replyLength);                     \
    }

#define HID_DEFINE_TYPE(model, sendName, ...)                                                                  \
    DeviceIoRet Hid_EnumDevice_##model##_Ex(_deviceContext* options, char* buffer, uint64_t* length,            \
                                            uint64_t* count) {                                                  \
        static const uint16_t productIds[] = {__VA_ARGS__};                                                     \
        return enumSameVendor(TV_USB_VID_MAKER, productIds, options, buffer, length, count);                    \
    }                                                                                                           \
    const _DEV_FUNCLIST g_Hid_##model##_FuncList = {Hid_EnumDevice_##model##_Ex, Hid_Connect_Ex,                \
                                                    Hid_DisConnect_Ex, sendName, Hid_Reset_Ex};

HID_DEFINE_SEND(Hid_SendCmd_Ex)
HID_DEFINE_SEND(Hid_SendCmd_TQVorn_Ex)
HID_DEFINE_SEND(Hid_SendCmd_SKF_Ex)
HID_DEFINE_SEND(Hid_SendCmd_FPModuleKey_Ex)
HID_DEFINE_SEND(Hid_SendCmd_FPModule_Ex)
HID_DEFINE_SEND(Hid_SendCmd_DelvoK5_Ex)
HID_DEFINE_SEND(Hid_SendCmd_DelvoK5Loader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_WBFLoader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_DelvoK5_GZE_Ex)
HID_DEFINE_SEND(Hid_SendCmd_DelvoK5_FOLQEN_Ex)
HID_DEFINE_SEND(Hid_SendCmd_Legacy_GMKey_Ex)
HID_DEFINE_SEND(Hid_SendCmd_Vesgor_Ex)
HID_DEFINE_SEND(Hid_SendCmd_MOCH_GZE_Ex)
HID_DEFINE_SEND(Hid_SendCmd_QN_Vesgor_Ex)
HID_DEFINE_SEND(Hid_SendCmd_MOCHLoader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_Vein_Zarbet_Ex)
HID_DEFINE_SEND(Hid_SendCmd_MOCLoader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_V497_Ex)
HID_DEFINE_SEND(Hid_SendCmd_V497Loader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_Dravu_Ex)
HID_DEFINE_SEND(Hid_SendCmd_DovkTamsRU_Ex)
HID_DEFINE_SEND(Hid_SendCmd_WZK419_Ex)
HID_DEFINE_SEND(Hid_SendCmd_JemroxLoader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_TV752Loader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_TV752_Ex)
HID_DEFINE_SEND(Hid_SendCmd_TV825Loader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_TV847Loader_Ex)
HID_DEFINE_SEND(Hid_SendCmd_QJ258_Ex)
HID_DEFINE_SEND(Hid_SendCmd_QJ258Loader_Ex)

HID_DEFINE_TYPE(EWallet_Enterprise, Hid_SendCmd_Ex, 0x0102)
HID_DEFINE_TYPE(EWallet_Solo, Hid_SendCmd_Ex, 0x0101)
HID_DEFINE_TYPE(EWallet_Admin, Hid_SendCmd_Ex, 0x0006)
HID_DEFINE_TYPE(EWallet_Bio, Hid_SendCmd_Ex, 0x0401)
HID_DEFINE_TYPE(CommonKey, Hid_SendCmd_Ex, 0x0701)
HID_DEFINE_TYPE(FPKey, Hid_SendCmd_Ex, 0x0901)
HID_DEFINE_TYPE(TQVorn, Hid_SendCmd_TQVorn_Ex, 0x0B01)
HID_DEFINE_TYPE(Q4, Hid_SendCmd_Ex, 217)
HID_DEFINE_TYPE(SKFKey, Hid_SendCmd_SKF_Ex, 0x0009, 0x100C)
HID_DEFINE_TYPE(FPModuleKey, Hid_SendCmd_FPModuleKey_Ex, 0x0C01)
HID_DEFINE_TYPE(EWallet_Vrel, Hid_SendCmd_Ex, 0x0103)
HID_DEFINE_TYPE(MultiCard_Reader, Hid_SendCmd_Ex, 217)
HID_DEFINE_TYPE(FPModule, Hid_SendCmd_FPModule_Ex, 0x0F01)
HID_DEFINE_TYPE(DelvoK5, Hid_SendCmd_DelvoK5_Ex, 0x0F04)
HID_DEFINE_TYPE(DelvoK5Loader, Hid_SendCmd_DelvoK5Loader_Ex, 0x0F03)
HID_DEFINE_TYPE(WBFLoader, Hid_SendCmd_WBFLoader_Ex, 0x0202)
HID_DEFINE_TYPE(DelvoK5_GZE, Hid_SendCmd_DelvoK5_GZE_Ex, 0x0F05, 0x0F31, 0x0F32, 0x0F33, 0x0F34, 0x0F35, 0x0F36, 0x0F37, 0x0F38, 0x0F39)
HID_DEFINE_TYPE(DelvoK5_FOLQEN, Hid_SendCmd_DelvoK5_FOLQEN_Ex, 0x0F06)
HID_DEFINE_TYPE(Legacy_GMKey, Hid_SendCmd_Legacy_GMKey_Ex, 0x0803)
HID_DEFINE_TYPE(Vesgor, Hid_SendCmd_Vesgor_Ex, 0x0F0A, 0x0F22, 0x0F25, 0x0F26, 0x0F27, 0x0F28, 0x0F29, 0x0F2A, 0x0F2B, 0x0F2C, 0x0F2D, 0x0F2E, 0x0F2F)
HID_DEFINE_TYPE(MOCH_GZE, Hid_SendCmd_MOCH_GZE_Ex, 0x0F09)
HID_DEFINE_TYPE(QN_Vesgor, Hid_SendCmd_QN_Vesgor_Ex, 0x0F0C)
HID_DEFINE_TYPE(MOCHLoader, Hid_SendCmd_MOCHLoader_Ex, 0x0F07)
HID_DEFINE_TYPE(Vein_Zarbet, Hid_SendCmd_Vein_Zarbet_Ex, 0x0F0E)
HID_DEFINE_TYPE(MOCLoader, Hid_SendCmd_MOCLoader_Ex, 0x0F20)
HID_DEFINE_TYPE(V497, Hid_SendCmd_V497_Ex, 0x0F41)
HID_DEFINE_TYPE(V497Loader, Hid_SendCmd_V497Loader_Ex, 0x0F40)
HID_DEFINE_TYPE(Dravu, Hid_SendCmd_Dravu_Ex, 0x0F50)
HID_DEFINE_TYPE(DovkTamsRU, Hid_SendCmd_DovkTamsRU_Ex, 0x0F51)
HID_DEFINE_TYPE(WZK419, Hid_SendCmd_WZK419_Ex, 0x0F52)
HID_DEFINE_TYPE(JemroxLoader, Hid_SendCmd_JemroxLoader_Ex, 0x0F21)
HID_DEFINE_TYPE(TV752Loader, Hid_SendCmd_TV752Loader_Ex, 0x0F22)
HID_DEFINE_TYPE(TV752, Hid_SendCmd_TV752_Ex, 0x0F23)
HID_DEFINE_TYPE(TV825Loader, Hid_SendCmd_TV825Loader_Ex, 0x0106)
HID_DEFINE_TYPE(TV847Loader, Hid_SendCmd_TV847Loader_Ex, 0x0F24)
HID_DEFINE_TYPE(QJ258, Hid_SendCmd_QJ258_Ex, 0x0F61)
HID_DEFINE_TYPE(QJ258Loader, Hid_SendCmd_QJ258Loader_Ex, 0x0F60)

#undef HID_DEFINE_TYPE
#undef HID_DEFINE_SEND

// ---------------------------------------------------------------- inner operations

DeviceIoRet Hid_Inner_Ret_Libusb2DeviceIo(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return DEVIORET_OK;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_INTERRUPTED: return DEVIORET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM: return DEVIORET_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS: return DEVIORET_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY: return DEVIORET_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return DEVIORET_TIMEOUT;
    case LIBUSB_ERROR_NO_MEM: return DEVIORET_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return DEVIORET_CALL_NOT_SUPPORTED;
    default: return DEVIORET_UNKOWN;  // no device (unplugged), overflow and pipe among them
    }
}

DeviceIoRet Hid_Inner_CheckPidVid(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                  const uint16_t* productIds, uint64_t pairCount) {
    return UsbCommon_IsPairDevice(descriptor, vendorIds, productIds, pairCount);
}

DeviceIoRet Hid_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* buffer, uint64_t* length) {
    return UsbCommon_MakePath(device, interfaceNumber, buffer, length);
}

DeviceIoRet Hid_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                                  uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint) {
    if (!vendorId || !productId || !interfaceNumber || !inEndpoint || !outEndpoint) return DEVIORET_ARGUMENTBAD;
    UsbCommon_Interface found;
    const DeviceIoRet result = UsbCommon_ComparePath(device, path, kRules, &found);
    if (result != DEVIORET_OK) return result;
    *vendorId = found.vendorId;
    *productId = found.productId;
    *interfaceNumber = found.number;
    *inEndpoint = found.inEndpoint;
    *outEndpoint = found.outEndpoint;
    return DEVIORET_OK;
}

DeviceIoRet Hid_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, const uint32_t* types,
                                    uint64_t pairCount, _deviceContext* options, char* buffer, uint64_t* length,
                                    uint64_t* count) {
    (void)types;
    (void)options;
    return UsbCommon_EnumPairs(kRules, vendorIds, productIds, pairCount, buffer, length, count);
}

DeviceIoRet Hid_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                      uint8_t* detachedInterface) {
    return UsbCommon_ClaimInterface(handle, interfaceNumber, detachedInterface, Hid_Inner_Ret_Libusb2DeviceIo);
}

DeviceIoRet Hid_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                        uint8_t* detachedInterface) {
    return UsbCommon_ReleaseInterface(handle, interfaceNumber, detachedInterface, Hid_Inner_Ret_Libusb2DeviceIo);
}

DeviceIoRet Hid_Inner_sendcmd_out(HID_DEVICE* connection, const uint8_t* data, uint64_t length,
                                  unsigned int timeoutMs, uint64_t* sent) {
    if (sent) *sent = 0;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    return UsbCommon_SendOut(connection->m_handle, connection->m_outEndpoint, data, length, timeoutMs,
                             Hid_Inner_Ret_Libusb2DeviceIo, sent);
}

DeviceIoRet Hid_Inner_sendcmd_in(HID_DEVICE* connection, uint8_t* buffer, uint64_t* receivedLength,
                                 uint64_t length, unsigned int timeoutMs) {
    if (!connection || !connection->m_handle || !buffer || !receivedLength) return DEVIORET_ARGUMENTBAD;
    if (length > HID_RECV_BUFFER_SIZE) return DEVIORET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[HID_RECV_BUFFER_SIZE]);
    if (!scratch) return DEVIORET_HOST_MEMORY;
    int transferred = 0;
    const int r = libusb_bulk_transfer(connection->m_handle, connection->m_inEndpoint, scratch.get(),
                                       static_cast<int>(length), &transferred, timeoutMs);
    const size_t got = transferred > 0 ? static_cast<size_t>(transferred) : 0;
    std::memcpy(buffer, scratch.get(), got);
    *receivedLength = got;
    return r == LIBUSB_SUCCESS ? DEVIORET_OK : Hid_Inner_Ret_Libusb2DeviceIo(r);
}

// ---------------------------------------------------------------- entries

DeviceIoRet Hid_Connect_Ex(const char* path, _deviceContext* options, void** connection) {
    (void)options;
    if (!path || !*path || !connection) return DEVIORET_ARGUMENTBAD;
    if (strnlen(path, HID_PATH_MAX + 1) > HID_PATH_MAX) return DEVIORET_DEVNAME_TOO_LONG;

    UsbCommon_Opened opened;
    DeviceIoRet ret = UsbCommon_OpenPath(path, kRules, &opened);
    if (ret != DEVIORET_OK) {
        if (ret != DEVIORET_UNKOWN) HID_LOG(1, "cannot open %s: 0x%08X", path, ret);
        return ret;
    }
    auto* dev = static_cast<HID_DEVICE*>(std::calloc(1, sizeof(HID_DEVICE)));
    if (!dev) {
        UsbCommon_Release(opened.context, opened.list, opened.handle);
        return DEVIORET_HOST_MEMORY;
    }
    UsbCommon_Adopt(dev, opened, path);
    libusb_free_device_list(opened.list, 1);  // the handle keeps its device
    dev->m_recvBuffer = new (std::nothrow) uint8_t[HID_RECV_BUFFER_SIZE];
    if (!dev->m_recvBuffer) {
        freeDevice(dev);
        return DEVIORET_HOST_MEMORY;
    }

    ret = UsbCommon_Settle(HID_SETTLE_MS);
    if (ret == DEVIORET_OK) ret = UsbCommon_PathLock(kLockPrefix, path, &dev->m_mutex);
    if (ret != DEVIORET_OK) {
        freeDevice(dev);
        return ret;
    }
    *connection = dev;
    return DEVIORET_OK;
}

DeviceIoRet Hid_Inner_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                 uint8_t* reply, uint64_t* replyLength) {
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<HID_DEVICE*>(connection);
    const CommUtilRet locked = CommUtil_Mutex_Lock(dev->m_mutex);
    if (locked != COMMUTIL_OK) return DEVComm_CommUtilRetConvert(locked);
    const DeviceIoRet ret = exchange(dev, options, data, length, reply, replyLength);
    (void)CommUtil_Mutex_Unlock(dev->m_mutex);
    return ret;
}

DeviceIoRet Hid_DisConnect_Ex(void* connection, _deviceContext* options) {
    (void)options;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<HID_DEVICE*>(connection);
    // An answer still owed stays owed: the kernel's driver, given the interface back,
    // reads nothing while no program holds the device's node open.
    if (dev->m_handle) (void)Hid_Inner_release_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
    freeDevice(dev);
    return DEVIORET_OK;
}

DeviceIoRet Hid_Reset_Ex(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }
