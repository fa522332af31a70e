/*
 * Lists, opens and talks to vendor-class USB devices through libusb, and offers this as one
 * function list per device type. The lists differ in their enumerator only; connect, disconnect,
 * send and reset are shared. A connect opens the path, claims the interface and joins the path's
 * shared lock; each exchange then takes that lock, reopens a parked handle, settles answers owed,
 * and writes, reads or does both. Each write and read is reported to UsbOwed, which keeps the
 * account per path. An optional monitor thread closes an idle handle under the same lock, and a
 * disconnect must end that thread before it frees the connection.
 */
#include "USBWBF.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "CommLog.h"
#include "CommThreadWrapper.h"
#include "CommTime.h"
#include "DevCommon.h"
#include "UsbCommon.h"
#include "UsbOwed.h"

// The map lives on the heap behind a reference, so no destructor of its own runs at exit and a
// connection released late in the shutdown can still look up its entry.
std::map<std::string, std::unique_ptr<USBWBF_PathLock>>& USB_WBF_DEVICE::m_mutex_table =
    *new std::map<std::string, std::unique_ptr<USBWBF_PathLock>>();
// Guards the table and the user counts in its entries. The exchanges themselves are serialised by
// the mutex inside each entry, not by this one.
std::mutex USB_WBF_DEVICE::m_static_mutex;

// The pace of the drain: an answer already waiting is looked for briefly before each
// command, and what came there is dropped until the line has been quiet for a piece's
// wait. An answer owed is followed to the end its binding names (the transfer that
// completes, the cascade's last piece: UsbOwed.h); where its transfer names none (the
// SPI bridge), until the line has been quiet for a piece's wait. Pieces that keep coming
// are dropped for USBWBF_LATE_DRAIN_MS at most.
const UsbOwed_Pace USBWBF_OWED_PACE = {USBWBF_PENDING_WAIT_MS, USBWBF_LATE_PIECE_WAIT_MS, USBWBF_LATE_DRAIN_MS,
                                       USBWBF_LATE_ANSWER_WAIT_MS, USBWBF_OWED_WAIT_MAX_MS};

