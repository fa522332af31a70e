// The step proof of a smart key's line: the key hashes a fresh 32-byte nonce with
// SM3 (digest set-up 80 B4 00 01, then 80 B6 00 00 with the nonce) and the answer
// must be that nonce's digest, which the host computes itself. No other command's
// answer, and no earlier proof's, can be that digest, so once it has come every
// answer before it has been dropped and the key works on nothing the host still waits
// for (it answers in order).
//
// The set-up's own answer (status only) cannot be told from another: whatever comes
// first after it is taken for it, and the digest's wait drops the set-up's answer if
// it comes later. A digest or MAC sequence the caller had running on the key is
// ended by the proof; the command whose answer was lost had failed it already.
#pragma once
#include <cstdint>
#include <memory>

#include "LineStep.h"
#include "SKFExchange.h"

class SKFStepProof : public StepProof {
public:
    // How long each of the two commands waits at least (a key hashes 32 bytes in
    // milliseconds); the command the proof goes before may give it longer.
    static constexpr uint64_t PROOF_MS = 2000;
    static constexpr uint64_t NONCE_LEN = 32;
    static constexpr uint64_t DIGEST_LEN = 32;  // SM3

    explicit SKFStepProof(std::unique_ptr<SKFExchange> exchange);
    ~SKFStepProof() override;

    bool ready() override;
    COSRet prove(void* dev, void* ctx, uint64_t waitMs) override;

private:
    std::unique_ptr<SKFExchange> m_exchange;
};

// Whether `reply` (an APDU reply) closes the proof whose nonce has the SM3 digest
// `expected`: status 90 00 and exactly that digest as data.
bool SKFStepProof_Closes(const CmdSet& reply, const uint8_t expected[SKFStepProof::DIGEST_LEN]);

// Puts the smart-key proof on the binding of the exchange (a builder of a key line
// calls it with an exchange over the binding it made). The binding owns the proof.
template <class Binding>
void SKFStepProof_Attach(Binding* binding, std::unique_ptr<SKFExchange> exchange) {
    if (binding && exchange)
        binding->setStepProof(std::unique_ptr<StepProof>(new (std::nothrow) SKFStepProof(std::move(exchange))));
}
