/*
 * Turns device-management and fingerprint calls into small requests to the fake module and its
 * replies back into COSRET codes. A call with a device handle first stores its handle and context
 * in the shared g_seen; Binding::exchange then puts the op byte before the payload, Binding::raw
 * sends it through the transport layer, and the status byte of the reply decides the result. The
 * three builders use the same Binding class and differ in the objects they offer. Those objects
 * point to the binding without owning it, so it has to exist for as long as they are called. A
 * builder must be registered before an instance of its COS type is requested.
 */
#include "FakeFamily.h"

#include <cstring>

#include "COSBuilders.h"
#include "COSCommon.h"
#include "FakeModule.h"

namespace fakefamily {

// Shared by all objects of the family and overwritten by each call, so it shows the latest one.
// deviceInfoCalls keeps adding up until a test assigns a fresh Seen.
Seen g_seen;

namespace {

// Copies the record as well as the pointer, because a caller's context may exist only for the
// duration of the call. A non-null ctx must point to a complete _cosDeviceContext. With a null
// ctx, ctxCopy keeps what an earlier call left there.
void note(void* dev, void* ctx) {
    g_seen.dev = dev;
    g_seen.ctx = ctx;
    if (ctx) memcpy(&g_seen.ctxCopy, ctx, sizeof g_seen.ctxCopy);
}

// Maps the module's status byte. kWaiting is the normal answer of an unfinished poll and tells the
// caller to ask again. kBadCommand has no case of its own and ends in the default, as does an
// unknown status.
COSRet statusToRet(uint8_t status) {
    switch (status) {
        case fakemod::kOk: return COSRET_OK;
        case fakemod::kWaiting: return COSRET_DEV_WAITING;
        case fakemod::kCancelled: return COSRET_DEV_OP_CANCEL;
        case fakemod::kNoMatch: return COSRET_DEV_FP_COMMON_ERROR;
        case fakemod::kNotFound: return COSRET_DEV_DATA_NOT_FOUND;
        case fakemod::kBusy: return COSRET_DEV_BUSY;
        case fakemod::kNoKey: return COSRET_DEV_AUTH_FAIL;
        case fakemod::kRefused: return COSRET_DEV_RUN_COMMAND_FAIL;
        default: return COSRET_COMMAND_INVALID;
    }
}

// Hands a variable-length answer to the caller: a null buffer asks for the length,
// a short one gets BUFFER_TOO_SMALL with the length needed.
COSRet giveBack(const std::vector<uint8_t>& data, uint8_t* out, uint64_t* len) {
    // *len is capacity on the way in and size on the way out. For a 40-byte answer and *len = 16,
    // out stays untouched, *len becomes 40 and the result is COSRET_BUFFER_TOO_SMALL. A null out
    // with the same answer also sets 40 but returns COSRET_OK.
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    if (out != nullptr && *len < data.size()) {
        *len = data.size();
        return COSRET_BUFFER_TOO_SMALL;
    }
    if (out != nullptr) memcpy(out, data.data(), data.size());
    *len = data.size();
    return COSRET_OK;
}

// Holds no state: handle and context come with each call, so one binding can serve all objects of
// an instance.
class Binding : public BaseAPIEx {
public:
    // One request: op and payload out, the reply's payload back; the reply status is
    // the result. The raw form hands the whole reply back and maps nothing.
    COSRet exchange(void* dev, void* ctx, uint8_t op, const std::vector<uint8_t>& payload,
                    std::vector<uint8_t>* reply = nullptr) {
        // The op is the first byte and the payload follows without a length field. Enrolling index
        // 5 sends the two bytes {kEnroll, 5}.
        std::vector<uint8_t> request = {op};
        request.insert(request.end(), payload.begin(), payload.end());
        std::vector<uint8_t> answer;
        COSRet ret = raw(dev, ctx, request, &answer);
        // Failures are sorted out in layers: first the transport, then an empty reply, which has
        // no status byte to read, and then the module's own status. On all three paths *reply is
        // left as it was.
        if (ret != COSRET_OK) return ret;
        if (answer.empty()) return COSRET_RECEIVE_DATA_INVALID;
        if (answer[0] != fakemod::kOk) return statusToRet(answer[0]);
        // Strips the status byte, so {kOk, 7} reaches the caller as {7}.
        if (reply) reply->assign(answer.begin() + 1, answer.end());
        return COSRET_OK;
    }

