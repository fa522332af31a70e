// Test builds only (target tv_fpmodule_store_testhooks): put what the host stores keep
// for the whole process into a known state. Not part of the driver.
#pragma once

// The next failure for want of store keys is logged, as the first in a process is.
void LocalStorage_Test_ForgetKeyFailureLogged();
