/*
 * Turns each sensor operation into one module command and its reply. Whatever is sent goes through
 * command(), which composes the request, chooses time-out and binding, and maps the status byte to
 * a COSRet. Images reach it through readImage, which answers in the caller's buffer, and raw
 * frames through readSizedFrame, which insists on a full frame. The free functions convert
 * parameters and image types without touching the module. A capture takes several calls in order:
 * readBackground, startCapture, then readFrame until a frame is ready.
 */
#include "MOHSensorCommands.h"

#include <cstring>

#include "BaseAPIEx.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdProtocal_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "RecvParser.h"

COSRet MOHSensor_ParamData(const _COSAPI_FPSensorParam* param, uint8_t out[MOHSENSOR_PARAM_DATA_LEN]) {
    if (!param || !out) return COSRET_ARGUMENTBAD;
    std::memset(out, 0, MOHSENSOR_PARAM_DATA_LEN);
    // The module keeps one byte per parameter: a wider value loses its high bits.
    out[0] = static_cast<uint8_t>(param->param1 & 0xFF);
    // For example, 0x134 goes out as 0x34 and no error is reported.
    out[1] = static_cast<uint8_t>(param->param2 & 0xFF);
    out[2] = static_cast<uint8_t>(param->param3 & 0xFF);
    return COSRET_OK;
}

COSRet MOHSensor_ParseParam(const uint8_t* data, uint64_t len, _COSAPI_FPSensorParam* param) {
    if (!param || (len && !data)) return COSRET_ARGUMENTBAD;
    // Also catches an empty reply with a null data pointer, which the test above lets through,
    // before data[0] is read.
    if (len < MOHSENSOR_PARAM_REPLY_LEN) return COSRET_RECEIVE_DATA_INVALID;
    param->param1 = data[0];
    param->param2 = data[1];
    param->param3 = data[2];
    return COSRET_OK;
}

COSRet MOHSensor_ImageCommand(uint8_t type, uint8_t* command) {
    if (!command) return COSRET_ARGUMENTBAD;
    switch (type) {
    case 0: *command = mohcmd::kBackground; return COSRET_OK;
    case 1: *command = mohcmd::kImage1; return COSRET_OK;
    case 2: *command = mohcmd::kImage2; return COSRET_OK;
    case MOHSENSOR_IMAGE_FRAME: *command = mohcmd::kCaptureFrame; return COSRET_OK;
    // Type 3 ends here too; *command keeps its old value.
    default: return COSRET_NOT_SUPPORTED;
    }
}

// Each constructor sets one pointer and leaves the other null; command() picks the transport by
// which one is set.
MOHSensorCommands::MOHSensorCommands(BaseAPIEx_WBFKey* binding) : m_wbf(binding) {}

MOHSensorCommands::MOHSensorCommands(BaseAPIEx_SerialFPModule* binding) : m_serial(binding) {}

