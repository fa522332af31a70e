// The serial transport over emulated ttys: the port listing on sysfs trees, the line
// settings as the tty reads them back, exact-length reads within the time-out, the
// write of every byte, the refusals, and how the line keeps in step when an answer
// comes after its read gave up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CommTime.h"
#include "SerialComm.h"
#include "TtySim.h"

namespace {

using ttysim::Bytes;
using ttysim::TtyPortConfig;

std::vector<std::string> splitList(const char* buffer, uint64_t length) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i + 1 < length;) {
        const std::string path(buffer + i);
        out.push_back(path);
        i += path.size() + 1;
    }
    return out;
}

// ---------------------------------------------------------------- listing

struct ListingCase {
    const char* name;
    std::vector<TtyPortConfig> ports;
    std::vector<std::string> consoles;
    std::vector<std::string> listed;  // in the order the transport gives them
};

TtyPortConfig usbPort(const char* name) {
    TtyPortConfig c;
    c.name = name;
    return c;
}

TtyPortConfig uartPort(const char* name, TtyPortConfig::Uart uart,
                       TtyPortConfig::Layout layout = TtyPortConfig::PlatformDriver) {
    TtyPortConfig c;
    c.name = name;
    c.kind = TtyPortConfig::Uart8250;
    c.uart = uart;
    c.layout = layout;
    return c;
}

// Current kernels: the 8250 port's device is a port of the serial core, driver "port".
TtyPortConfig corePort(const char* name, TtyPortConfig::Uart uart) {
    return uartPort(name, uart, TtyPortConfig::SerialCorePort);
}

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class SerialListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(SerialListing, ListsPortsWithADriverAndUartsThatAnswer) {
    ttysim::TtyTestbed bed;
    ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
    std::vector<ttysim::TtyPort*> ports;
    for (const TtyPortConfig& c : GetParam().ports) ports.push_back(&bed.add(c));
    for (const std::string& name : GetParam().consoles) bed.addConsole(name);

    uint64_t length = 0, count = 0;
    ASSERT_EQ(DEVIORET_OK, SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, &count));
    std::vector<char> buffer(length + 8, 'x');
    uint64_t room = buffer.size();
    ASSERT_EQ(DEVIORET_OK, SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &room, &count));
    EXPECT_EQ(length, room);
    EXPECT_EQ(GetParam().listed.size(), count);
    EXPECT_EQ('\0', buffer[room - 1]) << "the list ends in a NUL of its own";
    EXPECT_EQ(GetParam().listed, splitList(buffer.data(), room));
    uint64_t expected = 1;
    for (const std::string& p : GetParam().listed) expected += p.size() + 1;
    EXPECT_EQ(expected, room);
    // Only the 8250 ports were asked whether a UART is behind them, once per listing.
    for (ttysim::TtyPort* p : ports) {
        const bool uart = p->name().rfind("ttyS", 0) == 0;
        EXPECT_EQ(uart ? 2u : 0u, p->serialInfoRequests()) << p->name();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SerialListing,
    ::testing::Values(
        ListingCase{"UsbSerialAdapter", {usbPort("ttyUSB0")}, {}, {"/dev/ttyUSB0"}},
        ListingCase{"UartPresent", {uartPort("ttyS0", TtyPortConfig::Present)}, {}, {"/dev/ttyS0"}},
        ListingCase{"UartTypeZero", {uartPort("ttyS0", TtyPortConfig::Missing)}, {}, {}},
        ListingCase{"UartIoctlFails", {uartPort("ttyS0", TtyPortConfig::Fails)}, {}, {}},
        ListingCase{"CorePortUartPresent", {corePort("ttyS0", TtyPortConfig::Present)}, {}, {"/dev/ttyS0"}},
        ListingCase{"CorePortUartTypeZero", {corePort("ttyS0", TtyPortConfig::Missing)}, {}, {}},
        ListingCase{"CorePortUartIoctlFails", {corePort("ttyS0", TtyPortConfig::Fails)}, {}, {}},
        // A driver of another bus that happens to be called "port" is no 8250 port.
        ListingCase{"AdapterWhoseDriverIsCalledPort",
                    {[] {
                        TtyPortConfig c = usbPort("ttyUSB0");
                        c.driver = "port";
                        return c;
                    }()},
                    {},
                    {"/dev/ttyUSB0"}},
        ListingCase{"ConsolesOnly", {}, {"tty0", "tty1", "console"}, {}},
        // Adapters are taken as they are found, last entry first; 8250 ports after them.
        ListingCase{"AdaptersThenUarts",
                    {uartPort("ttyS0", TtyPortConfig::Present), usbPort("ttyUSB0"), usbPort("ttyACM0"),
                     uartPort("ttyS1", TtyPortConfig::Missing)},
                    {"tty0"},
                    {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0"}},
        ListingCase{"BothLayoutsSideBySide",
                    {uartPort("ttyS0", TtyPortConfig::Missing), corePort("ttyS1", TtyPortConfig::Present),
                     corePort("ttyS2", TtyPortConfig::Missing), usbPort("ttyUSB0")},
                    {},
                    {"/dev/ttyUSB0", "/dev/ttyS1"}}),
    [](const ::testing::TestParamInfo<ListingCase>& p) { return std::string(p.param.name); });

TEST(SerialListingArguments, RefusesMissingPointersAndShortBuffers) {
    ttysim::TtyTestbed bed;
    bed.add(usbPort("ttyUSB0"));
    uint64_t length = 0, count = 0;
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_EnumDevice_Ex(nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, nullptr));
    char small[4];
    length = sizeof small;
    EXPECT_EQ(DEVIORET_BUFFER_TOO_SMALL, SerialComm_EnumDevice_Ex(nullptr, small, &length, &count));
    EXPECT_EQ(std::strlen("/dev/ttyUSB0") + 2, length) << "the length needed";
    EXPECT_EQ(1u, count);
}

TEST(SerialListingDispatch, PortsAreDeviceType20) {
    ttysim::TtyTestbed bed;
    bed.add(usbPort("ttyUSB0"));
    bed.addConsole("tty0");
    std::vector<_DEV_ENUM_ELEMENT> elements(16);
    uint64_t count = elements.size();
    ASSERT_EQ(DEVIORET_OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    ASSERT_EQ(1u, count) << "the emulated machine has no other device";
    EXPECT_EQ(20u, elements[0].devType);
    EXPECT_STREQ("/dev/ttyUSB0", elements[0].devPath);
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&elements[0], nullptr, &handle));
    EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
}

