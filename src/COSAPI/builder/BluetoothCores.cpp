/*
 * Builds the Bluetooth keyboard and printer lines. The first getter that needs the binding has
 * CommonCore create it through getUserBaseAPI and cache it, and makeAPI then constructs the
 * interface objects on that pointer. Families a Core does not override come back as COSRET_OK with
 * a null object.
 */
#include "BluetoothCores.h"

#include "BaseAPIEx_Bluetooth.h"
#include "CoreMakers.h"
#include "DevAPI_Bluetooth.h"
#include "PrinterAPI_BluetoothPrinter.h"

BluetoothKeyboardCore::BluetoothKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
BluetoothKeyboardCore::~BluetoothKeyboardCore() = default;
COSRet BluetoothKeyboardCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_Bluetooth>(out); }
COSRet BluetoothKeyboardCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_BluetoothKeyboard, BaseAPIEx_Bluetooth>(out);
}

BluetoothPrinterCore::BluetoothPrinterCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
BluetoothPrinterCore::~BluetoothPrinterCore() = default;
COSRet BluetoothPrinterCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_Bluetooth>(out); }
// makeAPI casts the cached BaseAPIEx to the Binding named here without a run-time check, so it
// must match the class getUserBaseAPI creates.
COSRet BluetoothPrinterCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_BluetoothPrinter, BaseAPIEx_Bluetooth>(out);
}
COSRet BluetoothPrinterCore::getPrinterAPI(PrinterAPI** out) {
    return makeAPI<PrinterAPI_BluetoothPrinter, BaseAPIEx_Bluetooth>(out);
}

namespace {

const COSBuilderRow kRows[] = {
    {42, plain<BluetoothKeyboardCore>},
    {69, plain<BluetoothPrinterCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_Bluetooth = {"Bluetooth keyboard and printer", kRows,
                                                 sizeof kRows / sizeof kRows[0]};
