// A device whose boot loader takes a script of APDUs over HID, seen from the
// device's side: it joins the host's 64-byte output reports ("TVDR", report id 0xC0
// and a two-byte length in the first, "TVDR" and a sequence byte in the others)
// into one APDU, keeps it, and answers with a status word cut into input reports
// of the same shape, followed by one spare report when it is built to send one.
//
// The device sits behind a user device type of the transport table, one report per
// transfer, so the loaders' records and status words are seen without the USB layer
// under them; the HID transport itself, on an emulated USB device, has tests of its
// own and carries the lock module's loader in the lock-module tests.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "DeviceIo.h"

class HidScriptDevice {
public:
    static constexpr _DEV_DEVTYPE kDeviceType = 122;
    static constexpr const char* kPath = "hid-script-loader";

    struct Apdu {
        uint8_t cla, ins, p1, p2;
        std::vector<uint8_t> data;
        bool operator==(const Apdu& o) const {
            return cla == o.cla && ins == o.ins && p1 == o.p1 && p2 == o.p2 && data == o.data;
        }
    };

    // Registers the device type; one device at a time.
    explicit HidScriptDevice(bool sendsSpareReport);
    ~HidScriptDevice();
    HidScriptDevice(const HidScriptDevice&) = delete;
    HidScriptDevice& operator=(const HidScriptDevice&) = delete;

    // The `index`-th APDU (from 0) is answered with `sw` instead of 90 00.
    void answerWith(size_t index, uint16_t sw);
    std::vector<Apdu> received() const;
    size_t reportsWritten() const;

private:
    static DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count);
    static DeviceIoRet connect(const char* path, _deviceContext*, void** connection);
    static DeviceIoRet disConnect(void*, _deviceContext*);
    static DeviceIoRet sendCmd(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                               uint8_t* reply, uint64_t* replyLength);
    static DeviceIoRet reset(void*, _deviceContext*, uint8_t*, uint64_t*);

    DeviceIoRet hostReport(const uint8_t* report, uint64_t length);
    DeviceIoRet deviceReport(uint8_t* out, uint64_t* length);
    void answer(const std::vector<uint8_t>& apdu);

    bool m_spare;
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_incoming;
    size_t m_expected = 0;
    bool m_collecting = false;
    std::deque<std::vector<uint8_t>> m_outgoing;
    std::vector<Apdu> m_received;
    std::map<size_t, uint16_t> m_answers;
    size_t m_reports = 0;
};
