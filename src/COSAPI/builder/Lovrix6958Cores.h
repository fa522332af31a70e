// Builders of the 6958 key (COS type 188) and of the Bluetooth keyboard (42) and
// printer (69). None of them has a transport in the library: the application
// registers one for device type 114, 39 or 60 (DeviceIo_AddUserDeviceType).
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

// The binding, the raw pass-through, the index-table and usage services and the
// smart-key interface, all on the one binding.
class Lovrix6958Core : public CommonCore {
public:
    explicit Lovrix6958Core(_COSAPI_COSTYPE cosType);
    ~Lovrix6958Core() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;
};

class BluetoothKeyboardCore : public CommonCore {
public:
    explicit BluetoothKeyboardCore(_COSAPI_COSTYPE cosType);
    ~BluetoothKeyboardCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class BluetoothPrinterCore : public CommonCore {
public:
    explicit BluetoothPrinterCore(_COSAPI_COSTYPE cosType);
    ~BluetoothPrinterCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getPrinterAPI(PrinterAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_Lovrix6958;
extern const COSBuilderGroup g_COSBuilders_Bluetooth;
