// Mass-storage transport over USB bulk-only: devices whose interface is mass storage
// (class 8, subclass 1 or 6, protocol 0x50), found through libusb by a filter on the
// device descriptor, spoken to with the Bulk-Only protocol itself: a 31-byte command
// block wrapper ("USBC") on the bulk OUT endpoint, the data, and a 13-byte command
// status wrapper on the bulk IN endpoint.
//
// Callers give one buffer: its first byte is the length n of the command block, then
// the n command-block bytes, then (writes) the data. Mode 1 writes, mode 2 reads the
// caller's reply length; no options or another mode answer "CALL_NOT_SUPPORTED".
// The interface is claimed lazily, when a command phase answers "DEV_BUSY" (the
// kernel's usb-storage driver holds it) or "COMMUNICATE_FAIL"; the command block then
// goes once more with the same tag. Disconnect gives the interface back and re-attaches
// the driver. Each call on one path (a write or a read, with its command block and
// status) is serialised on "MassStorage_Lock_" + path; a binding's command of several
// calls (a write, then its reads) is not kept whole (README: one exchange at a time on a
// device).
//
// Every phase has a bound. A time-out the options give (not 0) is each phase's, and the
// read's whole wait for data and status; with none given, or 0, the transport bounds
// them itself with MASS_DEFAULT_TIMEOUT_MS on the clock of the time seam. The inner
// operations take the same: a time-out of 0 is that bound.
//
// Keeping step. A command whose status was not read (the host gave up waiting, or a
// phase failed after its wrapper went out) is still owed by the device: it sends that
// command's data and status when it is done, and they would come before anything the
// next command is answered. The connection remembers the owed tags (from the oldest to
// the last wrapper sent). Before the next wrapper goes out, what the device sends is
// read and dropped until the status of the last owed command has come, or the line
// stays silent for MASS_LATE_STATUS_WAIT_MS (the device is then taken to have dropped
// them). A status that comes later still is told by its tag: in the status read and in
// a read's data and status, a status wrapper ("USBS") of an owed tag is dropped with
// whatever came before it, and the command's own status is read on within its time.
// A status of any other tag than the command's is "RECEIVE_DATA_INVALID", and the
// command's own status is then owed. The device answers in order, so its status of a
// command settles every owed tag before it. A connection closed while statuses are
// owed leaves them to the next connection to the same path in this process, which
// goes on from its tags.
#pragma once
#include <libusb.h>

#include <cstdint>

#include "DeviceIo.h"
#include "PathNotes.h"
#include "tv_usbids.h"

enum : uint32_t {
    MASS_LIBUSB_PATH_MAX = 512,
    MASS_LIBUSB_SETTLE_MS = 100,          // pause after opening a device at connect
    MASS_DEFAULT_TIMEOUT_MS = 60000,      // exchange time-out when the options give none (or 0)
    MASS_CBW_SIZE = 31,
    MASS_CSW_SIZE = 13,
    MASS_CB_MAX = 16,                     // longest command block
    MASS_STALL_TRIES = 5,                 // sends (or reads) of one phase while the endpoint stalls
    MASS_LATE_STATUS_WAIT_MS = 200,       // wait for an owed answer before the next wrapper (time seam)
    MASS_LATE_PIECE_WAIT_MS = 20,         // ... for each further piece of it
    MASS_LATE_READS = 64,                 // at most this many pieces are dropped before a wrapper
    MASS_LATE_READ_SIZE = 65536,          // bytes asked for by each of those reads (whole packets)
    MASS_CBW_FLAG_OUT = 0x00,             // data to the device
    MASS_CBW_FLAG_IN = 0x80,              // data to the host
};

