#include "ModuleLink.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_TQarnModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdProtocal_HIDKey.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdSet_Kinds.h"
#include "CmdProtocal_TQarnModule.h"
#include "CmdProtocal_WBFKey.h"

COSRet ModuleLink::exchangeRepeating(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet_SModule* request,
                                     CmdSet_SModule* reply, RecvParser_SModule* parser) {
    (void)parser;
    return exchange(dev, ctx, crypt, request, reply);
}

namespace {

// Param is the binding's per-call record; its default is what every command of the
// device-management classes goes out with (HID: "TVDR" reports of 64 bytes, report
// id 0xC0, one trailing report, no exchange time-out of its own, so the binding's bound
// per kind of command; disk interface: the default
// read of 1000 bytes; vendor USB: the "TVDR" tags).
template <class Binding, class Param>
class LinkOf : public ModuleLink {
public:
    explicit LinkOf(Binding* binding) : m_binding(binding) {}

    COSRet exchange(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet* request,
                    CmdSet* reply) override {
        Param param;
        return m_binding->sendCommand(dev, ctx, crypt, nullptr, &param, request, reply);
    }
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet* request) override {
        Param param;
        return m_binding->sendOutput(dev, ctx, crypt, nullptr, &param, request);
    }
    COSRet initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) override {
        return m_binding->initCommunicateMutex(devPath, pathLen);
    }
    CmdCryptParam* getCryptParam() override { return m_binding->getCryptParam(); }
    const CmdCryptParam* getActiveCrypt() const override { return m_binding->getActiveCrypt(); }
    void setActiveCrypt(const CmdCryptParam* crypt) override { m_binding->setActiveCrypt(crypt); }
    COSFeature_FPModule* getFeatures() const override { return m_binding->getFeatures(); }
    void setFeatures(COSFeature_FPModule* features) override { m_binding->setFeatures(features); }

private:
    Binding* m_binding;
};

// The serial line: its module exchange repeats on time-outs, spoilt ciphertext and
// the module's CRC complaint.
class SerialLink : public LinkOf<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
public:
    explicit SerialLink(BaseAPIEx_SerialFPModule* binding) : LinkOf(binding), m_serial(binding) {}
    COSRet exchangeRepeating(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdSet_SModule* request,
                             CmdSet_SModule* reply, RecvParser_SModule* parser) override {
        ProtocalParam_SerialFPModule param;
        return m_serial->sendCommand(dev, ctx, crypt, nullptr, &param, request, reply, parser);
    }

private:
    BaseAPIEx_SerialFPModule* m_serial;
};

template <class Binding, class Param>
std::unique_ptr<ModuleLink> linkFor(Binding* binding) {
    if (!binding) return nullptr;
    return std::unique_ptr<ModuleLink>(new (std::nothrow) LinkOf<Binding, Param>(binding));
}

}  // namespace

std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_WBFKey* binding) {
    return linkFor<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>(binding);
}

std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_HIDKey* binding) {
    return linkFor<BaseAPIEx_HIDKey, ProtocalParam_HIDKey>(binding);
}

std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_TQarnModule* binding) {
    return linkFor<BaseAPIEx_TQarnModule, ProtocalParam_TQarnModule>(binding);
}

std::unique_ptr<ModuleLink> ModuleLink_For(BaseAPIEx_SerialFPModule* binding) {
    if (!binding) return nullptr;
    return std::unique_ptr<ModuleLink>(new (std::nothrow) SerialLink(binding));
}
