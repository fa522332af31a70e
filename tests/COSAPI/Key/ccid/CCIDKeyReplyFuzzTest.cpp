// Card replies from outside the process, bounded fuzzing: the binding's T=0 follow-ups
// and the framing's split, fed with edited and random reply series through a transport
// registered for device type 13. Every reply lies in a heap block of exactly its size
// (a read past it stops an ASan run); the binding must keep its promises: a result no
// longer than the reply set's room, a status word on every APDU success, a bounded
// number of exchanges per command, the status word of the exchange that ended it.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "BaseAPIEx_CCIDKey.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Script {
    std::deque<Bytes> replies;
    Bytes last;  // the latest reply handed out
    unsigned exchanges = 0;
} g_script;

DeviceIoRet enumDevice(_deviceContext*, char*, uint64_t* length, uint64_t* count) {
    *length = 0;
    *count = 0;
    return DEVIORET_OK;
}
DeviceIoRet connect(const char*, _deviceContext*, void** connection) {
    *connection = &g_script;
    return DEVIORET_OK;
}
DeviceIoRet disconnect(void*, _deviceContext*) { return DEVIORET_OK; }
DeviceIoRet sendCmd(void*, _deviceContext*, const uint8_t* data, uint64_t length, uint8_t* reply,
                    uint64_t* replyLength) {
    ++g_script.exchanges;
    if (!data || length < 4) return DEVIORET_ARGUMENTBAD;
    if (g_script.replies.empty()) return DEVIORET_TIMEOUT;
    const Bytes next = g_script.replies.front();
    g_script.replies.pop_front();
    g_script.last = next;
    // Exactly the reply's size, as a transport's receive buffer would hold it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[next.empty() ? 1 : next.size()]);
    if (!next.empty()) std::memcpy(exact.get(), next.data(), next.size());
    if (*replyLength < next.size()) return DEVIORET_BUFFER_TOO_SMALL;
    if (!next.empty()) std::memcpy(reply, exact.get(), next.size());
    *replyLength = next.size();
    return DEVIORET_OK;
}
DeviceIoRet reset(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_CALL_NOT_SUPPORTED; }
const _DEV_FUNCLIST kList = {enumDevice, connect, disconnect, sendCmd, reset};

Bytes randomReply(std::mt19937& rng) {
    static const uint8_t sw1s[] = {0x61, 0x61, 0x6C, 0x90, 0x6A, 0x61};
    const size_t shape = rng() % 8;
    Bytes out(shape == 0 ? rng() % 3 : shape < 6 ? rng() % 260 : 250 + rng() % 10, 0);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    if (out.size() >= 2 && shape != 7) {
        out[out.size() - 2] = sw1s[rng() % sizeof sw1s];
        if (rng() % 4 == 0) out.back() = 0x00;
    }
    return out;
}

TEST(CCIDKeyReplyFuzz, TheBindingKeepsItsPromisesOnAnyReplies) {
    DeviceIo_Test_ClearTable();
    ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(13, &kList));
    _DEV_ENUM_ELEMENT element{};
    element.devType = 13;
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));

    BaseAPIEx_CCIDKey binding;
    std::mt19937 rng(20261214);
    // A fixed number of inputs, not a time bound: a loaded machine runs them all, slower.
    constexpr int kInputs = 1500;
    int done = 0;
    for (; done < kInputs; ++done) {
        g_script.replies.clear();
        g_script.exchanges = 0;
        const size_t series = 1 + rng() % 6;
        for (size_t i = 0; i < series; ++i) g_script.replies.push_back(randomReply(rng));
        if (done % 150 == 0) {  // a long run of 61 pieces now and then
            for (int i = 0; i < 450; ++i) g_script.replies.push_back(Bytes(257, 0x61));
        }
        const bool raw = done % 2 == 0;
        CmdSet_BinStream rawRequest, rawReply;
        CmdSet_UKey apduRequest, apduReply;
        const Bytes command = {0x00, 0xCA, 0x00, 0x42, 0x00};
        ASSERT_EQ(COSRET_OK, rawRequest.compose(command.data(), command.size()));
        ASSERT_EQ(COSRET_OK, apduRequest.compose(0x00, 0xCA, 0x00, 0x42, 0));
        CmdSet& reply = raw ? static_cast<CmdSet&>(rawReply) : static_cast<CmdSet&>(apduReply);
        if (rng() % 4 != 0) {
            ASSERT_EQ(COSRET_OK, reply.resetInData());
        }
        ProtocalParam_CCIDKey param;
        const COSRet rc = binding.sendCommand(handle, nullptr, nullptr, nullptr, &param,
                                              raw ? static_cast<const CmdSet*>(&rawRequest) : &apduRequest, &reply);
        ASSERT_LE(g_script.exchanges, 2u + CCIDKEY_MAX_GET_RESPONSE) << done;
        if (rc == COSRET_OK && reply.getInData() != nullptr) {
            ASSERT_LE(reply.getInDataLen(), CMDSET_INDATA_CAPACITY) << done;
        }
        if (rc == COSRET_OK && !raw) {
            // The status word is the one of the exchange that ended the command.
            const Bytes& last = g_script.last;
            ASSERT_GE(last.size(), 2u) << done;
            ASSERT_EQ(last[last.size() - 2] << 8 | last.back(), apduReply.getSW()) << done;
        }
    }
    EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    DeviceIo_Test_RestoreTable();
}

}  // namespace
