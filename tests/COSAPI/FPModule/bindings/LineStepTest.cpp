// Keeping step on the lines whose answers carry no id: after an answer that was not
// taken, the next command goes out only once an exchange that only one answer can
// close has been answered, and every answer before that one is dropped.
//
// The module here answers every command with its code and data (an echo), so the test
// proof below (0xB4 with a fresh nonce, accepted only as its own echo) stands for the
// lines' real proofs, whose answers are just as much their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "../../../TestBytes.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "LineStep.h"
#include "SimModule.h"
#include "UsbOwed.h"

namespace {

Bytes echoOf(uint8_t code, const Bytes& data) {
    Bytes e(data.size() + 1, code);
    std::copy(data.begin(), data.end(), e.begin() + 1);
    return e;
}

constexpr uint8_t kProofCode = 0xB4;

// What the test proof makes of the lines' proofs: a fresh nonce, an answer that only
// that nonce's exchange has.
template <class Binding, class Param>
class EchoProof : public StepProof {
public:
    explicit EchoProof(Binding* binding) : m_binding(binding) {}
    bool ready() override { return isReady; }
    COSRet prove(void* dev, void* ctx, uint64_t waitMs) override {
        ++proofs;
        waits.push_back(waitMs);
        const Bytes nonce = tvtest::seq(8, static_cast<uint8_t>(0x40 + proofs));
        CmdSet_SModule request, answer;
        EXPECT_EQ(COSRET_OK, request.compose(kProofCode, nonce.data(), nonce.size()));
        EXPECT_EQ(COSRET_OK, answer.resetInData());
        Param param;
        const Bytes expected = echoOf(kProofCode, nonce);
        return m_binding->exchangeUntil(
            dev, ctx, nullptr, &param, &request, &answer,
            [&](const CmdSet& reply) {
                return Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()) == expected;
            },
            LineStep_ProofBoundMs(100, waitMs));
    }

    bool isReady = true;
    int proofs = 0;
    std::vector<uint64_t> waits;

private:
    Binding* m_binding;
};

template <class B, class T, class P>
struct Line {
    using Binding = B;
    using Transport = T;
    using Param = P;
    static void prepare(Transport&, Binding&) {}
};
using SerialLine = Line<BaseAPIEx_SerialFPModule, SimSerial, ProtocalParam_SerialFPModule>;
using HidLine = Line<BaseAPIEx_HIDKey, SimHID, ProtocalParam_HIDKey>;
using UsbLine = Line<BaseAPIEx_WBFKey, SimWBF, ProtocalParam_WBFKey>;
// A key behind a UART bridge: the frames travel in pieces.
struct BridgeLine : Line<BaseAPIEx_WBFKey, SimWBF, ProtocalParam_WBFKey> {
    static void prepare(Transport& transport, Binding& binding) {
        transport.cascade = true;
        binding.set_cascade_communicate(true);
    }
};

template <class L>
class LineStepOn : public ::testing::Test {
protected:
    using Proof = EchoProof<typename L::Binding, typename L::Param>;

    // The module answers at once and a missing answer is missed at once: the line
    // runs on the real clock, so that a proof's bound is what it is on a device.
    void SetUp() override {
        L::prepare(transport, binding);
        auto owned = std::make_unique<Proof>(&binding);
        proof = owned.get();
        binding.setStepProof(std::move(owned));
    }
    // One command with the code and data given; its reply's data in *answer.
    COSRet command(uint8_t code, const Bytes& data, Bytes* answer = nullptr, uint64_t timeoutMs = 300) {
        CmdSet_SModule request, reply;
        EXPECT_EQ(COSRET_OK, request.compose(code, data.data(), data.size()));
        EXPECT_EQ(COSRET_OK, reply.resetInData());
        typename L::Param param;
        _cosDeviceContext ctx{};
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = timeoutMs;
        const COSRet rc = binding.sendCommand(conn.handle(), &ctx, nullptr, nullptr, &param,
                                              static_cast<const CmdSet*>(&request), static_cast<CmdSet*>(&reply));
        if (rc == COSRET_OK && answer)
            answer->assign(reply.getInData(), reply.getInData() + reply.getInDataLen());
        return rc;
    }

