// Sector I/O and the partition table of the RoruRudu line, over a BaseAPIEx_RoruRudu.
//
//   3C 02 05 A0..A3 N0..N3 ..    read N sectors from address A (little-endian), plain
//   3B 05 05 A0..A3 N0..N3 ..    write N sectors, the data plain after the CDB
//   3C 04 02, zeros              partition table, deciphered with the binding's key
//
// DiskAPI_RoruRudu adds its area base (0x80000 sectors) to the caller's sector number,
// DiskAPI_Ruve2Dude uses it unchanged. An address or count that does not fit 32 bits
// (base included) is refused (ARGUMENTBAD), never cut. One exchange carries at most
// 199 sectors written (the length byte, the CDB and the data fill the binding's
// 102400-byte buffer) or 200 read; more is BUFFER_TOO_SMALL with nothing sent: callers
// split longer runs themselves.
#pragma once
#include <cstdint>

#include "BaseAPIEx_Disk.h"
#include "DiskAPI.h"
#include "RecvParser.h"

constexpr uint64_t RORURUDU_AREA_BASE = 0x80000;
constexpr uint64_t RORURUDU_SECTOR_SIZE = 512;
constexpr uint64_t RORURUDU_MAX_WRITE_SECTORS = 199;
constexpr uint64_t RORURUDU_MAX_READ_SECTORS = 200;

class DiskAPI_RoruRudu : public DiskAPI {
public:
    explicit DiskAPI_RoruRudu(BaseAPIEx_RoruRudu* binding);
    ~DiskAPI_RoruRudu() override;

    // `count` sectors from `sector` into `out` (room for count × 512); a null `out`
    // reads and keeps nothing. A failure leaves `out` untouched.
    COSRet readBlockData(void* dev, void* ctx, uint64_t sector, uint8_t* out, uint64_t count) override;
    // count × 512 bytes of `data`; data and count both given or both absent
    // (ARGUMENTBAD), none sends the CDB alone.
    COSRet writeBlockData(void* dev, void* ctx, uint64_t sector, const uint8_t* data, uint64_t count) override;
    // NOT_SUPPORTED, as lock and unlock.
    COSRet getSectorSize(void* dev, void* ctx, uint64_t* size) override;
    COSRet lockDisk(void* dev, void* ctx, uint64_t what) override;
    COSRet unlockDisk(void* dev, void* ctx, uint64_t what) override;
    // The 24-byte table as on the fingerprint disks.
    COSRet getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) override;

protected:
    DiskAPI_RoruRudu(BaseAPIEx_RoruRudu* binding, uint64_t base);

private:
    COSRet check() const;
    // The 32-bit address of `sector`; false when it does not fit.
    bool address(uint64_t sector, uint32_t* out) const;

    uint64_t m_base;
    uint64_t m_sectorSize = RORURUDU_SECTOR_SIZE;
    BaseAPIEx_RoruRudu* m_binding;
    RecvParser_Kelvaq* m_parser;
};

class DiskAPI_Ruve2Dude : public DiskAPI_RoruRudu {
public:
    explicit DiskAPI_Ruve2Dude(BaseAPIEx_RoruRudu* binding);
    ~DiskAPI_Ruve2Dude() override;
};
