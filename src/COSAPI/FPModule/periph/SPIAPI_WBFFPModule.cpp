/*
 * Drives the bridge with CmdSet_Simplest commands: each operation checks the binding and its
 * arguments, composes a request and gives it to transfer. That method writes the request and, if
 * it gets a reply object, reads the answer and maps its status. The reset and chip-select calls
 * pass no reply, so their result tells only whether composing and writing succeeded.
 */
#include "SPIAPI_WBFFPModule.h"

#include <new>

#include "BaseAPIEx_USBMockSPI.h"
#include "CmdSet_Kinds.h"
#include "MgmtCommon.h"
#include "RecvParser.h"

namespace {
namespace spicmd {
constexpr uint8_t kResetLow = 0x91;
constexpr uint8_t kResetHigh = 0x92;
constexpr uint8_t kCsLow = 0x93;
constexpr uint8_t kCsHigh = 0x94;
constexpr uint8_t kWrite = 0xA1;
constexpr uint8_t kRead = 0xA2;
constexpr uint8_t kIntLevel = 0xA3;
}  // namespace spicmd
constexpr uint64_t kField16Max = 0xFFFF;
}  // namespace

SPIAPI_WBFFPModule::SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* binding)
    : m_binding(binding), m_marker(new (std::nothrow) uint8_t(0)) {}

SPIAPI_WBFFPModule::~SPIAPI_WBFFPModule() { delete m_marker; }

// Uses m_binding without a test, so each caller must refuse a null binding first. A failed write
// returns before anything is read.
COSRet SPIAPI_WBFFPModule::transfer(void* dev, void* ctx, const CmdSet_Simplest& request, CmdSet_Simplest* reply) {
    ProtocalParam_USBMockSPI param;
    COSRet ret = m_binding->sendOutput(dev, ctx, nullptr, nullptr, &param, &request);
    if (ret != COSRET_OK || !reply) return ret;
    // The reply must have its receive buffer before sendInput can fill it.
    if ((ret = reply->resetInData()) != COSRET_OK) return ret;
    ret = m_binding->sendInput(dev, ctx, nullptr, nullptr, &param, reply);
    if (ret != COSRET_OK) return ret;
    return RecvParser_Simplest::receiveData2COSRet(reply->getStatus());
}

COSRet SPIAPI_WBFFPModule::sensorSetReset(void* dev, void* ctx, uint8_t level) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    CmdSet_Simplest request;
    COSRet ret = request.compose(level ? spicmd::kResetHigh : spicmd::kResetLow);
    if (ret != COSRET_OK) return ret;
    return transfer(dev, ctx, request, nullptr);
}

COSRet SPIAPI_WBFFPModule::setCS(void* dev, void* ctx, uint8_t level) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    CmdSet_Simplest request;
    COSRet ret = request.compose(level ? spicmd::kCsHigh : spicmd::kCsLow);
    if (ret != COSRET_OK) return ret;
    return transfer(dev, ctx, request, nullptr);
}

COSRet SPIAPI_WBFFPModule::spiWrite(void* dev, void* ctx, const uint8_t* data, uint64_t len) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    // The first test refuses a pointer with length 0 as well as a null pointer with a length.
    // Length 65535 passes and 65536 is refused.
    if ((data == nullptr) != (len == 0) || len > kField16Max) return COSRET_ARGUMENTBAD;
    CmdSet_Simplest request, reply;
    COSRet ret = request.compose(spicmd::kWrite, data, len);
    if (ret != COSRET_OK) return ret;
    return transfer(dev, ctx, request, &reply);
}

COSRet SPIAPI_WBFFPModule::spiRead(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    // *len serves twice: here as the number of bytes to request, and in DevAPI_CopyOut as the
    // capacity of out.
    if (!len || *len > kField16Max) return COSRET_ARGUMENTBAD;
    CmdSet_Simplest request, reply;
    COSRet ret = request.compose(spicmd::kRead, *len);
    if (ret != COSRET_OK) return ret;
    if ((ret = transfer(dev, ctx, request, &reply)) != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, len);
}

COSRet SPIAPI_WBFFPModule::getIntLevel(void* dev, void* ctx, uint8_t* level) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!level) return COSRET_ARGUMENTBAD;
    CmdSet_Simplest request, reply;
    // Requests a single byte, in the form spiRead uses for its length.
    COSRet ret = request.compose(spicmd::kIntLevel, static_cast<uint64_t>(1));
    if (ret != COSRET_OK) return ret;
    if ((ret = transfer(dev, ctx, request, &reply)) != COSRET_OK) return ret;
    // An answer with a good status but no data must be caught before its first byte is read.
    if (reply.getInDataLen() == 0) return COSRET_RECEIVE_DATA_INVALID;
    *level = reply.getInData()[0];
    return COSRET_OK;
}
