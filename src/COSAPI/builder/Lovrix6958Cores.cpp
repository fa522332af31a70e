#include "Lovrix6958Cores.h"

#include <new>

#include "BaseAPIEx_6958Lovrix.h"
#include "BaseAPIEx_Bluetooth.h"
#include "DevAPI_6958Lovrix.h"
#include "DevAPI_Bluetooth.h"
#include "PrinterAPI_BluetoothPrinter.h"
#include "SKFAPI_6958Lovrix.h"
#include "TestAPI_6958Lovrix.h"

Lovrix6958Core::Lovrix6958Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
Lovrix6958Core::~Lovrix6958Core() = default;
COSRet Lovrix6958Core::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_6958Lovrix>(out); }
COSRet Lovrix6958Core::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(out); }
COSRet Lovrix6958Core::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(out); }
COSRet Lovrix6958Core::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(out); }

BluetoothKeyboardCore::BluetoothKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
BluetoothKeyboardCore::~BluetoothKeyboardCore() = default;
COSRet BluetoothKeyboardCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_Bluetooth>(out); }
COSRet BluetoothKeyboardCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_BluetoothKeyboard, BaseAPIEx_Bluetooth>(out);
}

BluetoothPrinterCore::BluetoothPrinterCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
BluetoothPrinterCore::~BluetoothPrinterCore() = default;
COSRet BluetoothPrinterCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_Bluetooth>(out); }
COSRet BluetoothPrinterCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_BluetoothPrinter, BaseAPIEx_Bluetooth>(out);
}
COSRet BluetoothPrinterCore::getPrinterAPI(PrinterAPI** out) {
    return makeAPI<PrinterAPI_BluetoothPrinter, BaseAPIEx_Bluetooth>(out);
}

namespace {

template <class Core>
CommonCore* plain(_COSAPI_COSTYPE cosType) {
    return new (std::nothrow) Core(cosType);
}

const COSBuilderRow kLovrixRows[] = {
    {188, plain<Lovrix6958Core>},
};

const COSBuilderRow kBluetoothRows[] = {
    {42, plain<BluetoothKeyboardCore>},
    {69, plain<BluetoothPrinterCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_Lovrix6958 = {"6958 key", kLovrixRows, sizeof kLovrixRows / sizeof kLovrixRows[0]};
const COSBuilderGroup g_COSBuilders_Bluetooth = {"Bluetooth keyboard and printer", kBluetoothRows,
                                                 sizeof kBluetoothRows / sizeof kBluetoothRows[0]};
