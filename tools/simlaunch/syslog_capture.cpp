// Preloaded into a command run by tv_simlaunch --syslog FILE: what the command sends to
// syslog (the driver logs every operation there) is appended to FILE instead, one line
// per message, so that a machine without a syslog daemon (a container, a CI runner)
// still shows what the driver did. glibc's own syslog cannot be redirected from outside:
// it reaches /dev/log through internal calls.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
int g_fd = -1;
char g_ident[64];

__attribute__((format(printf, 2, 0))) void capture(int priority, const char* format, va_list args) {
    char text[8192];
    timespec now{};
    pthread_mutex_lock(&g_lock);
    if (g_fd < 0) {
        const char* file = getenv("TV_SYSLOG_FILE");
        if (file) g_fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (g_fd >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        int head = snprintf(text, sizeof text, "%ld.%03ld %s[%ld] <%d> ", static_cast<long>(now.tv_sec),
                            now.tv_nsec / 1000000L, g_ident[0] ? g_ident : "-", static_cast<long>(syscall(SYS_gettid)),
                            priority & 7);
        if (head < 0) head = 0;
        int body = vsnprintf(text + head, sizeof text - static_cast<size_t>(head) - 1, format, args);
        if (body < 0) body = 0;
        size_t length = static_cast<size_t>(head) + static_cast<size_t>(body);
        if (length > sizeof text - 2) length = sizeof text - 2;
        while (length > 0 && text[length - 1] == '\n') --length;
        text[length++] = '\n';
        ssize_t written = write(g_fd, text, length);  // nothing to be done about a full disk here
        (void)written;
    }
    pthread_mutex_unlock(&g_lock);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void openlog(const char* ident, int, int) {
        pthread_mutex_lock(&g_lock);
    snprintf(g_ident, sizeof g_ident, "%s", ident ? ident : "");
    pthread_mutex_unlock(&g_lock);
}

__attribute__((visibility("default"))) void closelog() {}

__attribute__((visibility("default"))) void vsyslog(int priority, const char* format, va_list args) { capture(priority, format, args); }

__attribute__((visibility("default"))) void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int, const char* format, va_list args) {
    capture(priority, format, args);
}

__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

}  // extern "C"
