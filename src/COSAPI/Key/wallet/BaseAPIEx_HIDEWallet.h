// Transport binding of the HID e-wallet. A framed request goes out in 64-byte output
// reports: the first carries the prefix, the channel byte and the frame length (two
// bytes, high first), the following ones the prefix and a sequence byte. Requests run
// on a plain channel (0xD0 or 0xC0) or, once a channel key is agreed, on the channel
// byte the wallet assigned. A wallet that answers on channel 0xBF refuses the plain
// channel it was asked on: the binding switches to the other plain channel for good
// and sends the request once more.
#pragma once
#include <cstdint>
#include <string>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_HIDEWallet.h"
#include "ProtocalParam_HIDEWallet.h"

// The wallet's answer on a channel it refuses.
constexpr uint8_t HIDEWALLET_REFUSED_CHANNEL = 0xBF;
constexpr uint8_t HIDEWALLET_PLAIN_CHANNEL_D0 = 0xD0;
constexpr uint8_t HIDEWALLET_PLAIN_CHANNEL_C0 = 0xC0;

class BaseAPIEx_HIDEWallet : public BaseAPIEx {
public:
    BaseAPIEx_HIDEWallet();
    ~BaseAPIEx_HIDEWallet() override;

    // The named lock "COSAPI_Lock_" + the path from its second '&' on (the whole path
    // with fewer than two), at most 512 bytes of the path being looked at.
    COSRet initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) override;
    const char* getLockName() const { return m_lockName.c_str(); }

    // One exchange under the lock: wrap with `crypt` (null: plain), write, read; a read
    // that ends in COMMAND_INVALID switches the plain channel and writes and reads once
    // more, and that outcome stands. `control` is not used. Every report waits for the
    // record's time-out, or, when it names none (0), for the bound of the request: the
    // wallet's own long commands (its set in FPModuleTransport.h: the channel key) theirs,
    // in whatever form they come, every other the bound of its kind (FPModule_RecordBoundMs).
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_HIDEWallet* param, const CmdSet* request, CmdSet* reply);
    // The wallet answers only whole commands: NOT_SUPPORTED.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_HIDEWallet* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_HIDEWallet* param, CmdSet* reply);

    // Writes a frame as output reports on `channel`. No record, prefix or data, or a
    // frame beyond the two-byte length: ARGUMENTBAD.
    COSRet write_report(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint8_t channel, const uint8_t* data,
                        uint64_t len);
    // Reads one reply's reports into out (room *outLen). A first report on channel
    // 0xBF gives COMMAND_INVALID; a report without the input prefix
    // RECEIVE_DATA_INVALID; a length beyond the room is written back with
    // BUFFER_TOO_SMALL. Empty reads are read again, but count against the wait of the
    // report they come before: once that one is overdue (the record's time-out, on the
    // clock of the time seam), DEV_TIMEOUT.
    COSRet read_report(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint8_t* out, uint64_t* outLen);

    COSRet switchPalinChannelID();
    uint8_t getPlainChannel() const { return m_plainChannel; }

    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }

private:
    // write_report and read_report with the time-out of every report given.
    COSRet writeReports(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint64_t timeoutMs, uint8_t channel,
                        const uint8_t* data, uint64_t len);
    COSRet readReports(void* dev, void* ctx, ProtocalParam_HIDEWallet* param, uint64_t timeoutMs, uint8_t* out,
                       uint64_t* outLen);
    // The next report that is not empty, awaited for timeoutMs at most.
    COSRet readReport(void* dev, _deviceContext* devctx, uint64_t timeoutMs, uint8_t* report, uint64_t size,
                      uint64_t* got);

    CmdProtocal_HIDEWallet* m_protocal;
    uint8_t m_plainChannel = HIDEWALLET_PLAIN_CHANNEL_D0;
    void* m_lock = nullptr;
    std::string m_lockName;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
};
