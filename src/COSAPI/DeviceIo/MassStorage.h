// Mass-storage transport over SCSI generic: the function lists of the SCSI disk types.
// Their entries answer "CALL_NOT_SUPPORTED" until the transport itself is built.
#pragma once
#include "DeviceIo.h"

extern const _DEV_FUNCLIST g_MassStorage_FuncList;  // type 16, enumerator MassStorage_EnumDevice_Ex
extern const _DEV_FUNCLIST g_MassRulv3639_FuncList;  // type 17, enumerator MassStorage_EnumDevice_3639_Ex
extern const _DEV_FUNCLIST g_MassRulv3861_FuncList;  // type 18, enumerator MassStorage_EnumDevice_3861_Ex
extern const _DEV_FUNCLIST g_MassRulv261_FuncList;  // type 19, enumerator MassStorage_EnumDevice_261_Ex
extern const _DEV_FUNCLIST g_MassKQVEDisk_FuncList;  // type 23, enumerator MassStorage_EnumDevice_KQVEDisk_Ex
extern const _DEV_FUNCLIST g_MassBlockDisk_FuncList;  // type 24, enumerator MassStorage_EnumDevice_BlockDisk_Ex
extern const _DEV_FUNCLIST g_MassUvRokDisk1_FuncList;  // type 27, enumerator MassStorage_EnumDevice_UvRokDisk1_Ex
extern const _DEV_FUNCLIST g_MassUvRokDisk2_FuncList;  // type 32, enumerator MassStorage_EnumDevice_UvRokDisk2_Ex
extern const _DEV_FUNCLIST g_MassUvRokDisk3_FuncList;  // type 33, enumerator MassStorage_EnumDevice_UvRokDisk3_Ex
extern const _DEV_FUNCLIST g_MassFPDisk_TestCOS_FuncList;  // type 31, enumerator MassStorage_EnumDevice_FPDisk_TestCOS_Ex
extern const _DEV_FUNCLIST g_MassTQarnV491_FuncList;  // type 34, enumerator MassStorage_EnumDevice_TQarnV491_Ex
extern const _DEV_FUNCLIST g_MassTFCard_FuncList;  // type 38, enumerator MassStorage_EnumDevice_TFCard_Ex
extern const _DEV_FUNCLIST g_MassZarbetDisk_FuncList;  // type 43, enumerator MassStorage_EnumDevice_ZarbetDisk_Ex
extern const _DEV_FUNCLIST g_MassTaxDisk_FuncList;  // type 50, enumerator MassStorage_EnumDevice_TaxDisk_Ex
extern const _DEV_FUNCLIST g_MassBlock2Disk_FuncList;  // type 107, enumerator MassStorage_EnumDevice_Block2Disk_Ex
extern const _DEV_FUNCLIST g_MassTVDisk_FuncList;  // type 108, enumerator MassStorage_EnumDevice_TVDisk_Ex
