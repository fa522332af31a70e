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

// The enciphered Bluetooth link (nothing calls these yet; they fix the format the
// transport would use). Plain text: the data length as 2 bytes big-endian, the data,
// then p bytes of value p that fill the text up to a multiple of 16 (none when it is
// one already); enciphered with AES-256-CBC under a 32-byte key, cipher padding off.
//
// Encipher: key, data, a nonzero length and the output length are required
// ("ARGUMENTBAD"). A null output only reports the length; a shorter one gives
// "BUFFER_TOO_SMALL" with the length needed. `reserved` is not read.
DeviceIoRet BtEWallet_Inner_SendData_Encrypt(const uint8_t* key, uint64_t keyLength, const uint8_t* iv,
                                             const void* reserved, const uint8_t* data, uint64_t length,
                                             uint8_t* output, uint64_t* outputLength);
// Decipher and check: the text must hold its length field and the L bytes it names
// ("RECEIVE_DATA_INVALID"), and every byte after them must equal their count modulo
// 256. *outputLength becomes L; the L bytes are copied when an output is given
// ("BUFFER_TOO_SMALL" when it is shorter).
DeviceIoRet BtEWallet_Inner_ReceiveData_Decrypt(const uint8_t* key, uint64_t keyLength, const uint8_t* iv,
                                                const void* reserved, const uint8_t* input, uint64_t inputLength,
                                                uint8_t* output, uint64_t* outputLength);
