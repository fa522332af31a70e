// Vendor-class USB transport: devices whose interface has class 0xFF, reached by
// vendor and product id over libusb-1.0. One connection per device path; a frame goes
// out through the interface's bulk OUT endpoint in one or more bulk transfers and the
// reply comes back in one bulk IN transfer. All connections to one path share one
// recursive mutex, held for each call (a write, a read, or a write and its read), so
// their transfers never interleave; the exchanges a binding makes of several calls (a
// cascade, a proof of step) can (UsbOwed.h: one exchange at a time). On request a
// power-saving monitor closes an idle handle so that the kernel may suspend the device;
// the next exchange opens it again. Frame contents are the binding's business, not ours.
#pragma once
#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceIo.h"
#include "UsbOwed.h"
#include "tv_usbids.h"

enum : uint32_t {
    USBWBF_RECV_BUFFER_SIZE = 102400,  // one reply, read in one bulk transfer
    USBWBF_PATH_MAX = 1024,
    USBWBF_DEFAULT_IDLE_MS = 300,      // idle period of a suspend request without parameter
    USBWBF_MONITOR_TICK_MS = 200,
    USBWBF_SETTLE_MS = 100,            // pause after opening a device at connect
    USBWBF_LATE_ANSWER_WAIT_MS = 200,  // an answer that may be owed: the line is drained this long
    USBWBF_LATE_PIECE_WAIT_MS = 20,    // once something of an answer came: the wait for each further piece
    USBWBF_LATE_DRAIN_MS = 2000,       // at most this long dropping pieces that keep coming (from the first)
    USBWBF_PENDING_WAIT_MS = 1,        // before every command: an answer already waiting is read and dropped
    USBWBF_OWED_WAIT_MAX_MS = 10000,   // an exchange without a time-out waits at most this long for answers owed
};

// The pace of the transport's drain for answers owed (UsbOwed.h), from the constants above.
extern const UsbOwed_Pace USBWBF_OWED_PACE;

// The recursive mutex of one device path with the number of connections using it:
// a connection that goes away must not pull the mutex from under another one.
struct USBWBF_PathLock {
    std::recursive_mutex mutex;
    uint64_t users = 0;
};

// One connection (made by USBWBF_Connect_Ex, released by USBWBF_DisConnect_Ex).
struct USB_WBF_DEVICE {
    libusb_context* m_context = nullptr;
    libusb_device** m_deviceList = nullptr;   // kept so that m_device stays referenced
    libusb_device* m_device = nullptr;
    libusb_device_handle* m_handle = nullptr;  // null while the monitor has parked it
    USBWBF_PathLock* m_lock = nullptr;         // from m_mutex_table
    char m_path[USBWBF_PATH_MAX + 1] = {};
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;
    uint8_t m_interface = 0;
    uint8_t m_detachedInterface = 0xFF;        // 0xFF: no kernel driver detached by us
    uint8_t m_inEndpoint = 0;
    uint8_t m_outEndpoint = 0;
    uint8_t* m_recvBuffer = nullptr;
    uint64_t m_recvLength = 0;
    void* m_monitorThread = nullptr;
    uint64_t m_idlePeriod = 0;                 // ms
    uint64_t m_lastActivity = 0;               // CommUtil_GetMonotonicMs at the last exchange
    std::atomic<uint8_t> m_stop{0};

    // Power-saving monitor: every 200 ms, closes the handle once no exchange has begun
    // for the idle period. Runs until m_stop is set.
    void autosuspend_monitor();

    // "USBWBF_Lock_" + path -> the path's lock, guarded by m_static_mutex. Made empty
    // at load; released at unload only when no connection is left, because the order
    // in which other units' destructors run (one may still disconnect) is not ours.
    static std::map<std::string, std::unique_ptr<USBWBF_PathLock>>& m_mutex_table;
    static std::mutex m_static_mutex;
};

// The five entries of every vendor-class function list.
DeviceIoRet USBWBF_Connect_Ex(const char* path, _deviceContext* options, void** connection);
DeviceIoRet USBWBF_DisConnect_Ex(void* connection, _deviceContext* options);
// Exchange in the options' mode (null options: write then read, no time-out). Special
// operation 8 starts the power-saving monitor instead and sends nothing (a reply length
// given is set to 0, as on a write-only call). Answers owed (UsbOwed.h): after the reader
// of a command the device took stopped before its answer began (a read that gave up, a
// binding that returned early), that answer is waited for (up to the next transfer's
// time-out; USBWBF_OWED_WAIT_MAX_MS for one without) and dropped with the rest of it
// before anything else goes out or is read, and the transfer fails with "TIMEOUT" unsent
// when it does not come; before every other command an answer already waiting is
// dropped. A read-only call whose options carry `giveUpAnswer` reads nothing and counts
// the answer owed. Options that carry `stepKept` (the binding proves the line in step
// itself with an answer only its own exchange can have) wait for nothing and drop
// nothing, but their exchange's answer is counted owed until the binding says it took it
// (UsbOwed_Took); only that binding's proof, once it took its own answer, forgives what
// the path owed before it (UsbOwed_Proven).
// The longest a call waits before it goes out or fails unsent, with T its time-out: with
// `stepKept`, not at all; a command on a path that owes nothing, the 1 ms look and, where
// something came in it, until the line has been quiet 20 ms, at most 2.02 s whatever T;
// answers owed whose binding says where they end (every binding's but the SPI bridge's),
// T, or 10 s without one; where nothing tells (the SPI bridge, a caller's own transfers),
// T (10 s without one) and up to 2.02 s more for each answer owed, and for one that may
// be owed, that the device keeps sending.
DeviceIoRet USBWBF_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                              uint8_t* reply, uint64_t* replyLength);
DeviceIoRet USBWBF_Reset_Ex(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength);

