// The four module bindings exchanging with a simulated module through the real
// transport dispatch (a user device type), with the channel key set and unset.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "../../../TestBytes.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_TQarnModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "FPModuleTransport.h"
#include "SimModule.h"
#include "TestSm4.h"

namespace {

using tvtest::seq;

// The data the simulated module is expected to answer with: the command byte, then the request's
// data unchanged. The vector is first filled with the code and then overwritten from index 1, so
// code 0x31 with data {1, 2} gives {0x31, 1, 2}, and empty data gives the code alone.
Bytes echoOf(uint8_t code, const Bytes& data) {
    Bytes e(data.size() + 1, code);
    std::copy(data.begin(), data.end(), e.begin() + 1);
    return e;
}

// Copies the reply's data out as a vector, so that a failed EXPECT_EQ prints both byte strings
// instead of two pointers.
Bytes inData(CmdSet& reply) {
    return Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen());
}

// Sets the key on both sides: the module knows it, the binding's record holds it and
// becomes the active channel.
template <class Binding>
void shareKey(SimModule& module, Binding& binding) {
    // The module side and the binding side must hold the same key and IV. With only one of them
    // set, one end would encrypt what the other takes as plain.
    module.setKey(kTestKey, kTestIv);
    // In a void helper a failed ASSERT leaves the helper only, not the test that called it. The
    // active channel is then not switched, and the test runs on to its own checks.
    ASSERT_EQ(COSRET_OK,
              binding.getCryptParam()->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTestKey, 16, kTestIv, 16));
    // The active channel points at the binding's own record, so it goes with the binding. The
    // tests still pass getActiveCrypt() to every keyed exchange themselves.
    binding.setActiveCrypt(binding.getCryptParam());
}

// Each TEST_P on this fixture runs twice, once with the channel key set and once without.
// GoogleTest builds a new fixture for every run, so the module's key and its recorded flags never
// carry over from one run to the next.
class Bindings : public ::testing::TestWithParam<bool> {
protected:
    // The time seam runs a thousand times as fast as the machine, so waits counted in seconds pass
    // in milliseconds.
    void SetUp() override { CommUtil_SetTimeScale(1000); }
    // The scale is set through a free function and outlives the fixture. It goes back to 1 because
    // other tests measure time or check time-outs at the normal pace.
    void TearDown() override { CommUtil_SetTimeScale(1); }
    bool keyed() const { return GetParam(); }
    SimModule module;
};

}  // namespace

// The bytes each binding hands to the transport for the plain module command 0x1F.
TEST(BindingWire, GoldenBytes) {
    // The bare frame is the one-byte payload 0x1F with ten bytes around it: eight in front,
    // beginning with the sync EF 01 FF FF, and two of CRC behind. That makes 11 bytes, the 0x0B in
    // the heads below.
    const Bytes module = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F, 0xE8, 0x76};
    // The 7-byte head is the prefix, the mark 0xC0 for a last piece, and the length of what
    // follows, high byte first: 00 0B for the 11-byte frame.
    Bytes hidReport = {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B};
    hidReport.insert(hidReport.end(), module.begin(), module.end());
    // A HID report has a fixed size of 64 bytes: 7 of head, 11 of frame and 46 zeros of filling.
    // The length in the head is what tells the frame from the filling.
    hidReport.resize(64, 0x00);
    // On vendor-class USB the same head and frame go out without filling, 18 bytes in all.
    Bytes tagged = {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B};
    tagged.insert(tagged.end(), module.begin(), module.end());
    // The mass-storage command block is 17 bytes long. Write and read blocks differ in their third
    // byte only, 01 against 02, and the frame follows the write block directly.
    Bytes writeBlock = {0x10, 0xEF, 0x01};
    writeBlock.resize(17, 0x00);
    Bytes readBlock = {0x10, 0xEF, 0x02};
    readBlock.resize(17, 0x00);
    Bytes diskWrite = writeBlock;
    diskWrite.insert(diskWrite.end(), module.begin(), module.end());

    // One request serves all five exchanges below, so a binding that altered it while sending
    // would spoil the bytes expected in the blocks after it.
    CmdSet_SModule request;
    ASSERT_EQ(COSRET_OK, request.compose(0x1F, nullptr, 0));
    SimModule sim;
    {
        SimWBF usb(&sim);
        // The connection is declared after the transport it refers to, so it is destroyed first.
        // Keep this order when adding a block.
        SimConnection conn(&usb);
        BaseAPIEx_WBFKey binding;
        CmdSet_SModule reply;
        ProtocalParam_WBFKey param;
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        // Comparing the whole list checks the number of writes as well as the bytes: the head and
        // the frame must leave in a single transfer.
        EXPECT_EQ(std::vector<Bytes>({tagged}), usb.written);
    }
    {
        // In cascade mode the frame's head is replaced by the piece's own: one last piece.
        SimWBF usb(&sim);
        usb.cascade = true;
        SimConnection conn(&usb);
        BaseAPIEx_WBFKey binding;
        // Cascade mode has to be switched on at both ends. The simulated line expects pieces, and
        // the binding sends them only after this call.
        binding.set_cascade_communicate(true);
        CmdSet_SModule reply;
        ProtocalParam_WBFKey param;
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        EXPECT_EQ(std::vector<Bytes>({tagged}), usb.written);
    }
    {
        CommUtil_SetTimeScale(1000);
        SimSerial line(&sim);
        SimConnection conn(&line);
        BaseAPIEx_SerialFPModule binding;
        CmdSet_SModule reply;
        // The casts to the base class pick the overload that takes plain command sets and no
        // parser. The derived pointers are used elsewhere together with a parser for the repeating
        // module exchange.
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr,
                                                 static_cast<const CmdSet*>(&request), static_cast<CmdSet*>(&reply)));
        // The serial line carries the frame bare, with no head and no filling, which is why its
        // reader has to hunt for the sync bytes.
        EXPECT_EQ(std::vector<Bytes>({module}), line.written);
        CommUtil_SetTimeScale(1);
    }
    {
        SimHID hid(&sim);
        SimConnection conn(&hid);
        BaseAPIEx_HIDKey binding;
        CmdSet_SModule reply;
        ProtocalParam_HIDKey param;
        // The HID and vendor-USB exchanges are given a parameter record, while the serial and
        // mass-storage ones here pass null and run on defaults.
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        EXPECT_EQ(std::vector<Bytes>({hidReport}), hid.written);
    }
    {
        SimTQarn disk(&sim);
        SimConnection conn(&disk);
        BaseAPIEx_TQarnModule binding;
        CmdSet_SModule reply;
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply));
        // Mass storage takes two transfers. The write block goes out with the frame behind it,
        // then the read block goes out alone to fetch the answer.
        EXPECT_EQ(std::vector<Bytes>({diskWrite, readBlock}), disk.written);
    }
}

