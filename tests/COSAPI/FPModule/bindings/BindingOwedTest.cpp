// What the HID key binding and the vendor-USB binding leave owed, through the real HID
// and vendor-class transports on emulated devices: when a command's reports or pieces
// stop going out (the bindings mark every report or piece after a command's first as
// continuing it; the transport counts by those marks), and when an answer comes that the
// binding takes, or does not take, for its command's answer (the transport takes the
// same).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../../../TestBytes.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "HidReportModel.h"
#include "UsbOwed.h"
#include "UsbSim.h"
#include "tv_usbids.h"

namespace {

using tvtest::Bytes;
using tvtest::seq;

constexpr uint64_t kWriteMs = 300;  // each report or piece waits this long to be taken

// A vendor-class device that takes the next `left` frames written to it (all while
// negative) and leaves the rest untaken; it answers nothing.
class TakingModel : public usbsim::UsbDeviceModel {
public:
    static constexpr uint8_t kOut = 0x01;
    static constexpr uint8_t kIn = 0x82;
    int left = -1;  // under the device's lock

    usbsim::Reply out(uint8_t endpoint, const uint8_t*, size_t length) override {
        if (endpoint != kOut) return usbsim::Reply::stall();
        if (left == 0) return usbsim::Reply::pending();
        if (left > 0) --left;
        return usbsim::Reply::done(length);
    }
    usbsim::Reply in(uint8_t endpoint, uint8_t*, size_t) override {
        return endpoint == kIn ? usbsim::Reply::pending() : usbsim::Reply::stall();
    }
};

// A vendor-class device that answers every frame written to it, in order, with what
// `answerOf` makes of that frame, one answer a read.
std::shared_ptr<usbsim::EndpointModel> answeringModel(std::function<Bytes(const Bytes&)> answerOf) {
    auto model = std::make_shared<usbsim::EndpointModel>();
    auto answers = std::make_shared<std::vector<Bytes>>();
    model->onOut(TakingModel::kOut, [answers, answerOf](const uint8_t* data, size_t n) {
        answers->push_back(answerOf(Bytes(data, data + n)));
        return usbsim::Reply::done(n);
    });
    model->onIn(TakingModel::kIn, [answers](uint8_t* buffer, size_t capacity) {
        if (answers->empty()) return usbsim::Reply::pending();
        const Bytes a = answers->front();
        answers->erase(answers->begin());
        const size_t n = std::min(capacity, a.size());
        std::copy(a.begin(), a.begin() + static_cast<long>(n), buffer);
        return usbsim::Reply::done(n);
    });
    return model;
}

enum class Binding { HidKey, VendorCascade };

struct Case {
    const char* what;
    Binding binding;
    bool writeOnlyFirst;  // a write-only command of the binding goes first, taken whole
    unsigned taken;       // then a command of several reports or pieces, of which this many are taken
    int state;            // what the path owes after it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class BindingOwed : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(20);  // the connect's settling pause
    }
    void TearDown() override {
        if (m_handle) {
            EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(m_handle, nullptr));
        }
        CommUtil_SetTimeScale(1);
    }

    _DEV_HANDLE* connect(const usbsim::UsbSimDevice& dev, _DEV_DEVTYPE type) {
        _DEV_ENUM_ELEMENT element{};
        element.devType = type;
        std::snprintf(element.devPath, sizeof element.devPath, "%s", dev.path(0).c_str());
        EXPECT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
        return m_handle;
    }

    // A device of ours on the bus: the HID key (product 0x0F0A) or a vendor-class module
    // (product 0x0201), at bus address `address`.
    usbsim::UsbSimDevice& plug(Binding kind, uint8_t address, std::shared_ptr<usbsim::UsbDeviceModel> model) {
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = TV_USB_VID_MAKER;
        config.deviceAddress = address;
        if (kind == Binding::HidKey) {
            config.device.productId = 0x0F0A;
            config.device.interfaces = {usbsim::hidInterface(0, 0x81, 0x02)};
        } else {
            config.device.productId = 0x0201;
            config.device.interfaces = {usbsim::vendorBulkInterface(0, TakingModel::kIn, TakingModel::kOut)};
        }
        return bed.add(config, std::move(model));
    }

    usbsim::UsbTestbed bed;
    _DEV_HANDLE* m_handle = nullptr;
};