namespace {

// Deletes the table at unload if no entry is left. A table still in use is left allocated for the
// disconnects that may follow.
struct MutexTableCollector {
    ~MutexTableCollector() {
        std::lock_guard<std::mutex> lock(USB_WBF_DEVICE::m_static_mutex);
        if (USB_WBF_DEVICE::m_mutex_table.empty()) delete &USB_WBF_DEVICE::m_mutex_table;
    }
};
// Defined after m_static_mutex in this unit, so it is destroyed before that mutex and can still
// lock it.
MutexTableCollector g_mutexTableCollector;

constexpr uint8_t kVendorClass = 0xFF;
// Connect and disconnect both build the table key from this prefix and the path; the two keys must
// match, or the entry would never be found and released.
constexpr const char* kLockPrefix = "USBWBF_Lock_";

// A macro rather than a function, so that file, function and line are those of the place that
// logs.
#define USBWBF_LOG(level, ...) CommUtil_RecLog("USBWBF", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Reaches UsbCommon through kRules, which enumeration, path comparison and opening share: a path
// that was listed is judged by the same rule when it is connected.
bool servesVendorClass(const libusb_interface_descriptor& setting) { return setting.bInterfaceClass == kVendorClass; }

// Bulk (or isochronous) endpoints only: an interrupt endpoint of the same direction is
// the device's event channel, not its frame channel.
const UsbCommon_Rules kRules = {servesVendorClass, UsbCommon_EndpointKind::NotInterrupt,
                                USBWBF_Inner_Ret_Libusb2DeviceIo};

// Adapts the member function to the plain function pointer a thread starts with. The argument is
// the connection itself, so it must outlive the thread; the disconnect joins before it deletes.
int monitorEntry(void* argument) {
    static_cast<USB_WBF_DEVICE*>(argument)->autosuspend_monitor();
    return 0;
}

// Writes with one repeat after re-claiming: a device that lost its claim (handle
// reopened, another process let go) answers the first write with an I/O error or a
// time-out before taking anything. A first try that went out partway is not repeated:
// the device may take the part it got for a command, and the whole frame after it for
// a second one. *sent counts what went out.
DeviceIoRet writeWithRetry(USB_WBF_DEVICE* dev, const uint8_t* data, uint64_t length, unsigned int timeout,
                           uint64_t* sent) {
    DeviceIoRet ret = USBWBF_Inner_sendcmd_out(dev, data, length, timeout, sent);
    // For example, a 512-byte frame of which 64 bytes went out before the time-out comes back as
    // DEVIORET_TIMEOUT with *sent at 64 and is not repeated; with *sent at 0 it is.
    if ((ret == DEVIORET_COMMUNICATE_FAIL || ret == DEVIORET_TIMEOUT) && *sent == 0) {
        (void)USBWBF_Inner_claim_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
        // The second try sets *sent back to 0 and counts for itself. Nothing is lost by that, as
        // this point is reached only when the first try sent nothing. A claim that failed is not
        // reported; the result of this write is what the caller sees.
        ret = USBWBF_Inner_sendcmd_out(dev, data, length, timeout, sent);
    }
    return ret;
}

// ---- answers owed (UsbOwed.h)

DeviceIoRet readPiece(USB_WBF_DEVICE* dev, unsigned ms, const uint8_t** data, uint64_t* got) {
    *data = dev->m_recvBuffer;
    *got = 0;
    // The handle is null while the monitor has parked the device, and libusb must not be given a
    // null handle.
    if (!dev->m_handle) return DEVIORET_ARGUMENTBAD;
    int transferred = 0;
    // The whole buffer is offered, whatever size is expected: libusb reports an overflow when a
    // packet does not fit the room left. 102400 bytes are 200 packets of 512 or 100 of 1024. The
    // piece handed back points into m_recvBuffer and holds until the next read overwrites it.
    const int r = libusb_bulk_transfer(dev->m_handle, dev->m_inEndpoint, dev->m_recvBuffer,
                                       static_cast<int>(USBWBF_RECV_BUFFER_SIZE), &transferred, ms);
    *got = transferred > 0 ? std::min<uint64_t>(static_cast<uint64_t>(transferred), USBWBF_RECV_BUFFER_SIZE) : 0;
    // A time-out can come with bytes, so the caller has to look at *got as well as at the result.
    return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
}

// Runs before a transfer of a binding that does not keep the step itself, with the path's lock
// held: the drain reads from the same endpoint and into the same buffer as a real reply. The
// reader ignores the size it is offered, because readPiece takes up to a full buffer each time.
DeviceIoRet settleOwed(USB_WBF_DEVICE* dev, UsbOwed_Transfer transfer, unsigned int timeout) {
    return UsbOwed_Before(
        dev->m_path, transfer, timeout,
        [dev](unsigned ms, uint64_t, const uint8_t** data, uint64_t* got) { return readPiece(dev, ms, data, got); },
        USBWBF_OWED_PACE);
}

// Writes one frame and then books the outcome for the path. The booking comes after the write
// because it needs the result and the count of bytes that left, and it is made for a failed write
// too.
DeviceIoRet writeFrame(USB_WBF_DEVICE* dev, const uint8_t* data, uint64_t length, unsigned int timeout,
                       bool stepKept, bool continues, const UsbOwed_Start& start) {
    uint64_t sent = 0;
    const DeviceIoRet ret = writeWithRetry(dev, data, length, timeout, &sent);
    UsbOwed_Wrote(dev->m_path, stepKept, continues, ret, sent, start);
    return ret;
}

// whole: the read of a whole exchange, which takes the whole answer in one transfer; a
// read-only transfer may take one cascade piece of it.
DeviceIoRet readReply(USB_WBF_DEVICE* dev, uint8_t* reply, uint64_t* replyLength, unsigned int timeout,
                      bool stepKept, const UsbOwed_Start& start, bool whole) {
    uint64_t received = 0;
    // The read is announced before the transfer and its outcome booked after it, whether it
    // succeeded or not. Both calls need the same start and stepKept, so that they speak of the
    // same command.
    UsbOwed_Reading(dev->m_path, stepKept, start);
    DeviceIoRet ret = USBWBF_Inner_sendcmd_in(dev, dev->m_recvBuffer, &received, USBWBF_RECV_BUFFER_SIZE, timeout);
    UsbOwed_Read(dev->m_path, stepKept, ret, dev->m_recvBuffer, received, start, whole);
    // On a failed read *replyLength keeps the caller's value and the reply buffer is untouched,
    // even if some bytes came.
    if (ret != DEVIORET_OK) return ret;
    dev->m_recvLength = received;
    // With room for 16 bytes and an answer of 20, *replyLength becomes 20 and nothing is copied.
    // The answer has already left the line by then, so another read does not fetch it again; its
    // bytes stay in m_recvBuffer until the next read.
    if (*replyLength < received) {
        *replyLength = received;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    // An empty transfer also ends here: nothing is copied, the length becomes 0 and the result is
    // DEVIORET_OK.
    std::memcpy(reply, dev->m_recvBuffer, received);
    *replyLength = received;
    return DEVIORET_OK;
}

// Lists one vendor's product ids (the built-in types have one vendor each).
template <size_t N>
DeviceIoRet enumSameVendor(uint16_t vendorId, const uint16_t (&productIds)[N], _DEV_DEVTYPE type,
                           _deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    // The enumerator takes parallel arrays in which one index makes one pair, so the single vendor
    // is repeated for each product. Two product ids of type 89 give two equal vendor ids and the
    // types 89, 89.
    std::array<uint16_t, N> vendorIds;
    std::array<uint32_t, N> types;
    vendorIds.fill(vendorId);
    types.fill(type);
    return USBWBF_Inner_EnumDevice_Ex(vendorIds.data(), productIds, types.data(), N, options, buffer, length, count);
}

}  // namespace

// Makes an enumerator and the function list that holds it. The product ids come last so that a
// type can have several, and the array's size becomes N in enumSameVendor. The list is filled by
// position, so its five entries must keep the order of _DEV_FUNCLIST. A const object at namespace
// scope would be local to this unit; the extern declarations in the header make the lists visible
// to others.
#define USBWBF_DEFINE_TYPE(enumName, listName, devType, vendorId, ...)                                      \
    DeviceIoRet enumName(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {     \
        static const uint16_t productIds[] = {__VA_ARGS__};                                               \
        return enumSameVendor(vendorId, productIds, devType, options, buffer, length, count);             \
    }                                                                                                     \
    const _DEV_FUNCLIST listName = {enumName, USBWBF_Connect_Ex, USBWBF_DisConnect_Ex, USBWBF_SendCmd_Ex, \
                                    USBWBF_Reset_Ex};

// The ids limit what a type lists, not what it opens: USBWBF_Connect_Ex gets a path and checks it
// against kRules, without regard to vendor or product. Adding a type takes a line here and the two
// declarations in the header.
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Ex, g_USBWBF_FuncList, 30, TV_USB_VID_MAKER, 0x0201)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOH_GZE_Ex, g_USBWBF_MOH_GZE_FuncList, 47, TV_USB_VID_MAKER, 0x0F08, 0x0F3A, 0x0F3B, 0x0F3C, 0x0F3D, 0x0F3E, 0x0F3F)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_GZE_Ex, g_USBWBF_MOCH_GZE_FuncList, 48, TV_USB_VID_MAKER, 0x0F09)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOS_Vesgor_Ex, g_USBWBF_MOS_Vesgor_FuncList, 54, TV_USB_VID_MAKER, 0x0F0B)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOH_V592_Ex, g_USBWBF_MOH_V592_FuncList, 55, TV_USB_VID_MAKER, 0x0F0D)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOH_8VYB_Ex, g_USBWBF_MOH_8VYB_FuncList, 58, TV_USB_VID_MAKER, 0x0F0F)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Dravu_Ex, g_USBWBF_Dravu_FuncList, 64, TV_USB_VID_MAKER, 0x0F11)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOS_V583_QD214_Ex, g_USBWBF_MOS_V583_QD214_FuncList, 65, TV_USB_VID_MAKER, 0x0F12)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOS_V583_Q3_Ex, g_USBWBF_MOS_V583_Q3_FuncList, 66, TV_USB_VID_MAKER, 0x0F13)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_NOLT_Ex, g_USBWBF_NOLT_FuncList, 67, TV_USB_VID_MAKER, 0x0F14)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_5WIB_Ex, g_USBWBF_MOCH_5WIB_FuncList, 68, TV_USB_VID_MAKER, 0x1000)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_962_8VYB_Ex, g_USBWBF_MOCH_962_8VYB_FuncList, 69, TV_USB_VID_MAKER, 0x1010)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_962_TV_Ex, g_USBWBF_MOCH_962_TV_FuncList, 70, TV_USB_VID_MAKER, 0x1001)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_DUXREL_Ex, g_USBWBF_MOCH_DUXREL_FuncList, 71, TV_USB_VID_MAKER, 0x1002)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_GZE_8R52_Ex, g_USBWBF_MOCH_GZE_8R52_FuncList, 72, TV_USB_VID_MAKER, 0x1011)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_V538_Ex, g_USBWBF_MOCH_V538_FuncList, 73, TV_USB_VID_MAKER, 0x1003)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOS_MOXIR_THK88_Ex, g_USBWBF_MOS_MOXIR_THK88_FuncList, 74, TV_USB_VID_MAKER, 0x1004)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOS_MOXIR_Q3_Ex, g_USBWBF_MOS_MOXIR_Q3_FuncList, 75, TV_USB_VID_MAKER, 0x1006)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_NOLT_Loader_Ex, g_USBWBF_NOLT_Loader_FuncList, 76, TV_USB_VID_MAKER, 0x0105)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_QB63_Ex, g_USBWBF_MOCH_QB63_FuncList, 77, TV_USB_VID_MAKER, 0x1012)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_NOLT96_Ex, g_USBWBF_NOLT96_FuncList, 78, TV_USB_VID_MAKER, 0x0F15)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MorkTiv_Ex, g_USBWBF_MorkTiv_FuncList, 79, TV_USB_VID_MAKER, 0x1020)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Jemrox_Ex, g_USBWBF_Jemrox_FuncList, 82, TV_USB_VID_MAKER, 0x1021)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Quenfar_Ex, g_USBWBF_Quenfar_FuncList, 84, TV_USB_VID_MAKER, 0x1005)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_TV731_Ex, g_USBWBF_MOCH_TV731_FuncList, 85, TV_USB_VID_MAKER, 0x1007)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_TV764_Ex, g_USBWBF_MOCH_TV764_FuncList, 86, TV_USB_VID_MAKER, 0x1009)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV786_Ex, g_USBWBF_TV786_FuncList, 87, TV_USB_VID_MAKER, 0x100A)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_TV752_Ex, g_USBWBF_MOCH_TV752_FuncList, 89, TV_USB_VID_MAKER, 0x1008, 0x105B)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_Keyboard_Ex, g_USBWBF_MOCH_Keyboard_FuncList, 92, TV_USB_VID_MAKER, 0x1014)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Mock_SPI_Ex, g_USBWBF_Mock_SPI_FuncList, 93, TV_USB_VID_MAKER, 0x0F16)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV847_Ex, g_USBWBF_TV847_FuncList, 94, TV_USB_VID_MAKER, 0x1030)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_RoroBootloader_Ex, g_USBWBF_RoroBootloader_FuncList, 95, 0x1C7A, 0x1000, 0x1002)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_H8V419N_Ex, g_USBWBF_H8V419N_FuncList, 97, TV_USB_VID_MAKER, 0x1052)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV813_Ex, g_USBWBF_TV813_FuncList, 98, TV_USB_VID_MAKER, 0x1024)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Vein_Zarbet_Ex, g_USBWBF_Vein_Zarbet_FuncList, 99, TV_USB_VID_MAKER, 0x0F17)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV869_Ex, g_USBWBF_TV869_FuncList, 100, TV_USB_VID_MAKER, 0x1051)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV9XX_Ex, g_USBWBF_TV9XX_FuncList, 101, TV_USB_VID_MAKER, 0x1053)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_MOCH_Fido_8vyb_Ex, g_USBWBF_MOCH_Fido_8vyb_FuncList, 104, TV_USB_VID_MAKER, 0x1013)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_SKFKey_Ex, g_USBWBF_SKFKey_FuncList, 105, TV_USB_VID_MAKER, 0x100B)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Common80_Ex, g_USBWBF_Common80_FuncList, 106, TV_USB_VID_MAKER, 0x1055, 0x1056, 0x105A, 0x8001, 0x8020, 0x8021, 0x8022, 0x8023, 0x8024, 0x8025, 0x8026, 0x8027, 0x8028, 0x8029, 0x802A, 0x802B, 0x802C, 0x802D, 0x802E, 0x802F)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV847B_Ex, g_USBWBF_TV847B_FuncList, 109, TV_USB_VID_MAKER, 0x1058)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_TV825_Ex, g_USBWBF_TV825_FuncList, 110, TV_USB_VID_MAKER, 0x1023)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_R947_Ex, g_USBWBF_R947_FuncList, 113, TV_USB_VID_MAKER, 0x1059, 0x100E)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_WirelessKey_Ex, g_USBWBF_WirelessKey_FuncList, 115, TV_USB_VID_MAKER, 0x100D)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Common96_Ex, g_USBWBF_Common96_FuncList, 116, TV_USB_VID_MAKER, 0x8050, 0x8051, 0x8052, 0x8053, 0x8054, 0x8055, 0x8056, 0x8057, 0x8058, 0x8059, 0x805A, 0x805B, 0x805C, 0x805D, 0x805E, 0x805F)
USBWBF_DEFINE_TYPE(USBWBF_EnumDevice_Common160_Ex, g_USBWBF_Common160_FuncList, 117, TV_USB_VID_ZUQ, 0x2636)

