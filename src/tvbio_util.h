// Library result codes to the framework's notification ids, and the user texts the
// driver supplies for them.
#pragma once
#include <cstdint>

#include "COSRet.h"

// The notification id for a library result code (1005..1093, or 4 and 6 for the two
// codes the framework has texts of its own for).
int TVBio_Util_GetNotifyIdFromCOSRet(COSRet code);

// The user text for a notification id, or null for ids the driver has no text for
// (everything outside 1005..1093). While an enroll runs, the press texts carry the
// progress in percent. The text lives in a buffer of the calling thread and stays
// valid until that thread's next call.
const char* TVBio_Util_GetNotifyText(int id, bool enrolling, uint64_t progress);

class FingerDevice;

// The name of a library result code for the driver's log: "OK" for 0, the code's name
// for 0x80000001 to 0x8000003B, 0x80000055, 0x8000005E and 0x8000005F, and
// "unknown error type" for anything else.
const char* TVBio_Util_GetCOSAPIRetString(COSRet code);

// Calibrates the device's sensor unless the operation log already holds a "calibrate"
// entry for its serial number (upper-case hex); afterwards the entry is added and the
// configuration written back, whatever the calibration answered. The result is that
// of reading the configuration.
COSRet TVBio_Util_SmartCalibrate(FingerDevice* device);
// Whether the operation log holds an "update_firmware" entry (of any device).
bool TVBio_Util_GetUpdateFWFlag();
// Adds the "update_firmware" entry (serial text "0000000000000000") unless one is there,
// and writes the configuration back.
COSRet TVBio_Util_SetUpdateFWFlag();
