/*
 * Runs one command in three stages, compose, exchange and status mapping, and returns the first
 * failure met.
 */
#include "ModuleReply.h"

#include "CmdSet_Kinds.h"
#include "ModuleLink.h"
#include "RecvParser.h"

COSRet ModuleReply_Exchange(ModuleLink* link, void* dev, void* ctx, const ModuleCommand& cmd,
                            RecvParser_SModule* parser, std::vector<uint8_t>* reply) {
    if (!link) return COSRET_BASEAPI_INVALID;
    CmdSet_SModule request;
    CmdSet_SModule answer;
    // With length 0 the data pointer is dropped, whatever the caller passed.
    COSRet ret = request.compose(cmd.code, cmd.len ? cmd.data : nullptr, cmd.len);
    if (ret != COSRET_OK) return ret;
    if (cmd.wantsData && (ret = answer.resetInData()) != COSRET_OK) return ret;

    const CmdCryptParam* crypt = link->getActiveCrypt();
    ret = parser ? link->exchangeRepeating(dev, ctx, crypt, &request, &answer, parser)
                 : link->exchange(dev, ctx, crypt, &request, &answer);
    if (ret != COSRET_OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    // On any failure the caller's vector keeps its old contents; on success it is emptied even if
    // no data was requested.
    if (ret == COSRET_OK && reply) {
        reply->clear();
        if (cmd.wantsData) {
            const uint8_t* in = answer.getInData();
            reply->assign(in, in + answer.getInDataLen());
        }
    }
    return ret;
}
