/*
 * Supplies what the device lines share: a lazily created, cached transport binding and default
 * getters that report an interface family as absent. A subclass overrides getUserBaseAPI and the
 * getters for the families it has; the rest end in getNullAPI.
 */
#include "CommonCore.h"

EWalletAPI::~EWalletAPI() = default;

CommonCore::CommonCore(_COSAPI_COSTYPE cosType) : m_baseAPI(nullptr), m_cosType(cosType) {}

// Deleting the binding here would leave the interface objects built on it with a dangling pointer,
// since they outlive the Core.
CommonCore::~CommonCore() = default;

COSRet CommonCore::getBaseAPI(BaseAPIEx** out) {
    if (out == nullptr) return COSRET_ARGUMENTBAD;
    if (m_baseAPI == nullptr) {
        BaseAPIEx* created = nullptr;
        // Created into a local first, so a failure leaves m_baseAPI null and the next call tries
        // again; *out is then untouched.
        COSRet ret = getUserBaseAPI(&created);
        if (ret != COSRET_OK) return ret;
        m_baseAPI = created;
    }
    *out = m_baseAPI;
    return COSRET_OK;
}

COSRet CommonCore::getNullAPI(void** out) {
    if (out == nullptr) return COSRET_ARGUMENTBAD;
    *out = nullptr;
    return COSRET_OK;
}

// Goes through getNullAPI with a pointer of its own rather than casting the
// family pointer's address to void**.
template <class Family>
COSRet CommonCore::nullFamily(Family** out) {
    void* none = nullptr;
    // A null out is passed on as null so that getNullAPI rejects it; COSRET_OK therefore implies
    // that out can be written.
    COSRet ret = getNullAPI(out == nullptr ? nullptr : &none);
    if (ret == COSRET_OK) *out = static_cast<Family*>(none);
    return ret;
}

COSRet CommonCore::getEWalletAPI(EWalletAPI** out) { return nullFamily(out); }
COSRet CommonCore::getFPAPI(FPAPI** out) { return nullFamily(out); }
COSRet CommonCore::getAuthAPI(AuthAPI** out) { return nullFamily(out); }
COSRet CommonCore::getDevAPI(DevAPI** out) { return nullFamily(out); }
COSRet CommonCore::getSKFAPI(SKFAPI** out) { return nullFamily(out); }
COSRet CommonCore::getDiskAPI(DiskAPI** out) { return nullFamily(out); }
COSRet CommonCore::getTestAPI(TestAPI** out) { return nullFamily(out); }
COSRet CommonCore::getReaderAPI(ReaderAPI** out) { return nullFamily(out); }
COSRet CommonCore::getProdCtrlAPI(ProdCtrlAPI** out) { return nullFamily(out); }
COSRet CommonCore::getKWTNAPI(KWTNAPI** out) { return nullFamily(out); }
COSRet CommonCore::getTaxAPI(TaxAPI** out) { return nullFamily(out); }
COSRet CommonCore::getPrinterAPI(PrinterAPI** out) { return nullFamily(out); }
COSRet CommonCore::getDKUWAPI(DKUWAPI** out) { return nullFamily(out); }
COSRet CommonCore::getSPIAPI(SPIAPI** out) { return nullFamily(out); }
