/*
 * Sends one-line commands over a Unix socket and waits for the reply line to each, connecting on
 * first use and keeping the connection for later calls. The descriptor and the bytes received but
 * not yet used belong together and are dropped together, so a reply from an old connection is not
 * taken for a new one. Nothing here locks, so calls on one object must not overlap. A separate
 * check compares this process's mount namespace with that of process 1.
 */
#include "SimControl.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

SimControl::SimControl() {
    // Without the variable the path stays empty, and the first send reports that.
    const char* path = std::getenv("TV_SIM_CONTROL");
    if (path) m_path = path;
}

SimControl::SimControl(std::string path) : m_path(std::move(path)) {}

SimControl::~SimControl() { closeChannel(); }

void SimControl::closeChannel() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

bool SimControl::connectChannel(std::string* why) {
    // An open descriptor is not tested here; a connection that has since dropped shows up in
    // send().
    if (m_fd >= 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.empty() || m_path.size() >= sizeof(address.sun_path)) {
        *why = m_path.empty() ? "no control channel (TV_SIM_CONTROL is not set)" : "control channel path too long";
        return false;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *why = std::string("cannot reach the launcher at ") + m_path + ": " + std::strerror(errno);
        // Closed only after the message is built, because close may change errno.
        if (fd >= 0) ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool SimControl::send(const std::string& line, std::string* answer) {
    std::string scratch;
    std::string& text = answer ? *answer : scratch;
    text.clear();
    // A newline inside would make two commands with two replies, and the second reply would be
    // read as the answer to the next call.
    if (line.find('\n') != std::string::npos) {
        text = "a command is one line";
        return false;
    }
    // One reconnect: the launcher may have dropped an idle connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connectChannel(&text)) return false;
        std::string out = line + "\n";
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::send(m_fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // The newline goes last, so a command cut short here was never complete at the other end
        // and can be sent again on a new connection.
        if (done < out.size()) {
            text = std::string("cannot send to the launcher: ") + std::strerror(errno);
            closeChannel();
            continue;
        }
        size_t end;
        // A reply may arrive in pieces; they collect in m_pending until its newline is there.
        while ((end = m_pending.find('\n')) == std::string::npos) {
            char buffer[512];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            m_pending.append(buffer, static_cast<size_t>(n));
        }
        if (end == std::string::npos) {
            text = "the launcher closed the control channel";
            closeChannel();
            return false;  // the command may have run: do not send it twice
        }
        std::string reply = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        // The blank is part of the test so that a word merely beginning with "ok" is no success.
        // "ok 3 ready" gives true and "3 ready"; "error empty command" gives false and "empty
        // command"; any other reply is kept whole and counts as failure.
        bool ok = reply == "ok" || reply.compare(0, 3, "ok ") == 0;
        size_t skip = ok ? 2 : (reply.compare(0, 5, "error") == 0 ? 5 : 0);
        text = reply.substr(std::min(skip, reply.size()));
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        return ok;
    }
    return false;
}

// A failed command and a success without text both give an empty string; use send() to tell them
// apart.
std::string SimControl::query(const std::string& line) {
    std::string answer;
    return send(line, &answer) ? answer : std::string();
}

bool tvSharesMachineMountNamespace() {
    struct stat mine {};
    struct stat first {};
    // stat follows these links to the namespace itself, so equal inode and device mean the same
    // namespace. False can also mean that one of them could not be examined.
    if (::stat("/proc/self/ns/mnt", &mine) != 0 || ::stat("/proc/1/ns/mnt", &first) != 0) return false;
    return mine.st_ino == first.st_ino && mine.st_dev == first.st_dev;
}
