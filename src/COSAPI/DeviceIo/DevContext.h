// The options record of one device operation. Callers hand a _cosDeviceContext to the
// device library; the transport bindings copy it afresh for every transfer into a
// _deviceContext, which is what the transports read. Both have the same fields and
// layout (64 bytes), so a copy is field by field and never changes the caller's record.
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

// Where an answer ends (field `answerEnds`), as the binding that reads it knows.
enum : uint8_t {
    DEVCTX_ANSWER_ENDS_QUIET = 0,     // nothing tells: once the line has gone quiet
    DEVCTX_ANSWER_ENDS_TRANSFER = 1,  // with the first transfer that completes (a short packet ends it)
    DEVCTX_ANSWER_ENDS_MARK = 2,      // with a piece whose byte at answerEndAt - 1 is answerEndMark
    // after the reports its first one announces: the last two of the answerLeast - 1
    // bytes that report brings at least hold the data length (high byte first), its data
    // follows them, every further report carries data after a head of answerEndAt bytes,
    // and answerEndMark reports follow the last (trailing reports)
    DEVCTX_ANSWER_ENDS_REPORTS = 3,
};

#define TV_DEVICE_CONTEXT_FIELDS                                                                   \
    uint32_t mode;          /* exchange mode, DEVCTX_MODE_* */                                     \
    uint32_t specialOp;     /* DEVCTX_SPECIAL_* */                                                 \
    void* specialParam;     /* the special operation's parameter */                               \
    uint8_t reserved0;      /* zero in the front end's default; no transport reads it */          \
    uint8_t answerEnds;     /* where an answer ends, DEVCTX_ANSWER_ENDS_* (with answerEndAt and */ \
    uint8_t answerEndAt;    /* answerEndMark): what the binding knows of it, which the HID and */ \
    uint8_t answerEndMark;  /* vendor-class transports' drain of an answer owed takes too */      \
                            /* (UsbOwed.h). They sit in the padding before baudRate. Set only */  \
                            /* in a binding's own copy, never taken from a caller. */             \
    uint32_t baudRate;      /* serial line speed */                                               \
    uint8_t flowControl;    /* 0 none, 1 hardware, 2 software */                                  \
    uint8_t dataBits;       /* 0..3 for five..eight bits */                                       \
    uint8_t parity;         /* 0 none, 1 odd, 2 even */                                           \
    uint8_t stopBits;       /* 0 one, 1 two */                                                    \
    uint8_t timeoutGiven;   /* nonzero: timeoutMs is the exchange time-out */                     \
    uint16_t answerReportSize; /* nonzero: the binding reads its answer in transfers of this */   \
                            /* many bytes, a report each (a report larger than the endpoint's */ \
                            /* packets comes in several); the HID transport's drain reads so */  \
                            /* too. In the padding before timeoutMs. Set only in a binding's */  \
                            /* own copy, never taken from a caller. */                            \
    uint64_t timeoutMs;                                                                            \
    uint8_t reserved1;      /* not read by the transports */                                      \
    uint8_t lunGiven;       /* nonzero: the bulk-only transport uses `lun` */                     \
    uint32_t lun;           /* logical unit (low byte used) */                                    \
    uint32_t lunExtra;      /* the word after the logical unit; copied, not read */               \
    uint8_t stepKept;       /* nonzero: the binding keeps the line's step itself (LineStep.h); */ \
                            /* the transport neither waits for nor drops late answers. Set */     \
                            /* only in a binding's own copy, never taken from a caller. */        \
    uint8_t giveUpAnswer;   /* nonzero on a read-only transfer: the binding stops waiting for */ \
                            /* the answer of the command it wrote (its own bound passed while */ \
                            /* reports of no use came). The HID and vendor-class transports */  \
                            /* read nothing and count that answer owed (UsbOwed.h); another */  \
                            /* transport makes an ordinary read, which the binding drops. Set */ \
                            /* only in a binding's own copy, never taken from a caller. */      \
    uint8_t answerStartLen; /* bytes of answerStart in use; 0: any bytes can start an answer */   \
    uint8_t answerStart[5]; /* what an answer's first report begins with (the layout's input */   \
                            /* prefix and report id). With answerLeast and answerMark: what */   \
                            /* the binding takes for the start of its command's answer, which */ \
                            /* the HID and vendor-class transports take for it too and nothing */ \
                            /* else (UsbOwed.h). Set only in a binding's own copy, never taken */ \
                            /* from a caller. */                                                  \
    uint8_t answerLeast;    /* nonzero: such a report also brings at least answerLeast - 1 */   \
                            /* bytes; 1: a transfer that completes empty is a whole answer (a */ \
                            /* framing that takes an empty reply). 0: at least one byte. */      \
    uint8_t answerMarkAt;   /* nonzero: a report whose byte at offset answerMarkAt - 1 is */     \
    uint8_t answerMark;     /* answerMark starts an answer too, whatever it begins with (a */    \
                            /* refusal the binding acts on). Set only in a binding's own copy. */ \
    uint8_t continuesCommand; /* nonzero on a write: it carries a further report or piece of */ \
                            /* the command the write before it began. Set only in a binding's */ \
                            /* own copy, never taken from a caller. */

struct _cosDeviceContext {
    TV_DEVICE_CONTEXT_FIELDS
};

struct _deviceContext {
    TV_DEVICE_CONTEXT_FIELDS
};

#undef TV_DEVICE_CONTEXT_FIELDS

static_assert(sizeof(_cosDeviceContext) == 64, "the options record is 64 bytes");
static_assert(sizeof(_deviceContext) == sizeof(_cosDeviceContext), "both records share one layout");
static_assert(offsetof(_deviceContext, timeoutMs) == offsetof(_cosDeviceContext, timeoutMs), "same layout");
static_assert(offsetof(_deviceContext, baudRate) == 20 && offsetof(_deviceContext, timeoutGiven) == 28 &&
                  offsetof(_deviceContext, timeoutMs) == 32 && offsetof(_deviceContext, lun) == 44,
              "the fields after the special parameter's byte keep their places");
static_assert(offsetof(_deviceContext, lunExtra) == offsetof(_cosDeviceContext, lunExtra), "same layout");

// Request records of the block-disk special operations; each lives on the caller's
// stack for one transport call, which reads or fills it through `specialParam`.
struct _device_paramter_getsize_sd {   // DEVCTX_SPECIAL_BLOCKDISK_SIZE
    uint64_t size;                     // written by the transport
    uint64_t reserved;                 // neither set nor read by the library
};

struct _device_paramter_write_sd {     // DEVCTX_SPECIAL_BLOCKDISK_WRITE
    uint64_t block;                    // first block
    const uint8_t* data;               // the bytes to write
    uint64_t length;                   // bytes
};

struct _device_paramter_read_sd {      // DEVCTX_SPECIAL_BLOCKDISK_READ
    uint64_t block;                    // first block
    uint8_t* buffer;                   // filled by the transport
    uint64_t length;                   // bytes
};
