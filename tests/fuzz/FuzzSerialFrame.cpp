// The serial module binding's read of one frame: the sync hunt, the header, the
// payload and CRC its length announces, and the unwrap, over a line that hands out
// the input's bytes as the binding asks for them.
#include <cstring>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DeviceIo.h"
#include "FuzzReplies.h"
#include "FuzzTargets.h"
#include "ModuleFrame.h"

namespace {

// The line: each read takes the next bytes, at most `cap` of them (0: as many as
// asked). When none are left it times out, or (emptyRead) brings nothing.
struct Line {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t taken = 0;
    uint64_t cap = 0;
    bool emptyRead = false;
    unsigned readsPastEnd = 0;
};

DeviceIoRet lineSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                     uint8_t* reply, uint64_t* replyLength) {
    auto* line = static_cast<Line*>(connection);
    // The binding only reads, into room it names.
    TvFuzz_Check(options && options->mode == DEVCTX_MODE_READ_ONLY && !data && length == 0 && reply &&
                 replyLength && *replyLength > 0);
    if (line->taken == line->size) {
        // A read that failed or brought nothing ends the frame: no second one.
        TvFuzz_Check(++line->readsPastEnd <= 1);
        if (!line->emptyRead) return DEVIORET_TIMEOUT;
        *replyLength = 0;
        return DEVIORET_OK;
    }
    uint64_t n = line->size - line->taken;
    if (n > *replyLength) n = *replyLength;
    if (line->cap && n > line->cap) n = line->cap;
    std::memcpy(reply, line->bytes + line->taken, n);
    line->taken += n;
    *replyLength = n;
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kLine = {nullptr, nullptr, nullptr, lineSend, nullptr};

}  // namespace

// First byte: bit 0 the channel cipher; bits 1-3 the reply kind (module, binary
// stream, module binary, APDU, APDU binary; taken modulo 5); bits 4-5 the most bytes
// a read brings (as asked, 1, 7, 64); bit 6 whether a line with nothing left brings
// nothing rather than timing out. Then the bytes on the line.
int TvFuzz_SerialFrame(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static BaseAPIEx_SerialFPModule binding;
    static const uint64_t kCaps[] = {0, 1, 7, 64};
    CmdSet* const kinds[] = {&TvFuzz_ReplyOf<CmdSet_SModule>(), &TvFuzz_ReplyOf<CmdSet_BinStream>(),
                             &TvFuzz_ReplyOf<CmdSet_SModuleBin>(), &TvFuzz_ReplyOf<CmdSet_UKeyEx>(), &TvFuzz_ReplyOf<CmdSet_UKeyBin>()};
    CmdSet* reply = kinds[((data[0] >> 1) & 7) % 5];
    TvFuzz_Check(reply->resetInData() == COSRET_OK);
    Line line;
    line.bytes = data + 1;
    line.size = size - 1;
    line.cap = kCaps[(data[0] >> 4) & 3];
    line.emptyRead = (data[0] & 0x40) != 0;
    _DEV_HANDLE handle{};
    handle.connection = &line;
    handle.funcList = &kLine;
    ProtocalParam_SerialFPModule param;
    const COSRet rc =
        binding.sendInput(&handle, nullptr, (data[0] & 1) ? TvFuzz_ModuleChannel() : nullptr, nullptr, &param, reply);

    const uint8_t* in = line.bytes;
    const uint64_t avail = line.size;
    if (avail >= MODULEFRAME_HEADER_LEN && std::memcmp(in, g_ModuleFrameSync, sizeof g_ModuleFrameSync) == 0) {
        // A frame at the start of the line: its length decides how much is read.
        const uint64_t whole = MODULEFRAME_OVERHEAD + ModuleFrame_DeclaredPayload(in);
        if (avail >= whole) TvFuzz_Check(line.taken == whole);
        else TvFuzz_Check(rc != COSRET_OK && line.taken == avail);
    }
    if (rc == COSRET_OK) {
        // Whatever came before it, the frame taken ends where its header said, and the
        // reply holds no more than the frame (the binary kinds take it whole).
        bool found = false;
        for (uint64_t p = 0; !found && p + MODULEFRAME_OVERHEAD <= line.taken; ++p) {
            const uint64_t whole = MODULEFRAME_OVERHEAD + ModuleFrame_DeclaredPayload(in + p);
            found = p + whole == line.taken && reply->getInDataLen() <= whole;
        }
        TvFuzz_Check(found);
    }
    return 0;
}
