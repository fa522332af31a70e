/*
 * Clears the process-wide flag so that the next missing-key failure is logged again.
 */
#include "LocalStorageTestHook.h"

#include "LocalStorageState.h"

void LocalStorage_Test_ForgetKeyFailureLogged() { g_LocalStorage_KeyFailureLogged = false; }
