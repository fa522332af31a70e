// A transport whose disconnect records what it was given and answers what the test
// set, reached through a real connection handle of the transport layer.
#pragma once
#include "DeviceIo.h"

struct FakeDisconnect {
    static DeviceIoRet result;
    static int calls;
    static void* connection;
    static _deviceContext options;  // the copy the transport received

    // A handle as the transport layer makes it, on this fake transport. The layer
    // frees it when the disconnect succeeds; otherwise the caller frees it with
    // std::free.
    static _DEV_HANDLE* makeHandle(void* connection);
};
