// HID transport: devices whose interface has class 3, reached by vendor and product id
// over libusb-1.0. One connection per device path; the bytes given go out through the
// interface's interrupt OUT endpoint, and a read asks the interrupt IN endpoint for
// exactly the length requested in one transfer. Report layout (prefix, report id,
// 64-byte reports, continuation) belongs to the HID binding, not here.
//
// The interface is claimed lazily: the first transfer that fails with
// "COMMUNICATE_FAIL" (the kernel's usbhid driver holds it) claims it, detaching that
// driver, and is made once more. Disconnect gives the interface back and re-attaches
// the driver. Each call on one path (a write, a read, or a write and its read) is
// serialised on the named mutex "Hid_Lock_" + path, shared by every connection to that
// path; a binding's exchange of several reports is kept whole by the binding's own lock
// where its device object names one, which the HID lock module's (COS type 183) does
// not: there two threads' exchanges can interleave (UsbOwed.h: one exchange at a time).
//
// Answers owed (UsbOwed.h): a command the device took whose reader stopped before its
// answer began (a read that gave up, a binding that stopped at a report that cannot
// start an answer, or returned early in any other way) leaves the path owing that
// answer; before anything else goes out or is read on the path it is waited for (up to
// that transfer's time-out; HID_OWED_WAIT_MAX_MS for one without), dropped with the rest
// of its reports (as far as its binding says they go, else until the line is quiet), and
// only then does the transfer go on; when it does not come, the transfer fails with
// "TIMEOUT" without going out. Before the first report of every other command (the first
// write of a connection, and every write that follows a read) what is already waiting is
// read and dropped. The bindings' reports of one command follow each other as writes, so
// nothing is looked for between them. An exchange whose options carry `stepKept` (a
// binding that proves the line in step with an answer only its own exchange can have)
// waits for nothing and drops nothing, but its answer is counted owed until the binding
// says it took it (UsbOwed_Took); only that binding's proof, once it took its own answer,
// forgives what the path owed before it (UsbOwed_Proven).
//
// The longest a call waits before it goes out or fails unsent, with T its time-out: with
// `stepKept`, not at all; a command on a path that owes nothing, the 2 ms look and, where
// something came in it, until the line has been quiet 20 ms, at most 2.02 s whatever T;
// answers owed, and one that may be owed (every HID binding says where its answers end),
// T, or 10 s without one; where nothing tells (a caller's own transfers), T (10 s without
// one) and up to 2.02 s more for each answer owed, and for one that may be owed, that the
// device keeps sending.
#pragma once
#include <libusb.h>

#include <cstdint>

#include "DeviceIo.h"
#include "UsbOwed.h"
#include "tv_usbids.h"

enum : uint32_t {
    HID_RECV_BUFFER_SIZE = 102400,  // the largest read, and the receive buffer
    HID_PATH_MAX = 1024,
    HID_SETTLE_MS = 128,            // pause after opening a device at connect
    HID_LATE_ANSWER_WAIT_MS = 1000, // an answer that may be owed: the line is drained this long
    HID_LATE_REPORT_WAIT_MS = 20,   // once something of an answer came: the wait for each further report
    HID_PENDING_WAIT_MS = 2,        // before every command: a report already waiting is read and dropped
    HID_LATE_DRAIN_MS = 2000,       // at most this long dropping reports that keep coming (from the first)
    HID_OWED_WAIT_MAX_MS = 10000,   // an exchange without a time-out waits at most this long for answers owed
};

// The pace of the transport's drain for answers owed (UsbOwed.h), from the constants above.
extern const UsbOwed_Pace HID_OWED_PACE;

// One connection (made zero-filled by Hid_Connect_Ex, released by Hid_DisConnect_Ex).
struct HID_DEVICE {
    libusb_context* m_context;
    libusb_device_handle* m_handle;
    void* m_mutex;                  // named "Hid_Lock_" + path
    char m_path[HID_PATH_MAX + 1];
    uint16_t m_vendorId;
    uint16_t m_productId;
    uint8_t m_interface;
    uint8_t m_detachedInterface;    // 0xFF: no kernel driver detached by us
    uint8_t m_inEndpoint;           // interrupt IN
    uint8_t m_outEndpoint;          // interrupt OUT
    uint8_t* m_recvBuffer;          // HID_RECV_BUFFER_SIZE bytes
    uint64_t m_recvLength;
};