// One connection (made zero-filled by MassStorage_Connect_Ex_Libusb).
struct MASS_LIBUSB_DEVICE {
    libusb_context* m_context;
    libusb_device_handle* m_handle;
    void* m_mutex;                        // named "MassStorage_Lock_" + path
    char m_path[MASS_LIBUSB_PATH_MAX + 1];
    uint16_t m_vendorId;
    uint16_t m_productId;
    uint8_t m_interface;
    uint8_t m_detachedInterface;          // 0xFF: no kernel driver detached by us
    uint8_t m_inEndpoint;                 // bulk IN
    uint8_t m_outEndpoint;                // bulk OUT
    uint8_t m_defaultLun;                 // 0; the options' logical unit wins when given
    uint32_t m_tag;                       // next CBW tag, from 1
    // Keeping step (see above).
    bool m_owed;                          // statuses of earlier commands may still come
    uint32_t m_owedFrom;                  // the oldest owed tag; the newest is m_tag - 1
    bool m_lateWaitDue;                   // the wait for them is due before the next wrapper
};

DeviceIoRet MassStorage_Connect_Ex_Libusb(const char* path, _deviceContext* options, void** connection);
DeviceIoRet MassStorage_DisConnect_Ex_Libusb(void* connection, _deviceContext* options);
// Input, reply buffer, reply length and connection are required, also for writes.
// The time-out is the options' when given, else 60000 ms.
DeviceIoRet MassStorage_SendCmd_Ex_Libusb(void* connection, _deviceContext* options, const uint8_t* input,
                                          uint64_t inputLength, uint8_t* reply, uint64_t* replyLength);
DeviceIoRet MassStorage_Reset_Ex_Libusb(void* connection, _deviceContext* options, uint8_t* output,
                                        uint64_t* outputLength);

extern const _DEV_FUNCLIST g_MassFPDiskLoader_FuncList;  // type 28

// Enumerators (only the loader's has a row of the table; the others stand ready for
// user device types) and their filters: 0 takes the device, 0x80000001 passes it over,
// "ARGUMENTBAD" for a null descriptor.
DeviceIoRet MassStorage_EnumDevice_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_3639_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_3639_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_3861_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_3861_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_261_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_261_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_KQVEDisk_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_KQVEDisk_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_BlockDisk_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_BlockDisk_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_UvRokDisk1_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_UvRokDisk1_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_UvRokDisk2_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_UvRokDisk2_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_UvRokDisk3_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_UvRokDisk3_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_FPDiskLoader_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_FPDisk_TestCOS_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_FPDiskTestCOS_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_TQarnV491_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_TQarnV491_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_TFCard_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_TFCard_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_ZarbetDisk_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_ZarbetDisk_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_TaxDisk_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_TaxDisk_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_Block2Disk_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_Block2Disk_Libusb(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_EnumDevice_TVDisk_Ex_Libusb(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet MassStorage_Inner_IsValidDevice_TVDisk_Libusb(const libusb_device_descriptor* descriptor);

// Inner operations.
typedef DeviceIoRet (*MassStorage_DeviceFilter_Libusb)(const libusb_device_descriptor* descriptor);
DeviceIoRet MassStorage_Inner_EnumDevice_Ex_Libusb(MassStorage_DeviceFilter_Libusb filter, _deviceContext* options,
                                                   char* buffer, uint64_t* length, uint64_t* count);
DeviceIoRet MassStorage_Inner_MakePath_Libusb(libusb_device* device, uint8_t interfaceNumber, char* buffer,
                                              uint64_t* length);
DeviceIoRet MassStorage_Inner_ComparePath_Libusb(libusb_device* device, const char* path, uint16_t* vendorId,
                                                 uint16_t* productId, uint8_t* interfaceNumber, uint8_t* inEndpoint,
                                                 uint8_t* outEndpoint);
DeviceIoRet MassStorage_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                              uint8_t* detachedInterface);
DeviceIoRet MassStorage_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                                uint8_t* detachedInterface);
// Command phase: one CBW, sent again after a cleared stall (at most five sends).
// "ARGUMENTBAD" for a null block, a block length outside 1..16 or an OUT endpoint with
// bit 7 set; "DEV_BUSY" when the kernel's driver holds the interface; any other failure,
// a fifth stall included, "COMMUNICATE_FAIL".
DeviceIoRet MassStorage_Inner_SendCommand_Libusb(MASS_LIBUSB_DEVICE* connection, uint32_t tag, uint32_t dataLength,
                                                 uint8_t flags, uint8_t lun, const uint8_t* commandBlock,
                                                 uint8_t commandLength, unsigned int timeoutMs);