// ---- vendor-class USB --------------------------------------------------------

TEST_P(Bindings, WBFKeyExchange) {
    SimWBF usb(&module);
    SimConnection conn(&usb);
    BaseAPIEx_WBFKey binding;
    if (keyed())
        shareKey(module, binding);
    const Bytes data = seq(20, 1);
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x31, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ProtocalParam_WBFKey param;
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, binding.getActiveCrypt(), nullptr, &param,
                                             &request, &reply));
    EXPECT_EQ(0x00, reply.getStatus());
    // The reply is compared after the binding has unwrapped and, with a key, decrypted it, so the
    // expected bytes are the same in both runs of the test.
    EXPECT_EQ(echoOf(0x31, data), inData(reply));
    // The module notes one flag for each frame it takes, so a size of 1 also shows that the
    // request was sent just once. The flag itself is 1 for an encrypted frame and 0 for a plain
    // one.
    ASSERT_EQ(1u, module.flags.size());
    EXPECT_EQ(keyed() ? 1 : 0, module.flags[0]);
    ASSERT_EQ(1u, usb.contexts.size());
    EXPECT_EQ(DEVCTX_MODE_WRITE_THEN_READ, usb.contexts[0].mode) << "one transfer, write then read";
}

TEST_P(Bindings, WBFKeyCascade) {
    SimWBF usb(&module);
    usb.cascade = true;
    SimConnection conn(&usb);
    BaseAPIEx_WBFKey binding;
    binding.set_cascade_communicate(true);
    if (keyed())
        shareKey(module, binding);
    // 150 bytes are enough to need several pieces with and without the key: the frame has 161
    // bytes plain and 170 encrypted, and three pieces hold only 159.
    const Bytes data = seq(150, 9);
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x55, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ProtocalParam_WBFKey param;
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, binding.getActiveCrypt(), nullptr, &param,
                                             &request, &reply));
    EXPECT_EQ(echoOf(0x55, data), inData(reply)) << "the reply came back in pieces and was rebuilt";
    // The request went out in pieces of at most 53 bytes behind their own heads.
    const size_t frameLen = keyed() ? 160 + 10 : 151 + 10;
    // This is a division rounded up. Plain: 1 code byte and 150 of data make 151, plus 10 of
    // framing 161, and (161 + 52) / 53 = 4. Keyed: the 151 bytes are padded to the next multiple
    // of 16, 160, plus 10 is 170, and the result is 4 again.
    ASSERT_EQ((frameLen + 52) / 53, usb.piecesIn.size());
    for (size_t i = 0; i < usb.piecesIn.size(); ++i) {
        const Bytes& p = usb.piecesIn[i];
        // A piece is its 7-byte head and at least one byte of the frame. An empty piece would pass
        // the length check further down, so it is ruled out here.
        ASSERT_GE(p.size(), 8u);
        // 7 bytes of head and 53 of frame give the upper limit of 60.
        EXPECT_LE(p.size(), 60u);
        // The fifth byte marks the piece: 0xC1 says that more follow, 0xC0 that this is the last.
        // A wrong mark would make the receiver stop early or wait for a piece that never comes.
        EXPECT_EQ(i + 1 == usb.piecesIn.size() ? 0xC0 : 0xC1, p[4]);
        // The length in each head, high byte first, counts this piece's share of the frame and
        // leaves out the head's own 7 bytes.
        EXPECT_EQ(p.size() - 7, static_cast<size_t>((p[5] << 8) | p[6]));
    }
    for (const _deviceContext& c : usb.contexts)
        EXPECT_NE(DEVCTX_MODE_WRITE_THEN_READ, c.mode) << "pieces are written and read one transfer each";
}

