/*
 * Defines DeviceIo_DisConnect_Ex over static members, which hold the last call's arguments and a
 * running count until a test resets them.
 */
#include "FakeTransportDisconnect.h"

DeviceIoRet FakeDisconnect::result = DEVIORET_OK;
int FakeDisconnect::calls = 0;
void* FakeDisconnect::handle = nullptr;
void* FakeDisconnect::options = nullptr;

DeviceIoRet DeviceIo_DisConnect_Ex(void* handle, void* options) {
    ++FakeDisconnect::calls;
    FakeDisconnect::handle = handle;
    FakeDisconnect::options = options;
    return FakeDisconnect::result;
}