#undef USBWBF_DEFINE_TYPE

DeviceIoRet USBWBF_Inner_Ret_Libusb2DeviceIo(int code) {
    // The mapping also steers writeWithRetry: the codes turned into DEVIORET_COMMUNICATE_FAIL or
    // DEVIORET_TIMEOUT are the ones after which it claims the interface again and repeats a write.
    // Moving a code to or from these two results changes what is repeated.
    switch (code) {
    case LIBUSB_SUCCESS: return DEVIORET_OK;
    case LIBUSB_ERROR_IO:
    // A device that was unplugged looks like any other I/O failure to the caller.
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_INTERRUPTED: return DEVIORET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM: return DEVIORET_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS: return DEVIORET_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY: return DEVIORET_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return DEVIORET_TIMEOUT;
    case LIBUSB_ERROR_NO_MEM: return DEVIORET_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return DEVIORET_CALL_NOT_SUPPORTED;
    // A stalled endpoint therefore gets no second try from writeWithRetry.
    default: return DEVIORET_UNKOWN;  // overflow and pipe (stall) among them
    }
}

DeviceIoRet USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                         const uint16_t* productIds, uint64_t pairCount) {
    return UsbCommon_IsPairDevice(descriptor, vendorIds, productIds, pairCount);
}

// Bus 1, address 10 and interface 0 give "0001:000a:00", a length of 13 with the NUL. The address
// is assigned when a device is plugged in, so a path may not survive replugging.
DeviceIoRet USBWBF_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* buffer, uint64_t* length) {
    return UsbCommon_MakePath(device, interfaceNumber, buffer, length);
}

