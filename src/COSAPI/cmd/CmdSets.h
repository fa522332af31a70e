// Every command kind, for the framings that dispatch on the kind name.
#pragma once
#include "CmdSet.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
