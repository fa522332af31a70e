#include "TestbedEvents.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

using ConnectCall = int (*)(int, const sockaddr*, socklen_t);
using SendmsgCall = ssize_t (*)(int, const msghdr*, int);

std::mutex g_mutex;
std::set<std::string>& roots() {
    static std::set<std::string> registered;
    return registered;
}
// Sockets the announcer connected to a monitor's file -> whether their send is passed over.
std::map<int, bool>& announcing() {
    static std::map<int, bool> sockets;
    return sockets;
}

// "<root>/event<digits>" for a registered testbed root.
bool isMonitorFile(const void* address, socklen_t length) {
    constexpr size_t kPathAt = offsetof(sockaddr_un, sun_path);
    if (!address || length <= static_cast<socklen_t>(kPathAt)) return false;
    const auto* un = static_cast<const sockaddr_un*>(address);
    if (un->sun_family != AF_UNIX) return false;
    const size_t room = std::min(static_cast<size_t>(length) - kPathAt, sizeof(un->sun_path));
    const std::string path(un->sun_path, strnlen(un->sun_path, room));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string name = path.substr(slash + 1);
    if (name.size() <= 5 || name.compare(0, 5, "event") != 0) return false;
    for (size_t i = 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return roots().count(path.substr(0, slash)) != 0;
}

ConnectCall nextConnect() {
    static const auto next = reinterpret_cast<ConnectCall>(dlsym(RTLD_NEXT, "connect"));
    return next;
}

SendmsgCall nextSendmsg() {
    static const auto next = reinterpret_cast<SendmsgCall>(dlsym(RTLD_NEXT, "sendmsg"));
    return next;
}

}  // namespace

// The announcer connects a socket to a monitor's file, sends on it without naming the
// file again, and closes it. What became of each connect is kept until its send.
extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length) {
    const int made = nextConnect()(fd, address, length);
    const int error = errno;
    if (!isMonitorFile(address, length)) {
        errno = error;
        return made;
    }
    // Not there (being bound) or closed: the send that follows is passed over.
    const bool passOver = made != 0 && (error == ENOENT || error == ECONNREFUSED);
    if (made == 0 || passOver) {
        std::lock_guard<std::mutex> lock(g_mutex);
        announcing()[fd] = passOver;
        return 0;
    }
    errno = error;
    return made;
}

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    bool toMonitor = false;
    bool passOver = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = announcing().find(fd);
        if (it != announcing().end()) {
            toMonitor = true;
            passOver = it->second;
            announcing().erase(it);
        }
    }
    size_t whole = 0;
    if (toMonitor && message)
        for (size_t i = 0; i < message->msg_iovlen; ++i) whole += message->msg_iov[i].iov_len;
    if (passOver) return static_cast<ssize_t>(whole);
    const ssize_t sent = nextSendmsg()(fd, message, flags);
    if (sent >= 0 || !toMonitor) return sent;
    // Closed since the connect, or full: its loss, as with a kernel monitor.
    const int error = errno;
    if (error == ECONNREFUSED || error == ENOTCONN || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
        return static_cast<ssize_t>(whole);
    errno = error;
    return sent;
}

namespace testbedsim {

void guardAnnouncements(const std::string& rootDir) {
    if (dlsym(RTLD_DEFAULT, "connect") != reinterpret_cast<void*>(&connect) ||
        dlsym(RTLD_DEFAULT, "sendmsg") != reinterpret_cast<void*>(&sendmsg)) {
        std::fprintf(stderr,
                     "testbed: the announcements of devices coming and going are not guarded: the program "
                     "does not export connect and sendmsg (link it with tv_sim_testbed)\n");
        std::abort();
    }
    // The preload library that keeps umockdev's tables whole must not have this
    // process's closes wait long for a node being opened: the testbed answering the
    // opening may be closing a file itself.
    using ServingCall = void (*)();
    if (const auto serving = reinterpret_cast<ServingCall>(dlsym(RTLD_DEFAULT, "tv_preload_files_serving_testbed")))
        serving();
    std::lock_guard<std::mutex> lock(g_mutex);
    roots().insert(rootDir);
}

}  // namespace testbedsim
