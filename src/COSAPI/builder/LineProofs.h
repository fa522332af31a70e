// How a builder puts the step proof of its device line on the binding it made
// (LineStep.h): the fingerprint modules whose device management signs with 0xB4 prove
// their step with a signature, the smart keys with a digest. A line given none leaves
// late answers to its transport (LineStep.h).
#pragma once
#include <memory>

#include "BaseAPIEx.h"
#include "COSRet.h"
#include "ModuleStepProof.h"
#include "SKFStepProof.h"

// `made`: the result of makeBinding for *out. Param: the per-call record the line's
// module commands go under.
template <class Param, class Binding>
COSRet LineProof_Module(COSRet made, BaseAPIEx** out) {
    if (made == COSRET_OK)
        ModuleStepProof_Attach<Param>(static_cast<Binding*>(*out));
    return made;
}

// exchangeFor: the smart-key exchange over the binding, as the line's smart-key
// interface makes it.
template <class Binding, class MakeExchange>
COSRet LineProof_Key(COSRet made, BaseAPIEx** out, MakeExchange exchangeFor) {
    if (made == COSRET_OK) {
        auto* binding = static_cast<Binding*>(*out);
        SKFStepProof_Attach(binding, exchangeFor(binding));
    }
    return made;
}
