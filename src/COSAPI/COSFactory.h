// The catalogue of COS types: which transport device type a device of a COS type is
// reached through, which COS types a device of a device type may run (in the order
// that decides between them), and which builder makes the objects of an opened device.
// No state, no file, no lock.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSInstance.h"
#include "COSRet.h"
#include "DeviceIo.h"


enum : int32_t {
    COSFACTORY_COSTYPE_COUNT = 205,  // COS types 0 to 204
    COSFACTORY_MAX_COSTYPES_PER_DEVTYPE = 14,
};

class CommonCore;

class COSFactory {
public:
    COSFactory() = delete;

    // Whether the COS type is one the library can build at all (176 of 0..204).
    // Whether a builder for it is present is a second question (getCommonCore).
    static bool isBuildable(_COSAPI_COSTYPE cosType);
    // Whether getCommonCore would make a builder for the COS type.
    static bool hasBuilder(_COSAPI_COSTYPE cosType);

    // A new builder for the COS type. ARGUMENTBAD for a null out; NOT_SUPPORTED for
    // a refused COS type, one outside 0..204 or one whose builder is not present;
    // *out is then left as it was.
    static COSRet getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** out);

    // Builds the instance of an opened device. deviceHandle is the transport's
    // connection, which is passed along but not consulted here. On any failure
    // everything made so far is deleted, *out is null and the failing code returned.
    static COSRet getCOSInstance(void* deviceHandle, _COSAPI_COSTYPE cosType, COSInstance** out);

    // Deletes the instance; nothing for null. Always 0.
    static COSRet releaseCOSInstance(COSInstance* instance);

    // The COS types of a device type in catalogue order: the number in *count and,
    // with a list, the types in list[0..count-1]. *count is not read: a list must
    // have room for COSFACTORY_MAX_COSTYPES_PER_DEVTYPE entries or for the count a
    // call without list reported. ARGUMENTBAD for a null count; DEV_TYPE_UNSUPPORT
    // for a device type without a list (*count not written).
    static COSRet cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint64_t* count);

    // The device type of a COS type; written only on success. ARGUMENTBAD for a null
    // out; DEV_TYPE_UNSUPPORT for a COS type without one (2, and outside 0..204).
    static COSRet devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* out);
};
