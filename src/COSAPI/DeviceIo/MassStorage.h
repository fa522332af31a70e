// Mass-storage transport over SCSI generic: SCSI devices found in sysfs
// (/sys/bus/scsi/devices) by their vendor text, driven with the SG_IO ioctl on the
// device node the kernel made for them: the block node of a disk (it takes SG_IO
// itself), the sg node only for a device without a block, tape or changer class.
//
// Callers give one buffer: its first byte is the length n of the command block, then
// the n command-block bytes, then (writes) the data. Mode 1 sends the data to the
// device, mode 2 reads the caller's reply length from it; no options or another mode
// answer "CALL_NOT_SUPPORTED". Every SCSI-level failure reads "COMMUNICATE_FAIL"; sense
// data are not passed on.
#pragma once
#include <cstdint>

#include "DeviceIo.h"

enum : uint32_t {
    MASS_SG_NAME_SIZE = 512,         // an entry name, then its node path
    MASS_SG_DEFAULT_TIMEOUT_MS = 60000,
    MASS_SG_CDB_MAX = 16,
    MASS_SG_SENSE_SIZE = 32,
};

// One connection (made by MassStorage_Connect_Ex).
struct MASS_SG_DEVICE {
    int m_fd;        // the node, opened read-only
    void* m_mutex;   // named "MassStorage_Lock_" + node path
};

DeviceIoRet MassStorage_Connect_Ex(const char* path, _deviceContext* options, void** connection);
DeviceIoRet MassStorage_DisConnect_Ex(void* connection, _deviceContext* options);
// The time-out is the options' when given, else 60000 ms. Mode 2 leaves *replyLength as
// it was; what the device did not fill reads as zeros.
DeviceIoRet MassStorage_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* input,
                                   uint64_t inputLength, uint8_t* reply, uint64_t* replyLength);
DeviceIoRet MassStorage_Reset_Ex(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength);

// Enumerators, each with its device filter (the loader's has no row of the table).
DeviceIoRet MassStorage_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassStorage_FuncList;  // type 16
DeviceIoRet MassStorage_EnumDevice_3639_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassRulv3639_FuncList;  // type 17
DeviceIoRet MassStorage_EnumDevice_3861_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassRulv3861_FuncList;  // type 18
DeviceIoRet MassStorage_EnumDevice_261_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassRulv261_FuncList;  // type 19
DeviceIoRet MassStorage_EnumDevice_KQVEDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassKQVEDisk_FuncList;  // type 23
DeviceIoRet MassStorage_EnumDevice_BlockDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassBlockDisk_FuncList;  // type 24
DeviceIoRet MassStorage_EnumDevice_UvRokDisk1_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassUvRokDisk1_FuncList;  // type 27
DeviceIoRet MassStorage_EnumDevice_UvRokDisk2_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassUvRokDisk2_FuncList;  // type 32
DeviceIoRet MassStorage_EnumDevice_UvRokDisk3_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassUvRokDisk3_FuncList;  // type 33
DeviceIoRet MassStorage_EnumDevice_FPDisk_TestCOS_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassFPDisk_TestCOS_FuncList;  // type 31
DeviceIoRet MassStorage_EnumDevice_TQarnV491_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassTQarnV491_FuncList;  // type 34
DeviceIoRet MassStorage_EnumDevice_TFCard_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassTFCard_FuncList;  // type 38
DeviceIoRet MassStorage_EnumDevice_ZarbetDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassZarbetDisk_FuncList;  // type 43
DeviceIoRet MassStorage_EnumDevice_TaxDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassTaxDisk_FuncList;  // type 50
DeviceIoRet MassStorage_EnumDevice_Block2Disk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassBlock2Disk_FuncList;  // type 107
DeviceIoRet MassStorage_EnumDevice_TVDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
extern const _DEV_FUNCLIST g_MassTVDisk_FuncList;  // type 108
DeviceIoRet MassStorage_EnumDevice_FPDiskLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);

// A device filter: nameBuffer holds an entry name of the scan directory; 0 accepts it,
// after replacing the name by the path of the device's node (cut to size).
typedef DeviceIoRet (*MassStorage_DeviceFilter)(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_Common(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_Rulv(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_TQarnV491(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_TaxDisk(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_TFCard(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_Tovendral(const char* scanDirectory, char* nameBuffer, uint64_t size);
DeviceIoRet MassStorage_Inner_IsValidDevice_WOQ(const char* scanDirectory, char* nameBuffer, uint64_t size);
// Type 0 (disk) or 5 (optical), a vendor text (trailing blanks cut) equal to one of the
// list, and a device node of the device's class under /dev (the newest of equal
// major:minor). Product filters are never given.
DeviceIoRet MassStorage_Inner_IsValidDevice(const char* scanDirectory, const void* productFilters,
                                            uint64_t productFilterCount, const char* const* vendorTexts,
                                            uint64_t vendorCount, char* nameBuffer, uint64_t size);

DeviceIoRet MassStorage_Inner_EnumDevice_Ex(MassStorage_DeviceFilter filter, _deviceContext* options, char* buffer,
                                            uint64_t* length, uint64_t* count);
// Lists the entries of scanDirectory in host:channel:target:lun order through the
// filter. The reported length is the bytes of the paths with their NULs plus one.
// The process's working directory is never changed.
DeviceIoRet MassStorage_Inner_ScanDevice(const char* scanDirectory, MassStorage_DeviceFilter filter, char* buffer,
                                         uint64_t* length, uint64_t* count);
// First line of directory/name, newline removed; false when it cannot be read.
bool MassStorage_Inner_GetFileValue(const char* directory, const char* name, char* buffer, uint64_t size);
// The node under /dev of the sysfs directory's "dev" (major:minor) and kind; the one
// modified last among equals. "ENUM_FAIL" when there is none.
DeviceIoRet MassStorage_Inner_get_dev_node(const char* directory, bool wantCharacterDevice, char* nameBuffer,
                                           uint64_t size);
// One SG_IO request. "COMMUNICATE_FAIL" when the ioctl fails, the driver reports a
// problem or the SCSI status is not GOOD. *residue (may be null) gets the bytes the
// device did not transfer.
DeviceIoRet MassStorage_Inner_SendCommand(MASS_SG_DEVICE* connection, _deviceContext* options, bool fromDevice,
                                          const uint8_t* commandBlock, uint8_t commandLength, uint8_t* data,
                                          uint64_t dataLength, unsigned int timeoutMs, uint64_t* residue = nullptr);