// ---------------------------------------------------------------- a connected port

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        port = &bed.add(usbPort("ttyUSB0"));
    }
    void TearDown() override {
        if (connection) SerialComm_DisConnect_Ex(connection, nullptr);
        CommUtil_SetTimeScale(1);
    }

    void connect(const _deviceContext* options) {
        _deviceContext copy{};
        if (options) copy = *options;
        ASSERT_EQ(DEVIORET_OK, SerialComm_Connect_Ex(port->node().c_str(), options ? &copy : nullptr, &connection));
    }

    // The attributes the tty holds now, read through a second descriptor.
    struct termios readBack() const {
        struct termios t {};
        const int fd = open(port->node().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, tcgetattr(fd, &t));
        close(fd);
        return t;
    }

    DeviceIoRet read(uint64_t n, Bytes* out, const _deviceContext* base = nullptr) {
        _deviceContext options{};
        if (base) options = *base;
        options.mode = DEVCTX_MODE_READ_ONLY;
        out->assign(n, 0);
        uint64_t length = n;
        const DeviceIoRet ret = SerialComm_SendCmd_Ex(connection, &options, nullptr, 0, out->data(), &length);
        EXPECT_EQ(n, length) << "the reply length is left as it was";
        return ret;
    }

    ttysim::TtyTestbed bed;
    ttysim::TtyPort* port = nullptr;
    void* connection = nullptr;
};