    // The codes of the commands the module received, in order.
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const Bytes& p : module.payloads)
            out.push_back(p.empty() ? 0 : p[0]);
        return out;
    }

    SimModule module;
    typename L::Transport transport{&module};
    SimConnection conn{&transport};
    typename L::Binding binding;
    Proof* proof = nullptr;
};

using Lines = ::testing::Types<SerialLine, HidLine, UsbLine, BridgeLine>;
class LineNames {
public:
    template <class L>
    static std::string GetName(int) {
        if (std::is_same<L, SerialLine>::value) return "Serial";
        if (std::is_same<L, HidLine>::value) return "Hid";
        if (std::is_same<L, UsbLine>::value) return "VendorUsb";
        return "UartBridge";
    }
};
TYPED_TEST_SUITE(LineStepOn, Lines, LineNames);

const Bytes kA = {0x0A, 0x0A};
const Bytes kB = {0x0B, 0x0B, 0x0B};
const Bytes kC = {0x0C};

TYPED_TEST(LineStepOn, InStepNothingMoreGoesOutAndTheTransportLeavesTheStepToTheBinding) {
    Bytes answer;
    ASSERT_EQ(COSRET_OK, this->command(0x21, kA, &answer));
    EXPECT_EQ(echoOf(0x21, kA), answer);
    ASSERT_EQ(COSRET_OK, this->command(0x22, kB, &answer));
    EXPECT_EQ(echoOf(0x22, kB), answer);
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0x22}), this->codes());
    EXPECT_EQ(0, this->proof->proofs);
    for (const _deviceContext& c : this->transport.contexts)
        EXPECT_EQ(1, c.stepKept);
}

TYPED_TEST(LineStepOn, ALateAnswerIsDroppedByTheProofAndTheNextCommandGetsItsOwn) {
    this->transport.lateReads = 1;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, this->command(0x21, kA));
    EXPECT_TRUE(this->binding.lineStep().outOfStep());
    Bytes answer;
    ASSERT_EQ(COSRET_OK, this->command(0x22, kB, &answer));
    EXPECT_EQ(echoOf(0x22, kB), answer) << "the late answer of 0x21 was dropped, not taken";
    EXPECT_EQ((std::vector<uint8_t>{0x21, kProofCode, 0x22}), this->codes());
    EXPECT_FALSE(this->binding.lineStep().outOfStep());
    ASSERT_EQ(COSRET_OK, this->command(0x23, kC, &answer));
    EXPECT_EQ(echoOf(0x23, kC), answer);
    EXPECT_EQ(1, this->proof->proofs) << "a line in step again is not proven again";
    ASSERT_EQ(1u, this->proof->waits.size());
    EXPECT_GE(this->proof->waits[0], 300u) << "the proof waits at least as long as the command would have";
}

TYPED_TEST(LineStepOn, ALostCommandLeavesTheLineInStepOnceTheProofIsAnswered) {
    this->module.dropRequests = 1;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, this->command(0x21, kA));
    Bytes answer;
    ASSERT_EQ(COSRET_OK, this->command(0x22, kB, &answer));
    EXPECT_EQ(echoOf(0x22, kB), answer);
    EXPECT_EQ((std::vector<uint8_t>{0x21, kProofCode, 0x22}), this->codes());
}

// A write whose completion was lost: the module got the command and answers it.
TYPED_TEST(LineStepOn, AWriteThatFailedLeavesTheLineOutOfStep) {
    this->transport.writesLost = 1;
    EXPECT_NE(COSRET_OK, this->command(0x21, kA));
    EXPECT_TRUE(this->binding.lineStep().outOfStep());
    Bytes answer;
    ASSERT_EQ(COSRET_OK, this->command(0x22, kB, &answer));
    EXPECT_EQ(echoOf(0x22, kB), answer) << "the answer of 0x21 was dropped, not taken";
    EXPECT_EQ((std::vector<uint8_t>{0x21, kProofCode, 0x22}), this->codes());
}

// A caller may name a time-out as large as its type holds: the proof still waits for
// its answer, its end does not wrap round to a moment already past.
TYPED_TEST(LineStepOn, AProofUnderTheLargestTimeOutACallerCanNameStillWaits) {
    this->transport.lateReads = 1;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, this->command(0x21, kA, nullptr, UINT64_MAX));
    Bytes answer;
    ASSERT_EQ(COSRET_OK, this->command(0x22, kB, &answer, UINT64_MAX));
    EXPECT_EQ(echoOf(0x22, kB), answer);
    EXPECT_EQ((std::vector<uint8_t>{0x21, kProofCode, 0x22}), this->codes());
}

