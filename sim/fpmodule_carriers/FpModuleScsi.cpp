/*
 * Presents a module model as a SCSI disk that takes frames through one vendor command and gives
 * answers through another. The device handler works on a shared State under its mutex: a write
 * stores the model's answer at once or leaves it under way, and a read empties the single reply
 * slot. Both commands first call arrive(), which advances the command count and moves a due answer
 * into that slot.
 */
#include "FpModuleScsi.h"

#include <algorithm>

namespace tvsim {

namespace {
constexpr int kToDevice = -2;    // SG_DXFER_TO_DEV
constexpr int kFromDevice = -3;  // SG_DXFER_FROM_DEV
}  // namespace

scsisim::ScsiDeviceConfig fpModuleScsiDisk() {
    scsisim::ScsiDeviceConfig cfg;
    cfg.hctl = "8:0:0:0";
    cfg.vendor = "Tvdr    ";
    cfg.model = "SIM FP MODULE";
    cfg.blockName = "sdf";
    cfg.blockMinor = 80;
    cfg.sgName = "sg5";
    cfg.sgMinor = 5;
    return cfg;
}

FpModuleScsi::FpModuleScsi(scsisim::ScsiTestbed& bed, std::shared_ptr<FpModuleSim> sim,
                           scsisim::ScsiDeviceConfig cfg)
    : state_(std::make_shared<State>()) {
    state_->sim = std::move(sim);
    std::shared_ptr<State> state = state_;
    device_ = &bed.add(cfg, [state](const scsisim::SgRequest& r) {
        scsisim::SgAnswer a;
        const bool vendor = r.commandBlock.size() >= 2 && r.commandBlock[0] == 0xEF;
        if (vendor && r.commandBlock[1] == 0x01 && r.direction == kToDevice) {
            std::lock_guard<std::mutex> g(state->mu);
            state->arrive();
            ++state->writes;
            // This follows arrive(), so an answer that came due with this very write is discarded
            // too.
            state->reply.clear();
            state->hasReply = false;
            if (state->working) {
                state->input.push_back(r.dataOut);
            } else if (state->lateBy) {
                state->work = state->answer(r.dataOut);
                state->working = true;
                // The count already includes this write: as command 5 with lateBy 1, the answer is
                // due at command 6.
                state->dueAt = state->commands + state->lateBy;
                state->lateBy = 0;
            } else {
                Answer now = state->answer(r.dataOut);
                state->reply.swap(now.bytes);
                state->hasReply = now.any;
            }
            return a;
        }
        if (vendor && r.commandBlock[1] == 0x02 && r.direction == kFromDevice) {
            std::lock_guard<std::mutex> g(state->mu);
            state->arrive();
            ++state->reads;
            a.dataIn.assign(r.dataLength, 0);
            if (state->hasReply) {
                // The buffer is already zeroed, so a 10-byte reply to a 16-byte read ends in 6
                // zeros. What exceeds the read is lost, as the slot is cleared next.
                std::copy_n(state->reply.begin(), std::min<size_t>(state->reply.size(), r.dataLength), a.dataIn.begin());
                state->hasReply = false;
                state->reply.clear();
            } else {
                ++state->empty;
            }
            return a;
        }
        return a;
    });
}

FpModuleScsi::Answer FpModuleScsi::State::answer(const Bytes& frame) {
    Answer out;
    // The caller holds mu while this waits, so the model's thread must not take that mutex.
    calls.run([&] {
        sim->onHostWrite(frame.data(), frame.size());
        while (auto t = sim->takeIn()) {
            out.any = true;
            out.bytes.insert(out.bytes.end(), t->bytes.begin(), t->bytes.end());
        }
    });
    return out;
}

void FpModuleScsi::State::arrive() {
    ++commands;
    if (!working || commands < dueAt) return;
    reply.swap(work.bytes);
    hasReply = work.any;
    working = false;
    if (input.empty()) return;
    work = answer(input.front());
    input.pop_front();
    working = true;
    // One waiting frame is started per arrival: if it is taken at command 6, its answer is due at
    // 7.
    dueAt = commands + 1;
}

void FpModuleScsi::answerLate(unsigned commands) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->lateBy = commands;
}

unsigned FpModuleScsi::writes() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->writes;
}

unsigned FpModuleScsi::reads() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->reads;
}

unsigned FpModuleScsi::readsWithoutReply() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->empty;
}

}  // namespace tvsim
