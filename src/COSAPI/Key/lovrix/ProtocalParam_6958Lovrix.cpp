#include "ProtocalParam_6958Lovrix.h"

#include <atomic>
#include <mutex>

#include "alg_random.h"

namespace {

std::atomic<uint16_t> g_nextId{0};
std::once_flag g_seeded;

void seed() {
    uint8_t start[2] = {0, 0};
    // Should the source fail the counter starts at 0: ids only need to differ from
    // one operation to the next, which the counter guarantees on its own.
    if (CommUtil_GenRandom(start, sizeof start) == COMMUTIL_OK)
        g_nextId.store(static_cast<uint16_t>(start[0] << 8 | start[1]), std::memory_order_relaxed);
}

}  // namespace

const uint8_t ProtocalParam_6958Lovrix::m_magic_number_send[4] = {'S', 'A', 'F', 'E'};
const uint8_t ProtocalParam_6958Lovrix::m_magic_number_recv[4] = {'E', 'F', 'A', 'S'};

ProtocalParam_6958Lovrix::ProtocalParam_6958Lovrix(uint8_t t1, uint8_t t2)
    : cmdID(nextCommandId()), type1(t1), type2(t2) {}

ProtocalParam_6958Lovrix::~ProtocalParam_6958Lovrix() = default;
ProtocalParam_6958LovrixCustom::~ProtocalParam_6958LovrixCustom() = default;

uint16_t ProtocalParam_6958Lovrix::nextCommandId() {
    std::call_once(g_seeded, seed);
    return g_nextId.fetch_add(1, std::memory_order_relaxed);
}

void ProtocalParam_6958Lovrix::setNextCommandIdForTest(uint16_t id) {
    std::call_once(g_seeded, [] {});
    g_nextId.store(id, std::memory_order_relaxed);
}
