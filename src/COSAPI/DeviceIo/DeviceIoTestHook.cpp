#include "DeviceIoTestHook.h"

#include "DeviceIoTable.h"
#include "MassStorage_libusb.h"

// Lists that DeviceIo_AddUserDeviceType made stay with the library until unload, so
// dropping them from the table here frees nothing a handle may point at.
void DeviceIo_Test_ClearTable() {
    g_DevTypeList.fill(0);
    g_DevFuncLists.fill(nullptr);
}

void DeviceIo_Test_RestoreTable() {
    g_DevTypeList = g_DevTypeList_Builtin;
    g_DevFuncLists = g_DevFuncLists_Builtin;
}

void DeviceIo_Test_ForgetMassStorageOwed() {
    MassStorage_Inner_OwedNotes_Libusb().retain([](const std::string&, const MassStorage_OwedNote&) { return false; });
}
