// Runs a command with a simulated device attached: the launcher owns the emulated USB
// machine (a umockdev testbed) and the device simulator, starts the command as a child
// under the umockdev preload library, serves the emulated device from this process
// while the child runs, and ends with the child's exit status. Anything the child
// starts (the harness, the demo, a shell, a service loading the driver) sees the
// simulated module as a USB device.
//
// The child drives the simulator (finger presses, faults, queries) through the control
// channel named by TV_SIM_CONTROL in its environment; see SimControl.h and --help.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ControlServer.h"
#include "SimControl.h"
#include "SimModules.h"
#include "UsbSim.h"
#include "tv_paths.h"

// Parses the command line, then runs itself again under the preload library, and only in that
// second run attaches the module, writes the key and BIOS files, opens the control channel and
// starts the command. Two activities then share the attached module: the main thread waits for the
// child, while control commands arrive on other threads and may even replace the module through a
// reset. A shared mutex keeps the two kinds of command apart, with ordinary ones holding it shared
// and a reset holding it alone. The order of setup matters, since the files and the channel depend
// on the attached module and the child's environment depends on the testbed and the channel.
extern char** environ;

namespace {

// Process id of the running child, or 0 when there is none. The signal handler reads it while main
// writes it, hence the volatile sig_atomic_t.
volatile sig_atomic_t g_child = 0;
// Set while the launcher runs itself again under the preload library.
const char kReexecMark[] = "TV_SIMLAUNCH_UNDER_PRELOAD";

// Runs as a signal handler, so it may call only async-signal-safe functions, and kill is one. The
// check for a positive value matters because kill with pid 0 would signal the launcher's whole
// process group.
void forwardSignal(int sig) {
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tv_simlaunch [OPTIONS] -- COMMAND [ARGS...]\n"
                 "       tv_simlaunch --send 'CONTROL COMMAND'   (to the launcher named by TV_SIM_CONTROL)\n"
                 "\n"
                 "Runs COMMAND with a simulated device on emulated USB and ends with its exit status.\n"
                 "\n"
                 "options:\n"
                 "  --module NAME            the device to attach:\n");
    // The list comes from the module table, so a new kind shows up in the help without an edit
    // here.
    for (const auto& kind : simlaunch::moduleKinds())
        std::fprintf(out, "                             %-6s %s\n", kind.name, kind.description);
    // The two %s in this text are filled in order by the key path and the module's control help; a
    // literal percent sign added to the text must be doubled.
    std::fprintf(out,
                 "  --seed N                 keys, serial number and IVs of the module (default 1)\n"
                 "  --firmware-version TEXT  the version text the module reports (e.g. \"V1.0.2_01|SIM\")\n"
                 "  --press-count N          presses an enroll takes (second press count: --press-count2)\n"
                 "  --capacity N             record slots (up to 1024; the module reports at most 255)\n"
                 "                           --start-index N: the first slot\n"
                 "  --serial HEX             the 32-byte serial number\n"
                 "  --start-in-loader        the module starts in its firmware loader\n"
                 "  --key-file PATH          write the key file the driver needs for this module\n"
                 "  --install-keys           write it to the driver's fixed key path, %s\n"
                 "                           (refused unless in a private mount namespace)\n"
                 "  --control PATH           the control socket (default: in a private temporary folder)\n"
                 "  --bios-info FILE         the emulated machine's /proc/bios_info (BIOS user table)\n"
                 "  --syslog FILE            append what the command logs to syslog to FILE (the driver\n"
                 "                           logs every operation; a container has no syslog daemon)\n"
                 "  --quiet                  no line about the attached device\n"
                 "\n"
                 "control commands (TV_SIM_CONTROL):\n"
                 "  the machine:\n"
                 "    bios-info FILE|none      /proc/bios_info becomes a copy of FILE (or goes away)\n"
                 "    reset                    the module leaves the bus and a fresh one of the same kind\n"
                 "                             and options takes its place at the next address; the key\n"
                 "                             file and /proc/bios_info become what the launch made them\n"
                 "                             (USB modules only)\n%s",
                 TV_KEY_FILE, simlaunch::controlHelp());
}

