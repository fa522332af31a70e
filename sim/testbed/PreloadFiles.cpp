// Preloaded in front of umockdev's preload library in every process of an emulated
// machine (see TV_UMOCKDEV_PRELOAD): keeps umockdev's tables of the files it stands in
// for whole when threads open and close files at the same time.
//
// umockdev keeps the uevent monitors it made (socket(AF_NETLINK, ..., NETLINK_KOBJECT_UEVENT))
// and the device nodes it emulates (open of a /dev path) in fixed tables without a lock.
// Every close looks its descriptor up in both and takes it out when found; adding an
// entry marks a free slot taken before it writes the descriptor. A close of any file
// in one thread while another thread made a monitor or opened a node could thus find
// a slot under the number it closes (the number the slot held before) and then miss it:
// umockdev ends the process ("fd_map_remove(): did not find fd"). Programs do both all
// the time: libusb makes a monitor with its first context, every transport opens nodes.
//
// Here the calls that add an entry run alone, and the calls that take one out run
// together with each other but never beside an addition. Making a monitor only makes a
// socket, and a close waits for it as long as it takes. Opening a node also connects to
// the testbed that serves it, and waits for it when the testbed is behind. A close
// waits for that as long as it takes too, unless this process serves a testbed itself
// (it says so through tv_preload_files_serving_testbed): that testbed may be closing a
// file before it takes the connection, so there a close waits for an opening node a
// while only (kNodeWaitMs), then goes on as it did without this library.
// Nothing else is changed: each call goes on to the next definition (umockdev's, then
// the C library's) with the same arguments, and a call made from inside another one on
// the same thread goes straight through. The locks are always taken nodes first. A fork
// waits for the calls under way; the child starts with both locks free.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>

#include "PreloadOpenFlags.h"

namespace {

using preloadfiles::needsMode;

constexpr long kNodeWaitMs = 100;

pthread_rwlock_t g_monitors = PTHREAD_RWLOCK_INITIALIZER;
pthread_rwlock_t g_nodes = PTHREAD_RWLOCK_INITIALIZER;
std::atomic<bool> g_servingTestbed{false};
thread_local bool t_inside = false;

// The next definition of a call (umockdev's, then the C library's).
template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// An addition to one table: alone.
class Adding {
public:
    explicit Adding(pthread_rwlock_t& table) : table_(t_inside ? nullptr : &table) {
        if (!table_) return;
        pthread_rwlock_wrlock(table_);
        t_inside = true;
    }
    ~Adding() {
        if (!table_) return;
        t_inside = false;
        pthread_rwlock_unlock(table_);
    }
    Adding(const Adding&) = delete;
    Adding& operator=(const Adding&) = delete;

private:
    pthread_rwlock_t* table_;
};

// A removal from both tables: beside other removals only.
class Removing {
public:
    Removing() : held_(!t_inside) {
        if (!held_) return;
        nodes_ = waitForNodes() == 0;
        pthread_rwlock_rdlock(&g_monitors);
        t_inside = true;
    }
    ~Removing() {
        if (!held_) return;
        t_inside = false;
        pthread_rwlock_unlock(&g_monitors);
        if (nodes_) pthread_rwlock_unlock(&g_nodes);
    }
    Removing(const Removing&) = delete;
    Removing& operator=(const Removing&) = delete;

private:
    static int waitForNodes() {
        if (!g_servingTestbed.load(std::memory_order_relaxed)) return pthread_rwlock_rdlock(&g_nodes);
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += kNodeWaitMs * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        return pthread_rwlock_clockrdlock(&g_nodes, CLOCK_MONOTONIC, &until);
    }

    bool held_;
    bool nodes_ = false;
};

// umockdev emulates the nodes under /dev only.
bool mayEmulate(const char* path) { return path != nullptr && strncmp(path, "/dev/", 5) == 0; }

using OpenCall = int (*)(const char*, int, ...);
using Open2Call = int (*)(const char*, int);
using FopenCall = FILE* (*)(const char*, const char*);

int openThrough(OpenCall call, const char* path, int flags, mode_t mode) {
    if (!mayEmulate(path)) return needsMode(flags) ? call(path, flags, mode) : call(path, flags);
    Adding adding(g_nodes);
    return needsMode(flags) ? call(path, flags, mode) : call(path, flags);
}

int open2Through(Open2Call call, const char* path, int flags) {
    if (!mayEmulate(path)) return call(path, flags);
    Adding adding(g_nodes);
    return call(path, flags);
}

FILE* fopenThrough(FopenCall call, const char* path, const char* mode) {
    if (!mayEmulate(path)) return call(path, mode);
    Adding adding(g_nodes);
    return call(path, mode);
}

void takeBeforeFork() {
    pthread_rwlock_wrlock(&g_nodes);
    pthread_rwlock_wrlock(&g_monitors);
}

void giveAfterFork() {
    pthread_rwlock_unlock(&g_monitors);
    pthread_rwlock_unlock(&g_nodes);
}

void freshAfterFork() {
    const pthread_rwlock_t fresh = PTHREAD_RWLOCK_INITIALIZER;
    memcpy(&g_monitors, &fresh, sizeof(fresh));
    memcpy(&g_nodes, &fresh, sizeof(fresh));
    t_inside = false;
}

__attribute__((constructor)) void registerForkHandlers() {
    pthread_atfork(takeBeforeFork, giveAfterFork, freshAfterFork);
}

}  // namespace

#define TV_MODE_OF(flags, mode)                 \
    mode_t mode = 0;                            \
    if (needsMode(flags)) {                     \
        va_list ap;                             \
        va_start(ap, flags);                    \
        mode = va_arg(ap, mode_t);              \
        va_end(ap);                             \
    }

extern "C" {

// Called by a program that serves a testbed of its own (once it has made it).
__attribute__((visibility("default"))) void tv_preload_files_serving_testbed() {
    g_servingTestbed.store(true, std::memory_order_relaxed);
}

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
    static const auto call = next<int (*)(int, int, int)>("socket");
    if (domain != AF_NETLINK || protocol != NETLINK_KOBJECT_UEVENT) return call(domain, type, protocol);
    Adding adding(g_monitors);
    return call(domain, type, protocol);
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    static const auto call = next<OpenCall>("open");
    TV_MODE_OF(flags, mode)
    return openThrough(call, path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    static const auto call = next<OpenCall>("open64");
    TV_MODE_OF(flags, mode)
    return openThrough(call, path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    static const auto call = next<Open2Call>("__open_2");
    return open2Through(call, path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    static const auto call = next<Open2Call>("__open64_2");
    return open2Through(call, path, flags);
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    static const auto call = next<FopenCall>("fopen");
    return fopenThrough(call, path, mode);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    static const auto call = next<FopenCall>("fopen64");
    return fopenThrough(call, path, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
    static const auto call = next<int (*)(int)>("close");
    Removing removing;
    return call(fd);
}

__attribute__((visibility("default"))) int fclose(FILE* stream) {
    static const auto call = next<int (*)(FILE*)>("fclose");
    // What is left to write goes out first: a write can wait (a full pipe), and the
    // locks are not held over one. Whatever fails here, fclose reports again.
    if (stream) fflush(stream);
    Removing removing;
    return call(stream);
}

}  // extern "C"
