/*
 * Empties the process-wide table of paths noted out of step.
 */
#include "LineStepTestHook.h"

#include <string>

#include "LineStepNotes.h"

void LineStep_Test_ForgetOutOfStep() {
    LineStep_OutOfStepPaths().retain([](const std::string&, const LineStep_OutOfStep&) { return false; });
}
