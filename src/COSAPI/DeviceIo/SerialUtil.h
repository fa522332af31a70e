// The serial transport's line arithmetic and sysfs look-ups, apart from any open port:
// the termios speed of a baud rate, the attributes of a line setting, the default read
// time-out and the kernel driver of a tty.
#pragma once
#include <cstdint>
#include <string>
#include <termios.h>

// What a connect applies to the port: from the caller's options, else the defaults.
struct SerialLineSettings {
    uint32_t baudRate = 115200;
    uint8_t flowControl = 0;  // 0 none, 1 hardware (CRTSCTS), 2 software (IXON IXOFF IXANY)
    uint8_t dataBits = 3;     // 0 five, 1 six, 2 seven, 3 and above eight
    uint8_t parity = 0;       // 0 none, 1 odd, 2 even
    uint8_t stopBits = 0;     // 1 two, anything else one
};

// The termios speed of a baud rate; B9600 for a rate the table does not hold (the
// line then runs at 9600 whatever was asked).
speed_t SerialUtil_Speed(uint32_t baudRate);

// Raw attributes built from zero for the settings: no input or output processing, no
// echo, no signals, the receiver on and modem lines ignored, VMIN 1 and VTIME 1.
struct termios SerialUtil_Attributes(const SerialLineSettings& settings);

// The default read time-out in milliseconds for n bytes: n x 20 / baud + 5 whole
// seconds. A recorded rate of 0 counts with 9600, the speed such a line runs at.
uint64_t SerialUtil_DefaultReadTimeoutMs(uint64_t n, uint32_t baudRate);

// The target of "<sysfsDirectory>/device/driver", trailing slashes removed; empty when
// the tty has no device link (virtual terminals) or the link cannot be read.
std::string SerialUtil_DriverLink(const std::string& sysfsDirectory);

// The name of the kernel driver of a tty's device: the last component of its driver
// link (SerialUtil_DriverLink); empty when there is none.
std::string get_driver(const std::string& sysfsDirectory);

// Whether a driver link names the driver of an 8250 port, which is there whether or not
// a UART is behind it: the platform driver "serial8250" (older kernels), or the serial
// core's port driver on the serial-base bus, "port" (current kernels).
bool SerialUtil_IsUartPortDriver(const std::string& driverLink);