TYPED_TEST(LineStepOn, AnUnansweredProofFailsTheCommandWithoutSendingItAndTheNextOneProvesAgain) {
    this->transport.lateReads = 1;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, this->command(0x21, kA));
    this->module.dropRequests = 1;  // the first proof is lost
    EXPECT_EQ(COSRET_DEV_TIMEOUT, this->command(0x22, kB));
    EXPECT_TRUE(this->binding.lineStep().outOfStep());
    EXPECT_EQ((std::vector<uint8_t>{0x21, kProofCode}), this->codes()) << "0x22 never went out";
    Bytes answer;
    ASSERT_EQ(COSRET_OK, this->command(0x23, kC, &answer));
    EXPECT_EQ(echoOf(0x23, kC), answer);
    EXPECT_EQ((std::vector<uint8_t>{0x21, kProofCode, kProofCode, 0x23}), this->codes());
}

TYPED_TEST(LineStepOn, ALineThatCannotProveItsStepIsLeftToItsTransport) {
    this->proof->isReady = false;
    this->transport.lateReads = 1;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, this->command(0x21, kA));
    (void)this->command(0x22, kB);
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0x22}), this->codes()) << "no proof went out";
    EXPECT_EQ(0, this->proof->proofs);
    for (const _deviceContext& c : this->transport.contexts)
        EXPECT_EQ(0, c.stepKept) << "the transport's own wait for late answers stays on";
}

// The serial module exchange repeats a command that timed out: the repeat too goes out
// only once the line is in step, and takes its own answer.
TEST(SerialModuleExchange, ARepeatIsProvenInStepFirst) {
    SimModule module;
    SimSerial line(&module);
    SimConnection conn(&line);
    BaseAPIEx_SerialFPModule binding;
    binding.setStepProof(std::make_unique<EchoProof<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>>(&binding));
    line.lateReads = 1;
    module.statuses = {0x07};  // the late answer of the first send says something else
    CmdSet_SModule request, reply;
    ASSERT_EQ(COSRET_OK, request.compose(0x31, kA.data(), kA.size()));
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    RecvParser_SModule parser;
    ProtocalParam_SerialFPModule param;
    ASSERT_EQ(COSRET_OK, binding.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &request, &reply, &parser));
    EXPECT_EQ(0x00, reply.getStatus()) << "the repeat's own answer, not the late one's 0x07";
    std::vector<uint8_t> codes;
    for (const Bytes& p : module.payloads)
        codes.push_back(p[0]);
    EXPECT_EQ((std::vector<uint8_t>{0x31, kProofCode, 0x31}), codes);
}

// ---- notes by path

class FakeProof : public StepProof {
public:
    bool ready() override { return true; }
    COSRet prove(void*, void*, uint64_t) override {
        ++proofs;
        return answer;
    }
    int proofs = 0;
    COSRet answer = COSRET_OK;
};

TEST(LineStepNotes, ANewConnectionOnTheSamePathMeetsTheNoteAndProvesTheStep) {
    const std::string path = "/dev/ttyLineStepTest" + std::to_string(::getpid());
    LineStep first;
    first.setPath(path.c_str());
    first.lost();

    LineStep second;  // a new connection to the same line
    auto owned = std::make_unique<FakeProof>();
    FakeProof* proof = owned.get();
    second.setProof(std::move(owned));
    second.setPath(path.c_str());
    EXPECT_TRUE(second.outOfStep());
    bool kept = false;
    proof->answer = COSRET_DEV_TIMEOUT;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, second.ensure(nullptr, nullptr, 0, &kept));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(first.outOfStep()) << "a failed proof leaves the line out of step";
    proof->answer = COSRET_OK;
    EXPECT_EQ(COSRET_OK, second.ensure(nullptr, nullptr, 0, &kept));
    EXPECT_FALSE(first.outOfStep()) << "proven once for every connection of the line";
    EXPECT_EQ(COSRET_OK, second.ensure(nullptr, nullptr, 0, &kept));
    EXPECT_EQ(2, proof->proofs);
}

