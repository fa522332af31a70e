// The library's own algorithm core: the fixed parameter set of a sensor format and the
// table of core functions the operation layer runs on when no other table is installed
// (extraction of single-image templates, the smart verify, the feature-level merge and
// the template container).
#ifndef KEST_KEST_CORE_H
#define KEST_KEST_CORE_H

#include "fp_base.h"

struct VFContext;

// Writes the fixed parameter set into vf_context (the matcher switches, the context
// parameters) and the library globals that depend on the format's image type.
void set_algorithm_parameter(VFContext* vf_context, const DrovanContext* ptx);

// The core table of this library.
const KestAlgorithm* KestRealAlgorithm();

#endif
