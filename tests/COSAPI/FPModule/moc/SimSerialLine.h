// The module simulator as a serial line, registered as a user device type in the
// transport table, so that unchanged transport code reaches it until the serial
// transport itself is there. (Over USB the shared attachment tvsim::FpModuleUsb
// puts the simulator behind an emulated device.)
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

#include "DeviceIo.h"
#include "FpModuleSim.h"

// A serial line to one simulator. Bytes written go to the simulator; reads take
// what it has answered, as many bytes as asked for or fewer; a read with nothing to
// take fails with a time-out at once (the simulator answers as soon as it is asked).
class SimSerialLine {
public:
    static constexpr _DEV_DEVTYPE kDeviceType = 121;  // a user device type
    static constexpr const char* kPath = "/dev/ttySIM0";

    // Registers the type with this line behind it; one line at a time.
    explicit SimSerialLine(tvsim::FpModuleSim& sim);
    ~SimSerialLine();
    SimSerialLine(const SimSerialLine&) = delete;
    SimSerialLine& operator=(const SimSerialLine&) = delete;

    unsigned writes() const;

private:
    static DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count);
    static DeviceIoRet connect(const char* path, _deviceContext*, void** connection);
    static DeviceIoRet disConnect(void* connection, _deviceContext*);
    static DeviceIoRet sendCmd(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                               uint8_t* reply, uint64_t* replyLength);
    static DeviceIoRet reset(void*, _deviceContext*, uint8_t*, uint64_t*);

    DeviceIoRet write(const uint8_t* data, uint64_t length);
    DeviceIoRet read(uint8_t* reply, uint64_t* replyLength);

    tvsim::FpModuleSim& m_sim;
    mutable std::mutex m_mutex;
    std::deque<uint8_t> m_rx;
    unsigned m_writes = 0;
};