COSRet MOHSensorCommands::command(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data,
                                  uint64_t len, std::vector<uint8_t>* reply) {
    if (!hasBinding()) return COSRET_BASEAPI_INVALID;
    CmdSet_SModule request;
    // With a length of 0 the data pointer is dropped, so compose never sees a pointer without
    // bytes.
    COSRet ret = request.compose(code, len ? data : nullptr, len);
    if (ret != COSRET_OK) return ret;
    CmdSet_SModule answer;
    // A status-only command gets no receive buffer: the framing then keeps only the
    // status byte and the length of whatever data came with it.
    if (reply && (ret = answer.resetInData()) != COSRET_OK) return ret;

    // Declared outside the block below because options may point to it until sendCommand returns.
    _cosDeviceContext local;
    void* options = ctx;
    if (timeoutMs) {
        // The time-out is written into a copy, so the caller's record keeps its own value for the
        // next call.
        ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
        if (ret != COSRET_OK) return ret;
        local.timeoutGiven = 1;
        local.timeoutMs = timeoutMs;
        options = &local;
    }

    if (m_wbf) {
        ProtocalParam_WBFKey param;
        ret = m_wbf->sendCommand(dev, options, m_wbf->getActiveCrypt(), nullptr, &param, &request, &answer);
    } else {
        // One exchange, no repetition: a frame fetch that timed out is the poll's
        // answer, and the next poll asks again.
        ProtocalParam_SerialFPModule param;
        ret = m_serial->sendCommand(dev, options, m_serial->getActiveCrypt(), nullptr, &param, &request, &answer);
    }
    // The status byte is looked at only after the exchange itself succeeded; a transport error is
    // returned as it is.
    if (ret != COSRET_OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    // On any failure *reply keeps its former content.
    if (ret == COSRET_OK && reply) {
        const uint8_t* in = answer.getInData();
        reply->assign(in, in + answer.getInDataLen());
    }
    return ret;
}

COSRet MOHSensorCommands::abortFP(void* dev, void* ctx) {
    return command(dev, ctx, 0, mohcmd::kAbort, nullptr, 0, nullptr);
}

COSRet MOHSensorCommands::calibrateFP(void* dev, void* ctx) {
    return command(dev, ctx, MOHSENSOR_CALIBRATE_TIMEOUT_MS, mohcmd::kCalibrate, nullptr, 0, nullptr);
}

COSRet MOHSensorCommands::readImage(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data,
                                    uint64_t dataLen, uint8_t* out, uint64_t* len) {
    std::vector<uint8_t> image;
    // The image is fetched in full even when only its length is wanted, so asking for the length
    // and then reading takes two exchanges. Callers must have checked len, which is dereferenced
    // below.
    COSRet ret = command(dev, ctx, timeoutMs, code, data, dataLen, &image);
    if (ret != COSRET_OK) return ret;
    if (!out) {
        *len = image.size();
        return COSRET_OK;
    }
    // With *len at 9000 and an image of 9216 bytes, nothing is copied and *len stays 9000.
    if (*len < image.size()) return COSRET_BUFFER_TOO_SMALL;
    if (!image.empty()) std::memcpy(out, image.data(), image.size());
    *len = image.size();
    return COSRET_OK;
}

COSRet MOHSensorCommands::getSensorImage(void* dev, void* ctx, uint8_t type, uint8_t* out, uint64_t* len) {
    if (!hasBinding()) return COSRET_BASEAPI_INVALID;
    if (!len) return COSRET_ARGUMENTBAD;
    uint8_t code = 0;
    COSRet ret = MOHSensor_ImageCommand(type, &code);
    if (ret != COSRET_OK) return ret;
    // Only the frame command carries a data byte; the other three image commands go out without
    // data.
    if (code == mohcmd::kCaptureFrame) {
        const uint8_t selector = MOHSENSOR_FRAME_SELECTOR;
        return readImage(dev, ctx, MOHSENSOR_IMAGE_TIMEOUT_MS, code, &selector, 1, out, len);
    }
    return readImage(dev, ctx, MOHSENSOR_IMAGE_TIMEOUT_MS, code, nullptr, 0, out, len);
}

COSRet MOHSensorCommands::captureFrame(void* dev, void* ctx, uint8_t selector, uint8_t* out, uint64_t* len) {
    if (!hasBinding()) return COSRET_BASEAPI_INVALID;
    if (!len) return COSRET_ARGUMENTBAD;
    return readImage(dev, ctx, MOHSENSOR_FRAME_TIMEOUT_MS, mohcmd::kCaptureFrame, &selector, 1, out, len);
}

COSRet MOHSensorCommands::setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param) {
    if (!hasBinding()) return COSRET_BASEAPI_INVALID;
    uint8_t data[MOHSENSOR_PARAM_DATA_LEN];
    // A null param is refused here, before anything is sent.
    COSRet ret = MOHSensor_ParamData(param, data);
    if (ret != COSRET_OK) return ret;
    return command(dev, ctx, 0, mohcmd::kSetSensorParam, data, sizeof(data), nullptr);
}

COSRet MOHSensorCommands::getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param) {
    if (!hasBinding()) return COSRET_BASEAPI_INVALID;
    // Tested before the exchange, so the module is not asked for a reply that has nowhere to go.
    if (!param) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    COSRet ret = command(dev, ctx, 0, mohcmd::kGetSensorParam, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    return MOHSensor_ParseParam(reply.data(), reply.size(), param);
}

COSRet MOHSensorCommands::readSizedFrame(void* dev, void* ctx, uint8_t code, uint64_t frameLen,
                                         std::vector<uint8_t>* frame) {
    if (!hasBinding()) return COSRET_BASEAPI_INVALID;
    // A frameLen of 0 would let any reply, even an empty one, pass the size test below.
    if (!frame || frameLen == 0) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    COSRet ret = command(dev, ctx, MOHSENSOR_FRAME_TIMEOUT_MS, code, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    // The conversion and the algorithm read a whole frame: a short one would have
    // them read past the module's bytes.
    if (reply.size() < frameLen) return COSRET_RECEIVE_DATA_INVALID;
    // Cuts off what follows the frame: of 9220 reply bytes with a frameLen of 9216, the last 4 are
    // dropped. The test above means this never grows the buffer.
    reply.resize(static_cast<size_t>(frameLen));
    // The only write to *frame, so a caller's earlier frame survives every failure.
    frame->swap(reply);
    return COSRET_OK;
}

COSRet MOHSensorCommands::readBackground(void* dev, void* ctx, uint64_t frameLen, std::vector<uint8_t>* frame) {
    return readSizedFrame(dev, ctx, mohcmd::kBackground, frameLen, frame);
}

// Only the module's status comes back; the captured frame has to be fetched with readFrame.
COSRet MOHSensorCommands::startCapture(void* dev, void* ctx) {
    const uint8_t start = MOHSENSOR_CAPTURE_START;
    return command(dev, ctx, 0, mohcmd::kCapture, &start, 1, nullptr);
}

COSRet MOHSensorCommands::readFrame(void* dev, void* ctx, uint64_t frameLen, std::vector<uint8_t>* frame) {
    return readSizedFrame(dev, ctx, mohcmd::kFetchFrame, frameLen, frame);
}
