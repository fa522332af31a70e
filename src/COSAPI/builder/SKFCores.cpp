/*
 * Ties six COS types to five smart-key builders over USB, HID and serial bindings. Each
 * getUserBaseAPI makes the binding and passes it through LineProof_Key, which builds a smart-key
 * exchange over it with the given lambda and attaches a digest proof. The other getters then make
 * fingerprint, device management and smart-key objects typed for that binding. The exchange in the
 * lambda has to match the one the line's SKFAPI class uses, so the two are changed together.
 */
#include "SKFCores.h"

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CoreMakers.h"
#include "LineProofs.h"
#include "SKFExchange.h"
#include "DevAPI_SKFKeys.h"
#include "FPAPI_SKFKeys.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"

SKFUKeyCore::SKFUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SKFUKeyCore::~SKFUKeyCore() = default;
// LineProof_Key calls the lambda only when makeBinding returned COSRET_OK, so the lambda can count
// on a made binding. A failure code comes back unchanged.
COSRet SKFUKeyCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Key<BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out,
                                           [](BaseAPIEx_WBFKey* b) { return SKFExchange_ForWBFKey(b, false); });
}
COSRet SKFUKeyCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SKFUKey, BaseAPIEx_WBFKey>(out); }
COSRet SKFUKeyCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_SKFUKey, BaseAPIEx_WBFKey>(out); }
COSRet SKFUKeyCore::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>(out); }

SKFUartUKeyCore::SKFUartUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SKFUartUKeyCore::~SKFUartUKeyCore() = default;
COSRet SKFUartUKeyCore::getUserBaseAPI(BaseAPIEx** out) {
    COSRet rc = makeBinding<BaseAPIEx_WBFKey>(out);
    // The bridge takes the frames in pieces, from the first exchange on.
    if (rc == COSRET_OK)
        static_cast<BaseAPIEx_WBFKey*>(*out)->set_cascade_communicate(true);
    // Runs after cascading is switched on, so the exchange is built over a binding already in its
    // final mode. If rc is a failure, both steps are skipped and rc is returned. The exchange flag
    // is true here and false for SKFUKeyCore.
    return LineProof_Key<BaseAPIEx_WBFKey>(rc, out,
                                           [](BaseAPIEx_WBFKey* b) { return SKFExchange_ForWBFKey(b, true); });
}
COSRet SKFUartUKeyCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SKFUartUKey, BaseAPIEx_WBFKey>(out); }
COSRet SKFUartUKeyCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_SKFUartUKey, BaseAPIEx_WBFKey>(out); }
COSRet SKFUartUKeyCore::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>(out); }

// Unlike the HID module builders, this one keeps no flag: a report byte is required and is passed
// to every binding it makes, so 0 counts as a real setting.
SKFCore::SKFCore(_COSAPI_COSTYPE cosType, uint8_t reportByte) : CommonCore(cosType), m_reportByte(reportByte) {}
SKFCore::~SKFCore() = default;
COSRet SKFCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Key<BaseAPIEx_HIDKey>(makeBinding<BaseAPIEx_HIDKey>(out, m_reportByte), out,
                                           [](BaseAPIEx_HIDKey* b) { return SKFExchange_ForHIDKey(b, false); });
}
COSRet SKFCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SKFKey, BaseAPIEx_HIDKey>(out); }
COSRet SKFCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_SKFKey, BaseAPIEx_HIDKey>(out); }
COSRet SKFCore::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_SKFKey, BaseAPIEx_HIDKey>(out); }

SKFMOSKeyCore::SKFMOSKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SKFMOSKeyCore::~SKFMOSKeyCore() = default;
COSRet SKFMOSKeyCore::getUserBaseAPI(BaseAPIEx** out) {
    // Makes the binding without a report byte, where SKFCore passes one; the exchange and its
    // false flag are the same.
    return LineProof_Key<BaseAPIEx_HIDKey>(makeBinding<BaseAPIEx_HIDKey>(out), out,
                                           [](BaseAPIEx_HIDKey* b) { return SKFExchange_ForHIDKey(b, false); });
}
// The fingerprint class is what sets this line's interfaces apart from SKFCore; device management
// and smart-key objects are of the same classes.
COSRet SKFMOSKeyCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_HIDMOSSKFModule, BaseAPIEx_HIDKey>(out); }
COSRet SKFMOSKeyCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_SKFKey, BaseAPIEx_HIDKey>(out); }
COSRet SKFMOSKeyCore::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_SKFKey, BaseAPIEx_HIDKey>(out); }

SKFSerialCore::SKFSerialCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SKFSerialCore::~SKFSerialCore() = default;
COSRet SKFSerialCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Key<BaseAPIEx_SerialFPModule>(
        makeBinding<BaseAPIEx_SerialFPModule>(out), out,
        [](BaseAPIEx_SerialFPModule* b) { return SKFExchange_ForSerial(b); });
}
COSRet SKFSerialCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SKFSerial, BaseAPIEx_SerialFPModule>(out); }
COSRet SKFSerialCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_SKFSerial, BaseAPIEx_SerialFPModule>(out); }
COSRet SKFSerialCore::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>(out); }

namespace {

// Type 9 needs withArg because SKFCore has no constructor taking the COS type alone; its 0 ends up
// in m_reportByte. Types 169 and 196 share SKFUKeyCore.
const COSBuilderRow kRows[] = {
    // COS type 9 reads no trailing report after a reply.
    {9, withArg<SKFCore, 0>},
    {140, plain<SKFMOSKeyCore>},
    {169, plain<SKFUKeyCore>},
    {193, plain<SKFUartUKeyCore>},
    {195, plain<SKFSerialCore>},
    {196, plain<SKFUKeyCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_SKF = {"SKF keys", kRows, sizeof kRows / sizeof kRows[0]};
