// Sector I/O of the QXerm block disk. No command bytes exist: each operation puts a
// special operation (2 size, 3 write, 4 read) and its request record into a copy of
// the caller's options record, and the registered transport serves it in one call.
// Blocks are 512 bytes, whatever size the medium reports.
#pragma once
#include <cstdint>

#include "BaseAPIEx_QXerm.h"
#include "DevContext.h"
#include "DiskAPI.h"

class DiskAPI_QXermBlockDisk : public DiskAPI {
public:
    explicit DiskAPI_QXermBlockDisk(BaseAPIEx_QXermCryptStore* base);
    ~DiskAPI_QXermBlockDisk() override;

    // `len` is a block count here. ARGUMENTBAD for a missing buffer with blocks to
    // move, or a count whose bytes do not fit 64 bits.
    COSRet readBlockData(void* dev, void* ctx, uint64_t block, uint8_t* out, uint64_t len) override;
    COSRet writeBlockData(void* dev, void* ctx, uint64_t block, const uint8_t* data, uint64_t len) override;
    // The size the transport reports in the size record's first word.
    COSRet getSectorSize(void* dev, void* ctx, uint64_t* size) override;
    // NOT_SUPPORTED.
    COSRet lockDisk(void* dev, void* ctx, uint64_t what) override;
    COSRet unlockDisk(void* dev, void* ctx, uint64_t what) override;

    // Put the special operation and the record's address into ctx and fill the
    // record; ARGUMENTBAD for a missing context or record.
    static COSRet init_getsize_sd_context(_cosDeviceContext* ctx, _device_paramter_getsize_sd* record);
    static COSRet init_write_sd_context(_cosDeviceContext* ctx, _device_paramter_write_sd* record, uint64_t block,
                                        const uint8_t* data, uint64_t length);
    static COSRet init_read_sd_context(_cosDeviceContext* ctx, _device_paramter_read_sd* record, uint64_t block,
                                       uint8_t* buffer, uint64_t length);

private:
    COSRet blockBytes(uint64_t count, uint64_t* bytes) const;

    uint64_t m_sectorSize;
    BaseAPIEx_QXermCryptStore* m_base;
};
