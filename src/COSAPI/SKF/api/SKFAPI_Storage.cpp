// Applications and files: what the key stores, addressed by the application id the
// caller passes; files move in chunks of at most 4096 bytes (read) and 4086 bytes
// less the name (write).
#include <cstring>

#include "SKFAPI_Common.h"

using skfwire::be16;
using skfwire::be32;
using skfwire::Bytes;
using skfwire::kMaxDataField;
using skfwire::put16;
using skfwire::put32;
using skfwire::putBytes;

namespace {

constexpr uint64_t kReadChunk = 4096;
constexpr uint64_t kWritePieceRoom = 4086;  // a piece's data plus the name
// The offset fields are 16 bits: no chunk or piece may start beyond them.
constexpr uint64_t kOffsetLimit = 0x10000;
constexpr uint64_t kReadHeader = 8;

// Whether every one of the pieces that carry `total` bytes in steps of `step` starts
// inside the 16-bit offset field. Checked without a sum that could wrap: the offset
// first, then the last piece's distance from it against the room left.
bool startsExpressible(uint64_t offset, uint64_t total, uint64_t step) {
    if (offset >= kOffsetLimit) return false;
    if (total == 0) return true;
    const uint64_t lastStart = (total - 1) / step * step;
    return lastStart < kOffsetLimit - offset;
}

// A name list handed out: an empty list is one zero byte.
COSRet nameList(const uint8_t* bytes, uint64_t n, uint8_t* out, uint64_t* outLen) {
    if (n == 0) {
        static const uint8_t kEmpty = 0;
        bytes = &kEmpty;
        n = 1;
    }
    if (!out) {
        *outLen = n;
        return COSRET_OK;
    }
    if (*outLen < n) return COSRET_BUFFER_TOO_SMALL;
    std::memcpy(out, bytes, n);
    *outLen = n;
    return COSRET_OK;
}

}  // namespace

COSRet SKFAPI_Common::createApplication(void* dev, void* ctx, const Struct_cosAPPLICATIONINFO* info) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!info) return COSRET_ARGUMENTBAD;
    // The PINs go in the clear: that is how the key takes a new application.
    skfwire::Secret data;
    data.reserve(80);
    putBytes(&data, info->appName, sizeof info->appName);
    putBytes(&data, info->adminPin, sizeof info->adminPin);
    put32(&data, info->adminPinRetryCount);
    putBytes(&data, info->userPin, sizeof info->userPin);
    put32(&data, info->userPinRetryCount);
    put32(&data, info->createFileRights);
    data.push_back(info->appSpare1);
    data.push_back(info->appSpare2);
    put16(&data, info->appSpare3);
    return run(dev, ctx, Apdu::carrying(0x20, data), nullptr);
}

COSRet SKFAPI_Common::enumApplication(void* dev, void* ctx, uint8_t* list, uint64_t* len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!len) return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::header(0x22).expecting(0), &reply);
    if (rc != COSRET_OK) return rc;
    return nameList(reply->getInData(), reply->getInDataLen(), list, len);
}

COSRet SKFAPI_Common::deleteApplication(void* dev, void* ctx, const uint8_t* name, uint64_t nameLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!name || nameLen == 0) return COSRET_ARGUMENTBAD;
    return run(dev, ctx, Apdu::carrying(0x24, name, nameLen), nullptr);
}

COSRet SKFAPI_Common::openApplication(void* dev, void* ctx, const uint8_t* name, uint64_t nameLen,
                                      _COSAPI_SKF_AppOpenInfo* info) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!name || !info) return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x26, name, nameLen).expecting(10), &reply);
    if (rc != COSRET_OK) return rc;
    if (reply->getInDataLen() != 10) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply->getInData();
    info->info1 = be32(r);
    info->info2 = r[4];
    info->info3 = r[5];
    info->info4 = be16(r + 6);
    info->info5 = be16(r + 8);
    return COSRET_OK;
}

COSRet SKFAPI_Common::closeApplication(void* dev, void* ctx, uint16_t appId) {
    Bytes data;
    put16(&data, appId);
    return run(dev, ctx, Apdu::carrying(0x28, data), nullptr);
}

COSRet SKFAPI_Common::createFile(void* dev, void* ctx, uint16_t appId, const _COSAPI_SKF_FileAttr* attr) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!attr) return COSRET_ARGUMENTBAD;
    Bytes data;
    putBytes(&data, attr->fileName, sizeof attr->fileName);
    put32(&data, attr->fileSize);
    put32(&data, attr->readRights);
    put32(&data, attr->writeRights);
    return run(dev, ctx, Apdu::carrying(0x30, data).forApp(appId), nullptr);
}

