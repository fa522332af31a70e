// The caller's options record (64 bytes). Every device operation takes one after the
// device handle; the library never writes to the caller's record: interface objects
// and bindings work on copies (BaseAPIEx::init_cosctx, BaseAPIEx::init_devctx).
// The record is shared with the transports, which define it.
#pragma once
#include "DevContext.h"
