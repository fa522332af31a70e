// Transport bindings of the security disks, over the SCSI transports (SCSI generic
// nodes, or USB bulk-only for the fingerprint disks' loader):
//
//   BaseAPIEx_RoruRudu   the RoruRudu line (framing CmdProtocal_RoruRudu)
//   BaseAPIEx_Rulv       the Rulv line (CmdProtocal_Rulv)
//   BaseAPIEx_RulvTV     the fingerprint disks, their test firmware and the tax disk:
//                        a Rulv binding with a transport key of its own
//   BaseAPIEx_SimpleDisk the fingerprint disks' boot loader (CmdProtocal_SimpleDisk)
//
// A framed command is one SCSI write (WRITE BUFFER with the command block) and one
// SCSI read (READ BUFFER with the reply block); while the device works it answers the
// read with the busy reply and the binding reads again, back to back, for at most
// DISK_BUSY_LIMIT_MS on the time seam, then gives DEV_TIMEOUT.
//
// Each block binding carries its channel record (AES-256-ECB, key of 32 bytes). The
// key is the installation's: it is read from the key file the first time an exchange
// is handed the binding's own record, under the binding's key name; when it is
// missing that exchange fails with the key file's code and nothing is sent. Plain
// exchanges (no channel record) never need it.
//
// Every call copies the caller's options record into a fresh transport record and
// sets the exchange mode itself: 1 (write only) for a write, 2 (read only) for a read.
// The bindings keep no exchange state and take no lock. The transport's lock keeps one
// call whole (the write, or one read), not a command's write and the reads that follow
// it: two threads' commands on one disk can interleave and each read the other's reply
// (README: one exchange at a time on a device).
#pragma once
#include <cstdint>
#include <mutex>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_Disk.h"

constexpr uint64_t DISK_IO_BUFFER = 102400;
constexpr uint64_t DISK_BUSY_LIMIT_MS = 15000;
// Algorithm and mode numbers stored with the disks' key (AES-256, ECB).
constexpr _CmdCryptAlgID DISK_CRYPT_ALG = static_cast<_CmdCryptAlgID>(2);
constexpr _CmdCryptMode DISK_CRYPT_MODE = static_cast<_CmdCryptMode>(1);

// What both block bindings share: the channel record and its lazily loaded key.
class DiskChannel {
public:
    explicit DiskChannel(const char* keyName);
    ~DiskChannel();

    CmdCryptParam* record() { return &m_record; }
    // Loads the key when `crypt` is this channel's record and it has none yet; any
    // other record (or none) is taken as it is.
    COSRet prepare(const CmdCryptParam* crypt);
    void setKeyName(const char* keyName) { m_keyName = keyName; }

private:
    CmdCryptParam m_record;
    const char* m_keyName;
    bool m_loaded = false;
    std::mutex m_mutex;
};

// ---------------------------------------------------------------- RoruRudu

class BaseAPIEx_RoruRudu : public BaseAPIEx {
public:
    BaseAPIEx_RoruRudu();
    ~BaseAPIEx_RoruRudu() override;

    static constexpr const uint8_t* m_thirdPartyWrite = g_DiskCdbWriteBuffer;
    static constexpr const uint8_t* m_thirdPartyRead = g_DiskCdbReadBuffer;

    // dev is the connection (_DEV_HANDLE*), ctx the caller's options record (may be
    // null). crypt is this binding's record (getCryptParam) for an enciphered
    // exchange, null for a plain one. Missing framing, command or parameter record:
    // ARGUMENTBAD; framing failures unchanged; transport failures converted.

    // One framed write (the parameter record's CDB and the command's data-out part).
    // The control record is not read and nothing is read back.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_RoruRudu* param, const CmdSet* cmd);
    // One read of raw reply bytes: param->transferLength of them. With `out` the bytes
    // are copied (more than *outLen: BUFFER_TOO_SMALL, *outLen unchanged); *outLen
    // receives the count read.
    COSRet sendInputCore(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                         ProtocalParam_RoruRudu* param, CmdSet* cmd, uint8_t* out, uint64_t* outLen);
    // Read and unwrap into `reply`. With a control record whose flag is clear one read,
    // DEV_RETURN_IDLE included; otherwise the read is repeated while the device
    // answers busy, for at most DISK_BUSY_LIMIT_MS (then DEV_TIMEOUT).
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_RoruRudu* param, CmdSet* reply);
    // The request in a WRITE BUFFER, then the reply from a READ BUFFER of 512 bytes
    // (whatever param->transferLength says). A failed write reads nothing.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_RoruRudu* param, const CmdSet* request, CmdSet* reply);

    CmdCryptParam* getCryptParam() { return m_channel.record(); }

private:
    CmdProtocal_RoruRudu* m_protocal;
    DiskChannel m_channel;
};

// ---------------------------------------------------------------- Rulv

class BaseAPIEx_Rulv : public BaseAPIEx {
public:
    BaseAPIEx_Rulv();
    ~BaseAPIEx_Rulv() override;

    static constexpr const uint8_t* m_thirdPartyWrite = g_DiskCdbWriteBuffer;
    static constexpr const uint8_t* m_thirdPartyRead = g_DiskCdbReadBuffer;

    // As BaseAPIEx_RoruRudu, except: a read takes param->transferLength bytes when
    // param->useTransferLength is set, else 512, in sendInput and sendCommand alike.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_Rulv* param, const CmdSet* cmd);
    COSRet sendInputCore(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                         ProtocalParam_Rulv* param, CmdSet* cmd, uint8_t* out, uint64_t* outLen);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_Rulv* param, CmdSet* reply);
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_Rulv* param, const CmdSet* request, CmdSet* reply);

    CmdCryptParam* getCryptParam() { return m_channel.record(); }

protected:
    void setKeyName(const char* keyName) { m_channel.setKeyName(keyName); }

private:
    CmdProtocal_Rulv* m_protocal;
    DiskChannel m_channel;
};

class BaseAPIEx_RulvTV : public BaseAPIEx_Rulv {
public:
    BaseAPIEx_RulvTV();
    ~BaseAPIEx_RulvTV() override;
};

// ---------------------------------------------------------------- SimpleDisk

class BaseAPIEx_SimpleDisk : public BaseAPIEx {
public:
    BaseAPIEx_SimpleDisk();
    ~BaseAPIEx_SimpleDisk() override;

    // One loader command written (exchange mode 1). crypt and control are not read.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_SimpleDisk* param, const CmdSet* cmd);
    // One loader command's CDB, then param->transferLength bytes read into the same
    // command object. No busy polling.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_SimpleDisk* param, CmdSet* cmd);
    // NOT_SUPPORTED: the loader's commands are single writes or single reads.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_SimpleDisk* param, const CmdSet* request, CmdSet* reply);

private:
    CmdProtocal_SimpleDisk* m_protocal;
};
