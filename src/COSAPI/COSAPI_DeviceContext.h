// The caller's options record (64 bytes). Every device operation takes one after the
// device handle; the library never writes to the caller's record: interface objects
// and bindings work on copies (BaseAPIEx::init_cosctx, BaseAPIEx::init_devctx).
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    COSCTX_MODE_WRITE_READ = 0,  // any value other than 1 and 2 means write then read
    COSCTX_MODE_WRITE_ONLY = 1,
    COSCTX_MODE_READ_ONLY = 2,
};

enum : uint32_t {
    COSCTX_SPECIAL_NONE = 0,
    COSCTX_SPECIAL_GET_SIZE = 2,
    COSCTX_SPECIAL_WRITE_BLOCKS = 3,
    COSCTX_SPECIAL_READ_BLOCKS = 4,
    COSCTX_SPECIAL_WARM_RESET = 6,
    COSCTX_SPECIAL_COLD_RESET = 7,
    COSCTX_SPECIAL_USB_SELECTIVE_SUSPEND = 8,  // parameter: a 64-bit idle period in ms
};

struct _cosDeviceContext {
    uint32_t mode;          // COSCTX_MODE_*
    uint32_t specialOp;     // COSCTX_SPECIAL_*
    void* specialParam;     // the special operation's parameter, not owned
    uint8_t specialByte;    // copied as it is; nothing sets or reads it
    uint32_t baudRate;      // serial lines only
    uint8_t flowControl;    // 0 none, 1 hardware, 2 software
    uint8_t dataBits;       // 0..3 for five..eight bits
    uint8_t parity;         // 0 none, 1 odd, 2 even
    uint8_t stopBits;       // 0 one, 1 two
    uint8_t timeoutFlag;    // nonzero: `timeout` applies to the exchange
    uint64_t timeout;       // milliseconds
    uint8_t lunFlag;        // nonzero: `lun` names the logical unit
    uint32_t lun;
    uint32_t lunExtra;      // copied as it is; nothing sets or reads it
    uint8_t reserved[12];
};
static_assert(sizeof(_cosDeviceContext) == 64, "options record is 64 bytes");
static_assert(offsetof(_cosDeviceContext, timeout) == 32, "options record layout");
static_assert(offsetof(_cosDeviceContext, lun) == 44, "options record layout");
