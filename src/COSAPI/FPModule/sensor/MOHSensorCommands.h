// The sensor side of the modules that leave matching to the host: ending a capture,
// calibrating, reading sensor images and raw frames, the sensor parameters, and the
// capture road of their enroll and verify (background frame, start of a capture,
// fetching the captured frame).
//
// The host-matching fingerprint classes exist on the vendor-class USB binding and on
// the serial binding; one MOHSensorCommands, made over the class's binding, carries
// every sensor command of either kind, so the classes share one implementation and
// differ only in the binding they hand it. The object keeps the binding without
// owning it and holds no other state: it may be used from the thread that sends an
// abort while another thread polls. The transport's lock keeps one call whole, not an
// exchange of several: on the serial line, and where a proof of step goes before a
// command, the abort's exchange and a poll's can interleave and each read the other's
// answer (README: one exchange at a time on a device). During the driver's enroll and
// verify poll loops its abort goes only between two polls, under its own abort mutex.
//
// Every command is one CmdSet_SModule, sent under the binding's active channel
// record (enciphered once a communication key is set), its reply status byte mapped
// with RecvParser_SModule. Exchanges that wait on the sensor run on a copy of the
// caller's options record with a time-out of their own; the others run on the
// caller's record unchanged.
//
// Frames and backgrounds are checked against the sensor's frame size before anyone
// reads them: a reply shorter than a frame is refused with RECEIVE_DATA_INVALID and
// never handed on; bytes beyond a frame are not part of it.
//
// The fingerprint classes test their binding and alive marker first
// (COSAPI_Inner_CheckObject) and then call in here; a missing binding still gives
// BASEAPI_INVALID here.
#pragma once
#include <cstdint>
#include <vector>

#include "COSAPI_Types.h"
#include "COSRet.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_WBFKey;

// Module commands of the host-matching family. Codes belong to the family: 0x46 and
// 0x47 are the sensor parameters here, a block image read on the match-on-chip modules.
namespace mohcmd {
constexpr uint8_t kCapture = 0x20;         // data: one byte, 0x01 (start a capture)
constexpr uint8_t kFetchFrame = 0x21;      // the captured frame; "waiting" while none is ready
constexpr uint8_t kCaptureFrame = 0x22;    // data: one selector byte; a frame read at once
constexpr uint8_t kCalibrate = 0x40;
constexpr uint8_t kBackground = 0x43;      // image type 0: the sensor's background frame
constexpr uint8_t kImage1 = 0x44;          // image type 1
constexpr uint8_t kImage2 = 0x45;          // image type 2
constexpr uint8_t kGetSensorParam = 0x46;  // reply: at least 3 bytes
constexpr uint8_t kSetSensorParam = 0x47;  // data: 16 bytes
constexpr uint8_t kAbort = 0xF2;
}  // namespace mohcmd

// The data byte that starts a capture (0x20), and the selector that getSensorImage's
// type 4 reads a frame with (0x22).
constexpr uint8_t MOHSENSOR_CAPTURE_START = 0x01;
constexpr uint8_t MOHSENSOR_FRAME_SELECTOR = 0x00;

// Time-outs of the exchanges that wait on the sensor.
constexpr uint64_t MOHSENSOR_CALIBRATE_TIMEOUT_MS = 5000;
constexpr uint64_t MOHSENSOR_IMAGE_TIMEOUT_MS = 60000;    // getSensorImage, all types
constexpr uint64_t MOHSENSOR_FRAME_TIMEOUT_MS = 4000;     // captureFrame, 0x21, 0x43 of the capture road

// getSensorImage's image types: 0, 1 and 2 are 0x43, 0x44 and 0x45; 4 is a frame
// read with 0x22 and the selector 0x00. Others are NOT_SUPPORTED.
constexpr uint8_t MOHSENSOR_IMAGE_FRAME = 4;

// Bytes of the sensor parameter block: the low bytes of param1..3, then zeros.
constexpr uint64_t MOHSENSOR_PARAM_DATA_LEN = 16;
// Bytes of the parameter reply that are read (more are ignored).
constexpr uint64_t MOHSENSOR_PARAM_REPLY_LEN = 3;

