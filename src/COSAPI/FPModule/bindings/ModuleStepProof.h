// The step proof of a fingerprint module line: the module signs a fresh 32-byte nonce
// (command 0xB4, the device signature the host checks at every open) and the answer
// must be a valid SM2 signature of that nonce under the installation's public key
// for device signatures (or the image-only modules' genuineness key). No other
// command's answer, and no earlier proof's, can be that signature, so once it has come
// every answer before it has been dropped and the module works on nothing the host
// still waits for (it answers in order).
//
// The proof goes under the binding's active channel, as every 0xB4 does. Without a key
// to check signatures with, the line cannot prove its step (ready() is false) and leaves
// late answers to its transport (LineStep.h).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "CmdSets.h"
#include "LineStep.h"

// What the proofs of every module line share: the nonce, the check of the answer, the
// keys. Thread-safe.
class ModuleSignatureCheck {
public:
    // How long the proof waits at least: a module's signing time (the serial module's
    // own time-out for 0xB4). The command it goes before may give it longer; a module
    // still busy beyond that fails the command, and the next one proves again.
    static constexpr uint64_t PROOF_MS = 800;
    static constexpr uint64_t NONCE_LEN = 32;

    // Whether a key to check signatures with is at hand. The key file is looked at
    // once for the binding (a key put there later serves the next connection).
    bool ready();
    // A fresh nonce from the secure source; false when none can be had.
    bool newNonce(uint8_t nonce[NONCE_LEN]);
    // Whether `answer` (a CmdSet_SModule reply) is status 0 and a signature of `nonce`.
    bool signs(const CmdSet& answer, const uint8_t nonce[NONCE_LEN]);

private:
    bool loadKeys();

    std::mutex m_lock;
    bool m_looked = false;
    bool m_haveAuth = false;
    bool m_haveImage = false;
    uint8_t m_auth[64] = {};
    uint8_t m_image[64] = {};
};

// The proof over a binding whose exchangeUntil takes a per-call record of type Param.
template <class Binding, class Param>
class ModuleStepProof : public StepProof {
public:
    explicit ModuleStepProof(Binding* binding) : m_binding(binding) {}

    bool ready() override { return m_binding && m_check.ready(); }

    COSRet prove(void* dev, void* ctx, uint64_t waitMs) override {
        uint8_t nonce[ModuleSignatureCheck::NONCE_LEN];
        if (!m_check.newNonce(nonce))
            return COSRET_CRYPTO_FAIL;
        CmdSet_SModule request;
        CmdSet_SModule answer;
        COSRet rc = request.compose(MODULE_SIGN_COMMAND, nonce, sizeof nonce);
        if (rc == COSRET_OK)
            rc = answer.resetInData();
        if (rc != COSRET_OK)
            return rc;
        Param param;
        return m_binding->exchangeUntil(
            dev, ctx, m_binding->getActiveCrypt(), &param, &request, &answer,
            [&](const CmdSet& reply) { return m_check.signs(reply, nonce); },
            LineStep_ProofBoundMs(ModuleSignatureCheck::PROOF_MS, waitMs));
    }

    static constexpr uint8_t MODULE_SIGN_COMMAND = 0xB4;

private:
    Binding* m_binding;
    ModuleSignatureCheck m_check;
};

// Puts the module proof on a binding (a builder of a module line that signs with 0xB4
// calls it for the binding it made).
template <class Param, class Binding>
void ModuleStepProof_Attach(Binding* binding) {
    if (binding)
        binding->setStepProof(std::unique_ptr<StepProof>(new (std::nothrow) ModuleStepProof<Binding, Param>(binding)));
}
