// The binding of the vendor-class USB transport. It owns its framing, carries the
// module's channel record and capability record for the device objects, and moves
// one command per exchange, or, in cascade mode (keys behind a UART bridge), the
// frame in pieces of at most 53 bytes.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "COSFeature_FPModule.h"
#include "CascadeFrame.h"
#include "CmdControlParam.h"
#include "CmdProtocal_WBFKey.h"
#include "FPModuleTransport.h"
#include "LineStep.h"

class BaseAPIEx_WBFKey : public BaseAPIEx {
public:
    BaseAPIEx_WBFKey();
    // delayMs: a pause after every successful transfer step (0: none).
    explicit BaseAPIEx_WBFKey(uint64_t delayMs);
    ~BaseAPIEx_WBFKey() override;

    // dev is the connection (_DEV_HANDLE*), ctx the caller's options record
    // (_cosDeviceContext*, may be null), crypt the channel record for an enciphered
    // exchange or null. control is passed on and never read. A binding without its
    // framing gives ARGUMENTBAD; framing failures come back unchanged, transport
    // failures converted. A line out of step is proven in step before a request goes
    // out, and a command whose answer was not taken whole leaves it out of step
    // (LineStep.h).
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_WBFKey* param, const CmdSet* request, CmdSet* reply);
    // Frame and send without reading (write only).
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_WBFKey* param, const CmdSet* request);
    // Read one reply (read only) and unwrap it.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_WBFKey* param, CmdSet* reply);

    // The proving exchange of the line (StepProof): sends the request and reads
    // answers until `accept` takes one (0) or boundMs have passed (DEV_TIMEOUT).
    // Answers it refuses and ones that do not unwrap are dropped; a transport failure
    // ends it.
    COSRet exchangeUntil(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                         const CmdSet* request, CmdSet* reply, const StepAnswerTest& accept, uint64_t boundMs);
    void setStepProof(std::unique_ptr<StepProof> proof) { m_step.setProof(std::move(proof)); }
    LineStep& lineStep() { return m_step; }
    void setLinePath(const char* path) override { m_step.setPath(path); }

    // Set once, right after construction, by the builder of the UART-bridged key.
    void set_cascade_communicate(bool on) { m_cascade = on; }
    bool isCascade() const { return m_cascade; }

    // The binding's own channel record; empty until a communication key is set.
    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    // The record handed to the exchanges that go under the channel; null while plain.
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }
    // The module's capability record, lent by its device-management object (not
    // owned; null until the device is initialised).
    COSFeature_FPModule* getFeatures() const { return m_features; }
    void setFeatures(COSFeature_FPModule* features) { m_features = features; }

    uint64_t getDelay() const { return m_delayMs; }

private:
    // The step of a command about to go out: proven first where the line is out of
    // step; *kept as LineStep::ensure says. Special operations (the transport's own
    // business, nothing reaches the device) are not held up.
    COSRet ensureStep(void* dev, void* ctx, bool* kept);
    COSRet sendPlain(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                     const CmdSet* request, CmdSet* reply, bool stepKept);
    // Frames the request and writes it (in pieces in cascade mode), then pauses.
    COSRet writeFrame(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                      const CmdSet* request, bool stepKept);
    COSRet sendPieces(void* dev, _deviceContext* devctx, const uint8_t* frame, uint64_t len);
    // Where an answer ends, for the transport's drain of an answer owed: one transfer in
    // plain mode, the last piece's head in cascade mode.
    void setAnswerEnds(_deviceContext* devctx) const;
    // Reads one answer's bytes (every piece of it in cascade mode) into `answer`
    // (FPMODULE_IO_BUFFER bytes), to be unwrapped into `reply`. With a deadline every
    // transfer waits only for what is left of it.
    COSRet readAnswer(void* dev, void* ctx, bool stepKept, const FPModule_Deadline* deadline, const CmdSet* reply,
                      uint8_t* answer, uint64_t* len);
    void pause() const;

    CmdProtocal_WBFKey* m_protocal;
    CascadeConfig m_cascadeConfig;
    bool m_cascade = false;
    const CmdCryptParam* m_activeCrypt = nullptr;
    CmdCryptParam m_cryptParam;
    COSFeature_FPModule* m_features = nullptr;
    uint64_t m_delayMs;
    LineStep m_step;
};