    // Builds the transport options from the caller's context, sends the bytes as they are and
    // returns the complete reply, status byte included. A context that init_devctx refuses stops
    // the call before anything is sent.
    COSRet raw(void* dev, void* ctx, const std::vector<uint8_t>& request, std::vector<uint8_t>* answer) {
        _deviceContext options;
        COSRet ret = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &options);
        if (ret != COSRET_OK) return ret;
        // Limits a reply to 1024 bytes, status byte included. length carries this capacity into
        // the call and the real reply size out of it.
        uint8_t buffer[1024];
        uint64_t length = sizeof buffer;
        DeviceIoRet io = DeviceIo_SendCmd_Ex(static_cast<_DEV_HANDLE*>(dev), &options, request.data(),
                                             request.size(), buffer, &length);
        if (io != DEVIORET_OK) return COSCommon_DeviceIoRetConvert(io);
        answer->assign(buffer, buffer + length);
        return COSRET_OK;
    }
};

class ModuleDevAPI : public DevAPI {
public:
    ModuleDevAPI(Binding* binding, _COSAPI_COSTYPE cosType) : m_binding(binding), m_cosType(cosType) {}

    COSRet getSupportedDevInfo(uint32_t* mask) override {
        if (mask == nullptr) return COSRET_ARGUMENTBAD;
        *mask = kSupportedInfo;
        return COSRET_OK;
    }
    // Sends no more requests than the mask calls for: one kInfo for serial number, capacity and
    // start ID together, and one kVersion for the version. Fields outside the mask are not
    // written. If the second request fails, the fields from the first are already filled in.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override {
        note(dev, ctx);
        g_seen.mask = mask;
        ++g_seen.deviceInfoCalls;
        if (info == nullptr) return COSRET_ARGUMENTBAD;
        if (mask & (COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_STARTID)) {
            std::vector<uint8_t> r;
            COSRet ret = m_binding->exchange(dev, ctx, fakemod::kInfo, {}, &r);
            if (ret != COSRET_OK) return ret;
            // 34 is one byte of capacity, one byte of start ID and 32 bytes of serial number, in
            // the order the module packs them.
            if (r.size() < 34) return COSRET_RECEIVE_DATA_INVALID;
            if (mask & COSAPI_DEVINFO_CAPACITY) info->ulCapacity = r[0];
            if (mask & COSAPI_DEVINFO_STARTID) info->ulStartID = r[1];
            if (mask & COSAPI_DEVINFO_SERIALNUMBER) memcpy(info->pbSerialNumber, r.data() + 2, 32);
        }
        if (mask & COSAPI_DEVINFO_VERSION) {
            std::vector<uint8_t> r;
            COSRet ret = m_binding->exchange(dev, ctx, fakemod::kVersion, {}, &r);
            if (ret != COSRET_OK) return ret;
            // The version has to be strictly shorter than the field, so at least one byte of
            // szVersion stays as the caller set it.
            if (r.size() >= sizeof info->szVersion) return COSRET_RECEIVE_DATA_INVALID;
            memcpy(info->szVersion, r.data(), r.size());
        }
        return COSRET_OK;
    }
    // The path goes no further than g_seen, where a test can check it; the request to the module
    // has no payload.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override {
        note(dev, ctx);
        g_seen.initPath.assign(devPath, devPath + pathLen);
        return m_binding->exchange(dev, ctx, fakemod::kInit, {});
    }
    // An empty key is refused by the module, not here, and comes back as COSRET_COMMAND_INVALID.
    COSRet setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override {
        note(dev, ctx);
        return m_binding->exchange(dev, ctx, fakemod::kSetKey, std::vector<uint8_t>(key, key + len));
    }
    COSRet signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                       uint64_t* sigLen) override {
        note(dev, ctx);
        std::vector<uint8_t> r;
        // The module signs before giveBack looks at the buffer, so a length query with a null sig
        // costs a full request as well.
        COSRet ret = m_binding->exchange(dev, ctx, fakemod::kSign, std::vector<uint8_t>(data, data + len), &r);
        return ret != COSRET_OK ? ret : giveBack(r, sig, sigLen);
    }
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override {
        note(dev, ctx);
        std::vector<uint8_t> r;
        // Uses raw instead of exchange, so the module's status byte stays at the front of the
        // output and is not mapped. A command the module refuses still returns COSRET_OK here, and
        // the caller has to read the status from the first byte.
        COSRet ret = m_binding->raw(dev, ctx, std::vector<uint8_t>(cmd, cmd + len), &r);
        return ret != COSRET_OK ? ret : giveBack(r, out, outLen);
    }
    COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) override {
        note(dev, ctx);
        // The arguments are noted before the marker is checked, so a test can see what arrived
        // even when the call is refused.
        g_seen.toLoaderArgs[0] = arg1;
        g_seen.toLoaderArgs[1] = arg2;
        g_seen.marker = marker;
        if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
        return m_binding->exchange(dev, ctx, fakemod::kToLoader, {});
    }

