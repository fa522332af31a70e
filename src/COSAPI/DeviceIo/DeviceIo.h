// The transport layer's one door: the table of device types, each bound to the five
// entry points of one transport, and the dispatch of enumerate, connect, disconnect,
// send and reset through it.
//
// Enumeration fills _DEV_ENUM_ELEMENTs (a device type and a 512-character path);
// connecting one gives a _DEV_HANDLE that carries the type's function list as it stood
// at connect time, and every later call on the handle goes to that list.
#pragma once
#include <cstdint>

#include "DevContext.h"
#include "DeviceIoRet.h"

// Number of a transport device type (built-in ids 5 to 117; 0 marks a free slot).
typedef uint32_t _DEV_DEVTYPE;

enum : uint32_t {
    DEVIO_SLOT_COUNT = 128,           // slots of the device-type table
    DEVIO_BUILTIN_COUNT = 107,        // slots 0..106 hold the built-in types
    DEVIO_USER_SLOT_FIRST = 32,       // the user-type operations reach slots 32..127
    DEVIO_PATH_SIZE = 512,            // characters of a path in an enumeration element
    DEVIO_ENUM_BUFFER_SIZE = 131072,  // working buffer handed to each enumerator
};

// One enumerated device. The path is NUL-terminated and NUL-padded. Forms:
// "%04x:%04x:%02x" (bus, address, interface) for HID, vendor-class USB and bulk-only
// devices, "%04x:%04x:%02x:%s" with the interface text for CCID, the block or sg node
// for SCSI disks, the tty node for serial ports.
struct _DEV_ENUM_ELEMENT {
    _DEV_DEVTYPE devType;
    char devPath[DEVIO_PATH_SIZE];
};

// The five entry points of one device type. Every entry returns a DeviceIoRet.
//
// enumDevice(options, buffer, length, count): writes the paths one after another, each
//   with its NUL, plus one more NUL after the last when at least one was found: a list
//   is never handed out without it (one whose paths take all 131072 bytes a list may
//   have is refused with "BUFFER_TOO_SMALL"). In: *length is the room of buffer (null
//   buffer: ask for the size). Out: *length = bytes used, *count = number of paths.
// connect(path, options, connection): opens the device at path; on success
//   *connection is the transport's own record, released only by disconnect.
// disConnect(connection, options): closes and releases the record.
// sendCmd(connection, options, data, length, reply, replyLength): one exchange in the
//   options' mode; *replyLength is the room of reply on entry, the bytes received on
//   return (the needed size with "BUFFER_TOO_SMALL").
// reset(connection, options, output, outputLength): transport reset (CCID: power on,
//   answer-to-reset in output); the others do nothing.
struct _DEV_FUNCLIST {
    DeviceIoRet (*enumDevice)(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
    DeviceIoRet (*connect)(const char* path, _deviceContext* options, void** connection);
    DeviceIoRet (*disConnect)(void* connection, _deviceContext* options);
    DeviceIoRet (*sendCmd)(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                           uint8_t* reply, uint64_t* replyLength);
    DeviceIoRet (*reset)(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength);
};

// One open connection (made zero-filled by DeviceIo_Connect_Ex).
struct _DEV_HANDLE {
    _DEV_DEVTYPE devType;
    void* connection;                 // the transport's record, owned by the transport
    const _DEV_FUNCLIST* funcList;    // the type's list at connect time
};

// Enumerates every type of the table in slot order. *count: in, the capacity of
// elements (null elements: count only); out, the number of devices over all types.
// "BUFFER_TOO_SMALL" still fills the array to capacity and writes the full count.
DeviceIoRet DeviceIo_EnumDevice_Ex(_deviceContext* options, _DEV_ENUM_ELEMENT* elements, uint64_t* count);

// Opens the element's device through the first slot holding its type. On any failure
// *handle is null and nothing stays allocated.
DeviceIoRet DeviceIo_Connect_Ex(const _DEV_ENUM_ELEMENT* element, _deviceContext* options, _DEV_HANDLE** handle);

// Closes the connection; the handle is freed only when the transport closed it (0),
// otherwise it stays valid so that the caller may retry.
DeviceIoRet DeviceIo_DisConnect_Ex(_DEV_HANDLE* handle, _deviceContext* options);

DeviceIoRet DeviceIo_SendCmd_Ex(_DEV_HANDLE* handle, _deviceContext* options, const uint8_t* data, uint64_t length,
                                uint8_t* reply, uint64_t* replyLength);

DeviceIoRet DeviceIo_Reset_Ex(_DEV_HANDLE* handle, _deviceContext* options, uint8_t* output, uint64_t* outputLength);

// User device types, in slots 32 to 127 (the built-in types there are within reach).
// Nothing in the table is locked: registering while other threads enumerate or connect
// is the caller's to serialise. A list that Add made stays allocated until unload even
// after it was replaced or deleted, because open handles may still point at it.
DeviceIoRet DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE type, _DEV_FUNCLIST* list);
DeviceIoRet DeviceIo_AddUserDeviceType(_DEV_DEVTYPE type, const _DEV_FUNCLIST* list);
DeviceIoRet DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE type);
