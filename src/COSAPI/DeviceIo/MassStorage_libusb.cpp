#include "MassStorage_libusb.h"

#include "DevCommon.h"

const _DEV_FUNCLIST g_MassFPDiskLoader_FuncList = DEVCOMM_NOT_SUPPORTED_FUNCLIST;
