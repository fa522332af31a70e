// Bluetooth transport: the device types are declared, but no Bluetooth stack is wired
// in, so every entry answers "CALL_NOT_SUPPORTED" and touches nothing. No Bluetooth
// device is ever listed.
#pragma once
#include "DeviceIo.h"

DeviceIoRet BtEWallet_EnumDevice_Common_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count);
DeviceIoRet BtEWallet_EnumDevice_Keyboard_Ex(_deviceContext* options, char* buffer, uint64_t* length,
                                             uint64_t* count);
DeviceIoRet BtEWallet_EnumDevice_Printer_Ex(_deviceContext* options, char* buffer, uint64_t* length,
                                            uint64_t* count);
DeviceIoRet BtEWallet_Connect_Ex(const char* path, _deviceContext* options, void** connection);
DeviceIoRet BtEWallet_Connect_Printer_Ex(const char* path, _deviceContext* options, void** connection);
DeviceIoRet BtEWallet_DisConnect_Ex(void* connection, _deviceContext* options);
DeviceIoRet BtEWallet_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                 uint8_t* reply, uint64_t* replyLength);
DeviceIoRet BtEWallet_Reset_Ex(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength);

extern const _DEV_FUNCLIST g_BluetoothCommon_FuncList;    // type 15
extern const _DEV_FUNCLIST g_BluetoothKeyboard_FuncList;  // type 39
extern const _DEV_FUNCLIST g_BluetoothPrinter_FuncList;   // type 60
