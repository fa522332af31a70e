// A tiny fingerprint module on a test-only transport, seen from the device's side:
// it receives request bytes and answers reply bytes. Requests are [op][payload];
// replies are [status][payload]. Its transport functions are registered as user device
// types of the transport layer, so the function interface reaches it through the real
// enumeration, connection and exchange dispatch.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DeviceIo.h"

namespace fakemod {

enum Op : uint8_t {
    kInit = 0x01,
    kToLoader = 0x0A,
    kEnroll = 0x31,
    kVerify = 0x32,
    kList = 0x40,
    kDelete = 0x41,
    kAbort = 0x50,
    kInfo = 0xA1,
    kVersion = 0xA9,
    kSetKey = 0xB5,
    kSign = 0xB7,
    kImageBegin = 0xD0,
    kImageChunk = 0xD1,
    kImageEnd = 0xD2,
    kEnrollPoll = 0xF1,
    kVerifyPoll = 0xF2,
};

enum Status : uint8_t {
    kOk = 0,
    kWaiting = 1,
    kCancelled = 2,
    kNoMatch = 3,
    kNotFound = 4,
    kBadCommand = 5,
    kBusy = 6,
    kNoKey = 7,
    kRefused = 8,
};

struct Device {
    std::string path;
    uint8_t serial[32];
    uint8_t capacity = 50;
    uint8_t startId = 1;
    std::string version = "FM 1.0.7";
    unsigned pressCount = 3;
    bool refuseInit = false;
    DeviceIoRet closeResult = DEVIORET_OK;  // every close refused with this while not OK
    int busyCloses = 0;                     // the next this many closes refused with DEV_BUSY

    std::set<uint8_t> records;
    enum State { kIdle, kEnrolling, kVerifying } state = kIdle;
    bool cancelled = false;
    uint8_t enrollIndex = 0;
    unsigned pressesLeft = 0;
    std::vector<uint8_t> verifyList;
    unsigned verifyPolls = 0;
    std::vector<uint8_t> key;
    std::vector<uint8_t> image;
    bool loaderMode = false;

    int connects = 0;
    int disconnects = 0;
    int refusedCloses = 0;
    std::vector<uint8_t> ops;      // every op received, in order
    _deviceContext lastOptions{};  // what the transport got with the last call
};

// Attaches a device of a transport device type at a path; the first device of a type
// registers the type with the transport layer.
Device& attach(_DEV_DEVTYPE devType, const std::string& path);
// A device the transport will report with a path of the given length (for the
// transport's own checks).
void attachLongPath(_DEV_DEVTYPE devType, size_t length);
Device* find(const std::string& path);
// Connections open now, over all devices.
int openConnections();
// The options the enumeration of a device type was given last.
const _deviceContext& lastEnumOptions();
// Forgets every device and type (the transport table itself is the test's to reset).
void reset();

}  // namespace fakemod