TEST_P(BindingOwed, ACommandStoppedPartwayMayOweAndOneNoneOfWhichWentOutOwesNothing) {
    const Case c = GetParam();
    CommUtil_SetTimeScale(1);
    const Bytes data = seq(150, 3);  // three HID reports, four cascade pieces
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x33, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    std::string path;
    COSRet rc = COSRET_OK;
    if (c.binding == Binding::HidKey) {
        auto answering = std::make_shared<bool>(true);
        auto reports = std::make_shared<usbsim::HidReportModel>(
            usbsim::HidReportModel::FrameHandler([answering](const Bytes& frame) -> std::optional<Bytes> {
                if (!*answering) return std::nullopt;
                return frame;
            }));
        usbsim::UsbSimDevice& dev = plug(Binding::HidKey, 30, reports);
        path = dev.path(0);
        ASSERT_NE(nullptr, connect(dev, 46));
        BaseAPIEx_HIDKey binding;
        ProtocalParam_HIDKey param;
        param.m_reportTimeout = kWriteMs;
        if (c.writeOnlyFirst) {
            {
                auto lock = dev.lock();
                *answering = false;  // a write-only command: the device answers none
            }
            const Bytes frame = seq(20, 9);
            ASSERT_EQ(COSRET_OK, binding.write_report(m_handle, nullptr, &param, frame.data(), frame.size()));
        }
        {
            auto lock = dev.lock();
            reports->holdOutputReports(c.taken);
        }
        rc = binding.sendCommand(m_handle, nullptr, nullptr, nullptr, &param, &request, &reply);
    } else {
        auto model = std::make_shared<TakingModel>();
        usbsim::UsbSimDevice& dev = plug(Binding::VendorCascade, 31, model);
        path = dev.path(0);
        ASSERT_NE(nullptr, connect(dev, 30));
        BaseAPIEx_WBFKey binding;
        binding.set_cascade_communicate(true);
        ProtocalParam_WBFKey param;
        _cosDeviceContext options{};
        options.timeoutGiven = 1;
        options.timeoutMs = kWriteMs;
        if (c.writeOnlyFirst) {
            ASSERT_EQ(COSRET_OK, binding.sendOutput(m_handle, &options, nullptr, nullptr, &param, &request));
        }
        {
            auto lock = dev.lock();
            model->left = static_cast<int>(c.taken);
        }
        rc = binding.sendCommand(m_handle, &options, nullptr, nullptr, &param, &request, &reply);
    }
    EXPECT_EQ(COSRET_DEV_TIMEOUT, rc);
    EXPECT_EQ(c.state, UsbOwed_State(path.c_str()));
}

