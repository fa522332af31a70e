// Client of the launcher's control channel (tv_simlaunch): one command line out, one
// answer line back, so a command has taken effect on the simulated device before the
// caller goes on. The channel's path comes from the environment (TV_SIM_CONTROL), which
// the launcher sets for the program it starts.
//
//   SimControl sim;                       // TV_SIM_CONTROL
//   sim.send("good 7 16");                // sixteen good presses of finger 7
//   std::string records = sim.query("records");  // "3:7 4:9"
//
// The commands are listed by `tv_simlaunch --help`.
#pragma once
#include <string>

class SimControl {
public:
    // The environment's channel; without one every command fails.
    SimControl();
    explicit SimControl(std::string path);
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    bool available() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

    // Sends one command and waits for its answer. True when the launcher answered
    // "ok"; *answer gets the text after "ok" or "error" (or what went wrong on the way).
    bool send(const std::string& line, std::string* answer = nullptr);
    // The answer's text of a command that must succeed, or "" when it did not.
    std::string query(const std::string& line);

private:
    bool connectChannel(std::string* why);
    void closeChannel();

    std::string m_path;
    int m_fd = -1;
    std::string m_pending;  // bytes read past the last answer line
};

// True when this process certainly shares the mount namespace of process 1, that is,
// writing the driver's fixed paths would change the machine's own files. Programs that
// write them (the demo, the launcher's key file) refuse to then. When it cannot be told
// (process 1 is not ours to look at) the answer is false: such a caller has no right to
// those paths outside a namespace of its own anyway.
bool tvSharesMachineMountNamespace();
