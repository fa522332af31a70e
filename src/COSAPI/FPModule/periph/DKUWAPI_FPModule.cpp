/*
 * Turns each call into one module command: the object and the arguments are checked, the payload
 * is built, and ModuleReply_Exchange sends it over the link and maps the status. Set operations
 * that name a finger put its index byte first and the data behind it. The finger reads send the
 * index byte alone through readForFinger and hand the answer to DevAPI_CopyOut. The argument
 * checks come before the exchange, so a call they refuse sends nothing to the module. The two
 * derived classes only choose the link.
 */
#include "DKUWAPI_FPModule.h"

#include <cstring>
#include <new>
#include <vector>

#include "COSAPI_ObjectCheck.h"
#include "MgmtCommon.h"
#include "ModuleLink.h"
#include "ModuleReply.h"

namespace {
namespace dkuw {
constexpr uint8_t kSelfData = 0x50;
constexpr uint8_t kSetTemplate = 0x51;
constexpr uint8_t kGetTemplate = 0x52;
constexpr uint8_t kSetHash = 0x53;
constexpr uint8_t kGetHash = 0x54;
constexpr uint8_t kSetName = 0x55;
constexpr uint8_t kGetName = 0x56;
constexpr uint8_t kFido = 0x5F;
constexpr uint8_t kSetMultiFinger = 0xA6;
constexpr uint8_t kGetMultiFinger = 0xA5;
}  // namespace dkuw

constexpr uint64_t kSelfDataLen = 32;
constexpr uint64_t kHashLen = 32;
constexpr size_t kNameField = 96;  // the longest name is one less: the field keeps a zero
constexpr uint64_t kFingerIndexMax = 0xFF;
constexpr uint8_t kMultiFingerOn = 0x55;
constexpr uint8_t kMultiFingerOff = 0xFF;

// A finger the module can be told of: an index record whose index fits its byte.
bool fingerOf(const _COSAPI_FPRecord* record, uint8_t* index) {
    // The type is tested before the index is read, because fingerIndex has a meaning only in an
    // index record. Index 255 passes and 256 is refused; the cast below would turn 256 into 0 and
    // so name another finger. On refusal *index is not written.
    if (!record || record->dataType != COSAPI_FPDATA_INDEX || record->data.fingerIndex > kFingerIndexMax)
        return false;
    *index = static_cast<uint8_t>(record->data.fingerIndex);
    return true;
}
}  // namespace

// If the marker cannot be allocated, m_marker stays null and nothing is thrown; checkObject passes
// that pointer on together with the link at the start of every operation.
DKUWAPI_FPModule::DKUWAPI_FPModule(std::unique_ptr<ModuleLink> link)
    : m_link(std::move(link)), m_marker(new (std::nothrow) uint8_t(0)) {}

// The unique_ptr member makes the class non-copyable, so the raw marker has one owner and is
// deleted once. The body stands here because destroying m_link needs the full ModuleLink type,
// which the header only declares.
DKUWAPI_FPModule::~DKUWAPI_FPModule() { delete m_marker; }

COSRet DKUWAPI_FPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_link.get(), m_marker); }

COSRet DKUWAPI_FPModule::setSelfData(void* dev, void* ctx, const uint8_t* data, uint64_t len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!data) return COSRET_ARGUMENTBAD;
    if (len != kSelfDataLen) return COSRET_DATA_LEN_ERROR;
    return ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kSelfData, data, len, false}, nullptr, nullptr);
}

COSRet DKUWAPI_FPModule::setTemplate(void* dev, void* ctx, const _COSAPI_FPRecord* record, const uint8_t* data,
                                     uint64_t len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t index = 0;
    if (!fingerOf(record, &index) || len == 0 || !data) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> payload;
    try {
        // The extra byte is for the index: with len 1000 this reserves 1001 bytes, so the
        // push_back and insert below fit without allocating again. A failed reservation is caught
        // and returned as a code instead of leaving as an exception.
        payload.reserve(static_cast<size_t>(len) + 1);
    } catch (const std::exception&) {
        return COSRET_HOST_MEMORY;
    }
    payload.push_back(index);
    payload.insert(payload.end(), data, data + len);
    return ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kSetTemplate, payload.data(), payload.size(), false},
                                nullptr, nullptr);
}

COSRet DKUWAPI_FPModule::readForFinger(void* dev, void* ctx, uint8_t code, const _COSAPI_FPRecord* record,
                                       const void* lenPtr, std::vector<uint8_t>* reply) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t index = 0;
    // lenPtr is tested for null but not read here. Testing it now stops a get operation that could
    // not report its length before any command is sent.
    if (!fingerOf(record, &index) || !lenPtr) return COSRET_ARGUMENTBAD;
    return ModuleReply_Exchange(m_link.get(), dev, ctx, {code, &index, 1, true}, nullptr, reply);
}