// Both blocks check how a cascade ends when it cannot finish: on the reading side by running out
// of room, on the writing side by the first error.
TEST(WBFKeyBinding, CascadeFailures) {
    SimModule module;
    // A reply that never ends fills the buffer: BUFFER_TOO_SMALL, not an endless read.
    {
        SimWBF usb(&module);
        usb.cascade = true;
        usb.babble = true;
        SimConnection conn(&usb);
        BaseAPIEx_WBFKey binding;
        binding.set_cascade_communicate(true);
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x01, nullptr, 0));
        ProtocalParam_WBFKey param;
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
                  binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
    }
    // The first failing piece stops the rest.
    {
        SimWBF usb(&module);
        usb.cascade = true;
        // Only one transfer is set to fail. If the binding went on after it, the later pieces
        // would succeed and the error could be lost.
        usb.failTransfers = 1;
        usb.failWith = DEVIORET_COMMUNICATE_FAIL;
        SimConnection conn(&usb);
        BaseAPIEx_WBFKey binding;
        binding.set_cascade_communicate(true);
        // 100 bytes of data make a frame of 111, which is three pieces of at most 53. The single
        // recorded transfer therefore shows that two pieces were held back.
        const Bytes data = seq(100);
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x01, data.data(), data.size()));
        ProtocalParam_WBFKey param;
        EXPECT_EQ(COSRET_COMMUNICATE_FAIL,
                  binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        EXPECT_EQ(1u, usb.contexts.size());
    }
}

TEST(WBFKeyBinding, TransportFailuresAndDelay) {
    // At this scale the 20000 ms pause takes about 200 ms of the machine's time. That is long
    // enough to stand out from the exchange itself and short enough for a test.
    CommUtil_SetTimeScale(100);
    SimModule module;
    SimWBF usb(&module);
    SimConnection conn(&usb);
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x0D, nullptr, 0));
    ProtocalParam_WBFKey param;

    // The counter covers one transfer, so the first exchange times out and the next one, on the
    // same connection and with the same request, goes through.
    usb.failTransfers = 1;
    BaseAPIEx_WBFKey plain;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, plain.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));

    uint64_t start = CommUtil_GetMonotonicMs();
    ASSERT_EQ(COSRET_OK, plain.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
    // The comparison run: a binding built without a pause must stay under the limit, or the check
    // on the delayed one would prove nothing.
    EXPECT_LT(CommUtil_GetMonotonicMs() - start, 20000u);

    // The constructor's argument is the pause in milliseconds that follows each successful
    // exchange. It is counted on the scaled clock, the same one the test reads.
    BaseAPIEx_WBFKey delayed(20000);
    start = CommUtil_GetMonotonicMs();
    ASSERT_EQ(COSRET_OK, delayed.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
    EXPECT_GE(CommUtil_GetMonotonicMs() - start, 20000u) << "the pause after a good exchange";

    // No pause after a failed one.
    usb.failTransfers = 1;
    start = CommUtil_GetMonotonicMs();
    EXPECT_NE(COSRET_OK, delayed.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
    EXPECT_LT(CommUtil_GetMonotonicMs() - start, 20000u);
    CommUtil_SetTimeScale(1);
}

// A module that never answers must not hold the caller for ever: every transfer of an
// exchange whose caller names no time-out carries a bound, loosest for the slow kinds;
// a caller's own time-out, 0 ("no limit") included, is passed on as it is.
TEST(WBFKeyBinding, EveryExchangeIsBoundedUnlessTheCallerSaysOtherwise) {
    SimModule module;
    SimWBF usb(&module);
    SimConnection conn(&usb);
    BaseAPIEx_WBFKey binding;
    ProtocalParam_WBFKey param;
    // Each row gives the caller's options and the range the transport's time-out must fall into.
    // Both ends belong to the range, so equal ends ask for one exact value, as in the row with
    // 2000.
    struct Case {
        const char* what;
        uint8_t code;
        // Tells a caller who names 0 from one who names nothing. Both have callerMs 0, but the
        // first means "no limit" and the second lets the binding choose by command code.
        bool callerNames;
        uint64_t callerMs;
        uint64_t atLeast, atMost;
    } cases[] = {
        {"list, caller silent", 0x1F, false, 0, 1000, 5000},
        {"abort, caller silent", 0xF2, false, 0, 1000, 5000},
        {"signature, caller silent", 0xB4, false, 0, 3000, 10000},
        {"erase all, caller silent", 0x0D, false, 0, 5000, 20000},
        {"image, caller silent", 0x43, false, 0, 30000, 60000},
        {"poll, caller names 2000", 0xF1, true, 2000, 2000, 2000},
        {"list, caller asks for no limit", 0x1F, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The transport is shared by all rows and keeps every context it has seen, so the list is
        // emptied before each row to let the count of 1 hold.
        usb.contexts.clear();
        _cosDeviceContext ctx{};
        // In the silent rows an options record is passed but its time-out is not marked as given.
        // The case of no record at all comes after the loop.
        ctx.timeoutGiven = c.callerNames ? 1 : 0;
        ctx.timeoutMs = c.callerMs;
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(c.code, nullptr, 0));
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), &ctx, nullptr, nullptr, &param, &request, &reply))
            << c.what;
        ASSERT_EQ(1u, usb.contexts.size()) << c.what;
        // The time-out must be marked as given in every row, the "no limit" row too. There the
        // value is 0, and the mark shows that it was passed on and not just left unset.
        EXPECT_EQ(1, usb.contexts[0].timeoutGiven) << c.what;
        EXPECT_GE(usb.contexts[0].timeoutMs, c.atLeast) << c.what;
        EXPECT_LE(usb.contexts[0].timeoutMs, c.atMost) << c.what;
    }
    // No options record at all, and the two halves of a split exchange.
    usb.contexts.clear();
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x1F, nullptr, 0));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
    // The write half has to come first: the module produces its answer from the request, and the
    // read half only collects it.
    ASSERT_EQ(COSRET_OK, binding.sendOutput(conn.handle(), nullptr, nullptr, nullptr, &param, &request));
    ASSERT_EQ(COSRET_OK, binding.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &reply));
    // One transfer from the whole exchange and one from each half. The halves do not share a
    // transfer, so each needs a bound of its own.
    ASSERT_EQ(3u, usb.contexts.size());
    for (const _deviceContext& c : usb.contexts) {
        EXPECT_EQ(1, c.timeoutGiven);
        // Zero would mean "no limit", so a given time-out is a bound only when it is greater than
        // 0.
        EXPECT_GT(c.timeoutMs, 0u);
    }
}

