// Per-operation framing parameters of the 6958 key. One record is built on the
// caller's stack for each operation and carries that operation's command id: every
// frame sent under the record (the three parts of an index entry, say) shares it.
//
// Command ids come from a counter of this library alone, started at a value from the
// secure random source and advanced by one per record, so two operations never share
// an id however close together they run, and nothing touches the process's rand().
#pragma once
#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_6958Lovrix : public ProtocalParam {
public:
    // A record with a fresh command id and the given type bytes.
    explicit ProtocalParam_6958Lovrix(uint8_t type1 = 0x70, uint8_t type2 = 0x04);
    ~ProtocalParam_6958Lovrix() override;

    uint16_t cmdID;
    uint64_t reserved = 1;  // set by every user, read by no framing
    uint8_t type1;
    uint8_t type2;

    static const uint8_t m_magic_number_send[4];  // "SAFE", no terminator
    static const uint8_t m_magic_number_recv[4];  // "EFAS"

    // The next command id.
    static uint16_t nextCommandId();
    // Test seam: the next record gets `id`, the one after it id + 1, and so on.
    static void setNextCommandIdForTest(uint16_t id);
};

// The index-table download's record: type bytes 0x70 0x05.
class ProtocalParam_6958LovrixCustom : public ProtocalParam_6958Lovrix {
public:
    ProtocalParam_6958LovrixCustom() : ProtocalParam_6958Lovrix(0x70, 0x05) {}
    ~ProtocalParam_6958LovrixCustom() override;
};
