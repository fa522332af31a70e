// Logging of the driver front end: every line goes to syslog under the ident "tvbio"
// at level 4, with the file, line and function of the caller.
#pragma once
#include <cstdint>

#include "COSRet.h"
#include "CommLog.h"

#define TVBIO_LOG_IDENT "tvbio"
#define TVBIO_LOG_LEVEL 4

#define TVBIO_LOG(...) CommUtil_RecLog(TVBIO_LOG_IDENT, TVBIO_LOG_LEVEL, __FILE__, __FUNCTION__, __LINE__, __VA_ARGS__)
#define TVBIO_LOG_DATA(label, data, length) \
    CommUtil_RecData(TVBIO_LOG_IDENT, TVBIO_LOG_LEVEL, __FILE__, __FUNCTION__, __LINE__, label, data, length)

// Runs body (a callable returning COSRet) between the "enter function" and
// "leave function ... return code" lines every front-end operation writes.
template <class Body>
inline COSRet tvbioLoggedCall(const char* file, const char* function, int line, Body&& body) {
    CommUtil_RecLog(TVBIO_LOG_IDENT, TVBIO_LOG_LEVEL, file, function, line, "enter function %s", function);
    COSRet ret = body();
    CommUtil_RecLog(TVBIO_LOG_IDENT, TVBIO_LOG_LEVEL, file, function, line, "leave function %s, return code 0x%x",
                    function, static_cast<unsigned>(ret));
    return ret;
}

// Usage: return TVBIO_LOGGED([&]() -> COSRet { ... });
#define TVBIO_LOGGED(...) tvbioLoggedCall(__FILE__, __FUNCTION__, __LINE__, __VA_ARGS__)