TEST(WBFKeyBinding, SeparateWriteAndRead) {
    SimModule module;
    SimWBF usb(&module);
    SimConnection conn(&usb);
    BaseAPIEx_WBFKey binding;
    CmdSet_SModule request, reply;
    const Bytes data = {0xAA};
    ASSERT_EQ(COSRET_OK, request.compose(0x40, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ProtocalParam_WBFKey param;
    // The two halves use the same connection and parameter record. The answer to the first call
    // waits in the transport until the second call reads it.
    ASSERT_EQ(COSRET_OK, binding.sendOutput(conn.handle(), nullptr, nullptr, nullptr, &param, &request));
    ASSERT_EQ(COSRET_OK, binding.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &reply));
    EXPECT_EQ(echoOf(0x40, data), inData(reply));
    ASSERT_EQ(2u, usb.contexts.size());
    // The order of the modes matters as well as their number: a write-only transfer, then a
    // read-only one, where the joined exchange uses a single transfer for both.
    EXPECT_EQ(DEVCTX_MODE_WRITE_ONLY, usb.contexts[0].mode);
    EXPECT_EQ(DEVCTX_MODE_READ_ONLY, usb.contexts[1].mode);
}

// ---- serial ------------------------------------------------------------------

TEST_P(Bindings, SerialExchangeBehindNoise) {
    SimSerial line(&module);
    // The noise is built to trip a simple matcher. The first EF is followed by another EF, which
    // must count as a new start. Then EF 01 FF agrees with three of the four sync bytes before the
    // 00 breaks the match.
    line.noise = {0x55, 0xEF, 0xEF, 0x01, 0xFF, 0x00};
    SimConnection conn(&line);
    BaseAPIEx_SerialFPModule binding;
    if (keyed())
        shareKey(module, binding);
    // Passing a parser selects the overload that repeats the request on a CRC error or a time-out.
    // Here the first answer is good, so nothing is repeated.
    RecvParser_SModule parser;
    const Bytes data = seq(40, 3);
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x32, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ProtocalParam_SerialFPModule param;
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, binding.getActiveCrypt(), nullptr, &param,
                                             &request, &reply, &parser));
    EXPECT_EQ(echoOf(0x32, data), inData(reply));
    EXPECT_EQ(keyed() ? 1 : 0, module.flags.at(0));
    // The hunt reads one byte per transfer: noise and sync, then the header rest and
    // the payload with its CRC in one go each.
    EXPECT_EQ(line.noise.size() + 4 + 2, line.reads);
}

TEST(SerialBinding, ModuleExchangeRepeats) {
    CommUtil_SetTimeScale(1000);
    // The two kinds of failure have limits of their own. Status 0xFF allows ten repeats, so 1 + 10
    // = 11 requests at most, while time-outs end the exchange at the fifth request.
    struct Case {
        const char* what;
        int statusFF;       // answers with status 0xFF
        int drops;          // requests the module ignores (the read times out)
        COSRet rc;
        uint8_t status;
        size_t requests;
    } cases[] = {
        {"ten CRC errors, then good", 10, 0, COSRET_OK, 0x00, 11},
        {"eleven CRC errors: 0 with status FF", 11, 0, COSRET_OK, 0xFF, 11},
        {"four time-outs, then good", 0, 4, COSRET_OK, 0x00, 5},
        {"five time-outs", 0, 5, COSRET_DEV_TIMEOUT, 0, 5},
    };
    for (const Case& c : cases) {
        // The module is new for each row because its queue of statuses and its list of received
        // payloads build up over an exchange.
        SimModule module;
        // The queued statuses are used up one per answer, and after them the module answers 0x00.
        // Ten entries therefore make the eleventh answer good, and eleven make it the last bad
        // one.
        for (int i = 0; i < c.statusFF; ++i)
            module.statuses.push_back(0xFF);
        module.dropRequests = c.drops;
        SimSerial line(&module);
        SimConnection conn(&line);
        BaseAPIEx_SerialFPModule binding;
        RecvParser_SModule parser;
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0xF1, nullptr, 0));
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(c.rc, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply, &parser))
            << c.what;
        // After a failed exchange no answer has been taken, so the status means something only
        // when the call returned success. An exhausted run of 0xFF counts as success here, and the
        // caller has to look at the status.
        if (c.rc == COSRET_OK) {
            EXPECT_EQ(c.status, reply.getStatus()) << c.what;
        }
        // Ignored requests are counted as well: five time-outs leave five payloads, though the
        // module answered none of them.
        EXPECT_EQ(c.requests, module.payloads.size()) << c.what;
    }
    SimModule module;
    SimSerial line(&module);
    SimConnection conn(&line);
    BaseAPIEx_SerialFPModule binding;
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0xF1, nullptr, 0));
    // In the overload with a parser a null parser is an error. It does not fall back to the single
    // exchange without one.
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply, nullptr));
    // The cast gives the null request a type, which is what lets the compiler choose the overload
    // without a parser.
    EXPECT_EQ(COSRET_ARGUMENTBAD, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr,
                                                      static_cast<const CmdSet*>(nullptr), &reply));
    CommUtil_SetTimeScale(1);
}

