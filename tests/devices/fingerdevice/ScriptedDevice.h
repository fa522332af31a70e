// A fingerprint module seen through the device library's calls, for driving the
// device code without hardware: what enumeration finds, how connections go, what the
// device information says, how the module signs, which records it holds, and scripts
// of the answers its enroll and verify polls give. Every call is written to a journal
// so that tests can check the order of the calls the driver made.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI_Biometric.h"
#include "FingerDeviceLib.h"
#include "alg_ec.h"

struct SM2Pair {
    uint8_t pub[64];
    uint8_t priv[32];
    static SM2Pair make() {
        SM2Pair pair{};
        uint64_t pubLen = sizeof(pair.pub), privLen = sizeof(pair.priv);
        CommUtil_sm2_genkey(pair.pub, &pubLen, pair.priv, &privLen);
        return pair;
    }
};

class ScriptedDevice : public FingerDeviceLib {
public:
    struct Call {
        std::string name;
        uint64_t arg = 0;              // item mask, key or challenge length, idle period, index
        std::vector<uint8_t> bytes;    // key, challenge or image bytes
        bool withContext = false;      // an options record was passed
    };

    ScriptedDevice() {
        std::memset(&info, 0, sizeof(info));
        for (int i = 0; i < 32; ++i) info.pbSerialNumber[i] = static_cast<uint8_t>(0xA0 + i);
        info.ulCapacity = 100;
        info.ulStartID = 0;
        info.ulPressCount = 16;
        info.ulPressCount2 = 15;
        info.ulPID = 513;
        signer = SM2Pair::make();
        addElement(113, "usb:1-2");
    }

    // ---- what the module is
    std::vector<_COSAPI_ENUM_ELEMENT> elements;
    // After the loader wrote the image, the module enumerates with these instead.
    std::vector<_COSAPI_ENUM_ELEMENT> elementsAfterUpdate;
    _COSAPI_DevInfo info;
    std::string version = "V1.0.3_01|";
    SM2Pair signer;
    std::vector<uint64_t> records;  // indexes held, ascending
    COSRet listResult = COSRET_OK;  // what reading them answers

    // ---- how it answers
    std::deque<COSRet> connectResults;   // one per connect; empty: success
    COSRet connectDefault = COSRET_OK;   // once the queue is empty
    COSRet aliveResult = COSRET_OK;      // the "still there" device-information question
    COSRet infoResult = COSRET_OK;
    std::deque<COSRet> infoResults;      // one per full information read; empty: infoResult
    COSRet keyResult = COSRET_OK;
    std::deque<COSRet> verifyStartResults;  // one per verifyFP; empty: success
    // Poll scripts; when a script runs out, the enroll completes (0) and the verify
    // keeps waiting, so an aborted loop is not ended by the script.
    std::deque<COSRet> enrollPolls;
    COSRet enrollWhenDone = COSRET_OK;  // what the enroll poll answers after its script
    std::deque<COSRet> verifyPolls;
    uint64_t matchedIndex = 0;
    std::vector<uint64_t> matchedIndexes;  // several results at once (a module matching on the host)
    // The longest a loop may run on "waiting" before the module answers a time-out:
    // a loop that misses its end fails the test instead of hanging it.
    uint64_t waitingLimit = 20000;
    bool loaderMode = false;  // connecting the module answers "DEV_STATE_INVALID"
    // The last verify asked for: its kind, and the listed indexes (list) or the first
    // index and the number of indexes (range).
    struct VerifyAsked {
        int32_t kind = 0;
        std::vector<uint64_t> indexes;
    } lastVerify;

    // ---- hooks
    std::function<void()> onEnrollStart;
    std::function<void()> onAbort;