// What came for a command, what the binding made of it, and what the path owes after
// it: nothing where the binding took it for the command's answer (also an answer it
// could not use, once it began as an answer does), the answer where it did not (the
// next command waits for it before going out), and its rest at most where the answer
// began and what its length announced never followed.
TEST_F(BindingOwed, WhatTheBindingTakesForAnAnswerTheTransportTakesToo) {
    enum class Came {
        Answer,            // the whole answer
        NoPrefix,          // HID: a first report without the layout's prefix
        CutShort,          // HID: a first report cut to `cut` bytes
        OtherReportId,     // HID: a reply whose first report carries another report id, until the bound
        Empty,             // vendor USB: an empty transfer
        Garbled,           // vendor USB: bytes without the tag
    };
    struct Row {
        const char* what;
        Binding binding;  // HidKey, or VendorCascade's line in plain mode
        bool rawReply;    // vendor USB: the reply is raw bytes (which may be none), else tagged
        Came came;
        COSRet rc;
        int state;
        size_t cut = 0;  // CutShort: the bytes of the first report that go out
    };
    const Row rows[] = {
        {"HID key, the answer", Binding::HidKey, false, Came::Answer, COSRET_OK, 0},
        {"HID key, a first report without the prefix", Binding::HidKey, false, Came::NoPrefix, COSRET_NOT_SUPPORTED,
         2},
        {"HID key, a first report of prefix and report id only", Binding::HidKey, false, Came::CutShort,
         COSRET_RECEIVE_DATA_INVALID, 2, 5},
        {"HID key, a first report one byte short of its length", Binding::HidKey, false, Came::CutShort,
         COSRET_RECEIVE_DATA_INVALID, 2, 6},
        {"HID key, a first report that holds its length and nothing after it", Binding::HidKey, false,
         Came::CutShort, COSRET_DEV_TIMEOUT, 1, 7},
        {"HID key, reports of another id until the bound", Binding::HidKey, false, Came::OtherReportId,
         COSRET_DEV_TIMEOUT, 2},
        {"vendor USB, raw reply, an empty transfer", Binding::VendorCascade, true, Came::Empty, COSRET_OK, 0},
        {"vendor USB, tagged reply, an empty transfer", Binding::VendorCascade, false, Came::Empty,
         COSRET_RECEIVE_DATA_INVALID, 2},
        {"vendor USB, tagged reply, bytes without the tag", Binding::VendorCascade, false, Came::Garbled,
         COSRET_RECEIVE_DATA_INVALID, 0},
    };
    const Bytes data = seq(80, 5);  // two HID reports each way
    uint8_t address = 40;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const uint8_t at = address++;
        COSRet rc = COSRET_OK;
        std::string path;
        if (r.binding == Binding::HidKey) {
            auto reports = std::make_shared<usbsim::HidReportModel>(
                usbsim::HidReportModel::FrameHandler([](const Bytes& frame) -> std::optional<Bytes> { return frame; }));
            usbsim::UsbSimDevice& dev = plug(Binding::HidKey, at, reports);
            path = dev.path(0);
            ASSERT_NE(nullptr, connect(dev, 46));
            {
                auto lock = dev.lock();
                if (r.came == Came::NoPrefix) reports->wrongPrefix();
                if (r.came == Came::CutShort) reports->cutFirstReport(r.cut);
                if (r.came == Came::OtherReportId) reports->wrongReportId();
            }
            BaseAPIEx_HIDKey binding;
            ProtocalParam_HIDKey param;
            param.m_reportTimeout = kWriteMs;
            CmdSet_BinStream request, reply;
            ASSERT_EQ(COSRET_OK, request.compose(data.data(), data.size()));
            ASSERT_EQ(COSRET_OK, reply.resetInData());
            rc = binding.sendCommand(m_handle, nullptr, nullptr, nullptr, &param, &request, &reply);
            if (rc == COSRET_OK) {
                EXPECT_EQ(data, Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()));
            }
        } else {
            const Bytes answer = r.came == Came::Empty ? Bytes{} : seq(12, 0x60);
            auto model = answeringModel([answer](const Bytes&) { return answer; });
            usbsim::UsbSimDevice& dev = plug(Binding::VendorCascade, at, model);
            path = dev.path(0);
            ASSERT_NE(nullptr, connect(dev, 30));
            BaseAPIEx_WBFKey binding;
            ProtocalParam_WBFKey param;
            _cosDeviceContext options{};
            options.timeoutGiven = 1;
            options.timeoutMs = kWriteMs;
            if (r.rawReply) {
                CmdSet_PureBinStream request, reply;
                ASSERT_EQ(COSRET_OK, request.compose(data.data(), data.size()));
                ASSERT_EQ(COSRET_OK, reply.resetInData());
                rc = binding.sendCommand(m_handle, &options, nullptr, nullptr, &param, &request, &reply);
            } else {
                CmdSet_BinStream request, reply;
                ASSERT_EQ(COSRET_OK, request.compose(data.data(), data.size()));
                ASSERT_EQ(COSRET_OK, reply.resetInData());
                rc = binding.sendCommand(m_handle, &options, nullptr, nullptr, &param, &request, &reply);
            }
        }
        EXPECT_EQ(r.rc, rc);
        EXPECT_EQ(r.state, UsbOwed_State(path.c_str()));
        EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(m_handle, nullptr));
        m_handle = nullptr;
    }
}

// A proof that is always ready and never needed here: it only makes the binding keep
// its line's step itself, so that its transfers carry `stepKept`.
class ReadyProof : public StepProof {
public:
    bool ready() override { return true; }
    COSRet prove(void*, void*, uint64_t) override { return COSRET_OK; }
};