TEST(SerialBinding, HuntGivesUpOnEndlessNoise) {
    CommUtil_SetTimeScale(1000);
    SimModule module;
    SimSerial line(&module);
    // 1100 zeros outlast the 1024 hunted bytes and still leave enough for the rest of a header and
    // a CRC, so everything the binding reads is noise. The zeros also give the false frame a
    // length of 0.
    line.noise = Bytes(1100, 0x00);
    SimConnection conn(&line);
    BaseAPIEx_SerialFPModule binding;
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x1F, nullptr, 0));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    // 1024 false starts, then the next bytes are taken as the frame: an empty one.
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID,
              binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, static_cast<const CmdSet*>(&request),
                                  static_cast<CmdSet*>(&reply)));
    EXPECT_EQ(1024u + 2, line.reads) << "one read per hunted byte, then the header rest and the CRC";
    CommUtil_SetTimeScale(1);
}

// ---- HID ---------------------------------------------------------------------

TEST_P(Bindings, HIDExchange) {
    // Each report waits for what is left of the record's time-out, on the clock of the
    // time seam: at the fixture's pace a millisecond of the machine's would take most of it.
    CommUtil_SetTimeScale(1);
    SimHID hid(&module);
    hid.foreignFirst = true;
    SimConnection conn(&hid);
    BaseAPIEx_HIDKey binding;
    if (keyed())
        shareKey(module, binding);
    // 120 bytes of data make a frame of 131 bytes plain and 138 encrypted. Both exceed two whole
    // 64-byte reports, so the answer takes at least three.
    const Bytes data = seq(120, 7);  // several reports each way
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x33, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ProtocalParam_HIDKey param;
    param.m_reportTimeout = 1500;
    const uint64_t start = CommUtil_GetMonotonicMs();
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, binding.getActiveCrypt(), nullptr, &param,
                                             &request, &reply));
    // Taken around the whole exchange, this is never less than the time used up before any one
    // report, which makes it usable as slack in the check on each time-out.
    const uint64_t spent = CommUtil_GetMonotonicMs() - start;
    EXPECT_EQ(echoOf(0x33, data), inData(reply));
    EXPECT_EQ(keyed() ? 1 : 0, module.flags.at(0));
    // The report after the answer must be taken off the line too. Left there, it would be the
    // first thing the next exchange reads.
    EXPECT_EQ(0u, hid.pending()) << "the trailing report was read";
    // The check runs from both sides. No report may wait longer than 1500 ms, and its time-out
    // plus the time spent must reach 1500, so a bound shortened for any other reason is caught.
    for (const _deviceContext& c : hid.contexts) {
        EXPECT_EQ(1, c.timeoutGiven);
        EXPECT_LE(c.timeoutMs, 1500u) << "the record's time-out on every report";
        EXPECT_GE(c.timeoutMs + spent, 1500u) << "the record's time-out on every report, less the time spent";
    }
}

// The HID binding takes its record's time-out in place of the caller's. A record that
// names none (the default of every HID module, lock module and loader command) must
// still bound each report, by the same kinds as the vendor-USB binding; a record that
// names one keeps it, and the caller's options ("no limit" among them) change nothing.
TEST(HIDBinding, EveryReportIsBoundedWhenTheRecordNamesNoTimeOut) {
    SimModule module;
    SimHID hid(&module);
    SimConnection conn(&hid);
    BaseAPIEx_HIDKey binding;
    // A recordMs of 0 means that the record names no time-out, and the range then depends on the
    // command code. The last row names 900 and must get just that, less the time already spent.
    struct Case {
        const char* what;
        uint8_t code;
        uint64_t recordMs;
        bool callerAsksNoLimit;
        uint64_t atLeast, atMost;
    } cases[] = {
        {"list, record silent", 0x1F, 0, false, 1000, 5000},
        {"state poll, record silent", 0xF1, 0, false, 1000, 5000},
        {"signature, record silent", 0xB4, 0, false, 3000, 10000},
        {"calibration, record silent", 0x40, 0, false, 5000, 20000},
        {"image, record silent", 0x43, 0, false, 30000, 60000},
        {"list, record silent, caller asks for no limit", 0x1F, 0, true, 1000, 5000},
        {"verify poll, record names 900", 0xF1, 900, false, 900, 900},
    };
    for (const Case& c : cases) {
        hid.contexts.clear();
        _cosDeviceContext ctx{};
        // Only the mark is set and timeoutMs stays 0 from the initialisation, which is how a
        // caller asks for "no limit". The HID binding must not let this through.
        ctx.timeoutGiven = c.callerAsksNoLimit ? 1 : 0;
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(c.code, nullptr, 0));
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        ProtocalParam_HIDKey param;
        param.m_reportTimeout = c.recordMs;
        const uint64_t start = CommUtil_GetMonotonicMs();
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), &ctx, nullptr, nullptr, &param, &request, &reply))
            << c.what;
        const uint64_t spent = CommUtil_GetMonotonicMs() - start;
        // A request without data fits one report, and so does its answer. With the trailing report
        // that makes three transfers, the least a complete exchange can have.
        ASSERT_GE(hid.contexts.size(), 3u) << c.what << ": a report out, the answer and the trailing report in";
        for (const _deviceContext& t : hid.contexts) {
            EXPECT_EQ(1, t.timeoutGiven) << c.what;
            // A report waits for what is left of the bound once the reports before it came.
            EXPECT_GE(t.timeoutMs + spent, c.atLeast) << c.what;
            EXPECT_LE(t.timeoutMs, c.atMost) << c.what;
        }
        // The record still holds 0 after a silent row. A default written into it would look like
        // the caller's own choice in the next exchange and fix the bound whatever the command.
        EXPECT_EQ(c.recordMs, param.m_reportTimeout) << "the caller's record is left as it was";
    }
    // The report steps on their own: the loosest bound.
    hid.contexts.clear();
    ProtocalParam_HIDKey param;
    // The report steps are handed finished bytes and not a command set, so the test builds the
    // frame itself.
    const Bytes frame = SimModule::frame(0, {0x1F});
    ASSERT_EQ(COSRET_OK, binding.write_report(conn.handle(), nullptr, &param, frame.data(), frame.size()));
    Bytes answer(256);
    // The length goes in as the room in the buffer, so it has to be set before the call.
    uint64_t answerLen = answer.size();
    ASSERT_EQ(COSRET_OK, binding.read_report(conn.handle(), nullptr, &param, answer.data(), &answerLen));
    ASSERT_GE(hid.contexts.size(), 2u);
    for (const _deviceContext& t : hid.contexts) {
        EXPECT_EQ(1, t.timeoutGiven);
        // Only a lower limit is checked: the bound must not be one of the short ones meant for
        // quick commands.
        EXPECT_GE(t.timeoutMs, 5000u);
    }
}