// The entries every HID function list shares. Connect reads no options; disconnect
// takes no lock (the caller must not disconnect while an exchange runs).
DeviceIoRet Hid_Connect_Ex(const char* path, _deviceContext* options, void** connection);
DeviceIoRet Hid_DisConnect_Ex(void* connection, _deviceContext* options);
DeviceIoRet Hid_Reset_Ex(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength);

// The exchange, in the options' mode: 1 writes the data, 2 reads *replyLength bytes (at
// most HID_RECV_BUFFER_SIZE, else "ARGUMENTBAD" before any transfer), anything else (or
// no options) writes and then reads. The time-out is the options' when given, else none.
// A write, or a read-only transfer, that fails with "COMMUNICATE_FAIL" is made once more
// after claiming the interface; the read after a write is not, nor is a "TIMEOUT". An
// answer owed comes first (see above). A read-only transfer whose options carry
// `giveUpAnswer` reads nothing: the binding stopped waiting, and the answer is owed.
DeviceIoRet Hid_Inner_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                 uint8_t* reply, uint64_t* replyLength);

// One send entry per device line, all the same exchange (Hid_Inner_SendCmd_Ex).
DeviceIoRet Hid_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_TQVorn_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_SKF_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_FPModuleKey_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_FPModule_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_DelvoK5_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_DelvoK5Loader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_WBFLoader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_DelvoK5_GZE_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_DelvoK5_FOLQEN_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_Legacy_GMKey_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_Vesgor_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_MOCH_GZE_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_QN_Vesgor_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_MOCHLoader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_Vein_Zarbet_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_MOCLoader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_V497_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_V497Loader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_Dravu_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_DovkTamsRU_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_WZK419_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_JemroxLoader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_TV752Loader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_TV752_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_TV825Loader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_TV847Loader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_QJ258_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet Hid_SendCmd_QJ258Loader_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                 uint8_t* reply, uint64_t* replyLength);