private:
    Binding* m_binding;
    _COSAPI_COSTYPE m_cosType;
};

class LoaderDevAPI : public DevAPI {
public:
    explicit LoaderDevAPI(Binding* binding) : m_binding(binding) {}

    COSRet getSupportedDevInfo(uint32_t* mask) override {
        if (mask == nullptr) return COSRET_ARGUMENTBAD;
        *mask = 0;
        return COSRET_OK;
    }
    // Succeeds without asking the module and without writing to info; only the traces in g_seen
    // show that it was called.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override {
        note(dev, ctx);
        g_seen.mask = mask;
        ++g_seen.deviceInfoCalls;
        return COSRET_OK;
    }
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t marker) override {
        note(dev, ctx);
        g_seen.marker = marker;
        // Refusing len == 0 also keeps the progress calculation below from dividing by zero.
        if (marker != DEVAPI_FPMODULE_MARKER || image == nullptr || len == 0) return COSRET_ARGUMENTBAD;
        COSRet ret = m_binding->exchange(dev, ctx, fakemod::kImageBegin, {});
        // Sends the image piece by piece and stops at the first failed request, after which
        // kImageEnd is not sent. For 250 bytes the pieces are 100, 100 and 50, with progress 0, 40
        // and 80 reported before each; 100 follows once kImageEnd has been accepted.
        for (uint64_t done = 0; ret == COSRET_OK && done < len; done += kImageChunk) {
            if (progress) progress(progressContext, static_cast<uint64_t>(100.0 * done / len));
            const uint64_t n = len - done < kImageChunk ? len - done : kImageChunk;
            // Two constants share a name here: fakemod::kImageChunk is the op byte, the plain
            // kImageChunk is the piece size of this namespace.
            ret = m_binding->exchange(dev, ctx, fakemod::kImageChunk, std::vector<uint8_t>(image + done, image + done + n));
        }
        if (ret == COSRET_OK) ret = m_binding->exchange(dev, ctx, fakemod::kImageEnd, {});
        if (ret == COSRET_OK && progress) progress(progressContext, 100);
        return ret;
    }

private:
    Binding* m_binding;
};

class ModuleFPAPI : public FPAPI {
public:
    explicit ModuleFPAPI(Binding* binding) : m_binding(binding) {}