struct LineCase {
    const char* name;
    uint32_t baud;
    uint8_t flow, dataBits, parity, stopBits;
    speed_t speed;
    tcflag_t cflagSet, cflagClear, iflagSet;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SerialLine : public SerialPort, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialLine, SettingsReadBackFromTheTty) {
    const LineCase& c = GetParam();
    _deviceContext options{};
    options.baudRate = c.baud;
    options.flowControl = c.flow;
    options.dataBits = c.dataBits;
    options.parity = c.parity;
    options.stopBits = c.stopBits;
    connect(&options);
    const struct termios t = readBack();
    EXPECT_EQ(c.speed, cfgetispeed(&t));
    EXPECT_EQ(c.speed, cfgetospeed(&t));
    EXPECT_EQ(c.cflagSet, t.c_cflag & c.cflagSet);
    EXPECT_EQ(0u, t.c_cflag & c.cflagClear);
    EXPECT_EQ(c.iflagSet, t.c_iflag & c.iflagSet);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG)) << "raw";
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(c.baud, static_cast<SERIAL_DEVICE*>(connection)->m_baudRate) << "the rate asked for is kept";
}

// A pseudo-terminal keeps eight data bits and no parity whatever is set: those are
// not asserted here.
INSTANTIATE_TEST_SUITE_P(
    Settings, SerialLine,
    ::testing::Values(LineCase{"Speed57600_8N1", 57600, 0, 3, 0, 0, B57600, CS8 | CREAD | CLOCAL, CSTOPB | CRTSCTS, 0},
                      LineCase{"Speed14400RunsAt9600", 14400, 0, 3, 0, 0, B9600, CS8, CRTSCTS, 0},
                      LineCase{"TwoStopBits", 115200, 0, 3, 0, 1, B115200, CSTOPB, 0, 0},
                      LineCase{"HardwareFlow", 115200, 1, 3, 0, 0, B115200, CRTSCTS | CLOCAL | CREAD, 0, 0},
                      LineCase{"SoftwareFlowKeepsTheSpeed", 38400, 2, 3, 0, 0, B38400, CLOCAL | CREAD, CRTSCTS,
                               IXON | IXOFF | IXANY},
                      LineCase{"UnknownFlowIsNone", 4000000, 7, 3, 0, 0, B4000000, CLOCAL, CRTSCTS, 0}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST_F(SerialPort, DefaultsWithoutOptionsAre115200None) {
    connect(nullptr);
    const struct termios t = readBack();
    EXPECT_EQ(B115200, cfgetospeed(&t));
    EXPECT_EQ(0u, t.c_cflag & (CRTSCTS | CSTOPB));
}

TEST_F(SerialPort, ReadReturnsExactlyTheBytesAskedForWhenTheyComeInPieces) {
    connect(nullptr);
    std::thread device([this] {
        for (uint8_t piece = 0; piece < 5; ++piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            port->write(Bytes(7, static_cast<uint8_t>(0x30 + piece)));
        }
    });
    _deviceContext options{};
    options.timeoutGiven = 1;
    options.timeoutMs = 20000;
    Bytes got;
    EXPECT_EQ(DEVIORET_OK, read(30, &got, &options));
    device.join();
    Bytes expected;
    for (uint8_t piece = 0; piece < 5; ++piece) expected.insert(expected.end(), 7, static_cast<uint8_t>(0x30 + piece));
    expected.resize(30);
    EXPECT_EQ(expected, got);
    // The rest of the last piece stays on the line for the next read.
    EXPECT_EQ(DEVIORET_OK, read(5, &got, &options));
    EXPECT_EQ(Bytes(5, 0x34), got);
}

// A reader that comes to the port only after its deadline (a loaded machine) still
// takes the bytes already waiting; a time-out needs a wait that ended without them.
// A time-out of 0 is such a deadline, passed at the first look.
TEST_F(SerialPort, BytesWaitingBeforeTheDeadlineAreTakenByALateReader) {
    connect(nullptr);
    port->write({0x55, 0xAA, 0x01});
    _deviceContext options{};
    options.timeoutGiven = 1;
    options.timeoutMs = 20000;
    Bytes got;
    ASSERT_EQ(DEVIORET_OK, read(1, &got, &options)) << "the bytes are on the line";
    options.timeoutMs = 0;
    EXPECT_EQ(DEVIORET_OK, read(2, &got, &options));
    EXPECT_EQ(Bytes({0xAA, 0x01}), got);
    EXPECT_EQ(DEVIORET_TIMEOUT, read(1, &got, &options)) << "and nothing more is";
}

TEST_F(SerialPort, SilenceEndsInATimeOutNoEarlierThanAsked) {
    connect(nullptr);
    CommUtil_SetTimeScale(20);
    _deviceContext options{};
    options.timeoutGiven = 1;
    options.timeoutMs = 2000;
    port->write({0x01, 0x02});  // fewer than asked
    const uint64_t start = CommUtil_GetMonotonicMs();
    Bytes got;
    EXPECT_EQ(DEVIORET_TIMEOUT, read(3, &got, &options));
    EXPECT_GE(CommUtil_GetMonotonicMs() - start, 2000u);
}

TEST_F(SerialPort, WithoutATimeOutTheDefaultRuleBoundsTheWait) {
    _deviceContext options{};
    options.baudRate = 9600;
    connect(&options);
    CommUtil_SetTimeScale(50);
    const uint64_t start = CommUtil_GetMonotonicMs();
    Bytes got;
    EXPECT_EQ(DEVIORET_TIMEOUT, read(10, &got));
    EXPECT_GE(CommUtil_GetMonotonicMs() - start, 5000u) << "10 x 20 / 9600 + 5 seconds";
}

TEST(SerialReadTimeout, DefaultRule) {
    struct Case {
        uint64_t bytes;
        uint32_t baud;
        uint64_t ms;
    };
    const Case cases[] = {
        {10, 9600, 5000},        // 10 x 20 / 9600 + 5 s
        {3000, 9600, 11000},     // 3000 x 20 / 9600 + 5 s
        {10, 0, 5000},           // a recorded rate of 0 counts as the 9600 the line runs at
        {3000, 0, 11000},
        {102400, 115200, 22000},
        {1, 2400, 5000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ms, SerialUtil_DefaultReadTimeoutMs(c.bytes, c.baud)) << c.bytes << " bytes at " << c.baud;
}

TEST_F(SerialPort, WritesEveryByte) {
    connect(nullptr);
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    _deviceContext options{};
    options.mode = DEVCTX_MODE_WRITE_ONLY;
    EXPECT_EQ(DEVIORET_OK, SerialComm_SendCmd_Ex(connection, &options, data.data(), data.size(), nullptr, nullptr));
    EXPECT_EQ(data, port->takeWritten(data.size(), 20000));
}

TEST_F(SerialPort, RefusesWhatItCannotDo) {
    connect(nullptr);
    uint8_t byte = 0x55;
    Bytes big(SERIAL_IO_MAX + 1);
    uint64_t length = 1;
    _deviceContext write{};
    write.mode = DEVCTX_MODE_WRITE_ONLY;
    _deviceContext read{};
    read.mode = DEVCTX_MODE_READ_ONLY;
    _deviceContext both{};
    both.mode = DEVCTX_MODE_WRITE_THEN_READ;

    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(nullptr, &write, &byte, 1, nullptr, nullptr));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(connection, nullptr, &byte, 1, nullptr, nullptr));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(connection, &both, &byte, 1, &byte, &length))
        << "only write or read";
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(connection, &write, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(connection, &write, &byte, 0, nullptr, nullptr));
    EXPECT_EQ(DEVIORET_BUFFER_TOO_SMALL,
              SerialComm_SendCmd_Ex(connection, &write, big.data(), big.size(), nullptr, nullptr));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(connection, &read, nullptr, 0, nullptr, &length));
    length = 0;
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_SendCmd_Ex(connection, &read, nullptr, 0, &byte, &length));
    length = big.size();
    EXPECT_EQ(DEVIORET_BUFFER_TOO_SMALL, SerialComm_SendCmd_Ex(connection, &read, nullptr, 0, big.data(), &length))
        << "a read longer than the transport's buffer";
    EXPECT_TRUE(port->takeWritten(0, 50).empty()) << "nothing refused reached the line";
}