DeviceIoRet USBWBF_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId,
                                     uint16_t* productId, uint8_t* interfaceNumber, uint8_t* inEndpoint,
                                     uint8_t* outEndpoint) {
    if (!device || !path || !vendorId || !productId || !interfaceNumber || !inEndpoint || !outEndpoint)
        return DEVIORET_ARGUMENTBAD;
    // The match is collected in a local first, so the caller's variables stay as they were unless
    // the whole comparison succeeds.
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

// Neither the types nor the options influence the listing; they are accepted for the sake of the
// signature. The two id arrays must each hold pairCount elements.
DeviceIoRet USBWBF_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, const uint32_t* types,
                                       uint64_t pairCount, _deviceContext* options, char* buffer, uint64_t* length,
                                       uint64_t* count) {
    (void)types;
    (void)options;
    return UsbCommon_EnumPairs(kRules, vendorIds, productIds, pairCount, buffer, length, count);
}

// Called at connect, when a parked handle is reopened and before a write is repeated. These
// callers pass the connection's m_detachedInterface, so a driver detached by any of the claims is
// remembered in one place, and they drop the result, because a write that fails unsent claims once
// more.
DeviceIoRet USBWBF_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                         uint8_t* detachedInterface) {
    return UsbCommon_ClaimInterface(handle, interfaceNumber, detachedInterface, USBWBF_Inner_Ret_Libusb2DeviceIo);
}

