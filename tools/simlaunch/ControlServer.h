// The launcher's control channel: a Unix stream socket in a private folder. Each
// connection sends command lines and gets one answer line per command, in order; a
// command has been carried out when its answer arrives.
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simlaunch {

class ControlServer {
public:
    // Runs a command (split into words, at least one); true for "ok".
    using Handler = std::function<bool(const std::vector<std::string>& words, std::string* answer)>;

    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at `path` (empty: a socket in a new private temporary folder). False with
    // the reason in *why when it cannot.
    bool start(const std::string& path, Handler handler, std::string* why);
    const std::string& path() const { return m_path; }
    // Closes every connection and the socket, and removes what start made.
    void stop();

private:
    // One connection and the thread that serves it.
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Client* client);
    void reapFinished();  // with m_mutex held

    Handler m_handler;
    std::string m_path;
    std::string m_dir;  // the private folder start made, if any
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<Client> m_clients;
    bool m_stopping = false;
};

// Splits a command line at blanks.
std::vector<std::string> splitWords(const std::string& line);

}  // namespace simlaunch
