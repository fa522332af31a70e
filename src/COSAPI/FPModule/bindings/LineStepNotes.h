// The lines out of step, by path (LineStep.h), for LineStep and the test-build hook
// only. Kept until the process ends, like the transports' notes: it outlives every
// connection.
#pragma once
#include "PathNotes.h"

struct LineStep_OutOfStep {};
PathNotes<LineStep_OutOfStep>& LineStep_OutOfStepPaths();
