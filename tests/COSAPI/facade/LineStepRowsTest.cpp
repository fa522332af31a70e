// Which device lines prove their step with an exchange of their own, and which leave
// late answers to their transport (HID and vendor-class USB count the answers a device
// still owes; a serial line waits a while for them): every COS type the library builds,
// with its transport and whether its binding carries a step proof. README names the
// same lines.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSFactory.h"
#include "DeviceIoTable.h"
#include "HidEWallet.h"
#include "SerialComm.h"
#include "USBWBF.h"

namespace {

enum class Carrier { Hid, VendorUsb, Serial, Other };

Carrier carrierOf(_COSAPI_COSTYPE cos) {
    _DEV_DEVTYPE type = 0;
    if (COSFactory::devTypeFromCOSType(cos, &type) != COSRET_OK) return Carrier::Other;
    for (size_t slot = 0; slot < DEVIO_SLOT_COUNT; ++slot) {
        if (g_DevTypeList_Builtin[slot] != type || !g_DevFuncLists_Builtin[slot]) continue;
        const auto connect = g_DevFuncLists_Builtin[slot]->connect;
        if (connect == Hid_Connect_Ex) return Carrier::Hid;
        if (connect == USBWBF_Connect_Ex) return Carrier::VendorUsb;
        if (connect == SerialComm_Connect_Ex) return Carrier::Serial;
        return Carrier::Other;
    }
    return Carrier::Other;
}

bool proves(BaseAPIEx* binding) {
    if (auto* b = dynamic_cast<BaseAPIEx_HIDKey*>(binding)) return b->lineStep().hasProof();
    if (auto* b = dynamic_cast<BaseAPIEx_WBFKey*>(binding)) return b->lineStep().hasProof();
    if (auto* b = dynamic_cast<BaseAPIEx_SerialFPModule*>(binding)) return b->lineStep().hasProof();
    return false;
}

using Rows = std::map<std::pair<Carrier, bool>, std::set<int>>;

Rows built() {
    Rows rows;
    for (_COSAPI_COSTYPE cos = 0; cos < COSFACTORY_COSTYPE_COUNT; ++cos) {
        if (!COSFactory::hasBuilder(cos)) continue;
        COSInstance* instance = nullptr;
        if (COSFactory::getCOSInstance(nullptr, cos, &instance) != COSRET_OK) {
            ADD_FAILURE() << "COS type " << cos << " is not built";
            continue;
        }
        rows[{carrierOf(cos), proves(instance->m_baseAPI)}].insert(static_cast<int>(cos));
        COSFactory::releaseCOSInstance(instance);
    }
    return rows;
}

TEST(LineStepRows, TheLinesThatProveTheirStepAndTheOnesThatDoNot) {
    const Rows rows = built();
    const auto row = [&rows](Carrier c, bool proof) {
        const auto it = rows.find({c, proof});
        return it == rows.end() ? std::set<int>{} : it->second;
    };
    // Serial lines: the module lines whose device management signs and the serial
    // smart key prove; the loaders, the plain module line, the byte stream and the lock
    // module keep the transport's wait.
    EXPECT_EQ((std::set<int>{20, 52, 91, 102, 144, 195}), row(Carrier::Serial, true));
    EXPECT_EQ((std::set<int>{32, 34, 47, 142, 159}), row(Carrier::Serial, false));
    // HID: the signing modules (37 is a match-on-host module on the vendor-USB binding
    // over an HID node) and the smart keys prove; the e-wallet, its and the other HID
    // loaders, the fingerprint keys, the keyboard, the legacy key, the reader, the plain
    // modules and the lock module and its loader count what they are owed.
    EXPECT_EQ((std::set<int>{9, 24, 36, 37, 48, 51, 53, 58, 61, 66, 71, 111, 112, 136, 140}), row(Carrier::Hid, true));
    EXPECT_EQ((std::set<int>{0, 1, 7, 16, 21, 31, 35, 38, 40, 41, 45, 65, 68, 70, 72, 116, 131, 135, 145, 163, 183, 184}),
              row(Carrier::Hid, false));
    // Vendor-class USB: the plain module classes, the loaders, the SPI bridge and the
    // Roro boot loader count; every other line (the full module classes, the image-only
    // modules, the smart keys) proves.
    EXPECT_EQ((std::set<int>{94, 96, 103, 107, 108, 110, 115, 119, 122, 126, 128, 134, 137, 139, 141, 148, 151, 160, 164,
                             170, 182, 185, 187, 189, 192, 199, 200, 203, 204}),
              row(Carrier::VendorUsb, false));
    const std::set<int> imageOnly = {62, 76, 78, 98, 100, 63, 74, 75, 77, 97, 99, 101, 162};
    const std::set<int> usbProof = row(Carrier::VendorUsb, true);
    for (int cos : imageOnly) EXPECT_TRUE(usbProof.count(cos)) << "image-only module " << cos;
    for (int cos : {169, 193, 196, 172, 202, 105}) EXPECT_TRUE(usbProof.count(cos)) << "COS type " << cos;
    EXPECT_EQ(71u, usbProof.size());
}

}  // namespace