    void addElement(_COSAPI_COSTYPE type, const char* path, std::vector<_COSAPI_ENUM_ELEMENT>* list = nullptr) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = type;
        std::snprintf(e.devName, sizeof(e.devName), "%s", path);
        (list ? *list : elements).push_back(e);
    }

    std::vector<Call> journal() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : journal()) out.push_back(c.name);
        return out;
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const auto& c : journal()) n += c.name == name;
        return n;
    }
    void clearJournal() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }
    int openContexts() const { return m_open; }
    bool updated() const { return m_updated; }
    std::vector<uint8_t> writtenImage() const { return m_image; }
    // Blocks until abortFP was called at least n times (or a second passed).
    bool waitAborts(size_t n) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_aborts >= n; });
    }

    // ---- the library calls
    COSRet enumDevice(_cosDeviceContext* ctx, _COSAPI_ENUM_ELEMENT* out, uint64_t* count) override {
        note("enumDevice", 0, {}, ctx);
        const auto& list = m_updated && !elementsAfterUpdate.empty() ? elementsAfterUpdate : currentElements();
        if (!out) {
            *count = list.size();
            return COSRET_OK;
        }
        if (*count < list.size()) {
            *count = list.size();
            return COSRET_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < list.size(); ++i) out[i] = list[i];
        *count = list.size();
        return COSRET_OK;
    }
    COSRet connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* ctx, _COSAPIContext** context) override {
        note("connect", static_cast<uint64_t>(element->cosType), {}, ctx);
        COSRet ret = connectDefault;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!connectResults.empty()) {
                ret = connectResults.front();
                connectResults.pop_front();
            }
        }
        if (ret == COSRET_OK && loaderMode && element->cosType != loaderType) ret = COSRET_DEV_STATE_INVALID;
        if (ret != COSRET_OK) return ret;
        auto* made = new _COSAPIContext{};
        made->cosType = element->cosType;
        *context = made;
        ++m_open;
        return COSRET_OK;
    }
    COSRet disConnect(_COSAPIContext* context, _cosDeviceContext* ctx) override {
        note("disConnect", 0, {}, ctx);
        if (!context) return COSRET_ARGUMENTBAD;
        delete context;
        --m_open;
        return COSRET_OK;
    }
    COSRet getDeviceInfo(_COSAPIContext* context, _cosDeviceContext* ctx, uint32_t mask,
                         _COSAPI_DevInfo* out) override {
        note("getDeviceInfo", mask, {}, ctx);
        if (!context) return COSRET_ARGUMENTBAD;
        std::memset(out, 0, sizeof(*out));
        if (mask == 0x10) return aliveResult;
        COSRet result = infoResult;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!infoResults.empty()) {
                result = infoResults.front();
                infoResults.pop_front();
            }
        }
        if (result != COSRET_OK) return result;
        if (mask & 0x8000) std::snprintf(out->szVersion, sizeof(out->szVersion), "%s", version.c_str());
        if (mask & 0x161808) {
            *out = info;
            out->szVersion[0] = '\0';
        }
        return COSRET_OK;
    }
    COSRet setCommCryptKey(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* key,
                           uint64_t len) override {
        note("setCommCryptKey", len, std::vector<uint8_t>(key, key + len), ctx);
        return context ? keyResult : COSRET_ARGUMENTBAD;
    }
    COSRet signWithSM2(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* data, uint64_t len,
                       uint8_t* signature, uint64_t* signatureLen) override {
        note("signWithSM2", len, std::vector<uint8_t>(data, data + len), ctx);
        if (!context) return COSRET_ARGUMENTBAD;
        return CommUtil_sm2_signature_core(signer.priv, 32, data, len, signature, signatureLen) == 0
                   ? COSRET_OK
                   : COSRET_CRYPTO_FAIL;
    }
    COSRet setUSBSelectiveSuspend(_COSAPIContext*, _cosDeviceContext* ctx, uint64_t idleMs) override {
        note("setUSBSelectiveSuspend", idleMs, {}, ctx);
        return COSRET_OK;
    }
    COSRet toLoader(_COSAPIContext*, _cosDeviceContext* ctx, uint64_t, uint64_t) override {
        note("toLoader", 0, {}, ctx);
        loaderMode = true;
        return COSRET_OK;
    }
    COSRet updateCOS(_COSAPIContext* context, _cosDeviceContext* ctx, const uint8_t* image, uint64_t len,
                     COSAPI_ProgressCallback progress, void* progressContext) override {
        note("updateCOS", len, {}, ctx);
        if (!context || context->cosType != loaderType) return COSRET_DEV_STATE_INVALID;
        if (progress) progress(progressContext, 0);
        m_image.assign(image, image + len);
        if (progress) progress(progressContext, 100);
        m_updated = true;
        loaderMode = false;
        return COSRET_OK;
    }
    COSRet enrollFP(_COSAPIContext*, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message) override {
        note("enrollFP", message->record.data.fingerIndex, {}, ctx);
        m_enrollIndex = message->record.data.fingerIndex;
        m_pressCount = message->pressCount;
        if (onEnrollStart) onEnrollStart();
        return COSRET_OK;
    }
    COSRet getEnrollFPState(_COSAPIContext*, _cosDeviceContext* ctx, _COSAPI_FPRecord* record) override {
        note("getEnrollFPState", 0, {}, ctx, /*quiet*/ true);
        COSRet status = next(enrollPolls, enrollWhenDone);
        if (status == COSRET_OK) {
            record->dataType = COSAPI_FPDATA_INDEX;
            record->data.fingerIndex = m_enrollIndex;
        }
        return status;
    }
    COSRet verifyFP(_COSAPIContext*, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message) override {
        note("verifyFP", message->type == COSAPI_VERIFY_LIST ? message->data.list.count : 0, {}, ctx);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            lastVerify = {message->type, {}};
            if (message->type == COSAPI_VERIFY_LIST) {
                for (uint64_t i = 0; i < message->data.list.count; ++i)
                    lastVerify.indexes.push_back(message->data.list.records[i].data.fingerIndex);
            } else {
                lastVerify.indexes = {message->data.record.data.fingerIndex, message->rangeCount};
            }
        }
        return next(verifyStartResults, COSRET_OK, /*pace*/ false);
    }
    COSRet getVerifyFPState(_COSAPIContext*, _cosDeviceContext* ctx, _COSAPI_VerifyFPResult* results,
                            uint64_t* count) override {
        note("getVerifyFPState", 0, {}, ctx, /*quiet*/ true);
        COSRet status = next(verifyPolls, COSRET_DEV_WAITING);
        if (status == COSRET_OK && !matchedIndexes.empty()) {
            for (size_t i = 0; i < matchedIndexes.size(); ++i) {
                results[i].record.dataType = COSAPI_FPDATA_INDEX;
                results[i].record.data.fingerIndex = matchedIndexes[i];
            }
            *count = matchedIndexes.size();
        } else if (status == COSRET_OK) {
            results[0].record.dataType = COSAPI_FPDATA_INDEX;
            results[0].record.data.fingerIndex = matchedIndex;
            *count = 1;
        } else {
            *count = 0;
        }
        return status;
    }
    COSRet abortFP(_COSAPIContext*, _cosDeviceContext* ctx) override {
        note("abortFP", 0, {}, ctx);
        if (onAbort) onAbort();
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_aborts;
        m_cv.notify_all();
        return COSRET_OK;
    }
    COSRet calibrateFP(_COSAPIContext*, _cosDeviceContext* ctx) override {
        note("calibrateFP", 0, {}, ctx);
        return COSRET_OK;
    }
    COSRet getFPList(_COSAPIContext*, _cosDeviceContext* ctx, _COSAPI_FPRecord* out, uint64_t* count) override {
        note("getFPList", *count, {}, ctx);
        if (listResult != COSRET_OK) return listResult;
        const uint64_t n = std::min<uint64_t>(*count, records.size());
        for (uint64_t i = 0; i < n; ++i) {
            if (out[i].dataType == COSAPI_FPDATA_DATA) {
                uint8_t block[8] = {'t', 'p', 'l', 0, 0, 0, 0, static_cast<uint8_t>(records[i])};
                COSAPI_InitFPRecord_Data(&out[i], block, sizeof(block));
            } else {
                COSAPI_InitFPRecord_Index(&out[i], records[i]);
            }
        }
        *count = n;
        return COSRET_OK;
    }
    COSRet deleteFP(_COSAPIContext*, _cosDeviceContext* ctx, const _COSAPI_FPRecord*, uint64_t count) override {
        note("deleteFP", count, {}, ctx);
        return COSRET_OK;
    }

    _COSAPI_COSTYPE loaderType = 114;
    uint64_t pressCountSent() const { return m_pressCount; }

