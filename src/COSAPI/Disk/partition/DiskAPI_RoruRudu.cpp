/*
 * Turns sector numbers into raw command blocks for a disk and sends them through a
 * BaseAPIEx_RoruRudu binding. Reads and writes first check their objects, map the sector with
 * address(), bound the count and build the block with sectorCdb(), so a refused argument sends
 * nothing. The partition table takes a fixed block and the binding's crypt parameter instead, and
 * DiskLun_ParseTable decodes its reply.
 */
#include "DiskAPI_RoruRudu.h"

#include <cstring>
#include <new>

#include "COSAPI_ObjectCheck.h"
#include "DiskAPI_FPDisk.h"

namespace {

constexpr uint8_t kCdbTable[16] = {0x3C, 0x04, 0x02};

// Address 0x00080001 lands in bytes 3 to 6 as 01 00 08 00, and the count fills bytes 7 to 10 the
// same way. Bytes 11 to 15 keep the zeros of the memset.
void sectorCdb(uint8_t cdb[16], uint8_t op, uint32_t address, uint32_t count) {
    std::memset(cdb, 0, 16);
    cdb[0] = op;
    cdb[1] = op == 0x3C ? 0x02 : 0x05;
    cdb[2] = 0x05;
    for (int i = 0; i < 4; ++i) {
        cdb[3 + i] = static_cast<uint8_t>(address >> (8 * i));
        cdb[7 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
}

}  // namespace

DiskAPI_RoruRudu::DiskAPI_RoruRudu(BaseAPIEx_RoruRudu* binding) : DiskAPI_RoruRudu(binding, RORURUDU_AREA_BASE) {}

// A failed parser allocation leaves a null pointer instead of throwing. The binding is borrowed
// and must outlive this object.
DiskAPI_RoruRudu::DiskAPI_RoruRudu(BaseAPIEx_RoruRudu* binding, uint64_t base)
    : m_base(base), m_binding(binding), m_parser(new (std::nothrow) RecvParser_Kelvaq()) {}

DiskAPI_RoruRudu::~DiskAPI_RoruRudu() { delete m_parser; }

COSRet DiskAPI_RoruRudu::check() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

bool DiskAPI_RoruRudu::address(uint64_t sector, uint32_t* out) const {
    // Subtracting the base from the limit avoids the wrap that sector + m_base could suffer in 64
    // bits. With base 0x80000 the last accepted sector is 0xFFF7FFFF, which maps to 0xFFFFFFFF.
    if (sector > 0xFFFFFFFFu - m_base) return false;
    *out = static_cast<uint32_t>(sector + m_base);
    return true;
}

COSRet DiskAPI_RoruRudu::readBlockData(void* dev, void* ctx, uint64_t sector, uint8_t* out, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    uint32_t a = 0;
    if (!address(sector, &a)) return COSRET_ARGUMENTBAD;
    if (count > RORURUDU_MAX_READ_SECTORS) return COSRET_BUFFER_TOO_SMALL;
    uint8_t cdb[16];
    // The cast loses nothing because the count was bounded just above.
    sectorCdb(cdb, 0x3C, a, static_cast<uint32_t>(count));
    CmdSet_Kelvaq reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_RoruRudu param;
    param.rawMode = 1;
    // Only a pointer is stored, so the local array must live until the send returns.
    param.cdb = cdb;
    param.cdbLength = DISK_CDB_LEN;
    param.transferLength = count * m_sectorSize;
    CmdControlParam control;
    control.waitUntilReady = 1;
    rc = m_binding->sendInput(dev, ctx, nullptr, &control, &param, &reply);
    if (rc != COSRET_OK) return rc;
    if (out != nullptr && reply.getInDataLen()) std::memcpy(out, reply.getInData(), reply.getInDataLen());
    return COSRET_OK;
}

COSRet DiskAPI_RoruRudu::writeBlockData(void* dev, void* ctx, uint64_t sector, const uint8_t* data, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    uint32_t a = 0;
    if (!address(sector, &a)) return COSRET_ARGUMENTBAD;
    if (count > RORURUDU_MAX_WRITE_SECTORS) return COSRET_BUFFER_TOO_SMALL;
    uint8_t cdb[16];
    sectorCdb(cdb, 0x3B, a, static_cast<uint32_t>(count));
    CmdSet_Kelvaq request;
    rc = request.compose(0x00, data, count * m_sectorSize);
    if (rc != COSRET_OK) return rc;
    ProtocalParam_RoruRudu param;
    param.rawMode = 1;
    param.cdb = cdb;
    param.cdbLength = DISK_CDB_LEN;
    CmdControlParam control;
    control.waitUntilReady = 1;
    return m_binding->sendOutput(dev, ctx, nullptr, &control, &param, &request);
}

COSRet DiskAPI_RoruRudu::getSectorSize(void*, void*, uint64_t*) { return COSRET_NOT_SUPPORTED; }
COSRet DiskAPI_RoruRudu::lockDisk(void*, void*, uint64_t) { return COSRET_NOT_SUPPORTED; }
COSRet DiskAPI_RoruRudu::unlockDisk(void*, void*, uint64_t) { return COSRET_NOT_SUPPORTED; }

COSRet DiskAPI_RoruRudu::getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_RoruRudu param;
    param.rawMode = 1;
    param.cdb = kCdbTable;
    param.cdbLength = DISK_CDB_LEN;
    param.transferLength = m_sectorSize;
    // Unlike the sector commands, this one passes the crypt parameter, and it passes no control
    // block.
    rc = m_binding->sendInput(dev, ctx, m_binding->getCryptParam(), nullptr, &param, &reply);
    if (rc != COSRET_OK) return rc;
    return DiskLun_ParseTable(reply.getInData(), reply.getInDataLen(), luns, count);
}

// With base 0, address() accepts the whole 32-bit sector range.
DiskAPI_Ruve2Dude::DiskAPI_Ruve2Dude(BaseAPIEx_RoruRudu* binding) : DiskAPI_RoruRudu(binding, 0) {}
DiskAPI_Ruve2Dude::~DiskAPI_Ruve2Dude() = default;
