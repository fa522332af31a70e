/*
 * Turns line settings into termios attributes, works out a default read time-out and reads from
 * sysfs which kernel driver serves a tty. The functions share no state and open no port. The
 * attributes get their speed from the table look-up, and get_driver and the UART check both work
 * on a link in the form SerialUtil_DriverLink returns.
 */
#include "SerialUtil.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SpeedRow {
    uint32_t baud;
    speed_t speed;
};

constexpr SpeedRow kSpeeds[] = {
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The rate a line with no usable rate of its own runs at.
constexpr uint32_t kFallbackBaud = 9600;

}  // namespace

speed_t SerialUtil_Speed(uint32_t baudRate) {
    for (const SpeedRow& row : kSpeeds)
        if (row.baud == baudRate) return row.speed;
    return B9600;
}

struct termios SerialUtil_Attributes(const SerialLineSettings& s) {
    struct termios t {};
    cfmakeraw(&t);
    const speed_t speed = SerialUtil_Speed(s.baudRate);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    t.c_cflag |= CLOCAL | CREAD;
    if (s.flowControl == 1) {
        t.c_cflag |= CRTSCTS;
    } else if (s.flowControl == 2) {
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag |= IXON | IXOFF | IXANY;
    } else {
        t.c_cflag &= ~CRTSCTS;
    }

    // cfmakeraw has already put CS8 into this multi-bit field; without clearing it, OR-ing in CS5,
    // CS6 or CS7 would still leave eight bits.
    t.c_cflag &= ~CSIZE;
    switch (s.dataBits) {
    case 0: t.c_cflag |= CS5; break;
    case 1: t.c_cflag |= CS6; break;
    case 2: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }

    if (s.parity == 1) {
        t.c_cflag |= PARENB | PARODD;
    } else if (s.parity == 2) {
        t.c_cflag |= PARENB;
        t.c_cflag &= ~PARODD;
    } else {
        t.c_cflag &= ~PARENB;
    }

    if (s.stopBits == 1)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;

    t.c_oflag &= ~OPOST;
    // A read blocks until the first byte is there; VTIME, in tenths of a second, starts only after
    // that byte.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 1;
    return t;
}

uint64_t SerialUtil_DefaultReadTimeoutMs(uint64_t n, uint32_t baudRate) {
    const uint64_t baud = baudRate ? baudRate : kFallbackBaud;
    // The division drops the fraction before the 5 is added: 1000 bytes at 9600 give 20000 / 9600
    // = 2, so 7000 ms; 100 bytes at 115200 give 0, so 5000 ms.
    return (n * 20 / baud + 5) * 1000;
}

std::string SerialUtil_DriverLink(const std::string& sysfsDirectory) {
    const std::string device = sysfsDirectory + "/device";
    struct stat st {};
    if (lstat(device.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
    char target[PATH_MAX];
    // readlink writes no terminating NUL, so one byte is held back for it.
    const ssize_t n = readlink((device + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return std::string();
    target[n] = '\0';
    std::string link(target);
    while (!link.empty() && link.back() == '/') link.pop_back();
    return link;
}

namespace {

std::string lastComponent(const std::string& link) {
    const size_t slash = link.rfind('/');
    return slash == std::string::npos ? link : link.substr(slash + 1);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string get_driver(const std::string& sysfsDirectory) { return lastComponent(SerialUtil_DriverLink(sysfsDirectory)); }

bool SerialUtil_IsUartPortDriver(const std::string& driverLink) {
    if (lastComponent(driverLink) == "serial8250") return true;
    // The last component "port" alone would be too common a name, so the bus is compared too; the
    // leading slash keeps a longer directory name ending in "serial-base" from matching.
    return driverLink == "serial-base/drivers/port" || endsWith(driverLink, "/serial-base/drivers/port");
}
