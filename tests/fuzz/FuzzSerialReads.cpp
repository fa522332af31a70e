// The reads of the small serial bindings, over a line that hands out the input's bytes
// as the binding asks for them: the lock-module binding's package (sync bytes, header,
// the payload its header announces) and the text loader's line (one byte per read, up
// to its line feed).
#include <algorithm>
#include <cstring>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "BaseAPIEx_SerialVUZ.h"
#include "CmdSet_Kinds.h"
#include "DeviceIo.h"
#include "FPModuleTransport.h"
#include "FuzzReplies.h"
#include "FuzzTargets.h"

namespace {

// The line: each read takes the next bytes, at most `cap` of them (0: as many as
// asked). When none are left it times out, brings nothing (emptyRead), or, endless,
// starts over with the same bytes.
struct Line {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t taken = 0;  // over all rounds of an endless line
    uint64_t cap = 0;
    bool emptyRead = false;
    bool endless = false;
    uint64_t reads = 0;
    uint64_t room = 0;  // the room of the last read
};

DeviceIoRet lineSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                     uint8_t* reply, uint64_t* replyLength) {
    auto* line = static_cast<Line*>(connection);
    // The bindings only read, into room they name.
    TvFuzz_Check(options && options->mode == DEVCTX_MODE_READ_ONLY && !data && length == 0 && reply &&
                 replyLength && *replyLength > 0);
    ++line->reads;
    line->room = *replyLength;
    uint64_t at = line->taken;
    if (line->endless && line->size) at %= line->size;
    if (at >= line->size) {
        if (!line->emptyRead) return DEVIORET_TIMEOUT;
        *replyLength = 0;
        return DEVIORET_OK;
    }
    uint64_t n = std::min(line->size - at, *replyLength);
    if (line->cap) n = std::min(n, line->cap);
    std::memcpy(reply, line->bytes + at, n);
    line->taken += n;
    *replyLength = n;
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kLine = {nullptr, nullptr, nullptr, lineSend, nullptr};

uint64_t be16(const uint8_t* p) { return static_cast<uint64_t>(p[0]) << 8 | p[1]; }

}  // namespace

// First byte: bits 0-1 the reply kind (package, binary stream, package bytes; taken
// modulo 3); bits 2-3 the most bytes a read brings (as asked, 1, 7, 64); bit 4 whether
// a line with nothing left brings nothing rather than timing out. Then the bytes on the
// line.
int TvFuzz_LockModuleRead(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static BaseAPIEx_SerialLockFPModule binding;
    static const uint64_t kCaps[] = {0, 1, 7, 64};
    const unsigned kind = (data[0] & 3) % 3;
    CmdSet* const kinds[] = {&TvFuzz_ReplyOf<CmdSet_LockModule>(), &TvFuzz_ReplyOf<CmdSet_BinStream>(),
                             &TvFuzz_ReplyOf<CmdSet_LockModuleBin>()};
    CmdSet* reply = kinds[kind];
    TvFuzz_Check(reply->resetInData() == COSRET_OK);
    Line line;
    line.bytes = data + 1;
    line.size = size - 1;
    line.cap = kCaps[(data[0] >> 2) & 3];
    line.emptyRead = (data[0] & 0x10) != 0;
    _DEV_HANDLE handle{};
    handle.connection = &line;
    handle.funcList = &kLine;
    ProtocalParam_SerialLockFPModule param;
    const COSRet rc = binding.sendInput(&handle, nullptr, nullptr, nullptr, &param, reply);

    // Three reads at most: the sync bytes, the rest of the header, the payload.
    TvFuzz_Check(line.reads <= 3);
    const uint8_t* in = line.bytes;
    const uint64_t avail = line.size;
    const uint64_t header = CmdProtocal_SerialLockFPModule::HEADER_LEN;
    if (avail >= header) {
        // Never a byte past the payload its header announces.
        const uint64_t whole = header + be16(in + 7);
        TvFuzz_Check(line.taken <= whole);
        if (line.cap == 0 && in[0] == 0xEF && in[1] == 0x01) {
            TvFuzz_Check(line.taken == std::min(whole, avail));
            // The binary stream takes a whole package as it came, sum or none.
            if (kind == 1 && whole <= avail)
                TvFuzz_Check(rc == COSRET_OK && reply->getInDataLen() == whole &&
                             std::memcmp(reply->getInData(), in, whole) == 0);
        }
    }
    if (rc == COSRET_OK) {
        // A package ends where its header said, and its reply holds no more than it.
        TvFuzz_Check(line.taken >= header && line.taken == header + be16(in + 7));
        const uint64_t got = kind == 0 ? dynamic_cast<CmdSet_LockModule*>(reply)->getDataLen() + 11
                                       : reply->getInDataLen() + (kind == 2 ? 2 : 0);
        TvFuzz_Check(got <= line.taken);
    }
    return 0;
}

namespace {

// The text loader's read over a line that, once its bytes are spent, times out or
// brings nothing (bit 1 of the first byte), or (endless) starts over with them.
int textLoaderRead(const uint8_t* data, size_t size, bool endless) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static BaseAPIEx_SerialVUZ binding;
    CmdSet* reply = (data[0] & 1) ? static_cast<CmdSet*>(&TvFuzz_ReplyOf<CmdSet_VUZBinCmd>())
                                  : &TvFuzz_ReplyOf<CmdSet_VUZTextCmd>();
    TvFuzz_Check(reply->resetInData() == COSRET_OK);
    Line line;
    line.bytes = data + 1;
    line.size = size - 1;
    line.endless = endless;
    line.emptyRead = !endless && (data[0] & 2);
    _DEV_HANDLE handle{};
    handle.connection = &line;
    handle.funcList = &kLine;
    ProtocalParam_SerialVUZ param;
    const COSRet rc = binding.sendInput(&handle, nullptr, nullptr, nullptr, &param, reply);

    // One byte per read: nothing of what follows the line is taken.
    TvFuzz_Check(line.reads == 0 || line.room == 1);
    const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(line.bytes, '\n', line.size));
    if (lf) {
        // The line up to and including its line feed, not a byte more.
        const uint64_t whole = static_cast<uint64_t>(lf - line.bytes) + 1;
        TvFuzz_Check(line.taken == whole && line.reads == whole);
        if (rc == COSRET_OK) TvFuzz_Check(reply->getInDataLen() <= whole);
    } else {
        TvFuzz_Check(rc != COSRET_OK);
        if (line.endless && line.size) {
            // A line that never ends is given up after one buffer's worth.
            TvFuzz_Check(rc == COSRET_RECEIVE_DATA_INVALID && line.taken == FPMODULE_IO_BUFFER);
        } else {
            TvFuzz_Check(line.taken == line.size && line.reads == line.size + 1);
        }
    }
    return 0;
}

}  // namespace

// First byte: bit 0 the reply kind (text or byte line); bit 1 whether a line with
// nothing left brings nothing rather than timing out. Then the bytes on the line.
int TvFuzz_TextLoaderRead(const uint8_t* data, size_t size) { return textLoaderRead(data, size, false); }

int TvFuzz_TextLoaderEndless(const uint8_t* data, size_t size) { return textLoaderRead(data, size, true); }