private:
    const std::vector<_COSAPI_ENUM_ELEMENT>& currentElements() {
        if (loaderMode) {
            m_loaderElements.clear();
            addElement(loaderType, "usb:1-2-loader", &m_loaderElements);
            return m_loaderElements;
        }
        return elements;
    }

    // The next scripted answer; a script that ran out answers `otherwise`, paced a little
    // like a module, and after waitingLimit such answers a time-out.
    COSRet next(std::deque<COSRet>& script, COSRet otherwise, bool pace = true) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!script.empty()) {
                COSRet status = script.front();
                script.pop_front();
                return status;
            }
        }
        if (!pace) return otherwise;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (otherwise == COSRET_DEV_WAITING && ++m_waited > waitingLimit) return COSRET_DEV_TIMEOUT;
        return otherwise;
    }

    void note(const char* name, uint64_t arg, std::vector<uint8_t> bytes, _cosDeviceContext* ctx, bool quiet = false) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Polls are many: only their first of a run goes into the journal.
        if (quiet && !m_calls.empty() && m_calls.back().name == name) return;
        m_calls.push_back(Call{name, arg, std::move(bytes), ctx != nullptr});
    }

    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Call> m_calls;
    std::vector<_COSAPI_ENUM_ELEMENT> m_loaderElements;
    std::vector<uint8_t> m_image;
    int m_open = 0;
    size_t m_aborts = 0;
    uint64_t m_waited = 0;
    uint64_t m_enrollIndex = 0;
    uint64_t m_pressCount = 0;
    bool m_updated = false;
};