DeviceIoRet USBWBF_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                           uint8_t* detachedInterface) {
    return UsbCommon_ReleaseInterface(handle, interfaceNumber, detachedInterface, USBWBF_Inner_Ret_Libusb2DeviceIo);
}

// Everything acquired here belongs to this function until *connection is set at the very end. Each
// earlier return gives back what was acquired so far and leaves *connection untouched.
DeviceIoRet USBWBF_Connect_Ex(const char* path, _deviceContext* options, void** connection) {
    (void)options;
    if (!path || !*path || !connection) return DEVIORET_ARGUMENTBAD;
    // Looks at no more than 1025 characters: a path of 1024 passes and fills m_path exactly with
    // its NUL, one of 1025 is refused.
    if (strnlen(path, USBWBF_PATH_MAX + 1) > USBWBF_PATH_MAX) return DEVIORET_DEVNAME_TOO_LONG;

    UsbCommon_Opened opened;
    DeviceIoRet found = UsbCommon_OpenPath(path, kRules, &opened);
    if (found != DEVIORET_OK) {
        // DEVIORET_UNKOWN goes back to the caller without a log line; the other failures are
        // logged with the path.
        if (found != DEVIORET_UNKOWN) USBWBF_LOG(1, "cannot open %s: 0x%08X", path, found);
        return found;
    }
    libusb_context* context = opened.context;
    libusb_device** list = opened.list;
    libusb_device* device = opened.device;
    libusb_device_handle* handle = opened.handle;

    auto* dev = new (std::nothrow) USB_WBF_DEVICE;
    uint8_t* recvBuffer = new (std::nothrow) uint8_t[USBWBF_RECV_BUFFER_SIZE];
    // Both allocations are tried before either is checked. Deleting a null pointer does nothing,
    // so one branch covers the failure of either or both.
    if (!dev || !recvBuffer) {
        delete dev;
        delete[] recvBuffer;
        UsbCommon_Release(context, list, handle);
        return DEVIORET_HOST_MEMORY;
    }
    // From here on dev carries the libusb objects and the receive buffer, but it has no destructor
    // that frees them. The failure paths below must release the buffer, dev and the libusb objects
    // one by one.
    UsbCommon_Adopt(dev, opened, path);
    dev->m_deviceList = list;
    dev->m_device = device;
    dev->m_recvBuffer = recvBuffer;

    // The pause comes between opening the device and the first claim; if it fails, the connect
    // fails with its result.
    const DeviceIoRet settled = UsbCommon_Settle(USBWBF_SETTLE_MS);
    if (settled != DEVIORET_OK) {
        delete[] dev->m_recvBuffer;
        delete dev;
        UsbCommon_Release(context, list, handle);
        return settled;
    }
    // A failed claim is not fatal here: the first write that fails claims again.
    (void)USBWBF_Inner_claim_interface(handle, dev->m_interface, &dev->m_detachedInterface);

    // The key string, the map node and the new lock can each run out of memory. The exception is
    // turned into a result here so that it does not leave a function reached through a function
    // list.
    try {
        std::lock_guard<std::mutex> tableLock(USB_WBF_DEVICE::m_static_mutex);
        // The first connection to a path creates the entry and later ones find it. A null entry
        // can also be left from an earlier connect whose allocation of the lock failed; it is
        // filled in the same way.
        std::unique_ptr<USBWBF_PathLock>& entry = USB_WBF_DEVICE::m_mutex_table[kLockPrefix + std::string(path)];
        if (!entry) entry.reset(new USBWBF_PathLock);
        // Counted while the table is locked, so that a disconnect on another thread cannot remove
        // the entry between the look-up and the count.
        ++entry->users;
        // The plain pointer stays good while other paths come and go, because the map owns the
        // lock through a unique_ptr and the count keeps the entry in place.
        dev->m_lock = entry.get();
    } catch (const std::bad_alloc&) {
        delete[] dev->m_recvBuffer;
        delete dev;
        UsbCommon_Release(context, list, handle);
        return DEVIORET_HOST_MEMORY;
    }
    *connection = dev;
    return DEVIORET_OK;
}

