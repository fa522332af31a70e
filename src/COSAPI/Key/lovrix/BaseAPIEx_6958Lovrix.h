// Transport binding of the 6958 key. One exchange writes the request as exactly one
// 8192-byte frame (write-only transfer), then reads (read-only transfers of up to
// 16384 bytes) until the key answers with something other than busy: a read that
// is not a reply frame, or a busy reply, is read again after a pause of k + 1 ms
// (k the number of the read, from 0); the 100th such read ends in DEV_TIMEOUT, about
// 5 s after the request. A command the key works on for longer (an APDU the smart-key
// set's table in FPModuleTransport.h gives a bound: key pairs, private-key and other
// asymmetric operations, flash writes) goes on past the 100th read, with the pauses
// still growing, for as long as the key answers it busy, until its bound has passed
// since the request went out (on the clock of the time seam): then DEV_TIMEOUT.
//
// Keeping step: a reply frame carries the id of the request it answers. An exchange that
// ends without the reply under its own id (the hundredth busy read, a failing read, a
// raw reply under another id) leaves its id owed: the key may still send that reply.
// A later exchange drops a reply under an owed id as an earlier command's and reads
// again; the key answers in order, so it settles that id (unless it is a busy answer)
// and the ones owed before it.
// A reply under the exchange's own id settles them all. Ids come from a counter, so
// an owed id is never the id of a command sent after it (within 65536 commands).
// The usual cure for a time-out is a new connection, and a new connection gets a new
// binding: the owed ids are kept by the device's path (the one the function interface
// names when it connects), so that a late reply still finds them; a binding never
// told its path keeps its own.
//
// Device type 114 has no transport in the library: the application registers one
// (DeviceIo_AddUserDeviceType) that offers the write-only and read-only exchange modes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_6958Lovrix.h"

constexpr uint64_t LOVRIX_READ_SIZE = 16384;
constexpr uint32_t LOVRIX_MAX_READS = 100;

class BaseAPIEx_6958Lovrix : public BaseAPIEx {
public:
    BaseAPIEx_6958Lovrix();
    ~BaseAPIEx_6958Lovrix() override;

    // dev is the connection (_DEV_HANDLE*), ctx the caller's options record (may be
    // null). crypt and control are not used: the key's frames are never enciphered.
    // Without framing or parameters ARGUMENTBAD; a payload over 8180 bytes
    // BUFFER_TOO_SMALL with nothing written; transport failures converted.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_6958Lovrix* param, const CmdSet* request, CmdSet* reply);
    // NOT_SUPPORTED: every command is answered.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_6958Lovrix* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_6958Lovrix* param, CmdSet* reply);

    // The device's path, under which the ids it owes are kept.
    void setLinePath(const char* path) override;

    static constexpr size_t kOwedIds = 8;  // the oldest is forgotten beyond these
    struct OwedIds {
        uint16_t ids[kOwedIds] = {};  // in the order the commands went out
        size_t count = 0;
    };

private:
    void owe(uint16_t id);
    // True when id is owed: the ids owed before it are settled, and it too when the key
    // answered it (a busy answer leaves it owed).
    bool settleOwed(uint16_t id, bool answered);
    void settleAll();
    // The ids the path owes, read at the start of an exchange and kept after each change.
    void recall();
    void keep() const;

    CmdProtocal_6958Lovrix* m_protocal;
    std::string m_path;
    OwedIds m_owed;
};