COSRet SKFAPI_Common::deleteFile(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!name || nameLen == 0) return COSRET_ARGUMENTBAD;
    return run(dev, ctx, Apdu::carrying(0x32, name, nameLen).forApp(appId), nullptr);
}

COSRet SKFAPI_Common::enumFiles(void* dev, void* ctx, uint16_t appId, uint8_t* list, uint64_t* len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!len) return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::header(0x34).forApp(appId).expecting(0), &reply);
    if (rc != COSRET_OK) return rc;
    return nameList(reply->getInData(), reply->getInDataLen(), list, len);
}

COSRet SKFAPI_Common::getFileInfo(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                  _COSAPI_SKF_FileInfo* info) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!name || !info || nameLen == 0) return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x36, name, nameLen).forApp(appId).expecting(12), &reply);
    if (rc != COSRET_OK) return rc;
    if (reply->getInDataLen() != 12) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply->getInData();
    info->fileSize = be32(r);
    info->readRights = be32(r + 4);
    info->writeRights = be32(r + 8);
    return COSRET_OK;
}

COSRet SKFAPI_Common::readFile(void* dev, void* ctx, uint16_t appId, uint64_t offset, uint64_t size,
                               const uint8_t* name, uint64_t nameLen, uint8_t* out, uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!outLen || !name || nameLen == 0) return COSRET_ARGUMENTBAD;
    if (size && !startsExpressible(offset, size, kReadChunk)) return COSRET_ARGUMENTBAD;
    const uint64_t chunks = size / kReadChunk + (size % kReadChunk ? 1 : 0);
    if (nameLen > kMaxDataField - kReadHeader) return COSRET_DATA_LEN_ERROR;
    if (size > *outLen) return COSRET_BUFFER_TOO_SMALL;
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    // One record for every chunk: on the 6958 key they share a command id.
    std::unique_ptr<ProtocalParam> record = operationRecord();
    for (uint64_t k = 0; k < chunks; ++k) {
        const uint64_t at = kReadChunk * k;
        const uint64_t want = size - at < kReadChunk ? size - at : kReadChunk;
        Bytes data;
        put16(&data, appId);
        put16(&data, offset + at);
        put16(&data, want);
        put16(&data, nameLen);
        putBytes(&data, name, nameLen);
        // Le is the whole call's size, as the key expects it.
        std::unique_ptr<CmdSet_APDU> reply;
        rc = run(dev, ctx, Apdu::carrying(0x38, data).expecting(size & 0xFFFF), &reply, record.get());
        if (rc != COSRET_OK) return rc;
        // A chunk is exactly what it asked for; a gap or a surplus is not a file. A short
        // chunk is refused rather than copied for what it holds: the rest of its place
        // in the caller's buffer would stay unset under a read that reports success.
        if (reply->getInDataLen() != want) return COSRET_RECEIVE_DATA_INVALID;
        std::memcpy(out + at, reply->getInData(), want);
    }
    return COSRET_OK;
}

COSRet SKFAPI_Common::writeFile(void* dev, void* ctx, uint16_t appId, uint64_t offset, const uint8_t* name,
                                uint64_t nameLen, const uint8_t* data, uint64_t dataLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!data || !name || (nameLen & 0xFFFF) == 0 || dataLen == 0) return COSRET_ARGUMENTBAD;
    // A name that leaves no room for data in a piece.
    if (nameLen >= kWritePieceRoom) return COSRET_ARGUMENTBAD;
    const uint64_t piece = kWritePieceRoom - nameLen;
    if (!startsExpressible(offset, dataLen, piece)) return COSRET_ARGUMENTBAD;
    const uint64_t pieces = dataLen / piece + (dataLen % piece ? 1 : 0);
    std::unique_ptr<ProtocalParam> record = operationRecord();
    for (uint64_t k = 0; k < pieces; ++k) {
        const uint64_t at = piece * k;
        const uint64_t len = dataLen - at < piece ? dataLen - at : piece;
        Bytes field;
        put16(&field, appId);
        put16(&field, offset + at);
        put16(&field, nameLen);
        putBytes(&field, name, nameLen);
        put16(&field, len);
        putBytes(&field, data + at, len);
        rc = run(dev, ctx, Apdu::carrying(0x3A, field), nullptr, record.get());
        if (rc != COSRET_OK) return rc;
    }
    return COSRET_OK;
}
