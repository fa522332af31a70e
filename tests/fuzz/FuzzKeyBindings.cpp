// The answer reads of two key bindings, over lines that hand out the input's pieces one
// per read: the 6958 key binding's answers (reply frames under this command's id or an
// earlier one's, busy answers, bytes that are no reply frame) to one command or to two
// in a row, and the HID e-wallet binding's input reports, joined by the length the first
// one states.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BaseAPIEx_6958Lovrix.h"
#include "BaseAPIEx_HIDEWallet.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DeviceIo.h"
#include "FuzzTargets.h"

namespace {

typedef std::vector<uint8_t> Bytes;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// ---- the 6958 key ----

// One exchange's side of the line: the answers it hands out, one per read; when they
// are spent a read fails.
struct LovrixExchange {
    std::vector<Bytes> answers;
    size_t taken = 0;
    uint64_t reads = 0;  // the failing one included
    bool written = false;
    uint16_t id = 0;  // the id its frame went out under
};

struct LovrixLine {
    LovrixExchange exchanges[2];
    int at = -1;  // the exchange whose frame went out last
};

DeviceIoRet lovrixSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                       uint8_t* reply, uint64_t* replyLength) {
    auto* line = static_cast<LovrixLine*>(connection);
    TvFuzz_Check(options != nullptr);
    if (data) {
        // A request: one whole frame, written alone.
        TvFuzz_Check(options->mode == DEVCTX_MODE_WRITE_ONLY && length == LOVRIX_FRAME_UNIT &&
                     std::memcmp(data, ProtocalParam_6958Lovrix::m_magic_number_send, 4) == 0 && line->at < 1);
        LovrixExchange& e = line->exchanges[++line->at];
        e.written = true;
        e.id = be16(data + 4);
        return DEVIORET_OK;
    }
    TvFuzz_Check(line->at >= 0 && options->mode == DEVCTX_MODE_READ_ONLY && length == 0 && reply &&
                 replyLength && *replyLength == LOVRIX_READ_SIZE);
    LovrixExchange& e = line->exchanges[line->at];
    ++e.reads;
    if (e.taken == e.answers.size()) return DEVIORET_TIMEOUT;
    const Bytes& a = e.answers[e.taken++];
    if (!a.empty()) std::memcpy(reply, a.data(), a.size());
    *replyLength = a.size();
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kLovrixLine = {nullptr, nullptr, nullptr, lovrixSend, nullptr};

bool replyFrame(const Bytes& a) {
    return a.size() >= 8 && std::memcmp(a.data(), ProtocalParam_6958Lovrix::m_magic_number_recv, 4) == 0;
}
bool busy(const Bytes& a) { return replyFrame(a) && a[6] == 0 && a[7] == LOVRIX_ERR_BUSY; }
uint16_t idOf(const Bytes& a) { return be16(a.data() + 4); }

// A command of the key: an APDU or raw bytes, one the key answers at once or one it
// works on for long (an RSA key pair, an RSA signature). Reply objects live for the
// whole run (each receive buffer is 100 KiB), one pair per exchange of an input.
struct LovrixCommand {
    CmdSet_UKeyEx apdu;
    CmdSet_BinStream raw;
    bool isRaw = false;
    bool isLong = false;
    CmdSet* answer = nullptr;

    LovrixCommand(unsigned kind, int exchange) : isRaw(kind >= 2), isLong(kind & 1) {
        static CmdSet_UKeyEx apduReplies[2];
        static CmdSet_BinStream rawReplies[2];
        static const uint8_t kShort[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        static const uint8_t kLong[] = {0x80, 0x58, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
        if (isRaw)
            TvFuzz_Check((isLong ? raw.compose(kLong, sizeof kLong) : raw.compose(kShort, sizeof kShort)) == COSRET_OK);
        else
            TvFuzz_Check((isLong ? apdu.compose(0x80, 0x54, 0x00, 0x00, 0x100) : apdu.compose(0x00, 0x84, 0x00, 0x00, 8)) ==
                         COSRET_OK);
        answer = isRaw ? static_cast<CmdSet*>(&rawReplies[exchange]) : &apduReplies[exchange];
        TvFuzz_Check(answer->resetInData() == COSRET_OK);
    }
    const CmdSet* request() const { return isRaw ? static_cast<const CmdSet*>(&raw) : &apdu; }
    CmdSet* reply() { return answer; }
};

void checkExchange(const LovrixExchange& e, COSRet rc, LovrixCommand& command, uint16_t id) {
    TvFuzz_Check(e.written && e.id == id);
    // A busy answer is never the command's answer; every read took an answer but a
    // failing last one.
    TvFuzz_Check(rc != COSRET_DEV_BUSY);
    TvFuzz_Check(e.reads == e.taken || e.reads == e.taken + 1);
    // A hundred reads, and past them only a long command the key answered busy. (How
    // far past them it goes depends on the sped-up clock; what lets it go does not.)
    if (!command.isLong) TvFuzz_Check(e.reads <= LOVRIX_MAX_READS);
    for (uint64_t k = LOVRIX_MAX_READS; k < e.reads; ++k) TvFuzz_Check(busy(e.answers[k - 1]));
    if (rc == COSRET_OK) {
        // The answer is the last frame taken: a whole reply frame without error, under
        // this command's id for raw bytes, and the reply holds no more than it carried.
        TvFuzz_Check(e.reads == e.taken && e.taken > 0);
        const Bytes& last = e.answers[e.taken - 1];
        TvFuzz_Check(replyFrame(last) && last.size() >= LOVRIX_HEADER_LEN && last[6] == 0 && last[7] == 0);
        TvFuzz_Check(command.reply()->getInDataLen() + LOVRIX_HEADER_LEN <= last.size());
        if (command.isRaw) TvFuzz_Check(idOf(last) == id);
    }
}

// The binding shows bytes that are no reply frame on standard output: sent nowhere
// while it runs.
class StdoutAside {
public:
    StdoutAside() {
        static const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::fflush(stdout);
        if (null >= 0) m_saved = dup(1);
        if (m_saved >= 0) dup2(null, 1);
    }
    ~StdoutAside() {
        std::fflush(stdout);
        if (m_saved < 0) return;
        dup2(m_saved, 1);
        close(m_saved);
    }
    StdoutAside(const StdoutAside&) = delete;
    StdoutAside& operator=(const StdoutAside&) = delete;

private:
    int m_saved = -1;
};

constexpr uint16_t kFirstId = 0x1000;

// ---- the HID e-wallet ----

struct WalletLine {
    std::vector<Bytes> reports;
    uint64_t reportSize = 0;
    size_t taken = 0;
};

DeviceIoRet walletSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                       uint8_t* reply, uint64_t* replyLength) {
    auto* line = static_cast<WalletLine*>(connection);
    // Reads of one report each, into room of its size; none given up while the
    // record's time-out runs.
    TvFuzz_Check(options && options->mode == DEVCTX_MODE_READ_ONLY && !options->giveUpAnswer && !data &&
                 length == 0 && reply && replyLength && *replyLength == line->reportSize);
    if (line->taken == line->reports.size()) return DEVIORET_TIMEOUT;
    const Bytes& r = line->reports[line->taken++];
    if (!r.empty()) std::memcpy(reply, r.data(), r.size());
    *replyLength = r.size();
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kWalletLine = {nullptr, nullptr, nullptr, walletSend, nullptr};

// A time-out no read of the run comes near, on the sped-up clock: reads end by the
// line's own end alone.
constexpr uint64_t kWalletWaitMs = 1ull << 50;

}  // namespace

// First byte: bits 0-1 the first command (an APDU, a long APDU, raw bytes, long raw
// bytes), bits 2-3 the second, bit 4 whether a second one follows. Then the answers,
// as TvFuzz_ForEachPiece cuts them: those of the first command up to an empty piece,
// the rest the second's. The commands go out under the ids 0x1000 and 0x1001.
int TvFuzz_LovrixAnswers(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    const bool two = (data[0] & 0x10) != 0;
    LovrixLine line;
    int filling = 0;
    TvFuzz_ForEachPiece(data + 1, size - 1, [&](const uint8_t* a, size_t n) {
        if (n == 0 && filling == 0) {
            filling = 1;
            return two;
        }
        line.exchanges[filling].answers.emplace_back(a, a + n);
        return true;
    });
    _DEV_HANDLE handle{};
    handle.connection = &line;
    handle.funcList = &kLovrixLine;
    // A binding of its own: the ids it owes are this input's alone.
    BaseAPIEx_6958Lovrix binding;
    ProtocalParam_6958Lovrix::setNextCommandIdForTest(kFirstId);
    ProtocalParam_6958Lovrix firstParam;
    ProtocalParam_6958Lovrix secondParam;
    LovrixCommand first(data[0] & 3, 0);
    StdoutAside aside;
    const COSRet firstRc =
        binding.sendCommand(&handle, nullptr, nullptr, nullptr, &firstParam, first.request(), first.reply());
    checkExchange(line.exchanges[0], firstRc, first, kFirstId);
    if (!two) return 0;

    LovrixCommand second((data[0] >> 2) & 3, 1);
    const COSRet secondRc =
        binding.sendCommand(&handle, nullptr, nullptr, nullptr, &secondParam, second.request(), second.reply());
    const LovrixExchange& e = line.exchanges[1];
    checkExchange(e, secondRc, second, kFirstId + 1);
    // The first command's reads failed: its id is owed. The second does not end on a
    // reply under it (busy or not) before one that is not busy has settled it.
    const LovrixExchange& before = line.exchanges[0];
    if (before.reads == before.taken + 1 && secondRc != COSRET_DEV_TIMEOUT && e.reads == e.taken && e.taken > 0) {
        const Bytes& last = e.answers[e.taken - 1];
        if (replyFrame(last) && idOf(last) == kFirstId) {
            bool settled = false;
            for (size_t i = 0; i + 1 < e.taken && !settled; ++i)
                settled = replyFrame(e.answers[i]) && idOf(e.answers[i]) == kFirstId && !busy(e.answers[i]);
            TvFuzz_Check(settled);
        }
    }
    return 0;
}

// First byte: bits 0-1 the report size (64, 8, 65, 16 bytes); bit 2 the input prefix
// ("TVDR" or none); bit 3 whether a trailing report is read; bits 4-5 the room for the
// reply (as much as a first report can state, 0, 7 or 100 bytes). Then the reports, as
// TvFuzz_ForEachPiece cuts them (one longer than the report size is cut to it).
int TvFuzz_WalletReports(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static BaseAPIEx_HIDEWallet binding;
    static const uint64_t kSizes[] = {64, 8, 65, 16};
    static const uint64_t kRooms[] = {0xFFFF, 0, 7, 100};
    ProtocalParam_HIDEWallet param;
    param.m_reportSize = kSizes[data[0] & 3];
    if (data[0] & 4) param.m_inPrefixLen = 0;
    param.m_channelPos = param.m_inPrefixLen;
    param.m_trailingReport = (data[0] >> 3) & 1;
    param.m_timeout = kWalletWaitMs;
    const uint64_t room = kRooms[(data[0] >> 4) & 3];
    WalletLine line;
    line.reportSize = param.m_reportSize;
    TvFuzz_ForEachPiece(data + 1, size - 1, [&](const uint8_t* r, size_t n) {
        line.reports.emplace_back(r, r + std::min<uint64_t>(n, line.reportSize));
        return true;
    });
    _DEV_HANDLE handle{};
    handle.connection = &line;
    handle.funcList = &kWalletLine;
    // The reply's room is a block of exactly its size.
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    uint64_t outLen = room;
    const COSRet rc = binding.read_report(&handle, nullptr, &param, out.get(), &outLen);

    // The reports that are not empty, as the binding took them.
    std::vector<const Bytes*> seen;
    for (size_t i = 0; i < line.taken; ++i)
        if (!line.reports[i].empty()) seen.push_back(&line.reports[i]);
    const uint64_t p = param.m_inPrefixLen;
    auto prefixed = [&](const Bytes& r, uint64_t atLeast) {
        return r.size() >= atLeast && std::memcmp(r.data(), param.m_inPrefix, p) == 0;
    };
    if (rc == COSRET_COMMAND_INVALID) {
        // The first report refuses the channel: nothing more is read.
        TvFuzz_Check(seen.size() == 1 && seen[0]->size() > p && (*seen[0])[p] == HIDEWALLET_REFUSED_CHANNEL);
    } else if (rc == COSRET_BUFFER_TOO_SMALL) {
        // The length the first report states, beyond the room: nothing more is read.
        TvFuzz_Check(seen.size() == 1 && prefixed(*seen[0], p + 3) && outLen == be16(seen[0]->data() + p + 1) &&
                     outLen > room);
    } else if (rc == COSRET_OK) {
        // The first report states the length; its data and that of the reports after
        // it, each behind the prefix and a sequence byte, make the reply; then the
        // trailing report, and nothing more.
        TvFuzz_Check(!seen.empty() && prefixed(*seen[0], p + 3));
        const uint64_t total = be16(seen[0]->data() + p + 1);
        TvFuzz_Check(outLen == total && total <= room);
        Bytes joined(seen[0]->begin() + static_cast<long>(p + 3), seen[0]->end());
        size_t used = 1;
        while (joined.size() < total) {
            TvFuzz_Check(used < seen.size() && prefixed(*seen[used], p + 2));
            joined.insert(joined.end(), seen[used]->begin() + static_cast<long>(p + 1), seen[used]->end());
            ++used;
        }
        TvFuzz_Check(seen.size() == used + param.m_trailingReport);
        TvFuzz_Check(total == 0 || std::memcmp(out.get(), joined.data(), total) == 0);
    }
    return 0;
}
