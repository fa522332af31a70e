// Test builds only (target tv_fpmodule_testhooks): put what the module bindings keep
// for the whole process into a known state. Not part of the driver.
#pragma once

// Every path is taken for in step: a line that was out of step on it before proves
// nothing before its next command, as the first line on a path in a process does.
void LineStep_Test_ForgetOutOfStep();
