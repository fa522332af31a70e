// Replies of the lock-module, plain serial, text-loader and SPI-bridge framings: each
// unwrap of each kind over the same input. Whatever an unwrap accepts must fit the
// reply's buffer.
#include <memory>

#include "CmdProtocal_SerialLockFPModule.h"
#include "CmdProtocal_SerialSimple.h"
#include "CmdProtocal_SerialVUZ.h"
#include "CmdProtocal_USBMockSPI.h"
#include "FuzzTargets.h"

namespace {

void unwrapInto(CmdProtocal& framing, const uint8_t* data, size_t size, CmdSet&& reply, uint64_t room) {
    TvFuzz_Check(reply.resetInData() == COSRET_OK);
    reply.setInDataLen(room);
    if (framing.unwrapCmd(nullptr, nullptr, data, size, &reply) == COSRET_OK) TvFuzz_Check(reply.getInDataLen() <= room);
}

}  // namespace

int TvFuzz_SmallFramingReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    const uint64_t room = size ? data[0] % 64 : 0;
    CmdProtocal_SerialLockFPModule lock;
    CmdProtocal_SerialSimple simple;
    CmdProtocal_SerialVUZ vuz;
    CmdProtocal_USBMockSPI spi;
    for (uint64_t capacity : {room, CMDSET_INDATA_CAPACITY}) {
        unwrapInto(lock, data, size, CmdSet_BinStream(), capacity);
        unwrapInto(lock, data, size, CmdSet_LockModuleBin(), capacity);
        unwrapInto(simple, data, size, CmdSet_BinStream(), capacity);
        unwrapInto(vuz, data, size, CmdSet_VUZTextCmd(), capacity);
        unwrapInto(vuz, data, size, CmdSet_VUZBinCmd(), capacity);
        unwrapInto(spi, data, size, CmdSet_Simplest(), capacity);
    }
    CmdSet_LockModule package;
    if (lock.unwrapCmd(nullptr, nullptr, data, size, &package) == COSRET_OK) {
        // The package's content lies within the bytes received.
        TvFuzz_Check(size >= 11 && package.getDataLen() + 11 <= size);
    }
    return 0;
}