DeviceIoRet USBWBF_Inner_sendcmd_out(USB_WBF_DEVICE* connection, const uint8_t* data, uint64_t length,
                                     unsigned int timeoutMs, uint64_t* sent) {
    // Set before the checks, so a refused call also reports that nothing went out.
    if (sent) *sent = 0;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    return UsbCommon_SendOut(connection->m_handle, connection->m_outEndpoint, data, length, timeoutMs,
                             USBWBF_Inner_Ret_Libusb2DeviceIo, sent);
}

DeviceIoRet USBWBF_Inner_sendcmd_in(USB_WBF_DEVICE* connection, uint8_t* buffer, uint64_t* receivedLength,
                                    uint64_t maximum, unsigned int timeoutMs) {
    if (!connection || !connection->m_handle || !buffer || !receivedLength) return DEVIORET_ARGUMENTBAD;
    // libusb takes the length as an int; a larger maximum is cut to INT_MAX instead of wrapping to
    // a negative number.
    const int room = maximum > INT_MAX ? INT_MAX : static_cast<int>(maximum);
    int transferred = 0;
    // A time-out of 0 means no limit to libusb, so such a read waits until the device answers or
    // the transfer fails.
    int r = libusb_bulk_transfer(connection->m_handle, connection->m_inEndpoint, buffer, room, &transferred,
                                 timeoutMs);
    *receivedLength = transferred > 0 ? static_cast<uint64_t>(transferred) : 0;
    return r == LIBUSB_SUCCESS ? DEVIORET_OK : USBWBF_Inner_Ret_Libusb2DeviceIo(r);
}

