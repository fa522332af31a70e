/*
 * Gives the inherited script loader the lock module's HID parameter record and changes nothing
 * else.
 */
#include "DevAPI_HIDLockFPLoader.h"

#include <new>

#include "ProtocalParam_QJ258.h"

namespace {
ProtocalParam_HIDKey* makeLockParam() { return new (std::nothrow) ProtocalParam_QJ258; }
}  // namespace

DevAPI_HIDLockFPLoader::DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* binding)
    : DevAPI_EWalletLoader(binding, makeLockParam) {}
