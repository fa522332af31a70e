// The transport's copy of the caller's options record; see DevContext.h.
#pragma once
#include "DevContext.h"
