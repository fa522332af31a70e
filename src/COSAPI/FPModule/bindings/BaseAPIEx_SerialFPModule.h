// The binding of fingerprint modules and smart keys on a serial line. The line has no
// packet boundaries: a reply is found by hunting for the framing's sync bytes, then
// read by the length in its header.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "COSFeature_FPModule.h"
#include "CmdControlParam.h"
#include "CmdProtocal_SerialFPModule.h"
#include "FPModuleTransport.h"
#include "LineStep.h"
#include "RecvParser.h"

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
public:
    BaseAPIEx_SerialFPModule();
    ~BaseAPIEx_SerialFPModule() override;

    // One exchange: send, 5 ms, receive, and 5 ms after a good reply. The first
    // failure is returned; nothing is repeated. A missing framing, request or
    // reply gives ARGUMENTBAD. A line out of step is proven in step before the
    // request goes out (LineStep.h).
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_SerialFPModule* param, const CmdSet* request, CmdSet* reply);
    // The module exchange: repeated up to 4 more times on DEV_TIMEOUT or
    // CRYPTO_FAIL, and up to 10 more times while the module's status byte says
    // its CRC check failed (0xFF). Then 0 with the reply for the caller's own status
    // check. A null parser gives ARGUMENTBAD.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_SerialFPModule* param, const CmdSet_SModule* request, CmdSet_SModule* reply,
                       RecvParser_SModule* parser);
    // Frames the request and writes it to the line unchanged (a line out of step is
    // proven in step first).
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_SerialFPModule* param, const CmdSet* request);
    // Hunts for the sync bytes one byte at a time (giving up after 1024 false starts
    // and reading on from there), reads the rest of the header and the payload and
    // CRC it announces, and unwraps the frame. A failure leaves the line out of step.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_SerialFPModule* param, CmdSet* reply);

    // The proving exchange of the line (StepProof): sends the request and reads frames
    // until `accept` takes one (0) or boundMs have passed (DEV_TIMEOUT). Frames it
    // refuses and frames that do not unwrap are dropped; a transport failure ends it.
    COSRet exchangeUntil(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_SerialFPModule* param,
                         const CmdSet* request, CmdSet* reply, const StepAnswerTest& accept, uint64_t boundMs);
    void setStepProof(std::unique_ptr<StepProof> proof) { m_step.setProof(std::move(proof)); }
    LineStep& lineStep() { return m_step; }
    void setLinePath(const char* path) override { m_step.setPath(path); }

    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }
    COSFeature_FPModule* getFeatures() const { return m_features; }
    void setFeatures(COSFeature_FPModule* features) { m_features = features; }

    static constexpr uint32_t PAUSE_MS = 5;
    static constexpr int TRANSPORT_REPEATS = 4;
    static constexpr int CRC_REPEATS = 10;

private:
    // Reads len bytes; with a deadline every transfer waits only for what is left of it.
    COSRet readExactly(void* dev, _deviceContext* devctx, uint8_t* out, uint64_t len,
                       const FPModule_Deadline* deadline);
    // Writes the framed request; stepKept goes to the transport.
    COSRet writeFrame(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_SerialFPModule* param,
                      const CmdSet* request, bool stepKept);
    // Reads one frame's bytes into `frame` (FPMODULE_IO_BUFFER bytes); *len its length.
    // Without a deadline the transfers wait as ctx says and carry the step the last
    // command found; with one (a proof) they wait for what is left of it and the step
    // is the binding's.
    COSRet readFrame(void* dev, void* ctx, const FPModule_Deadline* deadline, uint8_t* frame, uint64_t* len);

    CmdProtocal_SerialFPModule* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
    COSFeature_FPModule* m_features = nullptr;
    LineStep m_step;
};