TEST(HIDBinding, ReportByteAndPrefix) {
    SimModule module;
    {
        // Built with report byte 0: the trailing report is left unread.
        SimHID hid(&module);
        SimConnection conn(&hid);
        // The constructor's argument decides on the trailing report. A binding built without it
        // reads that report when the record is left as it comes, as the exchange test above shows.
        BaseAPIEx_HIDKey binding(0);
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x01, nullptr, 0));
        ProtocalParam_HIDKey param;
        ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        EXPECT_EQ(0, param.m_trailingReport);
        // The one report left is the trailing one: the exchange succeeded, so the answer itself
        // was read in full.
        EXPECT_EQ(1u, hid.pending());
    }
    {
        SimHID hid(&module);
        hid.badPrefix = true;
        SimConnection conn(&hid);
        BaseAPIEx_HIDKey binding;
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x01, nullptr, 0));
        ProtocalParam_HIDKey param;
        EXPECT_EQ(COSRET_NOT_SUPPORTED,
                  binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        // The halves refuse the prefix on their own as well, so a caller who splits the exchange
        // gets the same error as one who does not.
        EXPECT_EQ(COSRET_NOT_SUPPORTED, binding.sendOutput(conn.handle(), nullptr, nullptr, nullptr, &param, &request));
        EXPECT_EQ(COSRET_NOT_SUPPORTED, binding.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &reply));
        // The HID binding needs a parameter record, unlike the serial and mass-storage ones. The
        // transport still has its bad prefix here, so the missing record is reported ahead of it.
        EXPECT_EQ(COSRET_ARGUMENTBAD,
                  binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply));
    }
}

TEST(HIDBinding, LockNames) {
    // The lock's name is a fixed beginning plus the path or its tail. In the second row, with
    // three ampersands, the name starts at the middle one and drops what stands before it. A path
    // with one ampersand or none is kept whole.
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"0001:0002:00", "COSAPI_Lock_0001:0002:00"},
        {"hid&vid_1234&pid_5678&mi_00", "COSAPI_Lock_&pid_5678&mi_00"},
        {"one&two", "COSAPI_Lock_one&two"},
    };
    for (const Case& c : cases) {
        BaseAPIEx_HIDKey binding;
        // The path is passed as bytes with a length, and strlen leaves the closing zero out of it.
        ASSERT_EQ(COSRET_OK, binding.initCommunicateMutex(reinterpret_cast<const uint8_t*>(c.path), strlen(c.path)));
        EXPECT_STREQ(c.name, binding.getLockName());
    }
    BaseAPIEx_HIDKey binding;
    // The length is 4 and not 0, so it is the null pointer that has to be refused.
    EXPECT_EQ(COSRET_ARGUMENTBAD, binding.initCommunicateMutex(nullptr, 4));
}

TEST(HIDBinding, LockHeldAroundTheWholeExchange) {
    SimModule module;
    SimHID hid(&module);
    SimConnection conn(&hid);
    BaseAPIEx_HIDKey binding;
    const char* path = "0003:0004:01";
    ASSERT_EQ(COSRET_OK, binding.initCommunicateMutex(reinterpret_cast<const uint8_t*>(path), strlen(path)));

    // Another binding's thread on the same path tries to take the lock as soon as the
    // exchange has started; it must not get it before the exchange has ended.
    std::atomic<bool> taken{false};
    std::thread other;
    std::atomic<int> transfers{0};
    bool heldThroughout = true;
    hid.onTransfer = [&] {
        // Only the first transfer starts the thread. By then the exchange is under way, so the
        // lock must already be held.
        if (transfers++ == 0) {
            other = std::thread([&] {
                void* lock = nullptr;
                // The thread opens a handle of its own by name, as another user of the same device
                // would. If that fails it returns with the flag unset, and the last check of the
                // test reports it.
                if (CommUtil_Mutex_Init(binding.getLockName(), &lock) != 0)
                    return;
                CommUtil_Mutex_Lock(lock);
                taken = true;
                CommUtil_Mutex_Unlock(lock);
                CommUtil_Mutex_Destroy(lock);
            });
        }
        // Gives the other thread time to take the lock if it were free. Without the pause the
        // exchange could be over before the thread had tried, and the test would pass without
        // showing anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (taken)
            heldThroughout = false;
    };
    // 100 bytes of data make a frame of 111, more than one report holds, so the hook runs several
    // times within the exchange.
    const Bytes data = seq(100);
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x02, data.data(), data.size()));
    ProtocalParam_HIDKey param;
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
    EXPECT_TRUE(heldThroughout);
    // The thread can end only after the exchange has given the lock back. Joining first makes the
    // flag final before it is read.
    other.join();
    EXPECT_TRUE(taken);
}

