// The lock-module, plain serial, text-loader and SPI-bridge bindings over an emulated
// tty and the unchanged serial transport. A thin recorder in front of the transport's
// send entry shows how each exchange is cut into transport calls.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "BaseAPIEx_SerialSimple.h"
#include "BaseAPIEx_SerialVUZ.h"
#include "BaseAPIEx_USBMockSPI.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "SerialComm.h"
#include "TtySim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs each binding against an emulated tty and checks the bytes on the line, the lengths asked of
// the transport and the code returned. SetUp registers a device type whose send entry is
// recordingSend, so a binding's calls on dev pass through it into g_calls and on to the real
// transport. Tests play the device through answerRequest() or by writing to the port, then compare
// reads() and written(). g_calls outlives a fixture, so it has to be emptied before a test starts
// counting.
struct Call {
    uint32_t mode;
    uint64_t length;  // bytes written (mode 1) or asked for (mode 2)
};

std::mutex g_callsMutex;
std::vector<Call> g_calls;

DeviceIoRet recordingSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                          uint8_t* reply, uint64_t* replyLength) {
    {
        // The entry is stored before the transport runs, so for a read it holds the length the
        // binding asked for, whatever the transport later puts in *replyLength. The lock ends with
        // this block and is not held while a read waits for the device.
        std::lock_guard<std::mutex> lock(g_callsMutex);
        const uint32_t mode = options ? options->mode : 0;
        g_calls.push_back({mode, mode == DEVCTX_MODE_READ_ONLY && replyLength ? *replyLength : length});
    }
    return SerialComm_SendCmd_Ex(connection, options, data, length, reply, replyLength);
}

class SmallBinding : public ::testing::Test {
protected:
    static constexpr _DEV_DEVTYPE kRecorded = 125;

    // The order matters: the device type must be registered before the connect, because the
    // element selects it by number. Calls recorded while connecting are cleared last, so a test
    // starts from an empty list.
    void SetUp() override {
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        port = &bed.add({});
        const _DEV_FUNCLIST list = {SerialComm_EnumDevice_Ex, SerialComm_Connect_Ex, SerialComm_DisConnect_Ex,
                                    recordingSend, SerialComm_Reset_Ex};
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kRecorded, &list));
        _DEV_ENUM_ELEMENT element{};
        element.devType = kRecorded;
        // The element is zeroed and one byte is kept back, so the path stays terminated even if
        // strncpy fills the rest.
        std::strncpy(element.devPath, port->node().c_str(), sizeof element.devPath - 1);
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &dev));
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 20000;
        CommUtil_SetTimeScale(10);
        clearCalls();
    }
    void TearDown() override {
        // The handler installed by answerRequest() captures this and uses writtenMutex and
        // hostWrote. Those members are declared after bed and so destroyed before it, which is why
        // the handler has to be removed here.
        port->serve(nullptr);
        if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
        DeviceIo_DeleteUserDeviceType(kRecorded);
        CommUtil_SetTimeScale(1);
    }

    static void clearCalls() {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.clear();
    }
    // The lengths of the reads, in order; the writes' lengths in *writes.
    static std::vector<uint64_t> reads(std::vector<uint64_t>* writes = nullptr) {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        std::vector<uint64_t> out;
        for (const Call& c : g_calls) {
            if (c.mode == DEVCTX_MODE_READ_ONLY)
                out.push_back(c.length);
            else if (writes)
                writes->push_back(c.length);
        }
        return out;
    }

    // Plays the device: once the host has written `requestLen` bytes it answers them with
    // `answer` (what waits on the line before a request is dropped as an earlier
    // answer, so the answer comes after it). written() is what the host wrote.
    void answerRequest(size_t requestLen, const Bytes& answer) {
        // The handler keeps its own copy of the answer, so a temporary may be passed. hostWrote is
        // not reset here, so a second call in one test would count on from the earlier bytes.
        port->serve([this, requestLen, answer](const uint8_t* d, size_t n) {
            std::lock_guard<std::mutex> lock(writtenMutex);
            // The answer goes out once, on the write that crosses the threshold. With requestLen
            // 12 and writes of 5 and 7 bytes, the first returns nothing, the second returns the
            // answer, and later ones find answered true. A requestLen of 0 would never be
            // answered.
            const bool answered = hostWrote.size() >= requestLen;
            hostWrote.insert(hostWrote.end(), d, d + n);
            return !answered && hostWrote.size() >= requestLen ? answer : Bytes();
        });
    }
    Bytes written() {
        std::lock_guard<std::mutex> lock(writtenMutex);
        return hostWrote;
    }

    ttysim::TtyTestbed bed;
    ttysim::TtyPort* port = nullptr;
    _DEV_HANDLE* dev = nullptr;
    _cosDeviceContext ctx{};
    std::mutex writtenMutex;
    Bytes hostWrote;
};

