// How the module command path of the device-management classes reaches its module.
// The match-on-chip command set is the same over vendor-class USB, HID and the USB
// disk interface; only the binding that carries a command, and the per-call record
// it wants, differ. A ModuleLink hides that difference: the command path talks to
// one of these, made for its binding by ModuleLink_For.
//
// The link keeps the binding without owning it (the device instance owns it).
#pragma once
#include <cstdint>
#include <memory>

#include "COSRet.h"

class BaseAPIEx_HIDKey;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_TQarnModule;
class BaseAPIEx_WBFKey;
class COSFeature_FPModule;
class CmdCryptParam;
class CmdSet;
class CmdSet_SModule;
class RecvParser_SModule;

class ModuleLink {
public:
    virtual ~ModuleLink() = default;

    // One whole command: framed (enciphered under `crypt` when given), sent, the
    // reply read and unwrapped into `reply`. Each call builds the binding's default
    // per-call record.
    virtual COSRet exchange(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet* request,
                            CmdSet* reply) = 0;
    // The exchange that repeats a command the line or the module spoiled, on bindings
    // that have one (the serial line); elsewhere the plain exchange.
    virtual COSRet exchangeRepeating(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet_SModule* request,
                                     CmdSet_SModule* reply, RecvParser_SModule* parser);
    // The write step alone; no reply is read. Bindings without one answer NOT_SUPPORTED.
    virtual COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet* request) = 0;
    // The binding's exchange lock for the device path (bindings without one answer 0).
    virtual COSRet initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) = 0;

    // The binding's channel record, its active-channel pointer and its capability
    // pointer (lent by the device-management object).
    virtual CmdCryptParam* getCryptParam() = 0;
    virtual const CmdCryptParam* getActiveCrypt() const = 0;
    virtual void setActiveCrypt(const CmdCryptParam* crypt) = 0;
    virtual COSFeature_FPModule* getFeatures() const = 0;
    virtual void setFeatures(COSFeature_FPModule* features) = 0;
};

// A link over the binding, or null when there is no binding (or no memory).
std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_WBFKey* binding);
std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_HIDKey* binding);
std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_TQarnModule* binding);
std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_SerialFPModule* binding);
