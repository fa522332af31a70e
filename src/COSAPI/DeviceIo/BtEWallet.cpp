#include "BtEWallet.h"

DeviceIoRet BtEWallet_EnumDevice_Common_Ex(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_EnumDevice_Keyboard_Ex(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_EnumDevice_Printer_Ex(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_Connect_Ex(const char*, _deviceContext*, void**) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet BtEWallet_Connect_Printer_Ex(const char*, _deviceContext*, void**) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet BtEWallet_DisConnect_Ex(void*, _deviceContext*) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet BtEWallet_SendCmd_Ex(void*, _deviceContext*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_Reset_Ex(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_CALL_NOT_SUPPORTED; }

const _DEV_FUNCLIST g_BluetoothCommon_FuncList = {BtEWallet_EnumDevice_Common_Ex, BtEWallet_Connect_Ex,
                                                  BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};
const _DEV_FUNCLIST g_BluetoothKeyboard_FuncList = {BtEWallet_EnumDevice_Keyboard_Ex, BtEWallet_Connect_Ex,
                                                    BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex,
                                                    BtEWallet_Reset_Ex};
const _DEV_FUNCLIST g_BluetoothPrinter_FuncList = {BtEWallet_EnumDevice_Printer_Ex, BtEWallet_Connect_Printer_Ex,
                                                   BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};