// Creates each folder above the last component: "/run/tv/key.json" makes "/run", then "/run/tv".
// The search starts at index 1 so that a leading slash does not yield an empty name. An existing
// folder is fine, and on failure errno still holds mkdir's reason for the caller to report.
bool makeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Written whole or not at all: a temporary file beside it, then a rename.
bool writeWhole(const std::string& path, const std::string& text, std::string* why) {
    if (!makeParents(path)) {
        *why = "cannot make the folders of " + path + ": " + std::strerror(errno);
        return false;
    }
    // Kept in the target's own folder because rename cannot cross file systems; the process id
    // keeps two launchers from sharing one temporary file.
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered data may fail only when it reaches the disk, so it is flushed before the stream
        // is tested. The inner scope then closes the file before the rename.
        out.flush();
        if (!out) {
            *why = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The rename replaces an existing file in one step, so a reader sees either the old contents
    // or the new, not a part of them.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *why = "cannot put the key file at " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// The emulated machine's /proc/bios_info (the preload library shows the testbed's proc
// files in place of the real ones): a copy of `from`, or none.
bool installBiosInfo(const std::string& from, const std::string& to, std::string* why) {
    // The word is reserved: a file really called that has to be given as "./none". A table that is
    // already absent counts as success, so removing it twice is harmless.
    if (from == "none") {
        if (std::remove(to.c_str()) != 0 && errno != ENOENT) {
            *why = "cannot remove the BIOS user table: " + std::string(std::strerror(errno));
            return false;
        }
        return true;
    }
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        *why = "cannot read " + from;
        return false;
    }
    // The source is read fully before anything is written, so `from` and `to` may even be the same
    // file. The extra parentheses keep the line from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return writeWhole(to, bytes, why);
}

// Accepts null text and reports it as a failure, which is how a missing option value is caught.
// `*value` is left alone on failure. Base 0 lets the prefix choose the notation: "16" and "0x10"
// both give 16, while "010" gives 8.
bool parseUnsigned(const char* text, unsigned long long max, unsigned long long* value) {
    // strtoull would accept "-1" and wrap it to the largest value, so a leading minus sign is
    // refused first.
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one of its own.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

// The preload list of the child: the umockdev library (after the sanitizer runtime in
// sanitizer builds, which must come first), then whatever was preloaded already.
std::string preloadList() {
    std::string list = TV_SIM_PRELOAD;
    const char* existing = std::getenv("LD_PRELOAD");
    if (!existing) return list;
    std::string rest = existing;
    size_t start = 0;
    while (start <= rest.size()) {
        // The dynamic linker takes both colons and spaces as separators in LD_PRELOAD, so both
        // split the list here.
        size_t end = rest.find_first_of(": ", start);
        if (end == std::string::npos) end = rest.size();
        std::string entry = rest.substr(start, end - start);
        // The added colons make this compare whole entries, so "/a/x.so" is not taken as present
        // because "/a/x.so.1" is. Skipping duplicates matters because main calls this twice, the
        // second time with LD_PRELOAD already holding the result of the first.
        if (!entry.empty() && (":" + list + ":").find(":" + entry + ":") == std::string::npos) list += ":" + entry;
        start = end + 1;
    }
    return list;
}

// Client side of the control channel: nothing is attached here. The answer goes to stdout on
// success and to stderr on failure, and the exit status is 0 or 1 to match.
int sendCommand(const char* line) {
    SimControl control;
    std::string answer;
    bool ok = control.send(line, &answer);
    if (!answer.empty()) std::fprintf(ok ? stdout : stderr, "%s\n", answer.c_str());
    return ok ? 0 : 1;
}

}  // namespace

// Besides the child's own status, the launcher returns 2 for a bad command line or a module that
// would not attach, 1 when a later setup step fails, and 127 when it cannot run itself again or
// start the command.
int main(int argc, char** argv) {
    simlaunch::ModuleOptions options;
    std::string moduleName = simlaunch::moduleKinds().front().name;
    std::string keyFile;
    std::string controlPath;
    std::string syslogFile;
    std::string biosInfoFile;
    bool quiet = false;
    int commandAt = -1;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a look ahead, null at the last argument. The next word is consumed when needNumber
        // or needText advances i, so flags without a value leave it to be parsed as an option.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long number = 0;
        auto needNumber = [&](unsigned long long max) {
            if (!parseUnsigned(value, max, &number)) {
                std::fprintf(stderr, "tv_simlaunch: %s takes a number up to %llu\n", arg.c_str(), max);
                std::exit(2);
            }
            ++i;
        };
        auto needText = [&]() {
            if (!value) {
                std::fprintf(stderr, "tv_simlaunch: %s takes a value\n", arg.c_str());
                std::exit(2);
            }
            ++i;
            return std::string(value);
        };
        if (arg == "--") {
            commandAt = i + 1;
            break;
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--send") {
            // Acts as soon as it is reached: later arguments are not looked at, and the launcher
            // does not run itself again.
            return sendCommand(needText().c_str());
        } else if (arg == "--module") {
            moduleName = needText();
        } else if (arg == "--seed") {
            needNumber(UINT64_MAX);
            options.seed = number;
        } else if (arg == "--firmware-version") {
            options.version = needText();
        } else if (arg == "--press-count") {
            needNumber(255);
            options.pressCount = static_cast<unsigned>(number);
        } else if (arg == "--press-count2") {
            needNumber(255);
            options.pressCount2 = static_cast<unsigned>(number);
        } else if (arg == "--capacity") {
            needNumber(1024);
            options.capacity = static_cast<unsigned>(number);
        } else if (arg == "--start-index") {
            needNumber(255);
            options.startIndex = static_cast<unsigned>(number);
        } else if (arg == "--serial") {
            options.serialHex = needText();
        } else if (arg == "--start-in-loader") {
            options.startInLoader = true;
        } else if (arg == "--key-file") {
            keyFile = needText();
        } else if (arg == "--install-keys") {
            // Shares its variable with --key-file, so whichever of the two comes last decides the
            // path.
            keyFile = TV_KEY_FILE;
            if (tvSharesMachineMountNamespace()) {
                std::fprintf(stderr,
                             "tv_simlaunch: --install-keys writes %s; run it inside a private mount namespace "
                             "(scripts/tv-namespace.sh) so the machine's own file stays untouched\n",
                             TV_KEY_FILE);
                return 2;
            }
        } else if (arg == "--bios-info") {
            biosInfoFile = needText();
        } else if (arg == "--syslog") {
            syslogFile = needText();
        } else if (arg == "--control") {
            controlPath = needText();
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "tv_simlaunch: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    // The second test catches a "--" with nothing after it.
    if (commandAt < 0 || commandAt >= argc) {
        usage(stderr);
        return 2;
    }
    const simlaunch::ModuleKind* kind = simlaunch::findModuleKind(moduleName);
    if (!kind) {
        std::fprintf(stderr, "tv_simlaunch: no module kind \"%s\"\n", moduleName.c_str());
        return 2;
    }
    // The launcher itself runs under the preload too: the testbed announces plugging and
    // unplugging (uevents) with the device's properties, which it reads back through the
    // emulated sysfs, and without the preload it would look at the machine's own.
    if (!std::getenv(kReexecMark)) {
        // The dynamic linker reads LD_PRELOAD only when a program starts, so changing it takes
        // effect through an exec. The mark stops the second run from doing this again; it parses
        // the same argv from the start.
        const std::string preload = preloadList();
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv(kReexecMark, "1", 1);
        ::execv("/proc/self/exe", argv);
        // Reached only on failure, since a successful execv does not return.
        std::fprintf(stderr, "tv_simlaunch: cannot run itself under the preload library: %s\n",
                     std::strerror(errno));
        return 127;
    }
    ::unsetenv(kReexecMark);

    // The emulated machine first: the module plugs into it.
    auto bed = std::make_unique<usbsim::UsbTestbed>();
    std::string why;
    // Declared after the testbed so that on an early return the module is destroyed first, while
    // the testbed it is plugged into still exists.
    std::unique_ptr<simlaunch::AttachedModule> module = kind->attach(*bed, options, &why);
    if (!module) {
        std::fprintf(stderr, "tv_simlaunch: %s\n", why.c_str());
        return 2;
    }
    // Needs the attached module for its contents and must precede the child, whose driver may read
    // the file at once.
    if (!keyFile.empty() && !writeWhole(keyFile, module->keyFileJson(), &why)) {
        std::fprintf(stderr, "tv_simlaunch: %s\n", why.c_str());
        return 1;
    }
    const std::string biosInfo = bed->rootDir() + "/proc/bios_info";
    if (!biosInfoFile.empty() && !installBiosInfo(biosInfoFile, biosInfo, &why)) {
        std::fprintf(stderr, "tv_simlaunch: %s\n", why.c_str());
        return 1;
    }
    // Commands run on the control channel's threads, side by side; a reset replaces the
    // module while none of them runs.
    std::shared_mutex moduleLock;
    // What the launch made of the machine, which a reset brings back.
    auto launchState = [&](std::string* failure) {
        // The key text is taken from the module now attached, not from the one the launch created.
        if (!keyFile.empty() && !writeWhole(keyFile, module->keyFileJson(), failure)) return false;
        // Without a table at launch, this removes one that a bios-info command has put there
        // since.
        return biosInfoFile.empty() ? installBiosInfo("none", biosInfo, failure)
                                    : installBiosInfo(biosInfoFile, biosInfo, failure);
    };
    auto reset = [&](std::string* answer) {
        // Waits until the commands holding the lock shared have finished, and holds off new ones
        // until the fresh module is in place.
        std::unique_lock<std::shared_mutex> lock(moduleLock);
        if (!module) {
            *answer = "no module: its reset failed";
            return false;
        }
        const uint8_t address = module->leaveBus();
        if (address == 0) {
            *answer = "this module cannot leave the bus; only a new launch gives a fresh one";
            return false;
        }
        // Works on a copy so that `options` keeps the address the launch asked for.
        simlaunch::ModuleOptions fresh = options;
        fresh.firstAddress = address;
        // The old module is destroyed before the attach; a plain assignment would destroy it only
        // after the new one existed. If the attach then fails, module stays null and later
        // commands are told so.
        module.reset();
        module = kind->attach(*bed, fresh, answer);
        // A failed attach has already put its reason in the answer. If only restoring the files
        // fails, the command reports failure but the fresh module stays attached.
        return module && launchState(answer);
    };
    simlaunch::ControlServer control;
    if (!control.start(controlPath,
                       [&](const std::vector<std::string>& words, std::string* answer) {
                           // The machine's own files and the module as a whole first, then
                           // the module's commands.
                           if (words[0] == "bios-info") {
                               if (words.size() != 2) {
                                   *answer = "usage: bios-info FILE|none";
                                   return false;
                               }
                               return installBiosInfo(words[1], biosInfo, answer);
                           }
                           // Handled before the shared lock below is taken: reset needs the same
                           // mutex exclusively, and a thread already holding it shared would
                           // deadlock.
                           if (words[0] == "reset") {
                               if (words.size() != 1) {
                                   *answer = "usage: reset";
                                   return false;
                               }
                               return reset(answer);
                           }
                           std::shared_lock<std::shared_mutex> lock(moduleLock);
                           if (!module) {
                               *answer = "no module: its reset failed";
                               return false;
                           }
                           return module->control(words, answer);
                       },
                       &why)) {
        std::fprintf(stderr, "tv_simlaunch: %s\n", why.c_str());
        return 1;
    }
    // Goes to stderr so that the command's stdout can be piped without this line in it.
    if (!quiet) std::fprintf(stderr, "tv_simlaunch: %s\n", module->describe().c_str());

    // The child's environment: ours with the preload, the testbed and the channel.
    const std::string preload =
        "LD_PRELOAD=" + preloadList() + (syslogFile.empty() ? std::string() : ":" TV_SYSLOG_CAPTURE);
    const std::string syslogTo = "TV_SYSLOG_FILE=" + syslogFile;
    const std::string testbed = "UMOCKDEV_DIR=" + bed->rootDir();
    const std::string channel = "TV_SIM_CONTROL=" + control.path();
    std::vector<std::string> kept;
    for (char** e = environ; *e; ++e) {
        // Inherited copies of the variables set below are dropped, because with two entries of one
        // name getenv would find the older one first. The lengths include the equals sign:
        // "LD_PRELOAD=" is 11 characters.
        std::string entry = *e;
        if (entry.compare(0, 11, "LD_PRELOAD=") == 0 || entry.compare(0, 13, "UMOCKDEV_DIR=") == 0 ||
            entry.compare(0, 15, "TV_SIM_CONTROL=") == 0 || entry.compare(0, 15, "TV_SYSLOG_FILE=") == 0)
            continue;
        kept.push_back(entry);
    }
    kept.push_back(preload);
    kept.push_back(testbed);
    kept.push_back(channel);
    if (!syslogFile.empty()) kept.push_back(syslogTo);
    std::vector<char*> envp;
    // These pointers lead into the strings of `kept`, which must not grow or change until the
    // child has been spawned.
    for (std::string& entry : kept) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    // Termination requests reach the child, which decides when we end. Interrupts from
    // the terminal reach it directly (same process group).
    struct sigaction forward {};
    // No SA_RESTART is set, so a forwarded signal interrupts waitpid; the loop around it takes
    // care of that.
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGHUP, &forward, nullptr);
    // The launcher ignores these so that it outlives an interrupt long enough to collect the
    // child's status and take the module down.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so without this reset the command would not react
    // to Ctrl-C.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal sets stored above have no effect unless their flags are given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // Looks the command up in PATH. The argument list needs no copy, since argv ends with a null
    // pointer. Errors come back as the return value, which is why the message below uses that and
    // not errno.
    int spawned = posix_spawnp(&pid, argv[commandAt], nullptr, &attr, argv + commandAt, envp.data());
    posix_spawnattr_destroy(&attr);
    int exitCode = 127;
    if (spawned != 0) {
        std::fprintf(stderr, "tv_simlaunch: cannot start %s: %s\n", argv[commandAt], std::strerror(spawned));
    } else {
        g_child = pid;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Once the child has been reaped its process id may be reused, so signals must no longer
        // be sent to it.
        g_child = 0;
        // A child ended by a signal is reported the way shells do it: SIGKILL, number 9, gives
        // 137.
        if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) exitCode = 128 + WTERMSIG(status);
    }

    // Down in reverse: no more commands, the module off the bus, the machine gone.
    control.stop();
    // The module goes before the testbed because it was attached to it by reference.
    module.reset();
    bed.reset();
    return exitCode;
}
