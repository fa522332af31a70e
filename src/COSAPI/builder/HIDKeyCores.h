// Builders of the HID keys and the HID multi-card reader, all on BaseAPIEx_HIDKey:
//
//   TQVornCore        7    DevAPI_HIDKey, FPAPI_Key
//   TQVornUKeyCore    40   DevAPI_HIDKey, FPAPI_Key
//   HIDKeyboardCore   41   DevAPI_HIDKey (the binding reads no trailing report)
//   FPModuleCore      16   DevAPI_ModuleKey, FPAPI_ModuleKey
//   HIDLegacyKeyCore  70   DevAPI_HIDLegacyKey
//   HIDMultiCardCore  21   DevAPI_HIDMultiCard, ReaderAPI_HIDMultiCard
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

// Declares builders that share one shape: a constructor taking the COS type, and overrides of the
// CommonCore getters for the binding and for the interface objects the line offers. Getters hand
// their object back through the out pointer and report the outcome as a COSRet. A getter that a
// class does not override keeps the behaviour it inherits, so the list of overrides shows what a
// line adds.
class TQVornCore : public CommonCore {
public:
    explicit TQVornCore(_COSAPI_COSTYPE cosType);
    ~TQVornCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// Overrides no getter, so its binding and its interface objects come from TQVornCore; changing a
// getter there changes this line as well.
class TQVornUKeyCore : public TQVornCore {
public:
    explicit TQVornUKeyCore(_COSAPI_COSTYPE cosType);
    ~TQVornUKeyCore() override;
};

class HIDKeyboardCore : public CommonCore {
public:
    explicit HIDKeyboardCore(_COSAPI_COSTYPE cosType);
    ~HIDKeyboardCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class FPModuleCore : public CommonCore {
public:
    explicit FPModuleCore(_COSAPI_COSTYPE cosType);
    ~FPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class HIDLegacyKeyCore : public CommonCore {
public:
    explicit HIDLegacyKeyCore(_COSAPI_COSTYPE cosType);
    ~HIDLegacyKeyCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class HIDMultiCardCore : public CommonCore {
public:
    explicit HIDMultiCardCore(_COSAPI_COSTYPE cosType);
    ~HIDMultiCardCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getReaderAPI(ReaderAPI** out) override;
};

// Only a declaration: including this header makes no second copy of the group.
extern const COSBuilderGroup g_COSBuilders_HIDKey;
