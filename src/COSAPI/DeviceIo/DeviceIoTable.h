// The device-type table itself, for the dispatcher and the test-build hook only.
// Slots 0..106 start with the built-in types in their fixed order (not id order),
// 107..127 start free (id 0, no list).
#pragma once
#include <array>

#include "DeviceIo.h"

extern std::array<_DEV_DEVTYPE, DEVIO_SLOT_COUNT> g_DevTypeList;
extern std::array<const _DEV_FUNCLIST*, DEVIO_SLOT_COUNT> g_DevFuncLists;

// The table as the library starts with it.
extern const std::array<_DEV_DEVTYPE, DEVIO_SLOT_COUNT> g_DevTypeList_Builtin;
extern const std::array<const _DEV_FUNCLIST*, DEVIO_SLOT_COUNT> g_DevFuncLists_Builtin;
