/*
 * Accepts local clients on one thread and serves each on a thread of its own, turning
 * newline-ended text into handler calls and sending back ok or error lines. The acceptor waits on
 * both the listening socket and a pipe, and stop() writes to that pipe to wake it. While the
 * acceptor runs, the client list and the stopping flag are guarded by m_mutex. The handler is
 * called without that lock, so two connections can be inside it at once.
 */
#include "ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace simlaunch {

// There is no quoting, so a word cannot contain a blank; a blank line gives an empty list, which
// serve() answers with an error.
std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

ControlServer::~ControlServer() { stop(); }

// An object serves one start: stop() leaves m_stopping set, and a later acceptor would drop its
// first connection and end. After a failure, whatever was already made stays in the members until
// stop() releases it.
bool ControlServer::start(const std::string& path, Handler handler, std::string* why) {
    m_handler = std::move(handler);
    if (path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tv-simlaunch.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a
        // null.
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) {
            *why = std::string("cannot make a folder for the control channel: ") + std::strerror(errno);
            return false;
        }
        m_dir = buffer.data();
        m_path = m_dir + "/control";
    } else {
        m_path = path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison keeps room for the final null, which the copy below includes: with Linux's
    // 108 bytes the longest path is 107.
    if (m_path.size() >= sizeof(address.sun_path)) {
        *why = "control channel path too long: " + m_path;
        return false;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listen, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        *why = "cannot listen at " + m_path + ": " + std::strerror(errno);
        return false;
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void ControlServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The pipe is looked at first, so a stop wins over a connection that is waiting at the
        // same moment.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection accepted just before stop() took the lock has missed its shutdown pass; if
        // it were added now, its thread could block in recv and stop() would wait for it forever.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        reapFinished();
        m_clients.emplace_back();
        // A list keeps its elements in place, so this pointer stays good while other clients come
        // and go. The descriptor is stored before the thread starts because serve() reads it
        // first.
        Client* client = &m_clients.back();
        client->fd = fd;
        client->thread = std::thread([this, client] { serve(client); });
    }
}

// Connections that ended give their thread and descriptor back, so a client that
// connects once per command (tv_simlaunch --send in a loop) does not pile them up.
void ControlServer::reapFinished() {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (!it->done.load()) {
            ++it;
            continue;
        }
        // The flag is the last thing serve() sets, so this join hardly waits even though the lock
        // is held.
        it->thread.join();
        ::close(it->fd);
        it = m_clients.erase(it);
    }
}

void ControlServer::serve(Client* client) {
    const int fd = client->fd;
    std::string pending;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        if (pending.size() > 65536) break;  // no line is that long: not a client of ours
        size_t end;
        // One read may bring several commands or part of one: "ping\nsta" is answered with "ok"
        // and "sta" waits for the rest.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> words = splitWords(line);
            std::string answer;
            bool ok = false;
            if (words.empty()) {
                answer = "empty command";
            } else if (words[0] == "ping") {
                ok = true;
            } else {
                ok = m_handler(words, &answer);
            }
            // The answer must not contain a newline, since the client takes one line as the whole
            // reply.
            std::string reply = (ok ? "ok" : "error") + (answer.empty() ? std::string() : " " + answer) + "\n";
            size_t done = 0;
            while (done < reply.size()) {
                // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and
                // by default end the process.
                ssize_t w = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
    }
    // The descriptor is closed by whoever joins this thread, so that its number is not
    // reused while stop() may still shut it down.
    client->done = true;
}

// Waits for running handlers to return, so a handler must not call it: its thread would be joining
// itself. A second call, such as the destructor's, returns at once.
void ControlServer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        // Shutting down, unlike closing, makes a blocked recv return while the descriptor number
        // stays taken.
        for (Client& client : m_clients) ::shutdown(client.fd, SHUT_RDWR);
    }
    if (m_wake[1] >= 0) {
        char byte = 0;
        ssize_t ignored = ::write(m_wake[1], &byte, 1);
        (void)ignored;
    }
    if (m_acceptor.joinable()) m_acceptor.join();
    // The acceptor has ended: nothing adds to the list any more.
    for (Client& client : m_clients) {
        client.thread.join();
        ::close(client.fd);
    }
    m_clients.clear();
    if (m_listen >= 0) ::close(m_listen);
    for (int fd : m_wake)
        if (fd >= 0) ::close(fd);
    m_listen = m_wake[0] = m_wake[1] = -1;
    if (!m_path.empty()) ::unlink(m_path.c_str());
    // rmdir removes only an empty folder, so the socket has to be unlinked first.
    if (!m_dir.empty()) ::rmdir(m_dir.c_str());
}

}  // namespace simlaunch
