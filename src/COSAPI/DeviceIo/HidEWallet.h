// HID transport: the function lists of the HID device types.
// Their entries answer "CALL_NOT_SUPPORTED" until the transport itself is built.
#pragma once
#include "DeviceIo.h"

extern const _DEV_FUNCLIST g_Hid_EWallet_Enterprise_FuncList;  // type 5, enumerator Hid_EnumDevice_EWallet_Enterprise_Ex
extern const _DEV_FUNCLIST g_Hid_EWallet_Solo_FuncList;  // type 6, enumerator Hid_EnumDevice_EWallet_Solo_Ex
extern const _DEV_FUNCLIST g_Hid_EWallet_Admin_FuncList;  // type 7, enumerator Hid_EnumDevice_EWallet_Admin_Ex
extern const _DEV_FUNCLIST g_Hid_EWallet_Bio_FuncList;  // type 8, enumerator Hid_EnumDevice_EWallet_Bio_Ex
extern const _DEV_FUNCLIST g_Hid_CommonKey_FuncList;  // type 9, enumerator Hid_EnumDevice_CommonKey_Ex
extern const _DEV_FUNCLIST g_Hid_FPKey_FuncList;  // type 10, enumerator Hid_EnumDevice_FPKey_Ex
extern const _DEV_FUNCLIST g_Hid_TQVorn_FuncList;  // type 11, enumerator Hid_EnumDevice_TQVorn_Ex
extern const _DEV_FUNCLIST g_Hid_Q4_FuncList;  // type 12, enumerator Hid_EnumDevice_Q4_Ex
extern const _DEV_FUNCLIST g_Hid_SKFKey_FuncList;  // type 21, enumerator Hid_EnumDevice_SKFKey_Ex
extern const _DEV_FUNCLIST g_Hid_FPModuleKey_FuncList;  // type 22, enumerator Hid_EnumDevice_FPModuleKey_Ex
extern const _DEV_FUNCLIST g_Hid_EWallet_Vrel_FuncList;  // type 25, enumerator Hid_EnumDevice_EWallet_Vrel_Ex
extern const _DEV_FUNCLIST g_Hid_MultiCard_Reader_FuncList;  // type 26, enumerator Hid_EnumDevice_MultiCard_Reader_Ex
extern const _DEV_FUNCLIST g_Hid_FPModule_FuncList;  // type 29, enumerator Hid_EnumDevice_FPModule_Ex
extern const _DEV_FUNCLIST g_Hid_DelvoK5_FuncList;  // type 35, enumerator Hid_EnumDevice_DelvoK5_Ex
extern const _DEV_FUNCLIST g_Hid_DelvoK5Loader_FuncList;  // type 36, enumerator Hid_EnumDevice_DelvoK5Loader_Ex
extern const _DEV_FUNCLIST g_Hid_WBFLoader_FuncList;  // type 37, enumerator Hid_EnumDevice_WBFLoader_Ex
extern const _DEV_FUNCLIST g_Hid_DelvoK5_GZE_FuncList;  // type 42, enumerator Hid_EnumDevice_DelvoK5_GZE_Ex
extern const _DEV_FUNCLIST g_Hid_DelvoK5_FOLQEN_FuncList;  // type 44, enumerator Hid_EnumDevice_DelvoK5_FOLQEN_Ex
extern const _DEV_FUNCLIST g_Hid_Legacy_GMKey_FuncList;  // type 45, enumerator Hid_EnumDevice_Legacy_GMKey_Ex
extern const _DEV_FUNCLIST g_Hid_Vesgor_FuncList;  // type 46, enumerator Hid_EnumDevice_Vesgor_Ex
extern const _DEV_FUNCLIST g_Hid_MOCH_GZE_FuncList;  // type 49, enumerator Hid_EnumDevice_MOCH_GZE_Ex
extern const _DEV_FUNCLIST g_Hid_QN_Vesgor_FuncList;  // type 53, enumerator Hid_EnumDevice_QN_Vesgor_Ex
extern const _DEV_FUNCLIST g_Hid_MOCHLoader_FuncList;  // type 56, enumerator Hid_EnumDevice_MOCHLoader_Ex
extern const _DEV_FUNCLIST g_Hid_Vein_Zarbet_FuncList;  // type 57, enumerator Hid_EnumDevice_Vein_Zarbet_Ex
extern const _DEV_FUNCLIST g_Hid_MOCLoader_FuncList;  // type 59, enumerator Hid_EnumDevice_MOCLoader_Ex
extern const _DEV_FUNCLIST g_Hid_V497_FuncList;  // type 61, enumerator Hid_EnumDevice_V497_Ex
extern const _DEV_FUNCLIST g_Hid_V497Loader_FuncList;  // type 62, enumerator Hid_EnumDevice_V497Loader_Ex
extern const _DEV_FUNCLIST g_Hid_Dravu_FuncList;  // type 63, enumerator Hid_EnumDevice_Dravu_Ex
extern const _DEV_FUNCLIST g_Hid_DovkTamsRU_FuncList;  // type 80, enumerator Hid_EnumDevice_DovkTamsRU_Ex
extern const _DEV_FUNCLIST g_Hid_WZK419_FuncList;  // type 81, enumerator Hid_EnumDevice_WZK419_Ex
extern const _DEV_FUNCLIST g_Hid_JemroxLoader_FuncList;  // type 83, enumerator Hid_EnumDevice_JemroxLoader_Ex
extern const _DEV_FUNCLIST g_Hid_TV752Loader_FuncList;  // type 90, enumerator Hid_EnumDevice_TV752Loader_Ex
extern const _DEV_FUNCLIST g_Hid_TV752_FuncList;  // type 91, enumerator Hid_EnumDevice_TV752_Ex
extern const _DEV_FUNCLIST g_Hid_TV825Loader_FuncList;  // type 96, enumerator Hid_EnumDevice_TV825Loader_Ex
extern const _DEV_FUNCLIST g_Hid_TV847Loader_FuncList;  // type 103, enumerator Hid_EnumDevice_TV847Loader_Ex
extern const _DEV_FUNCLIST g_Hid_QJ258_FuncList;  // type 111, enumerator Hid_EnumDevice_QJ258_Ex
extern const _DEV_FUNCLIST g_Hid_QJ258Loader_FuncList;  // type 112, enumerator Hid_EnumDevice_QJ258Loader_Ex
