// Which builder (Core) serves which COS type.
//
// Each group of device lines keeps its rows in a constant table next to its Cores
// (one row per COS type: the COS type and a function that makes the Core with that
// row's construction arguments) and is named once in the group list of
// COSBuilders.cpp. A COS type that the catalogue accepts but no row names yet has no
// builder and is answered NOT_SUPPORTED by the catalogue, like the refused ones.
//
// A builder can also be registered while the process runs. Such a registration wins
// over the built-in row of the same COS type; it is meant for a device line that is
// not built into the library (and for tests). Registrations take no lock: make them
// before devices are connected.
#pragma once
#include <cstddef>

#include "COSAPI_Types.h"
#include "COSRet.h"

class CommonCore;

// Makes the Core of one row, given the COS type being opened; null when the heap
// is exhausted.
typedef CommonCore* (*COSBuilderMaker)(_COSAPI_COSTYPE cosType);

struct COSBuilderRow {
    _COSAPI_COSTYPE cosType;
    COSBuilderMaker make;
};

struct COSBuilderGroup {
    const char* name;
    const COSBuilderRow* rows;
    size_t count;
};

// The maker for a COS type, or null when there is none.
COSBuilderMaker COSBuilders_Find(_COSAPI_COSTYPE cosType);

// Registers a maker for a COS type (0 to 204), or removes the registration with a
// null maker; ARGUMENTBAD for a COS type outside that range, NOT_SUPPORTED for one
// the catalogue refuses.
COSRet COSBuilders_Register(_COSAPI_COSTYPE cosType, COSBuilderMaker maker);

// The built-in groups, in the order they are searched.
const COSBuilderGroup* const* COSBuilders_Groups(size_t* count);
