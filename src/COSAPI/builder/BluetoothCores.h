// Builders of the Bluetooth keyboard (COS type 42) and printer (69), each over one
// BaseAPIEx_Bluetooth: the keyboard with its device management alone, the printer
// with device management and its configuration object. Neither has a transport in
// the library: the application registers one for device type 39 or 60
// (DeviceIo_AddUserDeviceType).
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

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

extern const COSBuilderGroup g_COSBuilders_Bluetooth;