    // Only starts the enrolment; getEnrollFPState has to be polled for its outcome. Records other
    // than an index are refused, and the index is cut to the single byte the request has room for.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override {
        note(dev, ctx);
        if (msg == nullptr || msg->record.dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
        return m_binding->exchange(dev, ctx, fakemod::kEnroll,
                                   {static_cast<uint8_t>(msg->record.data.fingerIndex)});
    }
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override {
        note(dev, ctx);
        if (record == nullptr) return COSRET_ARGUMENTBAD;
        std::vector<uint8_t> r;
        COSRet ret = m_binding->exchange(dev, ctx, fakemod::kEnrollPoll, {}, &r);
        // Also the way out for an unfinished enrolment: COSRET_DEV_WAITING is returned here and
        // record stays untouched until the last press.
        if (ret != COSRET_OK) return ret;
        if (r.size() != 1) return COSRET_RECEIVE_DATA_INVALID;
        return COSAPI_InitFPRecord_Index(record, r[0]);
    }
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override {
        note(dev, ctx);
        if (msg == nullptr) return COSRET_ARGUMENTBAD;
        std::vector<uint8_t> indexes;
        // Both forms end up as a plain list of index bytes. A range starting at 3 with rangeCount
        // 4 becomes 3, 4, 5, 6. The order is kept because the module reports the first stored
        // index in the list.
        if (msg->type == COSAPI_VERIFY_RANGE) {
            for (uint64_t i = 0; i < msg->rangeCount; ++i)
                indexes.push_back(static_cast<uint8_t>(msg->data.record.data.fingerIndex + i));
        } else if (msg->type == COSAPI_VERIFY_LIST) {
            for (uint64_t i = 0; i < msg->data.list.count; ++i)
                indexes.push_back(static_cast<uint8_t>(msg->data.list.records[i].data.fingerIndex));
        } else {
            return COSRET_ARGUMENTBAD;
        }
        return m_binding->exchange(dev, ctx, fakemod::kVerify, indexes);
    }
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override {
        note(dev, ctx);
        if (results == nullptr || count == nullptr) return COSRET_ARGUMENTBAD;
        // Checked before the poll on purpose: the poll that brings the result also ends the
        // verification in the module, so refusing the buffer afterwards would lose the match.
        if (*count < 1) {
            *count = 1;
            return COSRET_BUFFER_TOO_SMALL;
        }
        std::vector<uint8_t> r;
        COSRet ret = m_binding->exchange(dev, ctx, fakemod::kVerifyPoll, {}, &r);
        if (ret != COSRET_OK) return ret;
        if (r.size() != 1) return COSRET_RECEIVE_DATA_INVALID;
        // The module's reply names just the matched index, so this value is a constant filled in
        // here.
        results[0].result = 100;
        *count = 1;
        return COSAPI_InitFPRecord_Index(&results[0].record, r[0]);
    }
    // A running enrolment or verification is not reported as cancelled by this call but by the
    // next poll, as COSRET_DEV_OP_CANCEL.
    COSRet abortFP(void* dev, void* ctx) override {
        note(dev, ctx);
        return m_binding->exchange(dev, ctx, fakemod::kAbort, {});
    }
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override {
        note(dev, ctx);
        if (count == nullptr) return COSRET_ARGUMENTBAD;
        std::vector<uint8_t> r;
        COSRet ret = m_binding->exchange(dev, ctx, fakemod::kList, {}, &r);
        if (ret != COSRET_OK) return ret;
        // A short array gets the needed count and no records. Listing changes nothing in the
        // module, so the caller can repeat the call with more room. With null records the function
        // just reports the count.
        if (records != nullptr && *count < r.size()) {
            *count = r.size();
            return COSRET_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; records != nullptr && i < r.size(); ++i) COSAPI_InitFPRecord_Index(&records[i], r[i]);
        *count = r.size();
        return COSRET_OK;
    }
    // The module deletes all the given indexes or none: one unknown index gives
    // COSRET_DEV_DATA_NOT_FOUND and leaves the others stored.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override {
        note(dev, ctx);
        if (records == nullptr) return COSRET_ARGUMENTBAD;
        std::vector<uint8_t> indexes;
        for (uint64_t i = 0; i < count; ++i) indexes.push_back(static_cast<uint8_t>(records[i].data.fingerIndex));
        return m_binding->exchange(dev, ctx, fakemod::kDelete, indexes);
    }

private:
    Binding* m_binding;
};

// Offers device management and fingerprints; the getters it does not override answer COSRET_OK
// with a null object. The second template argument of makeAPI is the binding type the object's
// constructor takes, so it must match what getUserBaseAPI makes.
class ModuleCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    COSRet getUserBaseAPI(BaseAPIEx** out) override { return makeBinding<Binding>(out); }
    COSRet getDevAPI(DevAPI** out) override { return makeAPI<ModuleDevAPI, Binding>(out, cosType()); }
    COSRet getFPAPI(FPAPI** out) override { return makeAPI<ModuleFPAPI, Binding>(out); }
};

class LoaderCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    COSRet getUserBaseAPI(BaseAPIEx** out) override { return makeBinding<Binding>(out); }
    COSRet getDevAPI(DevAPI** out) override { return makeAPI<LoaderDevAPI, Binding>(out); }
};

// Has fingerprint objects but leaves DevAPI null, for the case where an instance exists without
// device management.
class NoDevCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    COSRet getUserBaseAPI(BaseAPIEx** out) override { return makeBinding<Binding>(out); }
    COSRet getFPAPI(FPAPI** out) override { return makeAPI<ModuleFPAPI, Binding>(out); }
};

// Gives each core class a plain function that COSBuilders_Register can store. A failed allocation
// yields null instead of an exception, and the factory reports that as COSRET_HOST_MEMORY.
template <class Core>
CommonCore* make(_COSAPI_COSTYPE cosType) {
    return new (std::nothrow) Core(cosType);
}

}  // namespace

// All listed types share one builder function; the core learns which type it was made for from its
// constructor argument.
void registerModule(std::initializer_list<_COSAPI_COSTYPE> cosTypes) {
    for (_COSAPI_COSTYPE cosType : cosTypes) COSBuilders_Register(cosType, make<ModuleCore>);
}

void registerLoader(_COSAPI_COSTYPE cosType) { COSBuilders_Register(cosType, make<LoaderCore>); }

void registerWithoutDevAPI(_COSAPI_COSTYPE cosType) { COSBuilders_Register(cosType, make<NoDevCore>); }

}  // namespace fakefamily