DeviceIoRet USBWBF_Inner_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                    uint8_t* reply, uint64_t* replyLength, uint8_t flag) {
    (void)flag;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<USB_WBF_DEVICE*>(connection);
    // Held until the function returns, across the drain, the write and the read. It keeps other
    // connections to this path out and keeps the monitor from closing the handle in the middle of
    // an exchange.
    std::lock_guard<std::recursive_mutex> exchangeLock(dev->m_lock->mutex);
    // The idle period counts from the start of an exchange, not from its end. An exchange that
    // took 500 ms with a period of 300 ms may be parked at the monitor's next tick.
    dev->m_lastActivity = CommUtil_GetMonotonicMs();

    if (!dev->m_handle) {
        // Parked by the power-saving monitor: open and claim again.
        std::lock_guard<std::recursive_mutex> reopenLock(dev->m_lock->mutex);
        // Opening again needs no new search: m_device is still referenced through the device list
        // the connection kept. The mutex is recursive, so taking it a second time above does not
        // block this thread.
        int r = libusb_open(dev->m_device, &dev->m_handle);
        if (r != LIBUSB_SUCCESS) {
            // Null keeps the connection in its parked state, so the next exchange tries to open
            // the device again.
            dev->m_handle = nullptr;
            return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
        }
        (void)USBWBF_Inner_claim_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
    }

    const unsigned int timeout = UsbCommon_TimeoutOf(options);
    const uint32_t mode = options ? options->mode : DEVCTX_MODE_WRITE_THEN_READ;
    // A binding that keeps the line's step itself waits for no answer owed: it proves the
    // line in step before its command whenever the path owes one. Its exchange's answer
    // is counted until the binding took it (UsbOwed.h).
    const bool stepKept = options && options->stepKept;

    // Handled before the argument checks and the drain, so this request needs neither data nor a
    // reply buffer and does not touch an answer that may be owed.
    if (options && options->specialOp == DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND) {
        // Nothing goes out and nothing comes back on this call.
        if (replyLength) *replyLength = 0;
        if (dev->m_monitorThread) return DEVIORET_OK;  // the first request's idle period stays
        // The stop flag and the idle period must both be set before the thread starts, since the
        // monitor reads them without waiting for anything from here.
        dev->m_stop.store(0);
        // The period is copied, so the caller's value need not outlive the call.
        dev->m_idlePeriod =
            options->specialParam ? *static_cast<const uint64_t*>(options->specialParam) : uint64_t{USBWBF_DEFAULT_IDLE_MS};
        CommUtilRet started = CommUtil_Thread_Create(monitorEntry, dev, &dev->m_monitorThread);
        if (started != COMMUTIL_OK) {
            // A non-null thread is the sign that a monitor runs. Clearing it after a failed start
            // lets a later request try again and keeps the disconnect from joining a thread that
            // does not exist.
            dev->m_monitorThread = nullptr;
            return DEVComm_CommUtilRetConvert(started);
        }
        return DEVIORET_OK;
    }

    // The binding marks the further cascade pieces of a command; any other write begins one.
    const bool continues = options && options->continuesCommand;
    const UsbOwed_Start start = UsbOwed_StartOf(options);
    // Writing needs the data, reading needs the reply buffer and its length, and the remaining
    // case needs all three. A mode that is neither write-only nor read-only counts as write then
    // read. The check stands before the drain, so a refused call drops nothing from the line.
    if (mode == DEVCTX_MODE_WRITE_ONLY ? !data
        : mode == DEVCTX_MODE_READ_ONLY ? (!reply || !replyLength)
                                        : (!data || !reply || !replyLength)) {
        // A read refused here was still asked for: the command before it was read for.
        if (mode == DEVCTX_MODE_READ_ONLY) UsbOwed_Reading(dev->m_path, stepKept, start);
        return DEVIORET_ARGUMENTBAD;
    }
    // This must come before the write or read: an older answer still on its way would otherwise be
    // taken for the reply to this command. If it cannot be settled, the call ends with nothing
    // sent.
    if (!stepKept) {
        const DeviceIoRet settled = settleOwed(dev, UsbOwed_TransferOf(options), timeout);
        if (settled != DEVIORET_OK) return settled;
    }
    if (mode == DEVCTX_MODE_WRITE_ONLY) {
        // Nothing comes back on a write-only call.
        if (replyLength) *replyLength = 0;
        return writeFrame(dev, data, length, timeout, stepKept, continues, start);
    }
    if (mode == DEVCTX_MODE_READ_ONLY) {
        // For a binding that does not keep the step, the drain above has already run at this
        // point, so what was owed from before is settled first.
        if (options && options->giveUpAnswer) {
            // The binding stopped waiting for the answer: nothing is read.
            UsbOwed_GaveUp(dev->m_path);
            *replyLength = 0;
            return DEVIORET_OK;
        }
        // Passes false for whole, since a cascade may hand over its answer in several read-only
        // calls.
        return readReply(dev, reply, replyLength, timeout, stepKept, start, false);
    }
    DeviceIoRet ret = writeFrame(dev, data, length, timeout, stepKept, continues, start);
    // After a failed write no read follows; it would wait for the answer to a command the device
    // may not have received in full.
    if (ret != DEVIORET_OK) return ret;
    // The read gets the full time-out again, not what the write left of it: with 1000 ms it may
    // wait 1000 ms more after the write is done.
    return readReply(dev, reply, replyLength, timeout, stepKept, start, true);
}