// One enumerator and one function list per device type.
DeviceIoRet Hid_EnumDevice_EWallet_Enterprise_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_EWallet_Enterprise_FuncList;  // type 5
DeviceIoRet Hid_EnumDevice_EWallet_Solo_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_EWallet_Solo_FuncList;  // type 6
DeviceIoRet Hid_EnumDevice_EWallet_Admin_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_EWallet_Admin_FuncList;  // type 7
DeviceIoRet Hid_EnumDevice_EWallet_Bio_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_EWallet_Bio_FuncList;  // type 8
DeviceIoRet Hid_EnumDevice_CommonKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_CommonKey_FuncList;  // type 9
DeviceIoRet Hid_EnumDevice_FPKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_FPKey_FuncList;  // type 10
DeviceIoRet Hid_EnumDevice_TQVorn_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_TQVorn_FuncList;  // type 11
DeviceIoRet Hid_EnumDevice_Q4_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_Q4_FuncList;  // type 12
DeviceIoRet Hid_EnumDevice_SKFKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_SKFKey_FuncList;  // type 21
DeviceIoRet Hid_EnumDevice_FPModuleKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_FPModuleKey_FuncList;  // type 22
DeviceIoRet Hid_EnumDevice_EWallet_Vrel_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_EWallet_Vrel_FuncList;  // type 25
DeviceIoRet Hid_EnumDevice_MultiCard_Reader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_MultiCard_Reader_FuncList;  // type 26
DeviceIoRet Hid_EnumDevice_FPModule_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_FPModule_FuncList;  // type 29
DeviceIoRet Hid_EnumDevice_DelvoK5_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_DelvoK5_FuncList;  // type 35
DeviceIoRet Hid_EnumDevice_DelvoK5Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_DelvoK5Loader_FuncList;  // type 36
DeviceIoRet Hid_EnumDevice_WBFLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_WBFLoader_FuncList;  // type 37
DeviceIoRet Hid_EnumDevice_DelvoK5_GZE_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_DelvoK5_GZE_FuncList;  // type 42
DeviceIoRet Hid_EnumDevice_DelvoK5_FOLQEN_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_DelvoK5_FOLQEN_FuncList;  // type 44
DeviceIoRet Hid_EnumDevice_Legacy_GMKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_Legacy_GMKey_FuncList;  // type 45
DeviceIoRet Hid_EnumDevice_Vesgor_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_Vesgor_FuncList;  // type 46
DeviceIoRet Hid_EnumDevice_MOCH_GZE_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_MOCH_GZE_FuncList;  // type 49
DeviceIoRet Hid_EnumDevice_QN_Vesgor_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_QN_Vesgor_FuncList;  // type 53
DeviceIoRet Hid_EnumDevice_MOCHLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_MOCHLoader_FuncList;  // type 56
DeviceIoRet Hid_EnumDevice_Vein_Zarbet_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_Vein_Zarbet_FuncList;  // type 57
DeviceIoRet Hid_EnumDevice_MOCLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_MOCLoader_FuncList;  // type 59
DeviceIoRet Hid_EnumDevice_V497_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_V497_FuncList;  // type 61
DeviceIoRet Hid_EnumDevice_V497Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_V497Loader_FuncList;  // type 62
DeviceIoRet Hid_EnumDevice_Dravu_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_Dravu_FuncList;  // type 63
DeviceIoRet Hid_EnumDevice_DovkTamsRU_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_DovkTamsRU_FuncList;  // type 80
DeviceIoRet Hid_EnumDevice_WZK419_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_WZK419_FuncList;  // type 81
DeviceIoRet Hid_EnumDevice_JemroxLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_JemroxLoader_FuncList;  // type 83
DeviceIoRet Hid_EnumDevice_TV752Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_TV752Loader_FuncList;  // type 90
DeviceIoRet Hid_EnumDevice_TV752_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_TV752_FuncList;  // type 91
DeviceIoRet Hid_EnumDevice_TV825Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_TV825Loader_FuncList;  // type 96
DeviceIoRet Hid_EnumDevice_TV847Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_TV847Loader_FuncList;  // type 103
DeviceIoRet Hid_EnumDevice_QJ258_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_QJ258_FuncList;  // type 111
DeviceIoRet Hid_EnumDevice_QJ258Loader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_Hid_QJ258Loader_FuncList;  // type 112

// Inner operations.
DeviceIoRet Hid_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, const uint32_t* types,
                                    uint64_t pairCount, _deviceContext* options, char* buffer, uint64_t* length,
                                    uint64_t* count);
DeviceIoRet Hid_Inner_CheckPidVid(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                  const uint16_t* productIds, uint64_t pairCount);
DeviceIoRet Hid_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* buffer, uint64_t* length);
// 0 when a class-3 setting of device has this path and both an interrupt IN and an
// interrupt OUT endpoint; fills the ids, interface and endpoints.
DeviceIoRet Hid_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                                  uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint);
DeviceIoRet Hid_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                      uint8_t* detachedInterface);
DeviceIoRet Hid_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                        uint8_t* detachedInterface);
// *sent (when given) tells how many bytes went out, also when the write failed.
DeviceIoRet Hid_Inner_sendcmd_out(HID_DEVICE* connection, const uint8_t* data, uint64_t length,
                                  unsigned int timeoutMs, uint64_t* sent = nullptr);
// One transfer asking for exactly `length` bytes (through a temporary buffer); what came
// is copied into buffer, its count into *receivedLength, also when the transfer failed (a
// time-out after whole packets came).
DeviceIoRet Hid_Inner_sendcmd_in(HID_DEVICE* connection, uint8_t* buffer, uint64_t* receivedLength,
                                 uint64_t length, unsigned int timeoutMs);
// LIBUSB_ERROR_NO_DEVICE (an unplugged device) reads "UNKOWN" here.
DeviceIoRet Hid_Inner_Ret_Libusb2DeviceIo(int code);