TEST(LineStepNotes, ANoteTakenBeforeThePathWasKnownIsKeptUnderIt) {
    const std::string path = "/dev/ttyLineStepEarly" + std::to_string(::getpid());
    LineStep early;
    early.lost();
    early.setPath(path.c_str());
    LineStep later;
    later.setPath(path.c_str());
    EXPECT_TRUE(later.outOfStep());
    LineStep other;
    other.setPath((path + "x").c_str());
    EXPECT_FALSE(other.outOfStep());
}

// ---- what the path owes (HID and vendor-class USB)

// A proof played from the transport's side: its exchange goes out whole, its read takes
// an answer and drops it (another command's late answer), then, when it succeeds, a
// second read takes its own answer; when it fails, its deadline passes there.
class OwedPathProof : public StepProof {
public:
    explicit OwedPathProof(std::string path) : m_path(std::move(path)) {}
    bool ready() override { return true; }
    COSRet prove(void*, void*, uint64_t) override {
        ++proofs;
        const UsbOwed_Start any;
        const uint8_t bytes[4] = {1, 2, 3, 4};
        UsbOwed_Wrote(m_path.c_str(), true, false, DEVIORET_OK, 16, any);
        UsbOwed_Reading(m_path.c_str(), true, any);
        UsbOwed_Read(m_path.c_str(), true, DEVIORET_OK, bytes, sizeof bytes, any, false);
        if (answer != COSRET_OK)
            return answer;
        UsbOwed_Reading(m_path.c_str(), true, any);
        UsbOwed_Read(m_path.c_str(), true, DEVIORET_OK, bytes, sizeof bytes, any, false);
        return COSRET_OK;
    }
    int proofs = 0;
    COSRet answer = COSRET_OK;

private:
    std::string m_path;
};

// A line whose own commands lost nothing proves its step when its path owes an answer or
// may owe one (a command of another connection went out partway); a proof that took its
// own answer ends every debt of the path. A proof that failed, after it had dropped an
// answer on its way, leaves the path owing (its own answer and the one before) and its
// line out of step by its own notes (once, the transport was told the proof had been
// made, and the path owed nothing while both answers were still to come).
TEST(LineStepOwed, APathThatOwesOrMayOweIsProvenAndOnlyAProofThatSucceededEndsItsDebts) {
    const struct {
        const char* what;
        bool partway;  // the command before went out partway (may owe), else it gave up (owes)
        COSRet proof;
    } cases[] = {
        {"may owe, the proof succeeds", true, COSRET_OK},
        {"owes, the proof succeeds", false, COSRET_OK},
        {"may owe, the proof fails", true, COSRET_DEV_TIMEOUT},
        {"owes, the proof fails", false, COSRET_DEV_TIMEOUT},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "owed-linestep:" + std::to_string(::getpid()) + ":" + std::to_string(n++);
        const UsbOwed_Start any;
        UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 16, any);
        if (c.partway) {
            UsbOwed_Wrote(path.c_str(), false, true, DEVIORET_TIMEOUT, 0, any);
        } else {
            UsbOwed_Reading(path.c_str(), false, any);
            UsbOwed_Read(path.c_str(), false, DEVIORET_TIMEOUT, nullptr, 0, any, true);
        }
        ASSERT_EQ(c.partway ? 1 : 2, UsbOwed_State(path.c_str()));
        LineStep line;
        line.setPath(path.c_str());
        auto owned = std::make_unique<OwedPathProof>(path);
        OwedPathProof* proof = owned.get();
        proof->answer = c.proof;
        line.setProof(std::move(owned));
        ASSERT_FALSE(line.outOfStep());
        bool kept = false;
        EXPECT_EQ(c.proof, line.ensure(nullptr, nullptr, 0, &kept));
        EXPECT_TRUE(kept);
        EXPECT_EQ(1, proof->proofs) << "the line did not prove its step before its command";
        EXPECT_EQ(c.proof == COSRET_OK ? 0 : 2, UsbOwed_State(path.c_str()));
        EXPECT_EQ(c.proof != COSRET_OK, line.outOfStep());
        if (c.proof == COSRET_OK) {
            EXPECT_EQ(COSRET_OK, line.ensure(nullptr, nullptr, 0, &kept));
            EXPECT_EQ(1, proof->proofs) << "a line in step proved again";
        }
    }
}

}  // namespace