// The entry used by the function lists; it adds the flag, which the inner function ignores.
DeviceIoRet USBWBF_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                              uint8_t* reply, uint64_t* replyLength) {
    return USBWBF_Inner_SendCmd_Ex(connection, options, data, length, reply, replyLength, 0);
}

// Does nothing and reports success, with the output and its length left as they were. It fills the
// fifth place of the function lists.
DeviceIoRet USBWBF_Reset_Ex(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }

// Runs on its own thread for as long as the connection lives and goes on after it has parked the
// handle, so a handle reopened by a later exchange is parked again when it falls idle.
void USB_WBF_DEVICE::autosuspend_monitor() {
    while (!m_stop.load()) {
        // Sleeps without the lock so that exchanges can run meanwhile. The stop flag is looked at
        // once per round, so ending the monitor can take about one tick of 200 ms.
        CommUtil_Sleep(USBWBF_MONITOR_TICK_MS);
        std::lock_guard<std::recursive_mutex> lock(m_lock->mutex);
        // With a period of 300 ms and an exchange at 0, the tick at 200 finds too little idle time
        // and the one at 400 closes the handle. Both times come from the same monotonic clock and
        // m_lastActivity is written under this lock, so the unsigned difference does not wrap.
        if (m_handle && CommUtil_GetMonotonicMs() - m_lastActivity >= m_idlePeriod) {
            // The interface is not released: closing the handle gives it back anyway.
            libusb_close(m_handle);
            // Null is what tells the next exchange to open and claim again; a closed handle must
            // not stay here.
            m_handle = nullptr;
        }
    }
}

// The order matters: close the handle, end the monitor, free the buffer, release the list and
// context, leave the path's lock, and delete the connection last.
DeviceIoRet USBWBF_DisConnect_Ex(void* connection, _deviceContext* options) {
    (void)options;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<USB_WBF_DEVICE*>(connection);
    {
        // Waits for an exchange that is still running on this path, so the handle is not closed
        // under a transfer.
        std::lock_guard<std::recursive_mutex> lock(dev->m_lock->mutex);
        if (dev->m_handle) libusb_close(dev->m_handle);
        dev->m_handle = nullptr;
    }
    // Joined with the path's lock free: the monitor takes that lock on each tick, and waiting for
    // it while holding the lock would block both threads for good.
    if (dev->m_monitorThread) {
        dev->m_stop.store(1);
        (void)CommUtil_Thread_Join(dev->m_monitorThread);
        dev->m_monitorThread = nullptr;
    }
    delete[] dev->m_recvBuffer;
    dev->m_recvBuffer = nullptr;
    {
        // An exchange on another thread may have reopened it meanwhile.
        std::lock_guard<std::recursive_mutex> lock(dev->m_lock->mutex);
        if (dev->m_handle) libusb_close(dev->m_handle);
        dev->m_handle = nullptr;
    }
    // The handle is already closed, so null is passed for it. The list and the context have to
    // come after it, as libusb wants handles closed before its context goes.
    UsbCommon_Release(dev->m_context, dev->m_deviceList, nullptr);
    {
        // The path's own mutex was let go at the end of the block above, which it has to be,
        // because the erase below may destroy it.
        std::lock_guard<std::mutex> tableLock(USB_WBF_DEVICE::m_static_mutex);
        auto entry = USB_WBF_DEVICE::m_mutex_table.find(kLockPrefix + std::string(dev->m_path));
        // With two connections to a path the first disconnect takes the count from 2 to 1 and
        // leaves the lock to the other; the second takes it to 0 and removes the entry.
        if (entry != USB_WBF_DEVICE::m_mutex_table.end() && --entry->second->users == 0)
            USB_WBF_DEVICE::m_mutex_table.erase(entry);
    }
    // Comes after the table look-up, which still reads m_path from the connection.
    delete dev;
    return DEVIORET_OK;
}