// The sensors of the host-matching modules. A raw frame is one byte per pixel, row by
// row, width x height bytes.
struct MOHSensorFormat {
    uint32_t width;
    uint32_t height;
    constexpr uint64_t frameBytes() const { return uint64_t(width) * height; }
};
constexpr MOHSensorFormat MOHSENSOR_144x64 = {144, 64};    // 9216 bytes, frames over a background
constexpr MOHSensorFormat MOHSENSOR_160x160 = {160, 160};  // 25600 bytes
constexpr MOHSensorFormat MOHSENSOR_96x112 = {96, 112};    // 10752 bytes: 96 wide, 112 high

// The 16 data bytes of 0x47: the low byte of param1, param2 and param3, then 13
// zero bytes. ARGUMENTBAD for a null record or output.
COSRet MOHSensor_ParamData(const _COSAPI_FPSensorParam* param, uint8_t out[MOHSENSOR_PARAM_DATA_LEN]);
// Reads the parameter reply into `param` (bytes 0, 1, 2 become param1..3). Fewer
// than 3 bytes: RECEIVE_DATA_INVALID and the record is left as it was. ARGUMENTBAD
// for a null record, or null data with a nonzero length.
COSRet MOHSensor_ParseParam(const uint8_t* data, uint64_t len, _COSAPI_FPSensorParam* param);
// The command of an image type (0x43, 0x44, 0x45 or 0x22); NOT_SUPPORTED for others.
COSRet MOHSensor_ImageCommand(uint8_t type, uint8_t* command);

class MOHSensorCommands {
public:
    // The binding is the device's and is not owned; a null one makes every
    // operation answer BASEAPI_INVALID.
    explicit MOHSensorCommands(BaseAPIEx_WBFKey* binding);
    explicit MOHSensorCommands(BaseAPIEx_SerialFPModule* binding);

    bool hasBinding() const { return m_wbf != nullptr || m_serial != nullptr; }

    // ---- the FPAPI sensor operations

    // 0xF2 on the caller's options: ends the module's running capture or operation.
    COSRet abortFP(void* dev, void* ctx);
    // 0x40 with 5000 ms.
    COSRet calibrateFP(void* dev, void* ctx);
    // One sensor image of `type` (see MOHSENSOR_IMAGE_FRAME) with 60000 ms. A null
    // `len` gives ARGUMENTBAD, an unknown type NOT_SUPPORTED with nothing sent. A
    // null `out` receives only the length; an *len below the image gives
    // BUFFER_TOO_SMALL with *len unchanged; otherwise the image is copied and *len
    // set to it.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t type, uint8_t* out, uint64_t* len);
    // One frame read at once with 0x22 and the caller's selector byte, 4000 ms; the
    // output as getSensorImage.
    COSRet captureFrame(void* dev, void* ctx, uint8_t selector, uint8_t* out, uint64_t* len);
    // 0x47 with the 16 parameter bytes, on the caller's options.
    COSRet setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param);
    // 0x46 on the caller's options; the record is written only from a good reply.
    COSRet getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param);

    // ---- the capture road of the host-matching enroll and verify

    // The background frame (0x43, 4000 ms): the first `frameLen` reply bytes. A reply
    // shorter than that gives RECEIVE_DATA_INVALID and leaves *frame untouched. A null
    // `frame` or a `frameLen` of 0 gives ARGUMENTBAD with nothing sent.
    COSRet readBackground(void* dev, void* ctx, uint64_t frameLen, std::vector<uint8_t>* frame);
    // Starts a capture: 0x20 with the byte 0x01, on the caller's options.
    COSRet startCapture(void* dev, void* ctx);
    // The captured frame (0x21, 4000 ms), as readBackground. DEV_WAITING (and every
    // other mapped module status) comes back as it is, with *frame untouched.
    COSRet readFrame(void* dev, void* ctx, uint64_t frameLen, std::vector<uint8_t>* frame);

    // ---- one command

    // Composes `code` with its data, sends it (timeoutMs 0: on the caller's options,
    // else on a copy of them with that time-out) and maps the reply status. With
    // `reply` the reply gets a receive buffer and, on success, *reply its data;
    // without, only the status is read.
    COSRet command(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t len,
                   std::vector<uint8_t>* reply);

private:
    COSRet readSizedFrame(void* dev, void* ctx, uint8_t code, uint64_t frameLen, std::vector<uint8_t>* frame);
    COSRet readImage(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t dataLen,
                     uint8_t* out, uint64_t* len);

    BaseAPIEx_WBFKey* m_wbf = nullptr;
    BaseAPIEx_SerialFPModule* m_serial = nullptr;
};
