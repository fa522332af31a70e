// Transport binding of the keys and loaders behind a USB smart-card reader (device
// types 13, 51 and 52). One command is one XfrBlock exchange, plus the T=0 follow-ups
// the card asks for: a 6Cxx status sends the same command again with its last byte
// replaced by xx; a 61xx status fetches the response with GET RESPONSE (00 C0 00 00 xx)
// for as long as the card keeps answering 61xx. The binding takes no lock of its own:
// each XfrBlock exchange is serialised by the transport, not a command with its
// follow-ups, between which another thread's command can come (README: one exchange at
// a time on a device).
//
// How long each exchange waits: the caller's time-out where its options name one;
// else, since the transport would wait without end, a bound of the binding's own on the
// time seam's clock: the command and its 6Cxx resend as long as the card's work on the
// command may take (the smart-key set's table in FPModuleTransport.h: RSA key pairs 180 s, RSA
// private-key operations 60 s, other asymmetric work and flash writes 30 s, among
// them the production-control key's RSA signature and verification), every
// other command and each GET RESPONSE 10 s. The transport drops an answer that comes
// after its exchange gave up, so the next command gets its own.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_CCIDKey.h"
#include "ProtocalParam_CCIDKey.h"

// Room of the command, reply and gathered-response buffers of one command.
constexpr uint64_t CCIDKEY_IO_BUFFER = 102400;
// GET RESPONSE commands one command may make; a card that asks for more is refused.
constexpr unsigned CCIDKEY_MAX_GET_RESPONSE = 512;

class BaseAPIEx_CCIDKey : public BaseAPIEx {
public:
    BaseAPIEx_CCIDKey();
    ~BaseAPIEx_CCIDKey() override;

    // dev is the connection (_DEV_HANDLE*), ctx the caller's options record (may be
    // null). crypt and control are not used. Without its framing ARGUMENTBAD; framing
    // failures come back unchanged, transport failures converted. A reply (first or
    // GET RESPONSE) shorter than its status word gives RECEIVE_DATA_INVALID, gathered
    // data beyond the reply buffer BUFFER_TOO_SMALL, more than CCIDKEY_MAX_GET_RESPONSE
    // GET RESPONSE commands RECEIVE_DATA_INVALID. A card that does not answer within
    // the exchange's time-out gives DEV_TIMEOUT.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_CCIDKey* param, const CmdSet* request, CmdSet* reply);
    // NOT_SUPPORTED: the card answers every command.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_CCIDKey* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_CCIDKey* param, CmdSet* reply);

    // Powers the card on through the transport's reset and returns its answer-to-reset
    // (a null atr asks only for its length); context, buffer and length go to the
    // transport unchanged (BaseAPIEx::reset: a length beyond the room given is
    // RECEIVE_DATA_INVALID).
    COSRet resetReader(void* dev, void* ctx, uint8_t* atr, uint64_t* atrLen);

    // The channel record every binding carries; this family never activates it.
    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }

private:
    CmdProtocal_CCIDKey* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
};
