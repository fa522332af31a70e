// What a builder made for one opened device: the transport binding and one object per
// interface family the device offers (null where it has none). A plain record; the
// function interface reads the fields directly.
//
// The instance owns every object it points to. The interface objects were all made on
// this instance's binding and keep its address without owning it; their destructors
// never reach it, which is why the binding can be deleted first. The transport
// connection itself is not the instance's: the function interface keeps it.
#pragma once

#include "BaseAPIEx.h"
#include "COSAPI_Interfaces.h"
#include "EWalletAPI.h"

struct COSInstance {
    // Takes ownership of everything given. Note the order: the DevAPI comes second
    // here but fifth among the fields.
    COSInstance(BaseAPIEx* baseAPI, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI, AuthAPI* authAPI,
                SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI, ProdCtrlAPI* prodCtrlAPI,
                KWTNAPI* kwtnAPI, TaxAPI* taxAPI, PrinterAPI* printerAPI, DKUWAPI* dkuwAPI, SPIAPI* spiAPI);
    // Deletes the binding first, then the interface objects in the order of the
    // constructor's arguments.
    ~COSInstance();
    COSInstance(const COSInstance&) = delete;
    COSInstance& operator=(const COSInstance&) = delete;

    BaseAPIEx* m_baseAPI;  // never null
    EWalletAPI* m_eWalletAPI;  // always null: no device line has the family
    FPAPI* m_fpAPI;
    AuthAPI* m_authAPI;
    DevAPI* m_devAPI;  // never null: every builder makes one
    SKFAPI* m_skfAPI;
    DiskAPI* m_diskAPI;
    TestAPI* m_testAPI;
    ReaderAPI* m_readerAPI;
    ProdCtrlAPI* m_prodCtrlAPI;
    KWTNAPI* m_kwtnAPI;
    TaxAPI* m_taxAPI;
    PrinterAPI* m_printerAPI;
    DKUWAPI* m_dkuwAPI;
    SPIAPI* m_spiAPI;
};
