// A small fingerprint module seen from its own side, behind the four transports the
// module bindings speak, reached through a user device type of the transport
// dispatch. It decodes what the host wrote with its own frame code (bitwise CRC,
// OpenSSL for SM4), never with the library's, and answers every module command with
// status 00 followed by the command code and data it received (an echo).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "DeviceIo.h"

typedef std::vector<uint8_t> Bytes;

class SimModule {
public:
    // The channel key the module shares with the host (as after a key exchange).
    void setKey(const uint8_t key[16], const uint8_t iv[16]);

    // Answers one received module frame with a module frame; empty when the frame
    // is not one (bad sync, length or CRC, or undecipherable).
    Bytes answer(const Bytes& frame);

    // Knobs.
    std::deque<uint8_t> statuses;  // status bytes to answer with, one per command, before 00
    int dropRequests = 0;          // requests to ignore (no answer at all)

    // What it saw.
    std::vector<Bytes> payloads;  // plain request payloads (code, then data)
    std::vector<uint8_t> flags;   // the cipher flag of every request

    static Bytes frame(uint8_t flag, const Bytes& payload);

private:
    bool m_hasKey = false;
    uint8_t m_key[16] = {};
    uint8_t m_iv[16] = {};
};

// One transport's device side. Each transfer gets the options' mode and the bytes.
class SimTransport {
public:
    explicit SimTransport(SimModule* module) : m_module(module) {}
    virtual ~SimTransport() = default;
    virtual DeviceIoRet transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply,
                                 uint64_t* replyLen) = 0;

    int failTransfers = 0;  // transfers to fail with failWith
    DeviceIoRet failWith = DEVIORET_TIMEOUT;
    // Reads to give up (TIMEOUT) while what the module answered stays queued: its
    // answer comes after the host stopped waiting (a write-then-read transfer still
    // hands its bytes over first).
    int lateReads = 0;
    // Writes whose bytes reach the module although the transfer fails with failWith
    // (a write whose completion was lost): the module answers them all the same.
    int writesLost = 0;
    std::vector<_deviceContext> contexts;  // the options of every transfer
    std::vector<Bytes> written;            // the bytes handed over by every transfer that had any
    std::function<void()> onTransfer;      // called at every transfer
    // Added to the length every read reports: a transport that claims more bytes than
    // it was given room for (the device's bytes themselves stay within the room).
    uint64_t overReport = 0;

protected:
    SimModule* m_module;
};

// Vendor-class USB: "TVDR" C0 frames, or the cascade pieces of a UART-bridged key.
class SimWBF : public SimTransport {
public:
    using SimTransport::SimTransport;
    DeviceIoRet transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) override;

    bool cascade = false;
    bool babble = false;  // answer with more-follows pieces for ever
    std::vector<Bytes> piecesIn;  // cascade pieces received

private:
    void take(const Bytes& tagged);
    Bytes m_inner;
    std::deque<Bytes> m_out;
};

// A serial line: a byte stream both ways. `noise` goes out before every answer.
class SimSerial : public SimTransport {
public:
    using SimTransport::SimTransport;
    DeviceIoRet transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) override;

    Bytes noise;
    uint64_t reads = 0;

private:
    Bytes m_in;
    std::deque<uint8_t> m_out;
};

// HID: 64-byte reports with prefix "TVDR"; one trailing report after every answer.
class SimHID : public SimTransport {
public:
    using SimTransport::SimTransport;
    DeviceIoRet transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) override;

    bool foreignFirst = false;  // a report with another id before the answer
    bool badPrefix = false;     // answer with another prefix
    std::vector<uint64_t> writeTimeouts;

    size_t pending() const { return m_out.size(); }

private:
    Bytes m_in;
    uint64_t m_expect = 0;
    std::deque<Bytes> m_out;
};

// Mass storage: the write command block EF 01 with the frame, the read block EF 02.
class SimTQarn : public SimTransport {
public:
    using SimTransport::SimTransport;
    DeviceIoRet transfer(uint32_t mode, const uint8_t* data, uint64_t len, uint8_t* reply, uint64_t* replyLen) override;

    std::vector<uint64_t> readLengths;

private:
    Bytes m_answer;
};

// Registers the simulated transport as a user device type and connects to it.
class SimConnection {
public:
    explicit SimConnection(SimTransport* transport);
    ~SimConnection();
    _DEV_HANDLE* handle() const { return m_handle; }

private:
    _DEV_HANDLE* m_handle = nullptr;
};
