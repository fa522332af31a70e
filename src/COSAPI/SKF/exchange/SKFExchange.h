// The smart-key exchange: one small object per transport that knows the key's APDU
// kind, the per-command framing record and the channel cipher of that transport, and
// carries one command through the transport binding. The fingerprint, device and
// smart-key objects of the SKF keys compose their APDUs and leave the rest to it.
//
//   transport         binding                     APDU kind          raw kind           record                  cipher
//   vendor USB        BaseAPIEx_WBFKey            CmdSet_UKeyEx      CmdSet_BinStream   ProtocalParam_WBFKey    none
//   UART bridge       BaseAPIEx_WBFKey, cascade   CmdSet_UartUKeyEx  CmdSet_BinStream   ProtocalParam_WBFKey    none
//   HID               BaseAPIEx_HIDKey            CmdSet_UKeyEx      CmdSet_BinStream   ProtocalParam_HIDSKFKey none, or the binding's own
//   serial line       BaseAPIEx_SerialFPModule    CmdSet_UKeyEx      CmdSet_UKeyBin     ProtocalParam_SerialFPModule the binding's own
//                                                                    (or CmdSet_BinStream)
//   6958 key          BaseAPIEx_6958Lovrix        CmdSet_UKeyEx      CmdSet_BinStream   ProtocalParam_6958Lovrix none
//
// How long a command is waited for: a command the key works on for long (key-pair
// generation, private-key and other asymmetric operations, writes to the key's flash:
// the smart-key set of FPModuleTransport.h) gets its bound in whatever form it goes,
// APDU record or raw, plain or under a channel; the exchange knows the key speaks
// that set and tells the binding, which gives every other command its own wait (over
// HID and vendor USB 10 s, on a serial line the line's own wait). The 6958 key reads
// its busy answers a hundred times, and a command with a long bound for as long as
// the key stays busy within that bound.
//
// The records carry nothing from one command to the next, except the 6958 key's: its
// command id. An operation that sends several commands asks for one operation record
// and sends them all under it, so that they share the id.
//
// The exchange does not own its binding (the device instance does).
#pragma once
#include <cstdint>
#include <memory>

#include "BaseAPIEx.h"
#include "CmdSets.h"
#include "COSRet.h"
#include "LineStep.h"
#include "ProtocalParam.h"

class BaseAPIEx_WBFKey;
class BaseAPIEx_HIDKey;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_6958Lovrix;

class SKFExchange {
public:
    virtual ~SKFExchange();
    SKFExchange(const SKFExchange&) = delete;
    SKFExchange& operator=(const SKFExchange&) = delete;

    // The binding, null when the object was built without one.
    virtual BaseAPIEx* binding() const = 0;

    // A fresh command set of the key's APDU kind (request or reply); null when memory
    // is short.
    virtual std::unique_ptr<CmdSet_APDU> newApdu() const = 0;

    // One APDU exchange: the reply set receives the status word and the data. Transport
    // and framing failures come back as the binding gives them; the status word is
    // left to the caller. No binding: BASEAPI_INVALID.
    virtual COSRet transmit(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply) = 0;

    // The record the commands of one operation share; null where the transport's
    // record ties nothing together (every command then gets a fresh one).
    virtual std::unique_ptr<ProtocalParam> newOperationRecord() const;
    // transmit under a record made by newOperationRecord; a null record: transmit.
    virtual COSRet transmitUnder(ProtocalParam* record, void* dev, void* ctx, const CmdSet_APDU* request,
                                 CmdSet_APDU* reply);

    // The proving exchange of the key's line (LineStep.h): the APDU goes out under
    // this transport's record and cipher, and answers are read until `accept` takes
    // one (0) or boundMs have passed (DEV_TIMEOUT); the others are dropped. Only the
    // lines whose answers carry no id offer it (the 6958 key's frames carry one):
    // elsewhere NOT_SUPPORTED.
    virtual COSRet transmitUntil(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply,
                                 const StepAnswerTest& accept, uint64_t boundMs);

    // One raw command: the caller's bytes go out as the transport's raw kind and the
    // whole reply comes back in `reply` (a set made by newRaw), status word included.
    virtual std::unique_ptr<CmdSet> newRaw() const = 0;
    virtual COSRet composeRaw(CmdSet* raw, const uint8_t* bytes, uint64_t len) const = 0;
    virtual COSRet transmitRaw(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) = 0;

    // Composes one APDU, sends it into a fresh receive buffer and hands the reply set
    // (status word and data) to *reply. withData false: the Le form with Le 0 (on the
    // wire 00 00 00); true: the data form, Lc = len (0 allowed) and the data, which the
    // caller keeps alive for the call. The status word is left to the caller.
    COSRet command(void* dev, void* ctx, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, bool withData,
                   const uint8_t* data, uint64_t len, std::unique_ptr<CmdSet_APDU>* reply);

protected:
    SKFExchange() = default;
};

// Vendor-class USB keys, and with uart set the keys behind its UART bridge (the
// binding must be in cascade mode; the builder switches it on).
std::unique_ptr<SKFExchange> SKFExchange_ForWBFKey(BaseAPIEx_WBFKey* binding, bool uart);
// HID keys: record ProtocalParam_HIDSKFKey; with bindingCipher the binding's own
// channel cipher goes with every command (null while no communication key is set).
std::unique_ptr<SKFExchange> SKFExchange_ForHIDKey(BaseAPIEx_HIDKey* binding, bool bindingCipher);
// Keys on a serial line: an empty record and the binding's own link cipher, read at
// every command. Raw commands go as one APDU in the module frame (CmdSet_UKeyBin), or
// with rawBinStream as the caller's bytes unchanged (CmdSet_BinStream: a whole frame
// of the line). A command the key works on for long waits for its bound where the
// caller names no time-out; the others wait as the serial line does.
std::unique_ptr<SKFExchange> SKFExchange_ForSerial(BaseAPIEx_SerialFPModule* binding, bool rawBinStream = false);
// The 6958 key: a ProtocalParam_6958Lovrix (type bytes 70 04) per command, or the
// operation's; never enciphered.
std::unique_ptr<SKFExchange> SKFExchange_For6958(BaseAPIEx_6958Lovrix* binding);
