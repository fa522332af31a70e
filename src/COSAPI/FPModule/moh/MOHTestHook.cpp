/*
 * Nulls the static context pointer of four module classes; a class holding its own pointer needs
 * its own assignment here.
 */
#include "MOHTestHook.h"

#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"

void MOH_Test_ForgetLibraryContexts() {
    FPAPI_WBFMOHFPModule::m_moh_ctx = nullptr;
    FPAPI_WBFMOH160FPModule::m_moh_ctx = nullptr;
    FPAPI_WBFMOH96FPModule::m_moh_ctx = nullptr;
    FPAPI_SerialMOHFPModule::m_moh_ctx = nullptr;
}
