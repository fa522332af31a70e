#include "SerialComm.h"

#include "DevCommon.h"

const _DEV_FUNCLIST g_SerailComm_FuncList = DEVCOMM_NOT_SUPPORTED_FUNCLIST;