// One enumerator per device type; each lists the devices of its id pairs.
DeviceIoRet USBWBF_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOH_GZE_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOH_GZE_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_GZE_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_GZE_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOS_Vesgor_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOS_Vesgor_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOH_V592_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOH_V592_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOH_8VYB_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOH_8VYB_FuncList;
DeviceIoRet USBWBF_EnumDevice_Dravu_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Dravu_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOS_V583_QD214_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOS_V583_QD214_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOS_V583_Q3_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOS_V583_Q3_FuncList;
DeviceIoRet USBWBF_EnumDevice_NOLT_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_NOLT_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_5WIB_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_5WIB_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_962_8VYB_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_962_8VYB_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_962_TV_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_962_TV_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_DUXREL_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_DUXREL_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_GZE_8R52_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_GZE_8R52_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_V538_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_V538_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOS_MOXIR_THK88_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOS_MOXIR_THK88_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOS_MOXIR_Q3_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOS_MOXIR_Q3_FuncList;
DeviceIoRet USBWBF_EnumDevice_NOLT_Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_NOLT_Loader_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_QB63_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_QB63_FuncList;
DeviceIoRet USBWBF_EnumDevice_NOLT96_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_NOLT96_FuncList;
DeviceIoRet USBWBF_EnumDevice_MorkTiv_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MorkTiv_FuncList;
DeviceIoRet USBWBF_EnumDevice_Jemrox_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Jemrox_FuncList;
DeviceIoRet USBWBF_EnumDevice_Quenfar_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Quenfar_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_TV731_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_TV731_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_TV764_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_TV764_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV786_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV786_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_TV752_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_TV752_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_Keyboard_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_Keyboard_FuncList;
DeviceIoRet USBWBF_EnumDevice_Mock_SPI_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Mock_SPI_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV847_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV847_FuncList;
DeviceIoRet USBWBF_EnumDevice_RoroBootloader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_RoroBootloader_FuncList;
DeviceIoRet USBWBF_EnumDevice_H8V419N_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_H8V419N_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV813_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV813_FuncList;
DeviceIoRet USBWBF_EnumDevice_Vein_Zarbet_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Vein_Zarbet_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV869_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV869_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV9XX_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV9XX_FuncList;
DeviceIoRet USBWBF_EnumDevice_MOCH_Fido_8vyb_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_MOCH_Fido_8vyb_FuncList;
DeviceIoRet USBWBF_EnumDevice_SKFKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_SKFKey_FuncList;
DeviceIoRet USBWBF_EnumDevice_Common80_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Common80_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV847B_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV847B_FuncList;
DeviceIoRet USBWBF_EnumDevice_TV825_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_TV825_FuncList;
DeviceIoRet USBWBF_EnumDevice_R947_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_R947_FuncList;
DeviceIoRet USBWBF_EnumDevice_WirelessKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_WirelessKey_FuncList;
DeviceIoRet USBWBF_EnumDevice_Common96_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Common96_FuncList;
DeviceIoRet USBWBF_EnumDevice_Common160_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_USBWBF_Common160_FuncList;

// Inner operations.
DeviceIoRet USBWBF_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, const uint32_t* types,
                                       uint64_t pairCount, _deviceContext* options, char* buffer, uint64_t* length,
                                       uint64_t* count);
// 0 when one index holds both ids of the descriptor, 0x80000001 otherwise.
DeviceIoRet USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                         const uint16_t* productIds, uint64_t pairCount);
// "%04x:%04x:%02x" of bus, address and interface; *length counts the NUL. A null
// buffer asks for the length only.
DeviceIoRet USBWBF_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* buffer, uint64_t* length);
// 0 when a class-0xFF setting of device has this path and both a non-interrupt IN and
// a non-interrupt OUT endpoint; fills the ids, interface and endpoints.
DeviceIoRet USBWBF_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId,
                                     uint16_t* productId, uint8_t* interfaceNumber, uint8_t* inEndpoint,
                                     uint8_t* outEndpoint);
// Claims; on LIBUSB_ERROR_BUSY detaches the kernel driver and claims once more.
DeviceIoRet USBWBF_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                         uint8_t* detachedInterface);
// Gives the interface back and re-attaches a driver we detached. This transport never
// calls it: the interface stays with us until the handle closes.
DeviceIoRet USBWBF_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                           uint8_t* detachedInterface);
DeviceIoRet USBWBF_Inner_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                    uint8_t* reply, uint64_t* replyLength, uint8_t flag);
// *sent (when given) tells how many bytes went out, also when the write failed.
DeviceIoRet USBWBF_Inner_sendcmd_out(USB_WBF_DEVICE* connection, const uint8_t* data, uint64_t length,
                                     unsigned int timeoutMs, uint64_t* sent = nullptr);
// One bulk IN transfer of up to maximum bytes into buffer. *receivedLength tells how many
// came, also when the transfer failed (a time-out after whole packets came).
DeviceIoRet USBWBF_Inner_sendcmd_in(USB_WBF_DEVICE* connection, uint8_t* buffer, uint64_t* receivedLength,
                                    uint64_t maximum, unsigned int timeoutMs);
DeviceIoRet USBWBF_Inner_Ret_Libusb2DeviceIo(int code);
