// The common utilities in one include.
#pragma once
#include "CommBinOp.h"
#include "CommLog.h"
#include "CommMutexWrapper.h"
#include "CommString.h"
#include "CommThreadWrapper.h"
#include "CommTime.h"
#include "CommUtilRet.h"