// ---- mass storage ------------------------------------------------------------

TEST_P(Bindings, TQarnExchange) {
    SimTQarn disk(&module);
    SimConnection conn(&disk);
    BaseAPIEx_TQarnModule binding;
    if (keyed())
        shareKey(module, binding);
    const Bytes data = seq(30, 5);
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x08, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, binding.getActiveCrypt(), nullptr, nullptr,
                                             &request, &reply));
    EXPECT_EQ(echoOf(0x08, data), inData(reply));
    EXPECT_EQ(keyed() ? 1 : 0, module.flags.at(0));
    // Without a parameter record the binding asks for its default length. The list has one entry,
    // so the answer was fetched by a single read.
    EXPECT_EQ(std::vector<uint64_t>({1000}), disk.readLengths) << "1000 bytes without a read length";

    // A record with its own read length; the caller's record keeps its frame flag.
    ProtocalParam_TQarnModule param;
    // The flag puts m_readLen into force. 64 bytes are enough here: the plain answer carries 31
    // bytes of data, and encryption pads it only slightly.
    param.m_readLenFlag = 1;
    param.m_readLen = 64;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, binding.getActiveCrypt(), nullptr, &param,
                                             &request, &reply));
    EXPECT_EQ(echoOf(0x08, data), inData(reply));
    EXPECT_EQ(64u, disk.readLengths.back());
    EXPECT_EQ(0, param.m_frameFlag);
}

TEST(TQarnBinding, Failures) {
    SimModule module;
    SimTQarn disk(&module);
    SimConnection conn(&disk);
    BaseAPIEx_TQarnModule binding;
    CmdSet_SModule request, reply;
    // This request is used for all the refusals below. Only the first of them gets as far as the
    // transport.
    ASSERT_EQ(COSRET_OK, request.compose(0x08, nullptr, 0));
    disk.failTransfers = 1;
    disk.failWith = DEVIORET_COMMUNICATE_FAIL;
    EXPECT_EQ(COSRET_COMMUNICATE_FAIL,
              binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply));
    EXPECT_EQ(1u, disk.contexts.size()) << "no read after a failed write";
    EXPECT_EQ(COSRET_ARGUMENTBAD, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &request, nullptr));
    // A command set of another type than the module's frame is refused with a code of its own,
    // apart from the one for a null argument.
    CmdSet_BinStream stream;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT,
              binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &stream, &reply));
}

// What the vendor-USB and HID bindings tell the transport of where their command's
// answer ends, on every transfer of an exchange (the transport's drain follows an answer
// owed that far): one transfer in plain mode; the last piece's head ("TVDR" C0) behind
// the UART bridge; the reports the first one's length announces (each further one after
// the prefix and its sequence byte) and the trailing report where the record has one,
// read a report of the record's size a transfer.
TEST(AllBindings, TheyTellTheTransportWhereTheirAnswerEnds) {
    // The HID cases count down a 1500 ms time-out on this clock, so it has to run at the normal
    // pace.
    CommUtil_SetTimeScale(1);
    enum class Line { VendorPlain, VendorSplit, VendorCascade, HidTrailing, HidNoTrailing };
    const struct {
        const char* what;
        Line line;
        // What endAt and endMark mean depends on the kind of ending. Behind the bridge, 5 is the
        // place of the mark counted from 1, the fifth byte, and 0xC0 its value. For reports, 5 is
        // the prefix of 4 and the sequence byte in front of each further report's data, and the
        // mark is 1 if a trailing report follows.
        uint8_t ends, endAt, endMark;
        uint16_t reportSize;
    } cases[] = {
        {"vendor USB, one exchange", Line::VendorPlain, DEVCTX_ANSWER_ENDS_TRANSFER, 0, 0, 0},
        {"vendor USB, a write and a read of their own", Line::VendorSplit, DEVCTX_ANSWER_ENDS_TRANSFER, 0, 0, 0},
        {"vendor USB behind the UART bridge", Line::VendorCascade, DEVCTX_ANSWER_ENDS_MARK, 5, 0xC0, 0},
        {"HID with a trailing report", Line::HidTrailing, DEVCTX_ANSWER_ENDS_REPORTS, 5, 1, 64},
        {"HID without one", Line::HidNoTrailing, DEVCTX_ANSWER_ENDS_REPORTS, 5, 0, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimModule module;
        const Bytes data = seq(120, 3);
        CmdSet_SModule request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x33, data.data(), data.size()));
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        // The contexts are copied out because the transports live only inside the branches below,
        // while the checks after them are common to all cases.
        std::vector<_deviceContext> contexts;
        if (c.line == Line::HidTrailing || c.line == Line::HidNoTrailing) {
            SimHID hid(&module);
            SimConnection conn(&hid);
            BaseAPIEx_HIDKey binding;
            ProtocalParam_HIDKey param;
            param.m_reportTimeout = 1500;
            // Here the record decides on the trailing report, with a binding built the default way
            // in both cases.
            param.m_trailingReport = c.line == Line::HidTrailing ? 1 : 0;
            ASSERT_EQ(COSRET_OK,
                      binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
            contexts = hid.contexts;
        } else {
            SimWBF usb(&module);
            usb.cascade = c.line == Line::VendorCascade;
            SimConnection conn(&usb);
            BaseAPIEx_WBFKey binding;
            // The binding's mode is taken from the simulated line, so the two ends cannot
            // disagree.
            binding.set_cascade_communicate(usb.cascade);
            ProtocalParam_WBFKey param;
            if (c.line == Line::VendorSplit) {
                ASSERT_EQ(COSRET_OK, binding.sendOutput(conn.handle(), nullptr, nullptr, nullptr, &param, &request));
                ASSERT_EQ(COSRET_OK, binding.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &reply));
            } else {
                ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request,
                                                         &reply));
            }
            contexts = usb.contexts;
        }
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(contexts.empty());
        // Writes are checked like reads: the transport has to know where the answer ends from the
        // first transfer on, before any of the answer has come.
        for (const _deviceContext& ctx : contexts) {
            EXPECT_EQ(c.ends, ctx.answerEnds);
            EXPECT_EQ(c.endAt, ctx.answerEndAt);
            EXPECT_EQ(c.endMark, ctx.answerEndMark);
            EXPECT_EQ(c.reportSize, ctx.answerReportSize);
        }
    }
}