TEST_F(SerialPort, ConnectRefusals) {
    void* c = nullptr;
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_Connect_Ex(nullptr, nullptr, &c));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, SerialComm_Connect_Ex(port->node().c_str(), nullptr, nullptr));
    EXPECT_EQ(DEVIORET_CONNECT_FAIL, SerialComm_Connect_Ex("/dev/ttyTVNONE9", nullptr, &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(DEVIORET_OK, SerialComm_Reset_Ex(nullptr, nullptr, nullptr, nullptr));
}

// A port the process may not open: the child gives up root first (or, without root,
// the node's mode is taken away), so that the open meets EACCES.
TEST_F(SerialPort, NoAccessIsPermissionInvalid) {
    const std::string node = port->node();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        } else {
            chmod(node.c_str(), 0);
        }
        void* c = nullptr;
        const DeviceIoRet ret = SerialComm_Connect_Ex(node.c_str(), nullptr, &c);
        _exit(ret == DEVIORET_PERMISSION_INVALID ? 0 : (c == nullptr ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: another refusal, 2: opened, 3: could not drop root";
}

TEST_F(SerialPort, TwoConnectionsToOnePortShareItsLock) {
    connect(nullptr);
    void* second = nullptr;
    ASSERT_EQ(DEVIORET_OK, SerialComm_Connect_Ex(port->node().c_str(), nullptr, &second));
    EXPECT_EQ(DEVIORET_OK, SerialComm_DisConnect_Ex(second, nullptr));
    // The first connection still works after the second went away.
    uint8_t byte = 0x7E;
    _deviceContext write{};
    write.mode = DEVCTX_MODE_WRITE_ONLY;
    EXPECT_EQ(DEVIORET_OK, SerialComm_SendCmd_Ex(connection, &write, &byte, 1, nullptr, nullptr));
    EXPECT_EQ(Bytes{0x7E}, port->takeWritten(1, 20000));
}

// ---------------------------------------------------------------- late answers

namespace late {

// A device of one-byte commands: it answers command c with 'A', c, c, c once it is done
// with it. It works on one command at a time, so what the host writes meanwhile waits in
// its input. `slow` takes the device longer, `lost` is never answered, `stray` is
// answered with three bytes more than the answer. An answer can also wait for an event
// rather than a time, so that how long the host takes between its steps changes
// nothing: `untilNext` answers come when the next command arrives (the device is still
// busy with the one before whenever the host writes), the `untilReleased` command's
// answer comes when the test releases it (and what arrives meanwhile waits behind it).
struct Device {
    std::mutex mutex;
    std::condition_variable released;
    std::map<uint8_t, std::vector<unsigned>> slow;  // command -> ms for its next answers, in turn
    std::set<uint8_t> lost;
    std::set<uint8_t> stray;
    std::set<uint8_t> untilNext;
    uint8_t untilReleased = 0;
    bool release = false;  // set by the test
    Bytes held;            // an answer waiting for its event
    bool heldForRelease = false;

    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        released.notify_all();
    }

    Bytes answer(const uint8_t* data, size_t length) {
        Bytes out;
        for (size_t i = 0; i < length; ++i) {
            const uint8_t c = data[i];
            unsigned ms = 0;
            bool drop = false, more = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!held.empty()) {
                    // Bounded, so that a test that stopped early never holds the port up.
                    if (heldForRelease) released.wait_for(lock, std::chrono::seconds(10), [this] { return release; });
                    out.insert(out.end(), held.begin(), held.end());
                    held.clear();
                }
                if (untilNext.count(c) != 0 || c == untilReleased) {
                    held = {'A', c, c, c};
                    heldForRelease = c == untilReleased;
                    continue;
                }
                auto it = slow.find(c);
                if (it != slow.end() && !it->second.empty()) {
                    ms = it->second.front();
                    it->second.erase(it->second.begin());
                }
                drop = lost.count(c) != 0;
                more = stray.count(c) != 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (drop) continue;
            out.insert(out.end(), {'A', c, c, c});
            if (more) out.insert(out.end(), {'x', 'y', 'z'});
        }
        return out;
    }
};

Bytes answerTo(uint8_t c) { return {'A', c, c, c}; }

struct Step {
    uint8_t command;
    uint64_t timeoutMs;
    DeviceIoRet expected;
    uint8_t answerOf;  // whose answer the host reads (expected OK only)
    bool reconnectBefore = false;
    bool releaseAfter = false;  // the device's held answer may come once this step is done
};

struct Case {
    const char* name;
    std::map<uint8_t, std::vector<unsigned>> slow;
    std::set<uint8_t> lost;
    std::set<uint8_t> stray;
    std::vector<Step> steps;
    std::set<uint8_t> untilNext = {};
    uint8_t untilReleased = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Budgets: a command's answer is awaited 150 ms; a late answer comes 400 ms after its
// command (250 ms after the read gave up and 250 ms before the grace ends: as far from
// both as the grace's 500 ms allow), a very late one 1000 ms after (past the grace),
// or 1300 ms (650 ms past it) where its coming within the grace would change what the
// next command reads. Reads that take an answer in time get 3 s.
constexpr uint64_t kShort = 150;
constexpr uint64_t kLong = 3000;

}  // namespace late

class SerialLate : public SerialPort, public ::testing::WithParamInterface<late::Case> {
protected:
    DeviceIoRet command(uint8_t c, uint64_t timeoutMs, Bytes* answer) {
        _deviceContext options{};
        options.mode = DEVCTX_MODE_WRITE_ONLY;
        const DeviceIoRet written = SerialComm_SendCmd_Ex(connection, &options, &c, 1, nullptr, nullptr);
        if (written != DEVIORET_OK) return written;
        options.timeoutGiven = 1;
        options.timeoutMs = timeoutMs;
        return read(4, answer, &options);
    }
    late::Device device;
};

// Command N answered after its read gave up. Within the grace (the transport's wait for
// it, SERIAL_LATE_ANSWER_WAIT_MS from the give-up) command N+1 gets its own answer and
// the exchange after it is in step; a repeat of N itself may take N's answer, and its
// own is then dropped before the next command. Past the grace a tty line cannot tell
// N's answer from N+1's (a write proves nothing of what the device got): the cases
// below pin what that costs, as the transport's notes and README state it.
TEST_P(SerialLate, ALateAnswerAndTheCommandsAfterIt) {
    const late::Case& c = GetParam();
    device.slow = c.slow;
    device.lost = c.lost;
    device.stray = c.stray;
    device.untilNext = c.untilNext;
    device.untilReleased = c.untilReleased;
    port->serve([this](const uint8_t* d, size_t n) { return device.answer(d, n); });
    connect(nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const late::Step& s = c.steps[i];
        if (s.reconnectBefore) {
            ASSERT_EQ(DEVIORET_OK, SerialComm_DisConnect_Ex(connection, nullptr));
            connection = nullptr;
            connect(nullptr);
        }
        Bytes got;
        const DeviceIoRet ret = command(s.command, s.timeoutMs, &got);
        ASSERT_EQ(s.expected, ret) << "step " << i << ", command " << s.command;
        if (ret == DEVIORET_OK) {
            EXPECT_EQ(late::answerTo(s.answerOf), got) << "step " << i << ", command " << s.command;
        }
        if (s.releaseAfter) device.letGo();
    }
    port->serve(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SerialLate,
    ::testing::Values(
        late::Case{"InTime", {}, {}, {},
                   {{'N', late::kShort, DEVIORET_OK, 'N'}, {'M', late::kLong, DEVIORET_OK, 'M'},
                    {'P', late::kLong, DEVIORET_OK, 'P'}}},
        late::Case{"AfterItsTimeOut", {{'N', {400}}}, {}, {},
                   {{'N', late::kShort, DEVIORET_TIMEOUT, 0}, {'M', late::kLong, DEVIORET_OK, 'M'},
                    {'P', late::kLong, DEVIORET_OK, 'P'}}},
        late::Case{"AfterItsTimeOutOnANewConnection", {{'N', {400}}}, {}, {},
                   {{'N', late::kShort, DEVIORET_TIMEOUT, 0}, {'M', late::kLong, DEVIORET_OK, 'M', true},
                    {'P', late::kLong, DEVIORET_OK, 'P'}}},
        // Past the grace the repeat of N goes out while the device still works on N; it
        // takes N's answer, and its own (100 ms after) is dropped before P.
        late::Case{"PastTheGraceTheRepeatTakesIt", {{'N', {1000, 100}}}, {}, {},
                   {{'N', late::kShort, DEVIORET_TIMEOUT, 0}, {'N', late::kLong, DEVIORET_OK, 'N'},
                    {'P', late::kLong, DEVIORET_OK, 'P'}}},
        // What an answer later than the grace costs, measured: the next command, M, takes
        // it for its own (a wrong answer reported as M's), and M's own answer, when it
        // comes within the grace after M's read, is dropped before P: one exchange.
        late::Case{"PastTheGraceTheNextCommandTakesIt", {{'N', {1300}}}, {}, {},
                   {{'N', late::kShort, DEVIORET_TIMEOUT, 0}, {'M', late::kLong, DEVIORET_OK, 'N'},
                    {'P', late::kLong, DEVIORET_OK, 'P'}}},
        // ... but when the device is still busy with each command when the host writes
        // the next (it answers N only once M came, M once P came, and so on), P takes M's
        // answer, and from then on every command takes the answer of the one before
        // (nothing is owed any more that the transport knows of), until a read gives up:
        // here T's, R's answer coming only after that; U waits for it within the grace,
        // drops R's and T's answers and is in step. The answers wait for events, not
        // times: a host that stalls between two steps changes nothing (once, with times,
        // a 300 ms stall before T let T take R's answer).
        late::Case{"PastTheGraceASlowDeviceStaysOneAnswerBehind", {}, {}, {},
                   {{'N', late::kShort, DEVIORET_TIMEOUT, 0}, {'M', late::kLong, DEVIORET_OK, 'N'},
                    {'P', late::kLong, DEVIORET_OK, 'M'}, {'Q', late::kLong, DEVIORET_OK, 'P'},
                    {'R', late::kLong, DEVIORET_OK, 'Q'}, {'T', late::kShort, DEVIORET_TIMEOUT, 0, false, true},
                    {'U', late::kLong, DEVIORET_OK, 'U'}},
                   {'N', 'M', 'P', 'Q'}, 'R'},
        // An answer that never comes holds nothing up for long: M goes out after the
        // grace and gets its own answer, P after a second, silent, grace.
        late::Case{"NeverAnswered", {}, {'N'}, {},
                   {{'N', late::kShort, DEVIORET_TIMEOUT, 0}, {'M', late::kLong, DEVIORET_OK, 'M'},
                    {'P', late::kLong, DEVIORET_OK, 'P'}}},
        // Bytes left behind an answer are not the next command's.
        late::Case{"BytesLeftBehindAnAnswer", {}, {}, {'S'},
                   {{'S', late::kLong, DEVIORET_OK, 'S'}, {'M', late::kLong, DEVIORET_OK, 'M'}}}),
    [](const ::testing::TestParamInfo<late::Case>& param) { return std::string(param.param.name); });

}  // namespace
