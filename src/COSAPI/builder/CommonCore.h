// The abstract builder. One subclass per device line (a "Core") knows which transport
// binding the device needs and which interface objects it offers. The catalogue makes
// a Core for the COS type being opened, lets it create the binding and the objects,
// hands them to a COSInstance and deletes the Core again.
//
// A Core creates its binding once (getBaseAPI caches it) and every interface object
// on that one binding. It never deletes the binding: on success the instance owns it,
// on failure the catalogue deletes it.
#pragma once
#include <new>

#include "BaseAPIEx.h"
#include "COSAPI_Interfaces.h"
#include "COSAPI_Types.h"
#include "COSRet.h"
#include "EWalletAPI.h"

class CommonCore {
public:
    explicit CommonCore(_COSAPI_COSTYPE cosType);
    // Releases nothing; in particular not the cached binding.
    virtual ~CommonCore();
    CommonCore(const CommonCore&) = delete;
    CommonCore& operator=(const CommonCore&) = delete;

    // A new transport binding: ARGUMENTBAD for a null out, else 0.
    virtual COSRet getUserBaseAPI(BaseAPIEx** out) = 0;

    // One getter per interface family, in the order the catalogue calls them. The
    // defaults answer as getNullAPI: the device does not have the family.
    virtual COSRet getEWalletAPI(EWalletAPI** out);
    virtual COSRet getFPAPI(FPAPI** out);
    virtual COSRet getAuthAPI(AuthAPI** out);
    virtual COSRet getDevAPI(DevAPI** out);
    virtual COSRet getSKFAPI(SKFAPI** out);
    virtual COSRet getDiskAPI(DiskAPI** out);
    virtual COSRet getTestAPI(TestAPI** out);
    virtual COSRet getReaderAPI(ReaderAPI** out);
    virtual COSRet getProdCtrlAPI(ProdCtrlAPI** out);
    virtual COSRet getKWTNAPI(KWTNAPI** out);
    virtual COSRet getTaxAPI(TaxAPI** out);
    virtual COSRet getPrinterAPI(PrinterAPI** out);
    virtual COSRet getDKUWAPI(DKUWAPI** out);
    virtual COSRet getSPIAPI(SPIAPI** out);

    // The builder's binding, created by getUserBaseAPI on the first call and cached.
    // ARGUMENTBAD for a null out; a failure of getUserBaseAPI is returned and nothing
    // is cached.
    COSRet getBaseAPI(BaseAPIEx** out);
    // 0 and null in *out; ARGUMENTBAD for a null out.
    COSRet getNullAPI(void** out);

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

protected:
    // The body of an overriding getter: ARGUMENTBAD for a null out; then the binding,
    // and when that fails the object *out already holds is deleted, *out set to null
    // and the failure returned; otherwise *out receives a new Object made from the
    // binding (as the Binding class the Core created) and the further arguments.
    template <class Object, class Binding, class Family, class... Args>
    COSRet makeAPI(Family** out, Args... args) {
        if (out == nullptr) return COSRET_ARGUMENTBAD;
        BaseAPIEx* base = nullptr;
        COSRet ret = getBaseAPI(&base);
        if (ret != COSRET_OK) {
            delete *out;
            *out = nullptr;
            return ret;
        }
        Family* object = new (std::nothrow) Object(static_cast<Binding*>(base), args...);
        if (object == nullptr) return COSRET_HOST_MEMORY;
        *out = object;
        return COSRET_OK;
    }

    // The body of getUserBaseAPI: ARGUMENTBAD for a null out, else a new Binding made
    // from the arguments.
    template <class Binding, class... Args>
    static COSRet makeBinding(BaseAPIEx** out, Args... args) {
        if (out == nullptr) return COSRET_ARGUMENTBAD;
        Binding* binding = new (std::nothrow) Binding(args...);
        if (binding == nullptr) return COSRET_HOST_MEMORY;
        *out = binding;
        return COSRET_OK;
    }

private:
    template <class Family>
    COSRet nullFamily(Family** out);

    BaseAPIEx* m_baseAPI;
    _COSAPI_COSTYPE m_cosType;
};
