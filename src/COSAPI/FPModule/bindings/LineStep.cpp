/*
 * Decides before each command whether the line has to prove its step first, and records how that
 * went. ensure() runs the proof when a note or an owed answer says the line is out of step; lost()
 * sets that note after a failed exchange, and took() tells the transport that an answer arrived.
 * The note sits in m_out until a path is known and from then on in a process-wide table under that
 * path, so objects on the same path share it. m_lock guards the move between the two.
 */
#include "LineStep.h"

#include "CommLog.h"
#include "FPModuleTransport.h"
#include "LineStepNotes.h"
#include "UsbOwed.h"

#define STEP_LOG(level, ...) CommUtil_RecLog("LineStep", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

PathNotes<LineStep_OutOfStep>& LineStep_OutOfStepPaths() {
    // Allocated once and never deleted, so a connection that closes while the process exits still
    // finds the table.
    static auto* notes = new PathNotes<LineStep_OutOfStep>();
    return *notes;
}

StepProof::~StepProof() = default;

LineStep::LineStep() = default;
LineStep::~LineStep() = default;

void LineStep::setPath(const char* path) {
    if (!path || !*path)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_path = path;
    // Reading and clearing the flag in one step moves a note made before the path was known into
    // the table just once.
    if (m_out.exchange(false))
        LineStep_OutOfStepPaths().put(m_path.c_str(), LineStep_OutOfStep{});
}

void LineStep::setProof(std::unique_ptr<StepProof> proof) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_proof = std::move(proof);
}

bool LineStep::hasProof() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_proof != nullptr;
}

bool LineStep::outOfStep() const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_path.empty())
        return m_out.load();
    return LineStep_OutOfStepPaths().find(m_path.c_str()).has_value();
}

void LineStep::setOutOfStep(bool out) {
    // m_lock held
    if (m_path.empty()) {
        m_out.store(out);
    } else if (out) {
        LineStep_OutOfStepPaths().put(m_path.c_str(), LineStep_OutOfStep{});
    } else {
        (void)LineStep_OutOfStepPaths().take(m_path.c_str());
    }
}

void LineStep::lost() {
    std::lock_guard<std::mutex> hold(m_lock);
    setOutOfStep(true);
}

void LineStep::took() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_path.empty())
        UsbOwed_Took(m_path.c_str());
}

COSRet LineStep::ensure(void* dev, void* ctx, uint64_t waitMs, bool* kept) {
    std::lock_guard<std::mutex> hold(m_lock);
    const bool proofReady = m_proof && m_proof->ready();
    m_kept.store(proofReady);
    if (kept)
        *kept = proofReady;
    // The note is left as it stands: the command goes out unproven, and a later call whose proof
    // is ready still finds the line out of step.
    if (!proofReady)
        return COSRET_OK;
    // Out of step: one of this binding's commands lost its answer, or the path owes one
    // to whichever command lost it (a connection that sent without the proof).
    const bool out = m_path.empty() ? m_out.load()
                                    : LineStep_OutOfStepPaths().find(m_path.c_str()).has_value() ||
                                          UsbOwed_State(m_path.c_str()) != 0;
    if (!out)
        return COSRET_OK;
    // m_lock stays held for the whole exchange and is not recursive, so prove() must not call
    // lost(), took() or outOfStep() on this object, or it would deadlock.
    const COSRet rc = m_proof->prove(dev, ctx, waitMs);
    if (rc != COSRET_OK) {
        // The proof's own answer may still come, as may those before it.
        setOutOfStep(true);
        STEP_LOG(3, "%s: not in step yet (0x%08X): command not sent", m_path.empty() ? "line" : m_path.c_str(),
                 static_cast<unsigned>(rc));
        return rc;
    }
    setOutOfStep(false);
    // The proof dropped every answer before its own: the path owes none of them.
    if (!m_path.empty())
        UsbOwed_Proven(m_path.c_str());
    STEP_LOG(4, "%s: back in step", m_path.empty() ? "line" : m_path.c_str());
    return COSRET_OK;
}

StepAnswer LineStep_Judge(COSRet readRc, CmdProtocal* framing, const CmdCryptParam* crypt, ProtocalParam* param,
                          const uint8_t* answer, uint64_t len, CmdSet* reply, const StepAnswerTest& accept) {
    if (readRc != COSRET_OK)
        return FPModule_AnswerUnusable(readRc) ? StepAnswer::Dropped : StepAnswer::Failed;
    if (reply->getInData())
        reply->resetInData();
    // The order matters: accept sees the reply only after it unwrapped without error. A framing
    // error counts as another command's answer and lets the reader go on, where a failed transport
    // ends the proof.
    return framing->unwrapCmd(crypt, param, answer, len, reply) == COSRET_OK && accept(*reply) ? StepAnswer::Taken
                                                                                              : StepAnswer::Dropped;
}
