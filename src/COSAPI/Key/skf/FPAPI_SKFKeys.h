// Fingerprint operations of the SKF keys. The key keeps its templates and matches
// on its own; the host starts an enrollment or a verification, polls the key's
// one-byte state, reads the key's finger list, deletes fingers and reads the key's
// 32-byte user identifier. One design over the smart-key exchange of each transport:
//
//   FPAPI_SKFUKey      COS 169, 196   vendor-class USB
//   FPAPI_SKFUartUKey  COS 193        vendor-class USB, UART bridge (cascade mode)
//   FPAPI_SKFKey       COS 9          HID (a kind-2 record in a list gets the user id)
//   FPAPI_SKFSerial    COS 195        serial line
//
// Commands, CLA 80: F1 enroll, F2 verify (no data, or a 2-byte index), F3 delete
// (P1 = index + 1, 0 for every finger), F4 abort, F5 state poll (P1 01: the matched
// indexes), F6 80 finger list, 7F user identifier.
#pragma once
#include <cstdint>
#include <memory>

#include "FPAPI.h"
#include "KeyFingerLists.h"
#include "RecvParser.h"
#include "SKFExchange.h"

class BaseAPIEx_WBFKey;
class BaseAPIEx_HIDKey;
class BaseAPIEx_SerialFPModule;

class FPAPI_SKFKeyBase : public FPAPI {
public:
    // The number of records each of the two lists holds.
    static constexpr uint64_t kListCapacity = KeyFingerLists::kCapacity;
    static constexpr uint64_t kUserIdLen = 32;

    ~FPAPI_SKFKeyBase() override;

    // The enroll request names no slot: the new finger is found in the key's list.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // DEV_WAITING and the press results while the key works; on completion the new
    // finger (kind 1) or the user identifier (kind 2) goes to *record.
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    // The request names no finger.
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    COSRet verifyFP(void* dev, void* ctx, uint16_t index) override;
    // *count: the room of results in, the matched fingers out.
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // *count: the room of records in (a null array only counts), the fingers out. A
    // byte that is no index (255), or one listed twice, makes the answer
    // RECEIVE_DATA_INVALID.
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // A null array deletes every finger; otherwise exactly one index record.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;

    // The key's 32-byte user identifier; the index is not sent.
    COSRet getUserID(void* dev, void* ctx, uint64_t index, uint8_t identifier[kUserIdLen]);

protected:
    FPAPI_SKFKeyBase(std::unique_ptr<SKFExchange> exchange, bool listGivesUserId);

private:
    COSRet check() const;
    // One command; the status word mapped. *reply holds the data afterwards.
    COSRet run(void* dev, void* ctx, uint8_t ins, uint8_t p1, bool withData, const uint8_t* data, uint64_t len,
               std::unique_ptr<CmdSet_APDU>* reply);
    COSRet pollState(void* dev, void* ctx, COSRet* state);
    COSRet fillUserId(void* dev, void* ctx, _COSAPI_FPRecord* record);
    // A finger named in *record: the user identifier when the record is a data record
    // and userIdForData holds, else the index.
    COSRet nameFinger(void* dev, void* ctx, _COSAPI_FPRecord* record, uint8_t index, bool userIdForData);

    std::unique_ptr<SKFExchange> m_exchange;
    RecvParser_SKF* m_parser;
    KeyFingerLists m_lists;
    bool m_listGivesUserId;
};

class FPAPI_SKFUKey : public FPAPI_SKFKeyBase {
public:
    explicit FPAPI_SKFUKey(BaseAPIEx_WBFKey* binding);
};

class FPAPI_SKFUartUKey : public FPAPI_SKFKeyBase {
public:
    explicit FPAPI_SKFUartUKey(BaseAPIEx_WBFKey* binding);
};

class FPAPI_SKFKey : public FPAPI_SKFKeyBase {
public:
    explicit FPAPI_SKFKey(BaseAPIEx_HIDKey* binding);
};

class FPAPI_SKFSerial : public FPAPI_SKFKeyBase {
public:
    explicit FPAPI_SKFSerial(BaseAPIEx_SerialFPModule* binding);
};

// The fingerprint object of the HID key of COS type 140: it only aborts (with the
// HID binding's own channel cipher); everything else is NOT_SUPPORTED.
class FPAPI_HIDMOSSKFModule : public FPAPI {
public:
    explicit FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* binding);
    ~FPAPI_HIDMOSSKFModule() override;
    COSRet abortFP(void* dev, void* ctx) override;

private:
    std::unique_ptr<SKFExchange> m_exchange;
    RecvParser_SKF* m_parser;
};
