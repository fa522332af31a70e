/*
 * Defines the two globals in their state before any initialisation.
 */
#include "var.h"

VFContext* vfDefaultContext = nullptr;
int32_t vfInitCount = 0;
