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
};

// Every read or write moves at most this many bytes.
constexpr uint64_t SERIAL_IO_MAX = 102400;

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
