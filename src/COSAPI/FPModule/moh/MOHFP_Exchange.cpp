/*
 * Runs one module command over USB or serial: compose the request, choose the options, send, then
 * turn the module's status into a result. A failure at any step returns at once, and the caller's
 * reply changes only after both the transport and the module report success.
 */
#include "MOHFP_Exchange.h"

#include "BaseAPIEx.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdProtocal_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "RecvParser.h"

namespace {

// With timeoutMs 0 the caller's context goes through untouched; with 500, options points to a copy
// in local whose timeout is 500, leaving the caller's context as it was.
COSRet prepare(void* ctx, uint64_t timeoutMs, _cosDeviceContext* local, void** options) {
    *options = ctx;
    if (!timeoutMs) return COSRET_OK;
    COSRet ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), local);
    if (ret != COSRET_OK) return ret;
    local->timeoutGiven = 1;
    local->timeoutMs = timeoutMs;
    *options = local;
    return COSRET_OK;
}

COSRet finish(const CmdSet_SModule& answer, std::vector<uint8_t>* reply) {
    const COSRet ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    if (ret == COSRET_OK && reply) {
        // Null data empties the reply, so bytes from an earlier exchange cannot pass for this
        // answer.
        const uint8_t* in = answer.getInData();
        if (in)
            reply->assign(in, in + answer.getInDataLen());
        else
            reply->clear();
    }
    return ret;
}

}  // namespace

COSRet MOHFP_ExchangeWBF(BaseAPIEx_WBFKey* binding, void* dev, void* ctx, uint64_t timeoutMs, uint8_t code,
                         const uint8_t* data, uint64_t len, std::vector<uint8_t>* reply) {
    if (!binding) return COSRET_BASEAPI_INVALID;
    CmdSet_SModule request;
    CmdSet_SModule answer;
    COSRet ret = request.compose(code, len ? data : nullptr, len);
    if (ret != COSRET_OK) return ret;
    if (reply && (ret = answer.resetInData()) != COSRET_OK) return ret;
    // Lives here rather than in prepare because options may point to it until sendCommand returns.
    _cosDeviceContext local;
    void* options = nullptr;
    if ((ret = prepare(ctx, timeoutMs, &local, &options)) != COSRET_OK) return ret;
    ProtocalParam_WBFKey param;
    ret = binding->sendCommand(dev, options, binding->getActiveCrypt(), nullptr, &param, &request, &answer);
    // A transport failure leaves no module status to read, so it is returned before finish.
    if (ret != COSRET_OK) return ret;
    return finish(answer, reply);
}

// Same steps as the USB exchange, except that the caller's parser is handed on to the binding.
COSRet MOHFP_ExchangeSerial(BaseAPIEx_SerialFPModule* binding, RecvParser_SModule* parser, void* dev, void* ctx,
                            uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t len,
                            std::vector<uint8_t>* reply) {
    if (!binding) return COSRET_BASEAPI_INVALID;
    CmdSet_SModule request;
    CmdSet_SModule answer;
    COSRet ret = request.compose(code, len ? data : nullptr, len);
    if (ret != COSRET_OK) return ret;
    if (reply && (ret = answer.resetInData()) != COSRET_OK) return ret;
    _cosDeviceContext local;
    void* options = nullptr;
    if ((ret = prepare(ctx, timeoutMs, &local, &options)) != COSRET_OK) return ret;
    ProtocalParam_SerialFPModule param;
    ret = binding->sendCommand(dev, options, binding->getActiveCrypt(), nullptr, &param, &request, &answer, parser);
    if (ret != COSRET_OK) return ret;
    return finish(answer, reply);
}
