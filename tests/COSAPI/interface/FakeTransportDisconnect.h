// A stand-in for the transport layer's disconnect: records what it was given and
// answers what the test set.
#pragma once
#include "DeviceIoRet.h"

struct FakeDisconnect {
    static DeviceIoRet result;
    static int calls;
    static void* handle;
    static void* options;
};
