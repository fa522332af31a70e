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
