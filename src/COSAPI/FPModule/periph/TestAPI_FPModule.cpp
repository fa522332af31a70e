/*
 * Builds each test as a ModuleCommand and runs it through ModuleReply_Exchange, whose mapped
 * status is the result. The derived constructors fill a Binding, and its values, fixed for the
 * object's life, decide the link, the gate and time-out of the device check, and whether the
 * parser is passed on to select the repeating exchange.
 */
#include "TestAPI_FPModule.h"

#include <new>
#include <vector>

#include "BaseAPIEx.h"
#include "COSAPI_DeviceContext.h"
#include "COSAPI_ObjectCheck.h"
#include "COSFeature_FPModule.h"
#include "MgmtCommon.h"
#include "ModuleLink.h"
#include "ModuleReply.h"
#include "RecvParser.h"

namespace {
constexpr uint8_t kSelfTest = 0xFE;
constexpr uint8_t kSubSm2 = 0x00;
constexpr uint8_t kSubSm4 = 0x01;
constexpr uint8_t kSubSm4Mode0 = 0x02;
constexpr uint8_t kDeviceCheck = 0x08;
constexpr uint64_t kSerialCheckTimeoutMs = 300;
}  // namespace

TestAPI_FPModule::TestAPI_FPModule(Binding binding)
    : m_link(std::move(binding.link)),
      m_checkGated(binding.checkGated),
      m_checkTimeoutMs(binding.checkTimeoutMs),
      m_parser(new (std::nothrow) RecvParser_SModule),
      m_repeating(binding.repeating) {}

TestAPI_FPModule::~TestAPI_FPModule() { delete m_parser; }

COSRet TestAPI_FPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_link.get(), m_parser); }

COSRet TestAPI_FPModule::testSM4(void* dev, void* ctx, uint8_t mode) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    const uint8_t sub = mode ? kSubSm4 : kSubSm4Mode0;
    // The command asks for reply data but no vector is passed, so whatever the module returns
    // beside its status is dropped.
    ModuleCommand cmd{kSelfTest, &sub, 1, true};
    return ModuleReply_Exchange(m_link.get(), dev, ctx, cmd, m_repeating ? m_parser : nullptr, nullptr);
}

COSRet TestAPI_FPModule::testSM2(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    const uint8_t sub = kSubSm2;
    ModuleCommand cmd{kSelfTest, &sub, 1, true};
    std::vector<uint8_t> reply;
    ret = ModuleReply_Exchange(m_link.get(), dev, ctx, cmd, m_repeating ? m_parser : nullptr, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.data(), reply.size(), out, len);
}

COSRet TestAPI_FPModule::checkDeviceValid(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (m_checkGated) {
        const COSFeature_FPModule* caps = m_link->getFeatures();
        // A missing capability record counts as "not announced", so an OK from here does not prove
        // that the module was asked.
        if (!caps || !caps->m_deviceCheck) return COSRET_OK;
    }
    ModuleCommand cmd{kDeviceCheck, nullptr, 0, false};
    RecvParser_SModule* parser = m_repeating ? m_parser : nullptr;
    if (!m_checkTimeoutMs) return ModuleReply_Exchange(m_link.get(), dev, ctx, cmd, parser, nullptr);
    // The time-out is set in a local context, so the caller's own options keep theirs for later
    // calls. The local lives until the exchange returns.
    _cosDeviceContext local;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    local.timeoutGiven = 1;
    local.timeoutMs = m_checkTimeoutMs;
    return ModuleReply_Exchange(m_link.get(), dev, &local, cmd, parser, nullptr);
}

// The braces fill Binding by position: link, checkGated, checkTimeoutMs, repeating. Reordering the
// struct's fields would silently change what these constructors mean.
TestAPI_WBFFPModule::TestAPI_WBFFPModule(BaseAPIEx_WBFKey* binding)
    : TestAPI_FPModule({ModuleLink_For(binding), true, 0, false}) {}

TestAPI_HIDFPModule::TestAPI_HIDFPModule(BaseAPIEx_HIDKey* binding)
    : TestAPI_FPModule({ModuleLink_For(binding), true, 0, false}) {}

TestAPI_TQarnModule::TestAPI_TQarnModule(BaseAPIEx_TQarnModule* binding)
    : TestAPI_FPModule({ModuleLink_For(binding), false, 0, false}) {}

// The one binding that sets its own check time-out and repeats, so m_parser reaches the exchange
// only here.
TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* binding)
    : TestAPI_FPModule({ModuleLink_For(binding), true, kSerialCheckTimeoutMs, true}) {}
