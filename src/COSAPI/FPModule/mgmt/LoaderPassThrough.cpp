/*
 * Carries the firmware loaders' commands to a module, raw or composed here. On the raw path the
 * two overloads only fix the binding and parameter types; passThrough checks the pointers and
 * turns the run-time kind into a command-set type, and exchange sends the bytes through
 * DevAPI_PassThrough. The serial module command instead composes its own frame and judges the
 * reply's status byte.
 */
#include "LoaderPassThrough.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "DevAPI_PassThrough.h"
#include "MgmtCommon.h"
#include "RecvParser.h"

namespace {

template <class Binding, class Param, class Kind>
COSRet exchange(Binding* binding, void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                uint64_t* outLen) {
    // A default record made for this one call, so no settings carry over from one exchange to the
    // next.
    Param param;
    return DevAPI_PassThrough<Kind>(binding, dev, ctx, nullptr, &param, cmd, len, out, outLen);
}

template <class Binding, class Param>
COSRet passThrough(Binding* binding, void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                   uint64_t len, uint8_t* out, uint64_t* outLen) {
    // A null out is let through here, unlike a null outLen. These tests come before the kind is
    // looked at, so a null command with an unknown kind gives BASEAPI_INVALID.
    if (!binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    switch (kind) {
    case COSAPI_CMDSET_SMODULEBIN:
        return exchange<Binding, Param, CmdSet_SModuleBin>(binding, dev, ctx, cmd, len, out, outLen);
    case COSAPI_CMDSET_BINSTREAM:
        return exchange<Binding, Param, CmdSet_BinStream>(binding, dev, ctx, cmd, len, out, outLen);
    default:
        return COSRET_NOT_SUPPORTED;
    }
}

}  // namespace

COSRet FPLoader_PassThrough(BaseAPIEx_WBFKey* binding, void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind,
                            const uint8_t* cmd, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return passThrough<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>(binding, dev, ctx, kind, cmd, len, out, outLen);
}

COSRet FPLoader_PassThrough(BaseAPIEx_SerialFPModule* binding, void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind,
                            const uint8_t* cmd, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return passThrough<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>(binding, dev, ctx, kind, cmd, len,
                                                                                out, outLen);
}

COSRet FPLoader_SerialModuleCommand(BaseAPIEx_SerialFPModule* binding, RecvParser_SModule* parser, void* dev,
                                    void* ctx, uint8_t code, const uint8_t* data, uint64_t len,
                                    std::vector<uint8_t>* reply) {
    if (!binding) return COSRET_BASEAPI_INVALID;
    if (!parser) return COSRET_RECVPARSER_INVALID;
    CmdSet_SModule request, answer;
    // With length 0 the data pointer is dropped, whatever the caller passed.
    COSRet ret = request.compose(code, len ? data : nullptr, len);
    // The reply is prepared only after a successful compose, so the single test below returns the
    // first failure of the two.
    if (ret == COSRET_OK) ret = answer.resetInData();
    if (ret != COSRET_OK) return ret;
    ProtocalParam_SerialFPModule param;
    ret = binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &answer, parser);
    if (ret != COSRET_OK) return ret;
    // Reached only when the exchange itself worked; from here the module's own status byte is the
    // result.
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    // On failure *reply keeps its old content; on success that content is replaced, and a reply
    // without data leaves it empty.
    if (ret == COSRET_OK && reply) reply->assign(answer.getInData(), answer.getInData() + answer.getInDataLen());
    return ret;
}
