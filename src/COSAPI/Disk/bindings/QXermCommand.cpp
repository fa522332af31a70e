/*
 * Runs one card command from start to finish: compose, send, map the status word, copy the data.
 * Each step returns at its first failure, so *data is changed only after the card has reported
 * success.
 */
#include "QXermCommand.h"

#include "CmdSet_UKey.h"
#include "RecvParser.h"

COSRet QXerm_Command(BaseAPIEx_QXerm* base, void* dev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                     const uint8_t* payload, uint64_t len, std::vector<uint8_t>* data) {
    CmdSet_UKeyEx request;
    COSRet rc = request.compose(0x80, ins, p1, p2, payload, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKeyEx reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_QXerm param;
    rc = base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSRET_OK) return rc;
    // A successful exchange only means a reply arrived; the card's own verdict is in the status
    // word.
    rc = RecvParser_SKF::receiveData2COSRet(reply.getSW());
    if (rc != COSRET_OK) return rc;
    if (data != nullptr) data->assign(reply.getInData(), reply.getInData() + reply.getInDataLen());
    return COSRET_OK;
}
