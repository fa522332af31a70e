// CCID readers: the transport's checks of a reply message and of the data it states,
// the slot changes of an interrupt message, the key framing's split of the data; and
// the key binding's T=0 follow-ups over a line that hands out the input's answers.
#include <cstring>
#include <vector>

#include "BaseAPIEx_CCIDKey.h"
#include "CCID_io.h"
#include "CmdProtocal_CCIDKey.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DeviceIo.h"
#include "FuzzReplies.h"
#include "FuzzTargets.h"
#include "ProtocalParam_CCIDKey.h"

namespace {

template <class Reply>
void split(const uint8_t* data, uint64_t len) {
    static CmdProtocal_CCIDKey framing;
    ProtocalParam_CCIDKey param;
    Reply& reply = TvFuzz_ReplyOf<Reply>();
    TvFuzz_Check(reply.resetInData() == COSRET_OK);
    if (framing.unwrapCmd(nullptr, &param, data, len, &reply) == COSRET_OK) TvFuzz_Check(reply.getInDataLen() <= len);
}

// The line of the binding target: each exchange takes the next answer; when none is
// left the card stays silent.
struct Line {
    const std::vector<std::vector<uint8_t>>* answers = nullptr;
    size_t next = 0;
};

DeviceIoRet lineSend(void* connection, _deviceContext*, const uint8_t* data, uint64_t length, uint8_t* reply,
                     uint64_t* replyLength) {
    auto* line = static_cast<Line*>(connection);
    TvFuzz_Check(data != nullptr && length > 0 && reply != nullptr && replyLength != nullptr);
    if (line->next == line->answers->size()) return DEVIORET_TIMEOUT;
    const std::vector<uint8_t>& a = (*line->answers)[line->next++];
    if (a.size() > *replyLength) return DEVIORET_BUFFER_TOO_SMALL;
    if (!a.empty()) std::memcpy(reply, a.data(), a.size());
    *replyLength = a.size();
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kLine = {nullptr, nullptr, nullptr, lineSend, nullptr};

}  // namespace

// First byte: the message sent (bits 0-1: XfrBlock, IccPowerOn, IccPowerOff,
// GetSlotStatus); second: its sequence byte. Then the reply message.
int TvFuzz_CCIDReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size < 2) return 0;
    static const uint8_t kSent[] = {CCID_PC_TO_RDR_XFR_BLOCK, CCID_PC_TO_RDR_ICC_POWER_ON,
                                    CCID_PC_TO_RDR_ICC_POWER_OFF, CCID_PC_TO_RDR_GET_SLOT_STATUS};
    const uint8_t sent = kSent[data[0] & 3];
    const uint8_t sequence = data[1];
    const uint8_t* msg = data + 2;
    const uint64_t len = size - 2;
    bool other = false;
    const DeviceIoRet checked = CCID_Inner_CheckReply(sent, sequence, msg, len, &other);
    if (other) TvFuzz_Check(len >= CCID_HEADER_SIZE && checked != DEVIORET_OK);
    if (checked == DEVIORET_OK) {
        // The answer of this message: its reply type, its sequence byte, no error.
        const uint8_t type = (sent == CCID_PC_TO_RDR_XFR_BLOCK || sent == CCID_PC_TO_RDR_ICC_POWER_ON) ? 0x80 : 0x81;
        TvFuzz_Check(!other && len >= CCID_HEADER_SIZE && msg[0] == type && msg[6] == sequence && msg[8] == 0);
    }
    const uint8_t* body = nullptr;
    uint64_t bodyLen = 0;
    if (CCID_Inner_ReplyData(msg, len, &body, &bodyLen) == DEVIORET_OK) {
        TvFuzz_Check(body == msg + CCID_HEADER_SIZE && bodyLen <= len - CCID_HEADER_SIZE);
        split<CmdSet_UKey>(body, bodyLen);
        split<CmdSet_UKeyEx>(body, bodyLen);
        split<CmdSet_BinStream>(body, bodyLen);
    }
    uint64_t changes = 0;
    CCID_Inner_SlotChanges(msg, len, [&](int slot, bool) {
        ++changes;
        TvFuzz_Check(slot >= 0 && static_cast<uint64_t>(slot) < 4 * (len - 1));
    });
    TvFuzz_Check(changes == 0 || (len >= 2 && changes <= 4 * (len - 1)));
    return 0;
}

// First byte: the command (bit 0: an APDU or raw bytes; bit 1: the short or the
// extended APDU kind). Then the card's answers, as TvFuzz_ForEachPiece cuts them.
int TvFuzz_CCIDKeyAnswers(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static BaseAPIEx_CCIDKey binding;
    std::vector<std::vector<uint8_t>> answers;
    uint64_t total = 0;
    TvFuzz_ForEachPiece(data + 1, size - 1, [&](const uint8_t* a, size_t n) {
        answers.emplace_back(a, a + n);
        total += n;
        return true;
    });
    Line line;
    line.answers = &answers;
    _DEV_HANDLE handle{};
    handle.connection = &line;
    handle.funcList = &kLine;
    ProtocalParam_CCIDKey param;
    COSRet rc;
    CmdSet* reply;
    if (data[0] & 1) {
        CmdSet_BinStream request;
        const uint8_t bytes[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        TvFuzz_Check(request.compose(bytes, sizeof bytes) == COSRET_OK);
        reply = &TvFuzz_ReplyOf<CmdSet_BinStream>();
        TvFuzz_Check(reply->resetInData() == COSRET_OK);
        rc = binding.sendCommand(&handle, nullptr, nullptr, nullptr, &param, &request, reply);
    } else if (data[0] & 2) {
        CmdSet_UKeyEx request;
        TvFuzz_Check(request.compose(0x80, 0x04, 0x00, 0x00, 0x100) == COSRET_OK);
        reply = &TvFuzz_ReplyOf<CmdSet_UKeyEx>();
        TvFuzz_Check(reply->resetInData() == COSRET_OK);
        rc = binding.sendCommand(&handle, nullptr, nullptr, nullptr, &param, &request, reply);
    } else {
        CmdSet_UKey request;
        TvFuzz_Check(request.compose(0x00, 0x84, 0x00, 0x00, 0x08) == COSRET_OK);
        reply = &TvFuzz_ReplyOf<CmdSet_UKey>();
        TvFuzz_Check(reply->resetInData() == COSRET_OK);
        rc = binding.sendCommand(&handle, nullptr, nullptr, nullptr, &param, &request, reply);
    }
    // The card's answers bound the reply and the exchanges: one command, a resend or
    // the GET RESPONSE commands allowed.
    TvFuzz_Check(line.next <= 1 + CCIDKEY_MAX_GET_RESPONSE);
    if (rc == COSRET_OK) TvFuzz_Check(reply->getInDataLen() <= total && line.next >= 1);
    return 0;
}