const uint8_t kAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// The reads 2, 7 and 3 are the sync pair, then address, type and length, then the content. The
// length field 0x0003 sets the last read: one code byte and two sum bytes. The request's sum is 01
// + 00 + 03 + 10 = 0x14.
TEST_F(SmallBinding, LockReplyIsReadAsSyncHeaderAndContent) {
    BaseAPIEx_SerialLockFPModule binding;
    ProtocalParam_SerialLockFPModule param;
    CmdSet_LockModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAll, 0x10, nullptr, 0));
    answerRequest(12, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A});
    ASSERT_EQ(COSRET_OK, binding.sendCommand(dev, &ctx, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(Bytes({0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x10, 0x00, 0x14}), written());
    std::vector<uint64_t> writes;
    EXPECT_EQ(std::vector<uint64_t>({2, 7, 3}), reads(&writes));
    EXPECT_EQ(std::vector<uint64_t>({12}), writes);
    EXPECT_EQ(CmdSet_LockModule::PACKAGE_ACK, reply.getPackageType());
    EXPECT_EQ(0, reply.getCode());
}

TEST_F(SmallBinding, LockReplyWithOtherSyncBytesStopsAfterTheFirstRead) {
    BaseAPIEx_SerialLockFPModule binding;
    ProtocalParam_SerialLockFPModule param;
    CmdSet_LockModule reply;
    // sendInput() sends no request, so bytes put on the line beforehand are still there to be
    // read. Apart from the first two bytes this is a valid acknowledge, so the sync check alone
    // has to stop the exchange.
    port->write({0x55, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A});
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, binding.sendInput(dev, &ctx, nullptr, nullptr, &param, &reply));
    EXPECT_EQ(std::vector<uint64_t>({2}), reads());
}

TEST_F(SmallBinding, LockReplyThatNeverComesIsATimeOut) {
    BaseAPIEx_SerialLockFPModule binding;
    ProtocalParam_SerialLockFPModule param;
    CmdSet_LockModule reply;
    // The sync pair is complete but just two of the seven header bytes follow, so the second read
    // has to run out of time. The shorter limit keeps that wait brief.
    ctx.timeoutMs = 300;
    port->write({0xEF, 0x01, 0xFF, 0xFF});  // the header is cut off
    EXPECT_EQ(COSRET_DEV_TIMEOUT, binding.sendInput(dev, &ctx, nullptr, nullptr, &param, &reply));
    EXPECT_EQ(std::vector<uint64_t>({2, 7}), reads());
}

TEST_F(SmallBinding, TextLoaderReplyIsReadByteByByteToItsLineFeed) {
    BaseAPIEx_SerialVUZ binding;
    ProtocalParam_SerialVUZ param;
    const std::string text = "VER";
    CmdSet_VUZTextCmd request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    // Six one-byte reads reach the line feed; taking the trailing 'U' as well would show up as a
    // seventh. The four digits become the status word, which leaves no data.
    answerRequest(5, {'U', '9', '0', '0', '0', '\n', 'U'});  // the next line's start stays on the line
    ASSERT_EQ(COSRET_OK, binding.sendCommand(dev, &ctx, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(Bytes({'U', 'V', 'E', 'R', '\n'}), written());
    EXPECT_EQ(std::vector<uint64_t>(6, 1), reads());
    EXPECT_EQ(0x9000, reply.getSW());
    EXPECT_EQ(0u, reply.getInDataLen());
}

TEST_F(SmallBinding, RawSerialReplyReadsTheAnnouncedSize) {
    BaseAPIEx_SerialSimple binding;
    ProtocalParam_SerialSimple param;
    const Bytes out = {0x01, 0x02};
    CmdSet_BinStream request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(out.data(), out.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    // The length set on the reply is what the binding asks the transport for. The device sends 24
    // bytes, 0x40 to 0x57, and the reply must hold the first 20, up to 0x53.
    reply.setInDataLen(20);
    Bytes answer(24);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0x40 + i);
    answerRequest(2, answer);
    ASSERT_EQ(COSRET_OK, binding.sendCommand(dev, &ctx, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(std::vector<uint64_t>({20}), reads());
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 20), Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()));
    EXPECT_EQ(out, written());
}

TEST_F(SmallBinding, RawSerialReplyShorterThanAnnouncedIsATimeOut) {
    BaseAPIEx_SerialSimple binding;
    ProtocalParam_SerialSimple param;
    CmdSet_BinStream reply;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    reply.setInDataLen(20);
    ctx.timeoutMs = 300;
    // One byte short of the announced 20: a partial reply is reported as a timeout, not as a
    // shorter success.
    port->write(Bytes(19, 0x33));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, binding.sendInput(dev, &ctx, nullptr, nullptr, &param, &reply));
}