// The answer's first report comes, announcing more than the device sends, and then only
// empty reads, until the binding's own wait for the next report runs out: the
// binding gives up on the rest of the answer, which may still come. The path may owe it;
// where the binding keeps its line's step itself, it owes the whole answer, since its
// binding did not take it: the transport cannot tell the first report from one of an
// answer owed before it (once, that give-up was not told to the transport, and the
// next command only looked briefly for what was left).
TEST_F(BindingOwed, AGiveUpOnTheRestOfAnAnswerMayOweItAndOwesItWhereTheLineKeepsItsStep) {
    CommUtil_SetTimeScale(1);  // the binding's wait for each report runs on the seam's clock
    const Bytes data = seq(20, 7);
    uint8_t address = 60;
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "a line that keeps its own step" : "a line the transport keeps in step");
        auto reports = std::make_shared<usbsim::HidReportModel>(
            usbsim::HidReportModel::FrameHandler([](const Bytes& frame) -> std::optional<Bytes> { return frame; }));
        usbsim::UsbSimDevice& dev = plug(Binding::HidKey, address++, reports);
        ASSERT_NE(nullptr, connect(dev, 46));
        {
            auto lock = dev.lock();
            reports->promiseMore(64);
            reports->noTrailingReport();
        }
        // Once the first report has gone to the host, every read completes empty.
        std::atomic<bool> done{false};
        std::thread chatter([&] {
            while (!done.load()) {
                {
                    auto lock = dev.lock();
                    if (reports->reportsOut() >= 1) {
                        reports->emptyReads(1000000);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        BaseAPIEx_HIDKey binding;
        if (kept) binding.setStepProof(std::make_unique<ReadyProof>());
        ProtocalParam_HIDKey param;
        param.m_reportTimeout = kWriteMs;
        CmdSet_BinStream request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(data.data(), data.size()));
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(COSRET_DEV_TIMEOUT, binding.sendCommand(m_handle, nullptr, nullptr, nullptr, &param, &request, &reply));
        done.store(true);
        chatter.join();
        {
            auto lock = dev.lock();
            reports->emptyReads(0);
        }
        EXPECT_EQ(kept ? 2 : 1, UsbOwed_State(dev.path(0).c_str()));
        EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(m_handle, nullptr));
        m_handle = nullptr;
    }
}

// A proof of step that drops another command's answer, and whose deadline passes right
// after it dropped it, returns DEV_TIMEOUT with no further transfer: its reads brought
// an answer, but not its own, which its binding never took. The path owes that answer,
// and when it comes later, a command of a binding without a proof waits for it, drops
// it and gets its own (once, the proof's read of the other answer made the transport
// take it for the proof's own: the path was left "may owe", the next command went out
// after the short grace and took the proof's answer for its own).
// The other answer is one the transport did not count as owed: its command's read
// failed at the USB level (the bus was disturbed, the device's reports stayed), which
// leaves the path "may owe". The device pauses 600 ms between its reports, well within
// the binding's wait for each (1 s), so that the proof has dropped it 1.8 s after it
// began, well past its bound (1 s). The proof's own answer comes 3.5 s after its request,
// 1.7 s after the next command began: well after the grace (1 s), well within that
// command's bound (5 s).
TEST_F(BindingOwed, AProofWhoseDeadlinePassedAfterItDroppedAnotherAnswerOwesItsOwn) {
    CommUtil_SetTimeScale(1);  // the device's pauses and the bindings' waits run in real time
    auto reports = std::make_shared<usbsim::HidReportModel>(
        usbsim::HidReportModel::FrameHandler([](const Bytes& frame) -> std::optional<Bytes> { return frame; }));
    usbsim::UsbSimDevice& dev = plug(Binding::HidKey, 70, reports);
    const std::string path = dev.path(0);
    ASSERT_NE(nullptr, connect(dev, 46));

    // A command whose answer (three reports and the trailing one) cannot be read.
    const Bytes other = seq(150, 0x10);
    {
        auto lock = dev.lock();
        reports->failReads(true);
        reports->spreadReports(600);
    }
    BaseAPIEx_HIDKey plain;
    ProtocalParam_HIDKey param;
    param.m_reportTimeout = kWriteMs;
    CmdSet_BinStream request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(other.data(), other.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    EXPECT_NE(COSRET_OK, plain.sendCommand(m_handle, nullptr, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(1, UsbOwed_State(path.c_str()));

    // The proof: its first answer is the other command's, which it refuses.
    {
        auto lock = dev.lock();
        reports->failReads(false);
        reports->lateReplies(3500);
    }
    const Bytes nonce = seq(20, 0x60);
    const unsigned readsBefore = dev.stats().submits[0x81];
    std::vector<Bytes> judged;
    BaseAPIEx_HIDKey proving;
    CmdSet_BinStream proof, proofReply;
    ASSERT_EQ(COSRET_OK, proof.compose(nonce.data(), nonce.size()));
    ASSERT_EQ(COSRET_OK, proofReply.resetInData());
    EXPECT_EQ(COSRET_DEV_TIMEOUT, proving.exchangeUntil(
                                      m_handle, nullptr, nullptr, &param, &proof, &proofReply,
                                      [&](const CmdSet& answer) {
                                          judged.emplace_back(answer.getInData(),
                                                              answer.getInData() + answer.getInDataLen());
                                          return judged.back() == nonce;
                                      },
                                      1000));
    EXPECT_EQ(std::vector<Bytes>{other}, judged) << "the proof did not drop the other answer, and that alone";
    EXPECT_EQ(4u, dev.stats().submits[0x81] - readsBefore) << "the proof read on after its deadline";
    EXPECT_EQ(2, UsbOwed_State(path.c_str())) << "the proof's own answer is not owed";

    // A command of a binding without a proof: it waits for the proof's answer, drops it,
    // and gets its own.
    const Bytes next = seq(30, 0x80);
    param.m_reportTimeout = 5000;
    CmdSet_BinStream nextRequest, nextReply;
    ASSERT_EQ(COSRET_OK, nextRequest.compose(next.data(), next.size()));
    ASSERT_EQ(COSRET_OK, nextReply.resetInData());
    ASSERT_EQ(COSRET_OK, plain.sendCommand(m_handle, nullptr, nullptr, nullptr, &param, &nextRequest, &nextReply));
    EXPECT_EQ(next, Bytes(nextReply.getInData(), nextReply.getInData() + nextReply.getInDataLen()))
        << "the command took the proof's answer for its own";
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
    auto lock = dev.lock();
    EXPECT_EQ(3u, reports->framesIn());
}

// The binding of a line that keeps its own step says that it took its exchange's answer
// right after the transfer that took it, before its pause after the command: a transfer
// of another thread on the path during that pause makes a later word count for nothing,
// and an ordinary command there would then wait for an answer that came already and fail
// "TIMEOUT" until the next proof (once, in plain mode the word came after the pause).
TEST_F(BindingOwed, AKeptExchangesWordThatItTookItsAnswerComesBeforeTheBindingsPause) {
    CommUtil_SetTimeScale(1);
    constexpr uint64_t kPauseMs = 40;
    auto model = answeringModel([](const Bytes& frame) { return frame; });  // an echo
    usbsim::UsbSimDevice& dev = plug(Binding::VendorCascade, 75, model);
    const std::string path = dev.path(0);
    ASSERT_NE(nullptr, connect(dev, 30));

    // At the binding's pause, an ordinary command of another thread on the path.
    struct Meanwhile {
        _DEV_HANDLE* handle = nullptr;
        bool done = false;
        DeviceIoRet rc = DEVIORET_OK;
        Bytes reply;
    } meanwhile;
    meanwhile.handle = m_handle;
    CommUtil_SetSleepObserver(
        [](uint32_t ms, void* user) {
            auto* m = static_cast<Meanwhile*>(user);
            if (ms != kPauseMs || m->done) return;
            m->done = true;
            std::thread([m] {
                _deviceContext options{};
                options.mode = DEVCTX_MODE_WRITE_THEN_READ;
                options.timeoutGiven = 1;
                options.timeoutMs = 300;
                const Bytes command = {'o', 'w', 'n'};
                m->reply.assign(64, 0);
                uint64_t len = m->reply.size();
                m->rc = DeviceIo_SendCmd_Ex(m->handle, &options, command.data(), command.size(), m->reply.data(),
                                            &len);
                m->reply.resize(m->rc == DEVIORET_OK ? len : 0);
            }).join();
        },
        &meanwhile);
    BaseAPIEx_WBFKey binding(kPauseMs);
    binding.setStepProof(std::make_unique<ReadyProof>());
    binding.setLinePath(path.c_str());
    ProtocalParam_WBFKey param;
    _cosDeviceContext options{};
    options.timeoutGiven = 1;
    options.timeoutMs = 300;
    const Bytes data = seq(12, 0x40);
    CmdSet_PureBinStream request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    const COSRet rc = binding.sendCommand(m_handle, &options, nullptr, nullptr, &param, &request, &reply);
    CommUtil_SetSleepObserver(nullptr, nullptr);
    EXPECT_EQ(COSRET_OK, rc);
    ASSERT_TRUE(meanwhile.done) << "the binding made no pause";
    EXPECT_EQ(DEVIORET_OK, meanwhile.rc) << "the other thread's command waited for the kept exchange's answer";
    EXPECT_EQ((Bytes{'o', 'w', 'n'}), meanwhile.reply);
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, BindingOwed,
    ::testing::Values(Case{"HidKeyLaterReportRefused", Binding::HidKey, false, 1, 1},
                      Case{"HidKeyFirstReportRefusedAfterAWriteOnlyCommand", Binding::HidKey, true, 0, 0},
                      Case{"CascadeLaterPieceRefused", Binding::VendorCascade, false, 1, 1},
                      Case{"CascadeFirstPieceRefusedAfterAWriteOnlyCommand", Binding::VendorCascade, true, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });

}  // namespace