COSRet DKUWAPI_FPModule::getTemplate(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* out,
                                     uint64_t* len) {
    std::vector<uint8_t> reply;
    COSRet ret = readForFinger(dev, ctx, dkuw::kGetTemplate, record, len, &reply);
    if (ret != COSRET_OK) return ret;
    // Copying happens after the whole exchange, so a call that only asks for the length also costs
    // a full module command, and fetching the data afterwards costs a second one.
    return DevAPI_CopyOut(reply.data(), reply.size(), out, len);
}

COSRet DKUWAPI_FPModule::setHash(void* dev, void* ctx, const _COSAPI_FPRecord* record, const uint8_t* hash,
                                 uint64_t len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t index = 0;
    if (!fingerOf(record, &index) || !hash) return COSRET_ARGUMENTBAD;
    if (len != kHashLen) return COSRET_DATA_LEN_ERROR;
    uint8_t payload[1 + kHashLen];
    payload[0] = index;
    // The fixed-size copy relies on the length check above: with len equal to 32 it reads no
    // further than the caller's hash and fills bytes 1 to 32 of the 33-byte payload.
    std::memcpy(payload + 1, hash, kHashLen);
    return ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kSetHash, payload, sizeof payload, false}, nullptr,
                                nullptr);
}

COSRet DKUWAPI_FPModule::getHash(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* out,
                                 uint64_t* len) {
    std::vector<uint8_t> reply;
    COSRet ret = readForFinger(dev, ctx, dkuw::kGetHash, record, len, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.data(), reply.size(), out, len);
}

COSRet DKUWAPI_FPModule::setFingerName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t index = 0;
    if (!fingerOf(record, &index) || !name) return COSRET_ARGUMENTBAD;
    // strnlen looks at 96 bytes at most, so a name without a terminator is not scanned further. A
    // length of 95 passes; a result of 96 means no zero was found in the field and the name is
    // refused.
    const size_t length = strnlen(name, kNameField);
    if (length >= kNameField) return COSRET_DATA_LEN_ERROR;
    // The zero fill matters because the whole 97 bytes are sent whatever the name's length: for
    // "abc" that is the index, three characters and 93 zeros, with no stale stack bytes among
    // them.
    uint8_t payload[1 + kNameField] = {};
    payload[0] = index;
    std::memcpy(payload + 1, name, length);
    return ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kSetName, payload, sizeof payload, false}, nullptr,
                                nullptr);
}

COSRet DKUWAPI_FPModule::getFingerName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                       uint64_t* len) {
    std::vector<uint8_t> reply;
    COSRet ret = readForFinger(dev, ctx, dkuw::kGetName, record, len, &reply);
    if (ret != COSRET_OK) return ret;
    const void* end = std::memchr(reply.data(), 0, reply.size());
    if (!end) return COSRET_RECEIVE_DATA_INVALID;
    // The added 1 takes in the terminator: for a reply of 'a', 'b', 'c', 0 and padding, end is at
    // offset 3 and size is 4, so the padding is not copied out.
    const uint64_t size = static_cast<uint64_t>(static_cast<const uint8_t*>(end) - reply.data()) + 1;
    return DevAPI_CopyOut(reply.data(), size, reinterpret_cast<uint8_t*>(name), len);
}

COSRet DKUWAPI_FPModule::sendFidoCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                         uint64_t* outLen) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (len == 0 || !outLen || !cmd) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kFido, cmd, len, true}, nullptr, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.data(), reply.size(), out, outLen);
}

COSRet DKUWAPI_FPModule::setMultiFingerFlag(void* dev, void* ctx, uint8_t flag) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // Any non-zero flag means on, so passing 0xFF, the module's own value for off, switches the
    // feature on.
    const uint8_t value = flag ? kMultiFingerOn : kMultiFingerOff;
    return ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kSetMultiFinger, &value, 1, true}, nullptr, nullptr);
}

COSRet DKUWAPI_FPModule::getMultiFingerFlag(void* dev, void* ctx, uint8_t* flag) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!flag) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = ModuleReply_Exchange(m_link.get(), dev, ctx, {dkuw::kGetMultiFinger, nullptr, 0, true}, nullptr, &reply);
    if (ret != COSRET_OK) return ret;
    // A good status can still come without data; this test must stay ahead of reply[0]. The
    // caller's *flag is left as it was on every failure.
    if (reply.empty()) return COSRET_RECEIVE_DATA_INVALID;
    *flag = reply[0] == kMultiFingerOn ? 1 : 0;
    return COSRET_OK;
}

DKUWAPI_HIDMOCFPModule::DKUWAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* binding)
    : DKUWAPI_FPModule(ModuleLink_For(binding)) {}

DKUWAPI_WBFMOH160FPModule::DKUWAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* binding)
    : DKUWAPI_FPModule(ModuleLink_For(binding)) {}