TEST_F(SmallBinding, BridgeCommandIsNotOfferedAndTouchesNothing) {
    BaseAPIEx_USBMockSPI binding;
    ProtocalParam_USBMockSPI param;
    CmdSet_Simplest request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x01));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, binding.sendCommand(dev, &ctx, nullptr, nullptr, &param, &request, &reply));
    // reads() without an argument says nothing about writes, so the port is asked as well whether
    // anything reached the line.
    EXPECT_TRUE(reads().empty());
    EXPECT_TRUE(port->takeWritten(0, 50).empty());
}

TEST_F(SmallBinding, BridgeSendsAndReceivesOnItsOwn) {
    BaseAPIEx_USBMockSPI binding;
    ProtocalParam_USBMockSPI param;
    CmdSet_Simplest request, reply;
    // The value travels as two bytes, high byte first, after the command byte: 0x0102 becomes 01
    // 02.
    ASSERT_EQ(COSRET_OK, request.compose(0x7A, static_cast<uint64_t>(0x0102)));
    ASSERT_EQ(COSRET_OK, binding.sendOutput(dev, &ctx, nullptr, nullptr, &param, &request));
    EXPECT_EQ(Bytes({0x7A, 0x01, 0x02}), port->takeWritten(3, 20000));
    // The serial transport reads exactly what is asked: the bridge's one read of up
    // to 102400 bytes is served here by that many.
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    Bytes answer(102400, 0x5A);
    answer[0] = 0x00;
    // More than the line holds at once: the device writes while the host reads.
    std::thread device([&] { port->write(answer); });
    const COSRet rc = binding.sendInput(dev, &ctx, nullptr, nullptr, &param, &reply);
    // Join before checking rc: a failed ASSERT returns from the test, and destroying a thread that
    // is still joinable ends the process. The thread also uses the local answer by reference.
    device.join();
    ASSERT_EQ(COSRET_OK, rc);
    EXPECT_EQ(0, reply.getStatus());
    // The first of the 102400 bytes is the status, which leaves 102399 of data.
    EXPECT_EQ(102399u, reply.getInDataLen());
}

TEST_F(SmallBinding, MissingCommandsAreArgumentBad) {
    BaseAPIEx_SerialLockFPModule lock;
    BaseAPIEx_SerialSimple simple;
    BaseAPIEx_SerialVUZ vuz;
    BaseAPIEx_USBMockSPI spi;
    CmdSet_BinStream stream;
    // A null command is refused in whichever direction it is needed; here the reply is given and
    // the request is missing.
    EXPECT_EQ(COSRET_ARGUMENTBAD, lock.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, nullptr, &stream));
    EXPECT_EQ(COSRET_ARGUMENTBAD, lock.sendInput(dev, &ctx, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, simple.sendOutput(dev, &ctx, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, vuz.sendInput(dev, &ctx, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.sendOutput(dev, &ctx, nullptr, nullptr, nullptr, nullptr));
    CmdSet_SModule other;
    ASSERT_EQ(COSRET_OK, other.compose(0x01, nullptr, 0));
    // The parameter is null here too, yet the result names the unsupported command kind, so
    // callers can tell a wrong kind from a missing command.
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, lock.sendOutput(dev, &ctx, nullptr, nullptr, nullptr, &other));
    EXPECT_TRUE(reads().empty());
}

}  // namespace
