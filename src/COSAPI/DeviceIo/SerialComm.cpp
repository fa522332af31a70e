#include "SerialComm.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "CommLog.h"
#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "DevCommon.h"
#include "PathNotes.h"

namespace {

constexpr const char* kTtyClass = "/sys/class/tty/";
constexpr const char* kLockPrefix = "SerialComm_Lock_";

#define SERIAL_LOG(level, ...) CommUtil_RecLog("SerialComm", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Settings of a connect: the caller's options when given, else the defaults.
SerialLineSettings settingsOf(const _deviceContext* options) {
    SerialLineSettings s;
    if (!options) return s;
    s.baudRate = options->baudRate;
    s.flowControl = options->flowControl;
    s.dataBits = options->dataBits;
    s.parity = options->parity;
    s.stopBits = options->stopBits;
    return s;
}

// A kernel 8250 port (SerialUtil_IsUartPortDriver: either name its driver goes by) is
// listed only when a UART answers behind it: the port type of its serial information
// is not 0 (PORT_UNKNOWN).
bool uartPresent(const std::string& node) {
    const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct serial_struct info {};
    const bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

// The time the scaled clock shows; time-outs count on it so that tests can run them faster.
uint64_t nowMs() { return CommUtil_GetMonotonicMs(); }

// Waits until fd is readable (or, with `write`, writable) for at most ms of the scaled
// clock (no limit for a negative ms). >0 ready, 0 time-out, <0 error (errno set).
int waitFor(int fd, bool write, int64_t ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv {};
    struct timeval* limit = nullptr;
    if (ms >= 0) {
        const uint64_t scale = CommUtil_GetTimeScale() ? CommUtil_GetTimeScale() : 1;
        const uint64_t us = static_cast<uint64_t>(ms) * 1000 / scale;
        tv.tv_sec = static_cast<time_t>(us / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
        limit = &tv;
    }
    return write ? select(fd + 1, nullptr, &set, nullptr, limit) : select(fd + 1, &set, nullptr, nullptr, limit);
}

void freeDevice(SERIAL_DEVICE* dev) {
    if (!dev) return;
    if (dev->m_fd >= 0) close(dev->m_fd);
    if (dev->m_mutex) (void)CommUtil_Mutex_Destroy(dev->m_mutex);
    std::free(dev->m_path);
    std::free(dev);
}

// ---- late answers
//
// Lines whose device may still send an answer nobody waits for any more, by path.
//   Owed:         a read gave up; the device still owes its answer.
//   OwedAnswered: a read succeeded while an answer was owed. The bytes taken may have
//                 been the owed answer, and the answer to the command just sent then
//                 follows them.
// Either is waited for until `until`, before the next write, and dropped. A line
// whose owed answer did not come in that time is taken to have lost it, but only once
// a read succeeded since: until then it may still come, and the next write that finds
// it waiting drops it.
enum class LateState { Owed, OwedAnswered };
struct LateNote {
    LateState state;
    uint64_t until;  // on nowMs()
};

PathNotes<LateNote>& lateNotes() {
    static auto* notes = new PathNotes<LateNote>();
    return *notes;
}

void noteReadGaveUp(const SERIAL_DEVICE* dev) {
    // Without the note a late answer may be taken for the next one; nothing else to do.
    lateNotes().put(dev->m_path, LateNote{LateState::Owed, nowMs() + SERIAL_LATE_ANSWER_WAIT_MS});
}

void noteReadDone(const SERIAL_DEVICE* dev) {
    lateNotes().replace(dev->m_path, LateNote{LateState::OwedAnswered, nowMs() + SERIAL_LATE_ANSWER_WAIT_MS});
}

// Before every write: what waits on the line belongs to an earlier request and is
// read and dropped, until the line has been quiet for SERIAL_LATE_QUIET_MS. On a line
// noted above the first byte is waited for until the note's time; on any other the
// look costs one select without waiting.
void dropLateAnswer(SERIAL_DEVICE* dev) {
    const std::optional<LateNote> noted = lateNotes().find(dev->m_path);
    const LateNote note = noted.value_or(LateNote{LateState::Owed, 0});
    const uint64_t start = nowMs();
    const uint64_t firstByteBy = noted && note.until > start ? note.until : start;
    const uint64_t giveUpAt = firstByteBy + SERIAL_LATE_DROP_MAX_MS;
    uint64_t dropped = 0;
    uint64_t lastByteAt = 0;
    uint8_t scratch[512];
    for (;;) {
        uint64_t until = dropped ? lastByteAt + SERIAL_LATE_QUIET_MS : firstByteBy;
        if (until > giveUpAt) until = giveUpAt;
        const uint64_t now = nowMs();
        const uint64_t left = until > now ? until - now : 0;
        const int ready = waitFor(dev->m_fd, false, static_cast<int64_t>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (left > 0 && nowMs() < until) continue;  // woken early: the time decides
            break;
        }
        bool hungUp = false;
        for (;;) {
            const ssize_t n = read(dev->m_fd, scratch, sizeof scratch);
            if (n > 0) {
                dropped += static_cast<uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            hungUp = !(n < 0 && errno == EAGAIN);
            break;
        }
        lastByteAt = nowMs();
        if (hungUp || lastByteAt >= giveUpAt) break;
    }
    if (noted) {
        // An owed answer that has not come while no read succeeded may still come.
        (void)lateNotes().eraseIf(dev->m_path, [dropped](const LateNote& current) {
            return dropped > 0 || current.state == LateState::OwedAnswered;
        });
    }
    if (dropped)
        SERIAL_LOG(3, "%s: dropped %llu bytes of a late answer", dev->m_path ? dev->m_path : "?",
                   static_cast<unsigned long long>(dropped));
}

// Holds the port's named mutex for one exchange.
class PortLock {
public:
    explicit PortLock(void* mutex) : m_mutex(mutex), m_ret(CommUtil_Mutex_Lock(mutex)) {}
    ~PortLock() {
        if (m_ret == COMMUTIL_OK) (void)CommUtil_Mutex_Unlock(m_mutex);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    CommUtilRet result() const { return m_ret; }

private:
    void* m_mutex;
    CommUtilRet m_ret;
};

}  // namespace

// ---------------------------------------------------------------- listing

DeviceIoRet SerialComm_Inner_EnumDevice(char* buffer, uint64_t* length, uint64_t* count) {
    if (!length || !count) return DEVIORET_ARGUMENTBAD;
    std::vector<std::string> taken;
    std::vector<std::string> uarts;
    // The class directory in the order the file system gives it (readdir rather
    // than scandir, so that an emulated sysfs is read the same way as the real one).
    std::vector<std::string> names;
    DIR* dir = opendir(kTtyClass);
    if (!dir) {
        std::printf("scandir: %s\n", std::strerror(errno));
    } else {
        while (const struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& name = *it;
        if (name == "." || name == "..") continue;
        const std::string driver = SerialUtil_DriverLink(kTtyClass + name);
        if (driver.empty()) continue;
        if (SerialUtil_IsUartPortDriver(driver))
            uarts.push_back("/dev/" + name);
        else
            taken.push_back("/dev/" + name);
    }
    for (const std::string& node : uarts)
        if (uartPresent(node)) taken.push_back(node);

    uint64_t need = 1;
    for (const std::string& path : taken) need += path.size() + 1;
    if (buffer) {
        if (*length < need) {
            *length = need;
            *count = taken.size();
            return DEVIORET_BUFFER_TOO_SMALL;
        }
        char* at = buffer;
        for (const std::string& path : taken) {
            std::memcpy(at, path.c_str(), path.size() + 1);
            at += path.size() + 1;
        }
        *at = '\0';
    }
    *length = need;
    *count = taken.size();
    return DEVIORET_OK;
}

DeviceIoRet SerialComm_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    (void)options;
    return SerialComm_Inner_EnumDevice(buffer, length, count);
}

// ---------------------------------------------------------------- connection

DeviceIoRet SerialComm_Inner_SetPort(SERIAL_DEVICE* dev, const SerialLineSettings& settings) {
    if (!dev || dev->m_fd < 0) return DEVIORET_ARGUMENTBAD;
    struct termios current {};
    if (tcgetattr(dev->m_fd, &current) != 0) return DEVIORET_UNKOWN;
    struct termios wanted = SerialUtil_Attributes(settings);
    if (tcflush(dev->m_fd, TCIFLUSH) != 0) return DEVIORET_UNKOWN;
    if (tcsetattr(dev->m_fd, TCSANOW, &wanted) != 0) return DEVIORET_UNKOWN;
    dev->m_baudRate = settings.baudRate;
    return DEVIORET_OK;
}

DeviceIoRet SerialComm_Connect_Ex(const char* path, _deviceContext* options, void** connection) {
    if (!path || !connection) return DEVIORET_ARGUMENTBAD;
    *connection = nullptr;
    auto* dev = static_cast<SERIAL_DEVICE*>(std::calloc(1, sizeof(SERIAL_DEVICE)));
    if (!dev) return DEVIORET_HOST_MEMORY;
    dev->m_fd = -1;
    dev->m_path = strdup(path);
    if (!dev->m_path) {
        freeDevice(dev);
        return DEVIORET_HOST_MEMORY;
    }
    dev->m_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (dev->m_fd < 0) {
        const int error = errno;
        SERIAL_LOG(1, "open %s: %s", path, std::strerror(error));
        freeDevice(dev);
        return error == EACCES ? DEVIORET_PERMISSION_INVALID : DEVIORET_CONNECT_FAIL;
    }
    if (SerialComm_Inner_SetPort(dev, settingsOf(options)) != DEVIORET_OK) {
        SERIAL_LOG(1, "line settings of %s: %s", path, std::strerror(errno));
        freeDevice(dev);
        return DEVIORET_3RD_LIB_INIT_FAIL;
    }
    const std::string lockName = std::string(kLockPrefix) + path;
    const CommUtilRet rc = CommUtil_Mutex_Init(lockName.c_str(), &dev->m_mutex);
    if (rc != COMMUTIL_OK) {
        dev->m_mutex = nullptr;
        freeDevice(dev);
        return DEVComm_CommUtilRetConvert(rc);
    }
    *connection = dev;
    return DEVIORET_OK;
}

DeviceIoRet SerialComm_DisConnect_Ex(void* connection, _deviceContext* options) {
    (void)options;
    freeDevice(static_cast<SERIAL_DEVICE*>(connection));
    return DEVIORET_OK;
}

DeviceIoRet SerialComm_Reset_Ex(void* connection, _deviceContext* options, uint8_t* output, uint64_t* outputLength) {
    (void)connection;
    (void)options;
    (void)output;
    (void)outputLength;
    return DEVIORET_OK;
}

// ---------------------------------------------------------------- exchange

DeviceIoRet SerialComm_Inner_Output(SERIAL_DEVICE* dev, _deviceContext* options, const uint8_t* data,
                                    uint64_t length) {
    (void)options;
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n = write(dev->m_fd, data + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The line's buffer is full: wait until it drains (writes have no time-out).
            if (waitFor(dev->m_fd, true, -1) < 0 && errno != EINTR) return DEVIORET_COMMUNICATE_FAIL;
            continue;
        }
        SERIAL_LOG(1, "write: %s", n < 0 ? std::strerror(errno) : "nothing written");
        return DEVIORET_COMMUNICATE_FAIL;
    }
    return DEVIORET_OK;
}

DeviceIoRet SerialComm_Inner_Input(SERIAL_DEVICE* dev, _deviceContext* options, uint8_t* buffer, uint64_t length) {
    const uint64_t limit = options && options->timeoutGiven ? options->timeoutMs
                                                            : SerialUtil_DefaultReadTimeoutMs(length, dev->m_baudRate);
    const uint64_t deadline = nowMs() + limit;
    uint64_t got = 0;
    for (;;) {
        // The port is looked at before the deadline is judged: a reader that comes late
        // to look (descheduled, or past the deadline already) still takes bytes that are
        // waiting, and only a wait that ends without data on time is a time-out.
        const uint64_t now = nowMs();
        const uint64_t left = now >= deadline ? 0 : deadline - now;
        const int ready = waitFor(dev->m_fd, false, static_cast<int64_t>(left));
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == ETIME) return DEVIORET_TIMEOUT;
            SERIAL_LOG(1, "select: %s", std::strerror(errno));
            return DEVIORET_COMMUNICATE_FAIL;
        }
        if (ready == 0) {
            if (left > 0) continue;  // woken early: the deadline decides
            errno = ETIMEDOUT;
            return DEVIORET_TIMEOUT;
        }
        if (got == length) return DEVIORET_OK;
        for (;;) {
            const ssize_t n = read(dev->m_fd, buffer + got, static_cast<size_t>(length - got));
            if (n > 0) {
                got += static_cast<uint64_t>(n);
                if (got == length) return DEVIORET_OK;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;  // drained: wait for more
            // Readable but nothing to read: the other end hung up.
            SERIAL_LOG(1, "read: %s", n < 0 ? std::strerror(errno) : "end of file");
            return DEVIORET_COMMUNICATE_FAIL;
        }
    }
}

DeviceIoRet SerialComm_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                                  uint8_t* reply, uint64_t* replyLength) {
    auto* dev = static_cast<SERIAL_DEVICE*>(connection);
    if (!dev || !options) return DEVIORET_ARGUMENTBAD;
    PortLock lock(dev->m_mutex);
    if (lock.result() != COMMUTIL_OK) return DEVComm_CommUtilRetConvert(lock.result());

    if (options->mode == DEVCTX_MODE_WRITE_ONLY) {
        if (!data || length == 0) return DEVIORET_ARGUMENTBAD;
        if (length > SERIAL_IO_MAX) return DEVIORET_BUFFER_TOO_SMALL;
        std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[SERIAL_IO_MAX]);
        if (!out) return DEVIORET_HOST_MEMORY;
        std::memcpy(out.get(), data, static_cast<size_t>(length));
        // A binding that keeps the line's step itself proves it with an answer, not a wait.
        if (!options->stepKept) dropLateAnswer(dev);
        return SerialComm_Inner_Output(dev, options, out.get(), length);
    }
    if (options->mode == DEVCTX_MODE_READ_ONLY) {
        if (!reply || !replyLength || *replyLength == 0) return DEVIORET_ARGUMENTBAD;
        if (*replyLength > SERIAL_IO_MAX) return DEVIORET_BUFFER_TOO_SMALL;
        std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[SERIAL_IO_MAX]);
        if (!in) return DEVIORET_HOST_MEMORY;
        const DeviceIoRet ret = SerialComm_Inner_Input(dev, options, in.get(), *replyLength);
        if (ret == DEVIORET_TIMEOUT) noteReadGaveUp(dev);
        if (ret != DEVIORET_OK) return ret;
        noteReadDone(dev);
        std::memcpy(reply, in.get(), static_cast<size_t>(*replyLength));
        return DEVIORET_OK;
    }
    return DEVIORET_ARGUMENTBAD;
}

const _DEV_FUNCLIST g_SerailComm_FuncList = {SerialComm_EnumDevice_Ex, SerialComm_Connect_Ex,
                                             SerialComm_DisConnect_Ex, SerialComm_SendCmd_Ex, SerialComm_Reset_Ex};
