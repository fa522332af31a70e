// A QXerm block disk's medium seen from the transport's side: no command bytes, only
// the special operation of the options record (2 size, 3 write, 4 read) with its
// request record. It keeps 512-byte blocks in memory and records what each call
// carried. It shares no code with the library.
#pragma once
#include <cstdint>
#include <vector>

#include "DeviceIo.h"

namespace blocksim {

class BlockStore {
public:
    explicit BlockStore(uint64_t blocks) : medium(blocks * 512) {}

    std::vector<uint8_t> medium;

    // What the last call carried.
    struct Call {
        uint32_t specialOp = 0;
        uint64_t block = 0;
        const void* pointer = nullptr;
        uint64_t length = 0;
        uint64_t bytesSent = 0;     // command bytes handed to the transport
        bool replyOffered = false;  // a reply buffer or length was handed over
    };
    std::vector<Call> calls;
};

// One device at path "blockstore0".
void Attach(BlockStore* store);
const _DEV_FUNCLIST* FuncList();

}  // namespace blocksim
