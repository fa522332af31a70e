// The transport's options record of one device operation. Callers hand a
// _cosDeviceContext to the device library; the transport bindings copy it afresh for
// every transfer into a _deviceContext, which is what the transports read. The copy is
// field by field and never changes the caller's record.
#pragma once
#include <cstddef>
#include <cstdint>

// Exchange modes (field `mode`). Any other value: write, then read.
enum : uint32_t {
    DEVCTX_MODE_WRITE_THEN_READ = 0,
    DEVCTX_MODE_WRITE_ONLY = 1,
    DEVCTX_MODE_READ_ONLY = 2,
};

// Special operations (field `specialOp`).
enum : uint32_t {
    DEVCTX_SPECIAL_NONE = 0,
    DEVCTX_SPECIAL_BLOCKDISK_SIZE = 2,    // set by the block-disk families; no transport here acts on it
    DEVCTX_SPECIAL_BLOCKDISK_WRITE = 3,
    DEVCTX_SPECIAL_BLOCKDISK_READ = 4,
    DEVCTX_SPECIAL_CARD_WARM_RESET = 6,   // a card transport answers with the answer-to-reset
    DEVCTX_SPECIAL_CARD_COLD_RESET = 7,
    // Vendor-class USB starts its power-saving monitor; specialParam points at the idle
    // period in milliseconds (uint64_t), or is null for 300 ms.
    DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND = 8,
};

// The record itself has one definition, shared with the device library's bindings
// that fill it.
#include "DeviceIo_Context.h"
