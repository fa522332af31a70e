// Containers and certificates: a container is found by name inside an application
// and addressed by the id the key hands back; a certificate travels in one command.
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

// Counted in bytes, and the limit itself is allowed: 64 passes, 65 fails.
constexpr uint64_t kNameMax = 64;

// Callers run this before appAndName, which copies nameLen bytes without a test of its own.
bool nameOk(const uint8_t* name, uint64_t nameLen) { return name && nameLen >= 1 && nameLen <= kNameMax; }

// The name comes last with no length word in front, so its length is only implied by the size of
// the field: a 64-byte name makes 66 bytes.
Bytes appAndName(uint16_t appId, const uint8_t* name, uint64_t nameLen) {
    Bytes b;
    put16(&b, appId);
    putBytes(&b, name, nameLen);
    return b;
}

}  // namespace

// The shared body of createContainer and openContainer, which differ only in the instruction byte
// they pass. *containerId is written only once the command has succeeded and the reply has been
// measured.
COSRet SKFAPI_Common::containerByName(void* dev, void* ctx, uint8_t ins, uint16_t appId, const uint8_t* name,
                                      uint64_t nameLen, uint16_t* containerId) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!nameOk(name, nameLen) || !containerId) return COSRET_ARGUMENTBAD;
    const Bytes data = appAndName(appId, name, nameLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(ins, data).expecting(2), &reply);
    if (rc != COSRET_OK) return rc;
    // be16 reads two bytes, so a shorter reply must stop here; bytes beyond the second are
    // ignored.
    if (reply->getInDataLen() < 2) return COSRET_RECEIVE_DATA_INVALID;
    *containerId = be16(reply->getInData());
    return COSRET_OK;
}

COSRet SKFAPI_Common::createContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                      uint16_t* containerId) {
    return containerByName(dev, ctx, 0x40, appId, name, nameLen, containerId);
}

COSRet SKFAPI_Common::openContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                    uint16_t* containerId) {
    return containerByName(dev, ctx, 0x42, appId, name, nameLen, containerId);
}

// Works on the id that createContainer or openContainer returned, whereas deleteContainer takes
// the name. No reply data is wanted, hence the null reply.
COSRet SKFAPI_Common::closeContainer(void* dev, void* ctx, uint16_t appId, uint16_t containerId) {
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    return run(dev, ctx, Apdu::carrying(0x44, data), nullptr);
}

COSRet SKFAPI_Common::enumContainer(void* dev, void* ctx, uint16_t appId, uint8_t* list, uint64_t* len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!len) return COSRET_ARGUMENTBAD;
    Bytes data;
    put16(&data, appId);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x46, data).readingReply(), &reply);
    if (rc != COSRET_OK) return rc;
    // An empty reply counts as an error, not as an empty list, and leaves list and *len untouched.
    if (reply->getInDataLen() == 0) return COSRET_RECEIVE_DATA_INVALID;
    // Only len was tested above; list goes to handOut as the caller gave it.
    return handOut(reply->getInData(), reply->getInDataLen(), list, len);
}

COSRet SKFAPI_Common::deleteContainer(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!nameOk(name, nameLen)) return COSRET_ARGUMENTBAD;
    const Bytes data = appAndName(appId, name, nameLen);
    return run(dev, ctx, Apdu::carrying(0x48, data), nullptr);
}

COSRet SKFAPI_Common::getContainerInfo(void* dev, void* ctx, uint16_t appId, const uint8_t* name, uint64_t nameLen,
                                       _COSAPI_SKF_ContainerInfo* info) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!nameOk(name, nameLen) || !info) return COSRET_ARGUMENTBAD;
    const Bytes data = appAndName(appId, name, nameLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x4A, data).expecting(11), &reply);
    if (rc != COSRET_OK) return rc;
    // The fixed layout is 1 + 4 + 4 + 1 + 1 = 11 bytes. The test comes before the first store, so
    // a short reply leaves *info unchanged.
    if (reply->getInDataLen() < 11) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply->getInData();
    info->info1 = r[0];
    // The four-byte fields start at odd offsets, 1 and 5, and are read through be32; they cover
    // bytes 1 to 4 and 5 to 8.
    info->info2 = be32(r + 1);
    info->info3 = be32(r + 5);
    info->info4 = r[9];
    info->info5 = r[10];
    return COSRET_OK;
}

// The data field is application id, container id, kind, a four-byte length and the certificate, so
// nine bytes stand before the certificate.
COSRet SKFAPI_Common::importCertificate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t kind,
                                        const uint8_t* cert, uint64_t certLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!cert || certLen == 0) return COSRET_ARGUMENTBAD;
    // This bounds the certificate alone and leaves out the nine bytes in front of it.
    if (certLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;  // before the copy; the command says the same
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    data.push_back(kind);
    put32(&data, certLen);
    putBytes(&data, cert, certLen);
    return run(dev, ctx, Apdu::carrying(0x4C, data), nullptr);
}

// Here kind travels in P1, not in the data field as in importCertificate. The reply is a four-byte
// length followed by the certificate.
COSRet SKFAPI_Common::exportCertificate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t kind,
                                        uint8_t* out, uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!outLen) return COSRET_ARGUMENTBAD;
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x4E, data).withP1(kind).expecting(0), &reply);
    if (rc != COSRET_OK) return rc;
    const uint64_t got = reply->getInDataLen();
    // Must come before the subtraction below: got is unsigned, so with 3 bytes got - 4 would wrap
    // to a huge value and let any length through.
    if (got < 4) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t certLen = be32(reply->getInData());
    // With got = 104, an announced length of 100 passes and 101 fails. A smaller length also
    // passes, and the bytes after the certificate are dropped.
    if (certLen > got - 4) return COSRET_RECEIVE_DATA_INVALID;
    return handOut(reply->getInData() + 4, certLen, out, outLen);
}
