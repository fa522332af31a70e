// Test builds only (target tv_fpmodule_moh_testhooks): put what the host-matching lines
// keep for the whole process into a known state. Not part of the driver.
#pragma once

// Every line forgets its library context: the next operation makes a new one with the
// algorithm table then in use (MOHAlgorithm_SetForTest), as the first in a process
// does. The contexts are not freed: a scripted table's are its own.
void MOH_Test_ForgetLibraryContexts();
