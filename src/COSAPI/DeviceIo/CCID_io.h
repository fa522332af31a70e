// CCID transport: keys and loaders that present themselves as USB smart-card readers
// (interface class 0x0B), over libusb-1.0. Every command goes to slot 0 as one XfrBlock
// message on the bulk OUT endpoint; the reader's reply message comes back on the bulk IN
// endpoint and its data is handed back. Reset powers the slot on and returns the
// answer-to-reset; disconnect powers it off, waiting at most CCID_POWER_OFF_BOUND_MS for
// each of its message and reply, so that a reader that never answers cannot keep the
// path's exchange lock or the device.
//
// A reply is a message's when it has the message's sequence byte and the reply type
// that answers it (DataBlock 0x80 for XfrBlock and IccPowerOn, SlotStatus 0x81 for
// IccPowerOff and GetSlotStatus). Any other reply answers a message whose exchange gave
// up before it came, on this connection or an earlier one; it is dropped and the read
// goes on within what is left of the exchange's time-out, so that a late reply is never
// taken for a later message's.
//
// Paths are "%04x:%04x:%02x:%s" (bus, address, interface, the interface's string
// descriptor); a path is matched on its first three fields only.
//
// Each connection runs a listener on the reader's interrupt endpoint that prints slot
// changes ("slot %d connected\n" / "slot %d disconnected\n") on standard output. It
// polls every 50 ms and ends when disconnect stops it or when a read fails with an I/O
// error; exchanges do not pause it. Exchanges on one path are serialised on the named
// mutex "USBCCID_Lock_" + path; the listener's stop handshake uses a lock of its own
// connection.
#pragma once
#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "DeviceIo.h"

enum : uint32_t {
    CCID_RECV_BUFFER_SIZE = 102400,  // the largest reply message, and the receive buffer
    CCID_PATH_MAX = 512,
    CCID_TEXT_MAX = 512,             // the interface text, with its NUL
    CCID_SETTLE_MS = 100,
    CCID_HEADER_SIZE = 10,
    CCID_INTERRUPT_SIZE = 128,       // one interrupt read
    CCID_INTERRUPT_PERIOD_MS = 50,   // the listener's read time-out
    CCID_POWER_OFF_BOUND_MS = 3000,  // disconnect's power-off, each way (on the time seam)
};

// Message types.
enum : uint8_t {
    CCID_PC_TO_RDR_ICC_POWER_ON = 0x62,
    CCID_PC_TO_RDR_ICC_POWER_OFF = 0x63,
    CCID_PC_TO_RDR_GET_SLOT_STATUS = 0x65,
    CCID_PC_TO_RDR_XFR_BLOCK = 0x6F,
    CCID_RDR_TO_PC_NOTIFY_SLOT_CHANGE = 0x50,
};

// One connection (made by CCID_Connect_Ex, released by CCID_DisConnect_Ex).
struct CCID_DEVICE {
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    void* m_mutex = nullptr;             // named "USBCCID_Lock_" + path, shared by path
    char m_path[CCID_PATH_MAX + 1] = {};
    char m_text[CCID_TEXT_MAX] = {};      // the interface's string descriptor
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;
    uint8_t m_interface = 0;
    uint8_t m_detachedInterface = 0xFF;  // 0xFF: no kernel driver detached by us
    uint8_t m_interruptEndpoint = 0;
    uint8_t m_inEndpoint = 0;
    uint8_t m_outEndpoint = 0;
    uint8_t* m_recvBuffer = nullptr;     // CCID_RECV_BUFFER_SIZE bytes
    uint64_t m_recvLength = 0;
    uint8_t m_sequence = 0;              // of the next message; wraps at 256
    std::mutex m_abortLock;              // this connection's stop handshake with its listener
    void* m_thread = nullptr;            // the listener
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_listening{false};       // the listener holds the abort lock
    std::atomic<uint64_t> m_interruptReads{0};  // interrupt reads made so far
};

DeviceIoRet CCID_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
DeviceIoRet CCID_EnumDevice_LisenceKey_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
DeviceIoRet CCID_EnumDevice_THMLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
DeviceIoRet CCID_Connect_Ex(const char* path, _deviceContext* options, void** connection);
// One XfrBlock exchange for slot 0 (the mode is not read: always write, then read). Any
// special operation is refused with "CALL_NOT_SUPPORTED" before a transfer.
DeviceIoRet CCID_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                            uint8_t* reply, uint64_t* replyLength);
// Slot power-on; the answer-to-reset in answer (a null answer asks for its length).
DeviceIoRet CCID_Reset_Ex(void* connection, _deviceContext* options, uint8_t* answer, uint64_t* answerLength);
DeviceIoRet CCID_DisConnect_Ex(void* connection, _deviceContext* options);

DeviceIoRet CCID_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, const uint32_t* types,
                                     uint64_t pairCount, _deviceContext* options, char* buffer, uint64_t* length,
                                     uint64_t* count);
DeviceIoRet CCID_Inner_Ret_Libusb2DeviceIo(int code);
// The checks of a message's own reply: at least a header, and a zero error byte.
DeviceIoRet CCID_Inner_Ret_CCID2DeviceIo_Status(const uint8_t* reply, uint64_t length);
// What a received reply message is to the message of type `sent` with sequence byte
// `sequence`: *other is set for a reply with a header whose type or sequence byte is
// another's (the read drops it and reads on); otherwise the checks of the message's
// own reply above.
DeviceIoRet CCID_Inner_CheckReply(uint8_t sent, uint8_t sequence, const uint8_t* reply, uint64_t length,
                                  bool* other);
// The data of a reply message: the length its header states (4 bytes, low byte
// first), which must lie within what arrived, and the bytes after the header.
// Shorter than a header, or stating more than arrived: RECEIVE_DATA_INVALID.
DeviceIoRet CCID_Inner_ReplyData(const uint8_t* reply, uint64_t length, const uint8_t** data, uint64_t* dataLength);
// The slot changes of an interrupt message (NotifySlotChange: two bits per slot after
// the type byte, the high one "changed", the low one "present"), each handed to
// change(slot, connected) in order. Other messages have none.
void CCID_Inner_SlotChanges(const uint8_t* message, uint64_t length, const std::function<void(int, bool)>& change);
DeviceIoRet CCID_Inner_PowerOff(CCID_DEVICE* connection, _deviceContext* options, uint8_t slot);
DeviceIoRet CCID_Inner_GetSlotStatus(CCID_DEVICE* connection, _deviceContext* options);
int CCID_Inner_InterruptThread(void* connection);
// Test seam: a pause (real time) each listener makes before it takes its stop lock, so
// tests can hold open the window between a listener's creation and its start. 0, no
// pause, unless a test sets it.
void CCID_Test_SetListenerStartDelay(uint32_t milliseconds);

extern const _DEV_FUNCLIST g_CCID_FuncList;             // type 13
extern const _DEV_FUNCLIST g_CCID_LisenceKey_FuncList;  // type 51
extern const _DEV_FUNCLIST g_CCID_THMLoader_FuncList;   // type 52
