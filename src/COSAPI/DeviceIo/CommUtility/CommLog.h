// Logging to syslog. Every call opens, writes one entry and closes the log again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "CommUtilRet.h"

// Levels 0..5 map to LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_DEBUG;
// anything above 5 is LOG_DEBUG. There is no threshold.
int CommUtil_LogPriority(unsigned level);

// Longest text of one log line, terminating zero included (the common syslog
// daemons' own limit). A longer text, or a dump that does not fit, is cut and then
// ends in "...". Nothing is allocated per line.
#define COMMUTIL_LOG_LINE_MAX 8192

CommUtilRet CommUtil_RecLog(const char* ident, unsigned level, const char* file, const char* function,
                            int line, const char* format, ...) __attribute__((format(printf, 6, 7)));

// Dumps bytes as "DATA[ <label> ] length [ <n> ]: " followed by "%02x" per byte.
CommUtilRet CommUtil_RecData(const char* ident, unsigned level, const char* file, const char* function,
                             int line, const char* label, const unsigned char* data, uint64_t length);

pid_t CommUtil_GetTID();
pid_t CommUtil_GetPID();

CommUtilRet CommUtil_Inner_EntryStub(const void* ptr, uint64_t count);
CommUtilRet CommUtil_Inner_ExitStub(const void* ptr, uint64_t count);

// Test seam: when a sink is installed, the entry that would go to syslog is handed
// to it instead (ident as opened, priority, and the finished "%s:%d:%s: %s" line).
// Not reachable from the framework: only tests link against it.
typedef void (*CommUtil_LogSink)(const char* ident, int priority, const char* line, void* context);
void CommUtil_SetLogSink(CommUtil_LogSink sink, void* context);