// A transport that reports more bytes than the room it was given: the bindings take
// none of them and refuse the reply, whatever the binding makes of its bytes.
TEST(AllBindings, AReplyLongerThanItsRoomIsRefused) {
    CommUtil_SetTimeScale(1000);
    SimModule module;
    const Bytes data = seq(12, 9);
    CmdSet_SModule request;
    ASSERT_EQ(COSRET_OK, request.compose(0x08, data.data(), data.size()));
    struct Case {
        const char* what;
        // Makes its own binding and parameters on each call, so nothing is left over from the
        // refused exchange when the honest one runs.
        std::function<COSRet(_DEV_HANDLE*, CmdSet_SModule*)> exchange;
        // A factory and not an object, since each case needs a new transport for each of its two
        // runs.
        std::function<std::unique_ptr<SimTransport>()> transport;
    };
    std::vector<Case> cases;
    cases.push_back({"vendor USB",
                     [&](_DEV_HANDLE* h, CmdSet_SModule* reply) {
                         BaseAPIEx_WBFKey b;
                         ProtocalParam_WBFKey param;
                         return b.sendCommand(h, nullptr, nullptr, nullptr, &param, &request, reply);
                     },
                     [&] { return std::unique_ptr<SimTransport>(new SimWBF(&module)); }});
    cases.push_back({"serial line",
                     [&](_DEV_HANDLE* h, CmdSet_SModule* reply) {
                         BaseAPIEx_SerialFPModule b;
                         RecvParser_SModule parser;
                         ProtocalParam_SerialFPModule param;
                         // The serial case goes through the repeating overload. A reply refused
                         // for its length must come back as that error.
                         return b.sendCommand(h, nullptr, nullptr, nullptr, &param, &request, reply, &parser);
                     },
                     [&] { return std::unique_ptr<SimTransport>(new SimSerial(&module)); }});
    cases.push_back({"HID reports",
                     [&](_DEV_HANDLE* h, CmdSet_SModule* reply) {
                         BaseAPIEx_HIDKey b;
                         ProtocalParam_HIDKey param;
                         return b.sendCommand(h, nullptr, nullptr, nullptr, &param, &request, reply);
                     },
                     [&] { return std::unique_ptr<SimTransport>(new SimHID(&module)); }});
    cases.push_back({"mass storage",
                     [&](_DEV_HANDLE* h, CmdSet_SModule* reply) {
                         BaseAPIEx_TQarnModule b;
                         return b.sendCommand(h, nullptr, nullptr, nullptr, nullptr, &request, reply);
                     },
                     [&] { return std::unique_ptr<SimTransport>(new SimTQarn(&module)); }});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Past the largest room any of them gives (a whole exchange buffer).
        for (const uint64_t over : {FPMODULE_IO_BUFFER, uint64_t{0}}) {
            std::unique_ptr<SimTransport> transport = c.transport();
            // The number of bytes the transport claims beyond what it really delivered, and 0
            // switches this off.
            transport->overReport = over;
            SimConnection conn(transport.get());
            CmdSet_SModule reply;
            ASSERT_EQ(COSRET_OK, reply.resetInData());
            if (over) {
                EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, c.exchange(conn.handle(), &reply));
            } else {
                // The same exchange with a transport that tells the truth.
                EXPECT_EQ(COSRET_OK, c.exchange(conn.handle(), &reply));
                // The honest run shows that the refusal came from the false count alone, because
                // everything else in the two runs is the same.
                EXPECT_EQ(echoOf(0x08, data), inData(reply));
            }
        }
    }
    CommUtil_SetTimeScale(1);
}

// The name function ends each test's name in Plain or Keyed where it would otherwise have an
// index, as in KeySetAndUnset/Bindings.HIDExchange/Keyed. GoogleTest requires these endings to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(KeySetAndUnset, Bindings, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Keyed" : "Plain"; });
