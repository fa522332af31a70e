/*
 * Translates block reads, writes and size queries into request records that the transport finds
 * through a device context. Each operation checks its arguments, copies the caller's context,
 * attaches a record on its own stack and calls sendCommand with neither command nor reply object.
 * Results come back through the record or straight into the caller's buffer.
 */
#include "DiskAPI_QXermBlockDisk.h"

// This fixed size converts block counts to bytes; getSectorSize does not update it.
DiskAPI_QXermBlockDisk::DiskAPI_QXermBlockDisk(BaseAPIEx_QXermCryptStore* base) : m_sectorSize(512), m_base(base) {}

DiskAPI_QXermBlockDisk::~DiskAPI_QXermBlockDisk() = default;

COSRet DiskAPI_QXermBlockDisk::init_getsize_sd_context(_cosDeviceContext* ctx, _device_paramter_getsize_sd* record) {
    if (ctx == nullptr || record == nullptr) return COSRET_ARGUMENTBAD;
    ctx->specialOp = DEVCTX_SPECIAL_BLOCKDISK_SIZE;
    // Only the address is stored, so the record must stay alive until the exchange that uses this
    // context has ended.
    ctx->specialParam = record;
    return COSRET_OK;
}

COSRet DiskAPI_QXermBlockDisk::init_write_sd_context(_cosDeviceContext* ctx, _device_paramter_write_sd* record,
                                                     uint64_t block, const uint8_t* data, uint64_t length) {
    if (ctx == nullptr || record == nullptr) return COSRET_ARGUMENTBAD;
    record->block = block;
    // The data are not copied either: the caller's buffer must stay valid through the exchange.
    record->data = data;
    record->length = length;
    ctx->specialOp = DEVCTX_SPECIAL_BLOCKDISK_WRITE;
    ctx->specialParam = record;
    return COSRET_OK;
}

COSRet DiskAPI_QXermBlockDisk::init_read_sd_context(_cosDeviceContext* ctx, _device_paramter_read_sd* record,
                                                    uint64_t block, uint8_t* buffer, uint64_t length) {
    if (ctx == nullptr || record == nullptr) return COSRET_ARGUMENTBAD;
    record->block = block;
    record->buffer = buffer;
    record->length = length;
    ctx->specialOp = DEVCTX_SPECIAL_BLOCKDISK_READ;
    ctx->specialParam = record;
    return COSRET_OK;
}

COSRet DiskAPI_QXermBlockDisk::blockBytes(uint64_t count, uint64_t* bytes) const {
    // Guards the multiplication against wrapping. At 512 bytes per block the largest count
    // accepted is 2^55 - 1; 2^55 blocks would come out as 0 bytes.
    if (count != 0 && count > UINT64_MAX / m_sectorSize) return COSRET_ARGUMENTBAD;
    *bytes = count * m_sectorSize;
    return COSRET_OK;
}

COSRet DiskAPI_QXermBlockDisk::readBlockData(void* dev, void* ctx, uint64_t block, uint8_t* out, uint64_t len) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    uint64_t bytes = 0;
    // The conversion runs first because the null check needs the byte count. Zero blocks with a
    // null buffer pass, and the request still goes to the transport.
    if (blockBytes(len, &bytes) != COSRET_OK || (out == nullptr && bytes != 0)) return COSRET_ARGUMENTBAD;
    _cosDeviceContext local;
    // The operation and record go into a local copy, so the caller's context never keeps a pointer
    // to a record that dies with this call.
    COSRet rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (rc != COSRET_OK) return rc;
    _device_paramter_read_sd record{};
    // The result can be ignored: the helper fails only on null pointers, and both arguments are
    // addresses of locals.
    init_read_sd_context(&local, &record, block, out, bytes);
    ProtocalParam_QXermCryptStore param;
    return m_base->sendCommand(dev, &local, nullptr, nullptr, &param, nullptr, nullptr);
}

COSRet DiskAPI_QXermBlockDisk::writeBlockData(void* dev, void* ctx, uint64_t block, const uint8_t* data,
                                              uint64_t len) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    uint64_t bytes = 0;
    if (blockBytes(len, &bytes) != COSRET_OK || (data == nullptr && bytes != 0)) return COSRET_ARGUMENTBAD;
    _cosDeviceContext local;
    COSRet rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (rc != COSRET_OK) return rc;
    _device_paramter_write_sd record{};
    // The record carries the length in bytes, not blocks: len 8 becomes 4096.
    init_write_sd_context(&local, &record, block, data, bytes);
    ProtocalParam_QXermCryptStore param;
    return m_base->sendCommand(dev, &local, nullptr, nullptr, &param, nullptr, nullptr);
}

COSRet DiskAPI_QXermBlockDisk::getSectorSize(void* dev, void* ctx, uint64_t* size) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (size == nullptr) return COSRET_ARGUMENTBAD;
    _cosDeviceContext local;
    COSRet rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (rc != COSRET_OK) return rc;
    _device_paramter_getsize_sd record{};
    init_getsize_sd_context(&local, &record);
    ProtocalParam_QXermCryptStore param;
    rc = m_base->sendCommand(dev, &local, nullptr, nullptr, &param, nullptr, nullptr);
    // On failure the caller's value is left untouched.
    if (rc == COSRET_OK) *size = record.size;
    return rc;
}

COSRet DiskAPI_QXermBlockDisk::lockDisk(void*, void*, uint64_t) { return COSRET_NOT_SUPPORTED; }

COSRet DiskAPI_QXermBlockDisk::unlockDisk(void*, void*, uint64_t) { return COSRET_NOT_SUPPORTED; }
