/*
 * Formats log lines and byte dumps into a fixed stack buffer and passes them to syslog, or to a
 * sink when one is installed. Both recording calls turn the level into a syslog priority, build
 * their text and cut it if need be, then meet in emit, which adds the file, line and function
 * prefix. The sink and its context are shared by all threads and guarded by one mutex.
 */
#include "CommLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// One line's text lives on the stack: no allocation per line, and a line the size of
// what syslog daemons accept. A longer text is cut and ends in kCutMark.
constexpr size_t kLogBufferSize = COMMUTIL_LOG_LINE_MAX;
constexpr char kCutMark[] = "...";
constexpr const char* kDefaultIdent = "tovendral";

std::mutex g_sinkMutex;
CommUtil_LogSink g_sink = nullptr;
void* g_sinkContext = nullptr;

void emit(const char* ident, int priority, const char* file, int line, const char* function,
          const char* text) {
    const char* id = ident ? ident : kDefaultIdent;
    {
        // Held through the sink call, so a sink that logs or replaces itself would deadlock on
        // this non-recursive mutex. In return, once CommUtil_SetLogSink returns, the previous sink
        // and context are no longer in use.
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        if (g_sink) {
            std::string entry;
            // The first pass only measures; the entry then gets one extra byte for snprintf's NUL,
            // which the last resize drops.
            int n = std::snprintf(nullptr, 0, "%s:%d:%s: %s", file ? file : "", line,
                                  function ? function : "", text);
            if (n >= 0) {
                entry.resize(static_cast<size_t>(n) + 1);
                std::snprintf(&entry[0], entry.size(), "%s:%d:%s: %s", file ? file : "", line,
                              function ? function : "", text);
                entry.resize(static_cast<size_t>(n));
            }
            g_sink(id, priority, entry.c_str(), g_sinkContext);
            return;
        }
    }
    openlog(id, LOG_CONS | LOG_PID, LOG_SYSLOG);
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    syslog(priority, "%s:%d:%s: %s", file ? file : "", line, function ? function : "", text);
    closelog();
}

// Ends a cut text (filling the buffer) with the cut mark.
void markCut(char* buffer) {
    // The mark's size counts its NUL: 4 bytes at offsets 8188 to 8191, so 8188 characters of the
    // text survive.
    std::memcpy(buffer + kLogBufferSize - sizeof(kCutMark), kCutMark, sizeof(kCutMark));
}

}  // namespace

int CommUtil_LogPriority(unsigned level) {
    static const int priorities[] = {LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_DEBUG};
    return level < sizeof(priorities) / sizeof(priorities[0]) ? priorities[level] : LOG_DEBUG;
}

CommUtilRet CommUtil_RecLog(const char* ident, unsigned level, const char* file, const char* function,
                            int line, const char* format, ...) {
    int priority = CommUtil_LogPriority(level);
    char buffer[kLogBufferSize];
    buffer[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, kLogBufferSize, format, args);
        va_end(args);
        // vsnprintf returns the length the whole text needed, without the NUL, so 8192 already
        // means one character was lost.
        if (n >= static_cast<int>(kLogBufferSize)) markCut(buffer);
    }
    emit(ident, priority, file, line, function, buffer);
    return COMMUTIL_OK;
}

CommUtilRet CommUtil_RecData(const char* ident, unsigned level, const char* file, const char* function,
                             int line, const char* label, const unsigned char* data, uint64_t length) {
    int priority = CommUtil_LogPriority(level);
    char buffer[kLogBufferSize];
    int header = std::snprintf(buffer, kLogBufferSize, "DATA[ %s ] length [ %zd ]: ", label ? label : "",
                               static_cast<ssize_t>(length));
    size_t pos = header > 0 ? static_cast<size_t>(header) : 0;
    if (pos >= kLogBufferSize) pos = kLogBufferSize - 1;
    static const char digits[] = "0123456789abcdef";
    // A dump longer than the buffer is cut after the last whole byte that fits.
    uint64_t i = 0;
    // Each round needs room for two digits and the closing NUL: the last one can start at 8189,
    // filling 8189 and 8190.
    for (; data && i < length && pos + 2 < kLogBufferSize; ++i) {
        buffer[pos++] = digits[data[i] >> 4];
        buffer[pos++] = digits[data[i] & 0x0F];
    }
    buffer[pos] = '\0';
    if (data && i < length) markCut(buffer);
    emit(ident, priority, file, line, function, buffer);
    return COMMUTIL_OK;
}

// The kernel's thread id, equal to the process id only in the main thread.
pid_t CommUtil_GetTID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

pid_t CommUtil_GetPID() { return getpid(); }

CommUtilRet CommUtil_Inner_EntryStub(const void* ptr, uint64_t count) {
    return (ptr && count) ? COMMUTIL_OK : COMMUTIL_ARGUMENTBAD;
}

CommUtilRet CommUtil_Inner_ExitStub(const void* ptr, uint64_t count) {
    return (ptr && count) ? COMMUTIL_OK : COMMUTIL_ARGUMENTBAD;
}

void CommUtil_SetLogSink(CommUtil_LogSink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkContext = context;
}
