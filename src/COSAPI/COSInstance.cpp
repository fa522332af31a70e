/*
 * Keeps the fifteen pointers a builder hands over and deletes their objects when the record goes.
 * The constructor only copies addresses; the destructor passes the fields one by one to a shared
 * helper.
 */
#include "COSInstance.h"

COSInstance::COSInstance(BaseAPIEx* baseAPI, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI,
                         AuthAPI* authAPI, SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI,
                         ProdCtrlAPI* prodCtrlAPI, KWTNAPI* kwtnAPI, TaxAPI* taxAPI, PrinterAPI* printerAPI,
                         DKUWAPI* dkuwAPI, SPIAPI* spiAPI)
    : m_baseAPI(baseAPI),
      m_eWalletAPI(eWalletAPI),
      m_fpAPI(fpAPI),
      m_authAPI(authAPI),
      m_devAPI(devAPI),
      m_skfAPI(skfAPI),
      m_diskAPI(diskAPI),
      m_testAPI(testAPI),
      m_readerAPI(readerAPI),
      m_prodCtrlAPI(prodCtrlAPI),
      m_kwtnAPI(kwtnAPI),
      m_taxAPI(taxAPI),
      m_printerAPI(printerAPI),
      m_dkuwAPI(dkuwAPI),
      m_spiAPI(spiAPI) {}

namespace {
// Taking the pointer by reference lets the helper null the field itself. Deleting null does
// nothing, so an absent family needs no test.
template <class T>
void release(T*& object) {
    delete object;
    object = nullptr;
}
}  // namespace

// A pointer field added to the record needs its own line here, or its object leaks.
COSInstance::~COSInstance() {
    release(m_baseAPI);
    release(m_devAPI);
    release(m_eWalletAPI);
    release(m_fpAPI);
    release(m_authAPI);
    release(m_skfAPI);
    release(m_diskAPI);
    release(m_testAPI);
    release(m_readerAPI);
    release(m_prodCtrlAPI);
    release(m_kwtnAPI);
    release(m_taxAPI);
    release(m_printerAPI);
    release(m_dkuwAPI);
    release(m_spiAPI);
}
