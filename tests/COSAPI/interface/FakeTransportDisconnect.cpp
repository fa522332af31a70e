#include "FakeTransportDisconnect.h"

#include <cstdlib>
#include <cstring>

DeviceIoRet FakeDisconnect::result = DEVIORET_OK;
int FakeDisconnect::calls = 0;
void* FakeDisconnect::connection = nullptr;
_deviceContext FakeDisconnect::options{};

namespace {

DeviceIoRet fakeDisConnect(void* connection, _deviceContext* options) {
    ++FakeDisconnect::calls;
    FakeDisconnect::connection = connection;
    if (options) std::memcpy(&FakeDisconnect::options, options, sizeof *options);
    return FakeDisconnect::result;
}

const _DEV_FUNCLIST kFakeList = {nullptr, nullptr, fakeDisConnect, nullptr, nullptr};

}  // namespace

_DEV_HANDLE* FakeDisconnect::makeHandle(void* connection) {
    auto* handle = static_cast<_DEV_HANDLE*>(std::calloc(1, sizeof(_DEV_HANDLE)));
    if (handle) {
        handle->devType = 48;
        handle->connection = connection;
        handle->funcList = &kFakeList;
    }
    return handle;
}
