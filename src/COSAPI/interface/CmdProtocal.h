// Base of the framings: turns a command into a transport's bytes and a transport's
// reply bytes back into the reply command, choosing the frame by the command's kind
// name. Only the serial framings answer the sync-byte queries.
#pragma once
#include <cstdint>
#include <string>

#include "CmdCryptParam.h"
#include "CmdSet.h"
#include "COSRet.h"
#include "ProtocalParam.h"

class CmdProtocal {
public:
    explicit CmdProtocal(const std::string& name = std::string()) : m_name(name) {}
    virtual ~CmdProtocal();
    CmdProtocal(const CmdProtocal&) = delete;
    CmdProtocal& operator=(const CmdProtocal&) = delete;

    const std::string& getName() const { return m_name; }

    virtual COSRet getSyncByteLen(uint64_t* len);
    virtual COSRet checkSyncBytes(const uint8_t* bytes, uint64_t len);
    virtual COSRet checkSyncByte(uint8_t byte, uint64_t position);

    // `crypt` is the binding's active channel record or null for a plain exchange.
    // A null `out` asks only for the length; a short one gives BUFFER_TOO_SMALL; a
    // kind the transport does not carry gives CMDSET_NOT_SUPPORT.
    virtual COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                           uint64_t* outLen) = 0;
    // Checks a reply and fills the reply command's status and receive buffer.
    virtual COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                             uint64_t inLen, CmdSet* reply) = 0;

private:
    std::string m_name;
};
