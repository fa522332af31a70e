// The binding of the module behind a USB disk interface: every exchange is a write
// SCSI command carrying the module frame, then a read SCSI command fetching the reply.
//
// Keeping step. The disk holds one answer, which each written frame replaces; a read
// that finds none brings zero bytes. A read step that brings no reply (zeros, or a
// failed transfer) leaves the module's answer owed: the module may still be at work on
// that frame, and if the next frame reached it meanwhile, the late answer would be
// what the next read step fetches (the module frame carries no sequence). So before
// the next frame is written, the read command is repeated every TQARN_LATE_POLL_MS
// until it brings the owed answer, which is dropped, or TQARN_LATE_REPLY_WAIT_MS have
// passed (time seam): the module is then taken to have dropped the frame. A module
// answering in time costs nothing more.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "COSFeature_FPModule.h"
#include "CmdControlParam.h"
#include "CmdProtocal_TQarnModule.h"

constexpr uint32_t TQARN_LATE_REPLY_WAIT_MS = 200;
constexpr uint32_t TQARN_LATE_POLL_MS = 10;

class BaseAPIEx_TQarnModule : public BaseAPIEx {
public:
    BaseAPIEx_TQarnModule();
    ~BaseAPIEx_TQarnModule() override;

    // sendOutput then, on success, sendInput; no waits. A missing framing, request
    // or reply gives ARGUMENTBAD.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_TQarnModule* param, const CmdSet* request, CmdSet* reply);
    // The write step, on a copy of the record (zeros when none) with its frame flag 1.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_TQarnModule* param, const CmdSet* request);
    // The read step, on a copy with the frame flag 0: the record's read length, or
    // 1000 bytes when its flag is clear. The reply is unwrapped with that count.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_TQarnModule* param, CmdSet* reply);

    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }
    COSFeature_FPModule* getFeatures() const { return m_features; }
    void setFeatures(COSFeature_FPModule* features) { m_features = features; }

private:
    // The read step frames a command block only; the request is still needed for
    // its kind.
    COSRet readStep(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_TQarnModule* param,
                    const CmdSet* kind, CmdSet* reply);
    // Before a frame goes out after a read step that brought no reply.
    void dropLateReply(void* dev, void* ctx);

    bool m_replyOwed = false;

    CmdProtocal_TQarnModule* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
    COSFeature_FPModule* m_features = nullptr;
};
