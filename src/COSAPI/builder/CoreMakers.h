// The makers a builder row names (COSBuilderMaker): each makes the row's Core for the
// COS type being opened, or answers null when the heap is exhausted.
#pragma once
#include <new>

#include "COSAPI_Types.h"
#include "CommonCore.h"

// The Core made with the COS type alone.
template <class Core>
CommonCore* plain(_COSAPI_COSTYPE cosType) {
    return new (std::nothrow) Core(cosType);
}

// The Core made with the COS type and the row's constant (a flag, a report byte, a
// pause), converted to the constructor's parameter.
template <class Core, auto Arg>
CommonCore* withArg(_COSAPI_COSTYPE cosType) {
    return new (std::nothrow) Core(cosType, Arg);
}