// Status phase: reads the 13-byte CSW (same stall rule) and checks tag and status. A
// status of an owed tag is dropped and the next one read.
DeviceIoRet MassStorage_Inner_GetStatus_Libusb(MASS_LIBUSB_DEVICE* connection, uint32_t tag, unsigned int timeoutMs);
// The transport's decisions on the device's bytes, apart from the transfers (csw: 13
// bytes, the signature at 0, the tag at 4 little-endian, the status at 12).
// A CSW for command `tag`: another tag is "RECEIVE_DATA_INVALID" and changes nothing;
// its own clears m_owed and m_lateWaitDue and gives 0 for status 0, "COMMAND_INVALID"
// for 1, "COMMUNICATE_FAIL" for others. The signature is not looked at.
DeviceIoRet MassStorage_Inner_CheckStatus_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* csw, uint32_t tag);
// Whether a CSW is the late status ("USBS", when m_owed) of an owed tag, m_owedFrom up
// to before `next` modulo 2^32; if so m_owedFrom moves past its tag. Else no change.
bool MassStorage_Inner_LateStatus_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* csw, uint32_t next);
// One data-in transfer of command `tag`'s read: n bytes (at most what is left) at
// buffer + *arrived of a buffer of dataLength data bytes and the CSW after them.
// STATUS: the CSW to check lies at buffer + dataLength, *arrived is full and
// *dataArrived the data bytes before it (this command's CSW ending the transfer early
// is moved there and zeroed where it came). LATE: the transfer ended in a late status,
// everything that came is zeroed and *arrived is 0. MORE: the bytes are counted.
enum MassStorage_DataIn { MASS_DATAIN_MORE, MASS_DATAIN_STATUS, MASS_DATAIN_LATE };
MassStorage_DataIn MassStorage_Inner_TakeDataIn_Libusb(MASS_LIBUSB_DEVICE* connection, uint32_t tag,
                                                       uint8_t* buffer, uint64_t dataLength, uint64_t* arrived,
                                                       uint64_t n, uint64_t* dataArrived);
// Mode 1: the command block, the data that follow it, the status.
DeviceIoRet MassStorage_Inner_WriteOutputReport_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* input,
                                                       uint64_t inputLength, uint8_t lun, unsigned int timeoutMs);
// Mode 2, data length L: the command block, then data and CSW read together within the
// time-out. A null reply buffer only reports L; a reply length below L gives
// "BUFFER_TOO_SMALL" with L. A CSW that ends a transfer before L data bytes came ends
// the read at once; on success what came is delivered zero-filled to L. A CSW of an owed
// tag that ends a transfer is dropped with the bytes before it, and the read goes on.
DeviceIoRet MassStorage_Inner_ReadInputReport_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* input,
                                                      uint64_t inputLength, uint64_t dataLength, uint8_t* reply,
                                                      uint64_t* replyLength, uint8_t lun, unsigned int timeoutMs);
DeviceIoRet MassStorage_Inner_Ret_Libusb2DeviceIo(int code);
// Statuses owed when a connection closed, by path (keeping step, above): oldest owed tag
// and next tag. The next connection to the path takes its note. Kept until the process
// ends, like every transport's notes (PathNotes.h); for the transport and the test-build
// hook only.
struct MassStorage_OwedNote {
    uint32_t from;
    uint32_t next;
};
PathNotes<MassStorage_OwedNote>& MassStorage_Inner_OwedNotes_Libusb();
