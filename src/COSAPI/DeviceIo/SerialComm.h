// Serial transport (device type 20): fingerprint modules, lock modules and keys on a
// serial line, a USB serial adapter or an on-board UART. It lists the machine's serial
// ports, opens one with the line settings of the caller's options, writes bytes and
// reads an exact number of bytes within a time-out. Framing, sync-byte hunting and
// repeats belong to the serial bindings above it.
#pragma once
#include <cstdint>

#include "DeviceIo.h"
#include "SerialUtil.h"

// One open port, owned by the connection handle until disconnect.
struct SERIAL_DEVICE {
    int m_fd;              // -1 once closed
    uint32_t m_baudRate;   // the rate the caller asked for (the line may run at 9600 instead)
    void* m_mutex;         // named mutex "SerialComm_Lock_" followed by the port path
    char* m_path;          // the port path: late answers are noted by path, not by connection
};

// Every read or write moves at most this many bytes.
constexpr uint64_t SERIAL_IO_MAX = 102400;

// Keeping in step after a late answer (milliseconds on the clock of the time seam).
// After a read gave up, the answer the device still owes is waited for until this long
// after it; after a read succeeded while an answer was owed, the answer that may
// follow it (the device's answer to the command whose read took the owed one) as long.
constexpr uint64_t SERIAL_LATE_ANSWER_WAIT_MS = 500;
// Bytes of a late answer are dropped until the line has been quiet this long.
constexpr uint64_t SERIAL_LATE_QUIET_MS = 50;
// A line that never goes quiet is left after this long of dropping.
constexpr uint64_t SERIAL_LATE_DROP_MAX_MS = 2000;

// enumDevice: the paths /dev/<tty> of the serial ports (options are not read).
DeviceIoRet SerialComm_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
// connect: opens the port without becoming its controlling terminal, non-blocking.
// EACCES gives "PERMISSION_INVALID", another open failure "CONNECT_FAIL", line
// settings that do not take "3RD_LIB_INIT_FAIL".
DeviceIoRet SerialComm_Connect_Ex(const char* path, _deviceContext* options, void** connection);
// disConnect: closes the port, destroys the mutex, frees the record; always 0.
DeviceIoRet SerialComm_DisConnect_Ex(void* connection, _deviceContext* options);
// sendCmd, under the port's mutex: mode 1 writes every byte (at most 102400), mode 2
// reads exactly *replyLength bytes (at most 102400) within the options' time-out or
// the default one; *replyLength stays as it was. Other modes: "ARGUMENTBAD".
// Before a write, bytes waiting on the line are read and dropped: they belong to an
// earlier request. A port whose read gave up is noted as owing an answer; the next
// write first waits for that answer (up to SERIAL_LATE_ANSWER_WAIT_MS after the read
// gave up) and drops it. When none came, the note stays until a read succeeds, and the
// write after that read waits once more for a second answer: the one taken may have
// been the late one, the command's own then follows it. A write whose options carry
// `stepKept` (a binding that proves the line in step with an answer only its own
// exchange can have) is left alone: nothing is waited for or dropped before it.
//
// What an answer later than that wait costs (a tty write proves nothing of what the
// device got, and a tty keeps its name when the device is plugged again, so no count
// of owed answers can be kept here): the next command takes the late answer for its
// own, a wrong answer reported as that command's. When the device answers that command
// within SERIAL_LATE_ANSWER_WAIT_MS of its read, the answer is dropped before the
// command after it, and the line is in step again: one exchange. When it answers
// later, the command after it takes that answer, and from then on every command takes
// the answer of the one before (no answer is owed that the transport knows of), until
// a read gives up: the write after that waits out the wait once more and drops what
// came. (Measured with an emulated device: SerialLate in the transport's tests.)
DeviceIoRet SerialComm_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                  uint8_t* reply, uint64_t* replyLength);
// reset: nothing to do; 0.
DeviceIoRet SerialComm_Reset_Ex(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength);

DeviceIoRet SerialComm_Inner_EnumDevice(char* buffer, uint64_t* length, uint64_t* count);
DeviceIoRet SerialComm_Inner_SetPort(SERIAL_DEVICE* dev, const SerialLineSettings& settings);
DeviceIoRet SerialComm_Inner_Output(SERIAL_DEVICE* dev, _deviceContext* options, const uint8_t* data,
                                    uint64_t length);
DeviceIoRet SerialComm_Inner_Input(SERIAL_DEVICE* dev, _deviceContext* options, uint8_t* buffer, uint64_t length);

extern const _DEV_FUNCLIST g_SerailComm_FuncList;  // type 20
