#include "var.h"

VFContext* vfDefaultContext = nullptr;
