// The whole catalogue, COS type by COS type: refused or built, and for a built one the
// builder, the transport binding with its construction argument, the flag its
// interface objects get, and the class in every one of the fifteen instance slots.
//
// The expectations are written down here as the catalogue is meant to be, row by row;
// they are never derived from the builders under test. Classes are compared by their
// names (typeid, demangled), so a class in the wrong slot, a wrong class of the right
// family or a missing object all show up by name.
#include <gtest/gtest.h>
#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "AuthAPI_FPDisk.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSBuilders.h"
#include "COSFactory.h"
#include "DevAPI_FPDisk.h"
#include "DiskAPI_FPDisk.h"
#include "CommonCore.h"
#include "FPAPI_FPDisk.h"
#include "FPAPI_MOHFPModule.h"

namespace {

// ---- the expected catalogue ----

// The fourteen interface slots of an instance after the binding, in field order.
enum Slot { kEWallet, kFP, kAuth, kDev, kSKF, kDisk, kTest, kReader, kProdCtrl, kKWTN, kTax, kPrinter, kDKUW, kSPI,
            kSlotCount };
const char* const kSlotKey[kSlotCount] = {"EWallet", "FP",  "Auth",    "Dev",     "SKF",   "Disk", "Test",
                                          "Reader",  "ProdCtrl", "KWTN", "Tax", "Printer", "DKUW", "SPI"};

// What the row's bracketed argument means.
enum Arg {
    kNoArg,        // the Core takes the COS type alone
    kDelay,        // pause of the vendor-USB binding in ms; no bracket means 0
    kReportByte,   // HID binding made with this byte; no bracket means the plain binding
    kBackground,   // background-image flag of the fingerprint object
    kSecure,       // secure-channel flag of the four disk objects
};

struct Cos {
    _COSAPI_COSTYPE cos;
    int arg = -1;  // the bracketed value, -1 where the row gives none
    Cos(_COSAPI_COSTYPE c) : cos(c) {}  // NOLINT: plain COS types read best unwrapped
    Cos(_COSAPI_COSTYPE c, int a) : cos(c), arg(a) {}
};

struct CoreRow {
    const char* core;
    std::vector<Cos> cosTypes;
    const char* binding;
    Arg arg;
    // "Family=Class" pairs, blank-separated; a family not named is a null slot.
    const char* objects;
    bool cascade = false;
};

const char* const kMOCWBF = "Dev=DevAPI_WBFMOCFPModule FP=FPAPI_WBFMOCFPModule Test=TestAPI_WBFFPModule";
const char* const kDiskKQVE =
    "Dev=DevAPI_FPDiskKQVE FP=FPAPI_FPDiskKQVE Auth=AuthAPI_FPDiskKQVE Disk=DiskAPI_FPDiskKQVE";

const std::vector<CoreRow>& catalogue() {
    static const std::vector<CoreRow> rows = {
        // Match-on-chip modules and loaders over the vendor-class USB transport.
        {"WBFMOCFPModuleCore",
         {56, 79, 80, 82, 84, 85, 87, 89, 92, 104, 113, 117, 120, 124, 127, 149, 150, {172, 10}, 176, {178, 0}, 190},
         "BaseAPIEx_WBFKey", kDelay, kMOCWBF},
        {"WBFMOCFPModulePureCore", {128, 148, 151}, "BaseAPIEx_WBFKey", kDelay,
         "Dev=DevAPI_WBFMOCFPModulePure Test=TestAPI_WBFFPModule"},
        {"WBFMOCDataFPModuleCore", {{194, 10}, {198, 10}, {202, 10}}, "BaseAPIEx_WBFKey", kDelay,
         "Dev=DevAPI_WBFMOCFPModule FP=FPAPI_WBFMOCDataFPModule Test=TestAPI_WBFFPModule"},
        {"WBFDKUWMOCFPModuleCore", {132, 165}, "BaseAPIEx_WBFKey", kDelay,
         "Dev=DevAPI_WBFMOCFPModule FP=FPAPI_WBFMOCFPModule Test=TestAPI_WBFFPModule DKUW=DKUWAPI_WBFMOH160FPModule"},
        {"WBFFPLoaderCore", {103}, "BaseAPIEx_WBFKey", kDelay, "Dev=DevAPI_WBFFPLoader"},
        {"WBFFPLoader2Core", {{185, 1}, {189, 1}, {200, 1}, {204, 1}}, "BaseAPIEx_WBFKey", kDelay,
         "Dev=DevAPI_WBFFPLoader2"},

        // Other modules, loaders and keys over the vendor-class USB transport.
        {"WBFMOHFPModuleCore",
         {{25, 0}, {37, 1}, {54, 1}, {55, 1}, {64, 1}, {67, 1}, {83, 1}, {90, 1}, {105, 1}, {129, 1}, {138, 1},
          {166, 1}},
         "BaseAPIEx_WBFKey", kBackground,
         "Dev=DevAPI_WBFMOHFPModule FP=FPAPI_WBFMOHFPModule Test=TestAPI_WBFFPModule"},
        {"WBFMOHFPModulePureCore", {108, 130, 139, 164}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_WBFMOHFPModulePure Test=TestAPI_WBFFPModule"},
        {"WBFMOH160FPModuleCore", {81, 86, 88, 93, 95, 118, 121, 123, 125, 161, 171, 191, 201}, "BaseAPIEx_WBFKey",
         kNoArg, "Dev=DevAPI_WBFMOH160FPModule FP=FPAPI_WBFMOH160FPModule Test=TestAPI_WBFFPModule"},
        {"WBFMOH160FPModulePureCore", {94, 96, 107, 119, 122, 126, 137, 170, 192, 203}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_WBFMOH160FPModulePure Test=TestAPI_WBFFPModule"},
        {"WBFDKUWMOH160FPModuleCore", {133}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_WBFMOH160FPModule FP=FPAPI_WBFMOH160FPModule Test=TestAPI_WBFFPModule "
         "DKUW=DKUWAPI_WBFMOH160FPModule"},
        {"WBFDKUWMOH160FPModulePureCore", {134}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_WBFMOH160FPModulePure Test=TestAPI_WBFFPModule DKUW=DKUWAPI_WBFMOH160FPModule"},
        {"WBFMOH96FPModuleCore", {{106, 0}, {109, 0}, {114, 0}, {186, 32}, {197, 10}}, "BaseAPIEx_WBFKey", kDelay,
         "Dev=DevAPI_WBFMOH96FPModule FP=FPAPI_WBFMOH96FPModule Test=TestAPI_WBFFPModule"},
        {"WBFMOH96FPModulePureCore", {{110, 0}, {115, 0}, {182, 0}, {187, 32}, {199, 10}}, "BaseAPIEx_WBFKey", kDelay,
         "Dev=DevAPI_WBFMOH96FPModulePure Test=TestAPI_WBFFPModule"},
        {"WBFMOSFPModuleCore", {63, 74, 75, 77, 97, 99, 101, 162}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_WBFMOSFPModule FP=FPAPI_WBFMOSFPModule Test=TestAPI_WBFFPModule"},
        {"WBFMOSFPModulePureCore", {62, 76, 78, 98, 100}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_WBFMOSFPModulePure Test=TestAPI_WBFFPModule"},
        {"USBRoroBootLoaderCore", {160}, "BaseAPIEx_WBFKey", kNoArg, "Dev=DevAPI_USBRoroBootLoader"},
        {"USBMockSPICore", {141}, "BaseAPIEx_USBMockSPI", kNoArg, "Dev=DevAPI_USBMockSPI SPI=SPIAPI_WBFFPModule"},
        {"SKFUKeyCore", {169, 196}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_SKFUKey FP=FPAPI_SKFUKey SKF=SKFAPI_SKFUKey"},
        {"SKFUartUKeyCore", {193}, "BaseAPIEx_WBFKey", kNoArg,
         "Dev=DevAPI_SKFUartUKey FP=FPAPI_SKFUartUKey SKF=SKFAPI_SKFUartUKey", true},

        // Modules, keys, wallets and readers over USB HID.
        {"HIDMOCFPModuleCore", {24, 36, 48, 51, 53, 58, 61, 66, 71, 111, 112}, "BaseAPIEx_HIDKey", kReportByte,
         "Dev=DevAPI_HIDMOCFPModule FP=FPAPI_HIDMOCFPModule Test=TestAPI_HIDFPModule"},
        {"HIDFPModulePureCore", {45, 131}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDMOCFPModulePure"},
        {"HIDDKUWMOCFPModuleCore", {136}, "BaseAPIEx_HIDKey", kReportByte,
         "Dev=DevAPI_HIDMOCFPModule FP=FPAPI_HIDMOCFPModule Test=TestAPI_HIDFPModule DKUW=DKUWAPI_HIDMOCFPModule"},
        {"HIDLockFPModuleCore", {183}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDLockFPModule"},
        {"HIDLockFPLoaderCore", {184}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDLockFPLoader"},
        {"EWalletLoaderCore", {31, 35, 38, 65, 68, 72, 116, 135, 145, 163}, "BaseAPIEx_HIDKey", kReportByte,
         "Dev=DevAPI_EWalletLoader"},
        {"FPModuleCore", {16}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_ModuleKey FP=FPAPI_ModuleKey"},
        {"TQVornCore", {7}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDKey FP=FPAPI_Key"},
        {"TQVornUKeyCore", {40}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDKey FP=FPAPI_Key"},
        {"SKFCore", {{9, 0}}, "BaseAPIEx_HIDKey", kReportByte,
         "Dev=DevAPI_SKFKey FP=FPAPI_SKFKey SKF=SKFAPI_SKFKey"},
        {"SKFMOSKeyCore", {140}, "BaseAPIEx_HIDKey", kReportByte,
         "Dev=DevAPI_SKFKey FP=FPAPI_HIDMOSSKFModule SKF=SKFAPI_SKFKey"},
        // The keyboard's Core takes the COS type alone and makes its binding with the byte 0.
        {"HIDKeyboardCore", {{41, 0}}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDKey"},
        {"HIDLegacyKeyCore", {70}, "BaseAPIEx_HIDKey", kReportByte, "Dev=DevAPI_HIDLegacyKey"},
        {"HIDMultiCardCore", {21}, "BaseAPIEx_HIDKey", kReportByte,
         "Dev=DevAPI_HIDMultiCard Reader=ReaderAPI_HIDMultiCard"},
        {"HIDEWalletCore", {0, 1}, "BaseAPIEx_HIDEWallet", kNoArg, "Dev=DevAPI_HIDEWallet"},

        // Modules and keys on serial lines.
        {"SerialMOCFPModuleCore", {20}, "BaseAPIEx_SerialFPModule", kNoArg,
         "Dev=DevAPI_SerialMOCFPModule FP=FPAPI_SerialMOCFPModule Test=TestAPI_SerialFPModule"},
        {"SerialFPModulePureCore", {47}, "BaseAPIEx_SerialFPModule", kNoArg, "Dev=DevAPI_SerialMOCFPModulePure"},
        {"SerialMOHFPModuleCore", {{52, 0}}, "BaseAPIEx_SerialFPModule", kBackground,
         "Dev=DevAPI_SerialMOHFPModule FP=FPAPI_SerialMOHFPModule Test=TestAPI_SerialFPModule"},
        {"SerialMOH80FPModuleCore", {144}, "BaseAPIEx_SerialFPModule", kNoArg,
         "Dev=DevAPI_SerialMOH80FPModule FP=FPAPI_SerialMOH80FPModule Test=TestAPI_SerialFPModule"},
        {"SerialMOSFPModuleCore", {91}, "BaseAPIEx_SerialFPModule", kNoArg,
         "Dev=DevAPI_SerialMOHFPModule FP=FPAPI_SerialMOSFPModule Test=TestAPI_SerialFPModule"},
        {"SerialBIOSFPModuleCore", {102}, "BaseAPIEx_SerialFPModule", kNoArg,
         "Dev=DevAPI_SerialMOHFPModule FP=FPAPI_SerialBIOSFPModule Test=TestAPI_SerialFPModule"},
        {"SerialFPLoaderCore", {32}, "BaseAPIEx_SerialFPModule", kNoArg, "Dev=DevAPI_SerialFPLoader"},
        {"SKFSerialCore", {195}, "BaseAPIEx_SerialFPModule", kNoArg,
         "Dev=DevAPI_SKFSerial FP=FPAPI_SKFSerial SKF=SKFAPI_SKFSerial"},
        {"SerialLockFPModuleCore", {159}, "BaseAPIEx_SerialLockFPModule", kNoArg, "Dev=DevAPI_SerialLockFPModule"},
        {"SerialSimpleFPModuleCore", {142}, "BaseAPIEx_SerialSimple", kNoArg, "Dev=DevAPI_SerialSimple"},
        {"SerialV574LoaderCore", {34}, "BaseAPIEx_SerialVUZ", kNoArg, "Dev=DevAPI_SerialV574Loader"},

        // Modules, disks and cards over USB mass storage.
        {"MassTQarnV491Core", {33}, "BaseAPIEx_TQarnModule", kNoArg,
         "Dev=DevAPI_TQarnModule FP=FPAPI_TQarnModule Test=TestAPI_TQarnModule"},
        {"MassTQarnV491PureCore", {46}, "BaseAPIEx_TQarnModule", kNoArg, "Dev=DevAPI_TQarnModulePure"},
        {"RulvDiskCore", {13, 14, 15}, "BaseAPIEx_Rulv", kNoArg,
         "Dev=DevAPI_RulvDisk FP=FPAPI_RulvDisk Auth=AuthAPI_RulvDisk Disk=DiskAPI_RulvDisk"},
        {"FPDiskKQVECore", {17}, "BaseAPIEx_RulvTV", kNoArg, kDiskKQVE},
        {"TaxDiskCore", {59}, "BaseAPIEx_RulvTV", kNoArg,
         "Dev=DevAPI_FPDiskKQVE FP=FPAPI_FPDiskKQVE Auth=AuthAPI_FPDiskKQVE Disk=DiskAPI_FPDiskKQVE Tax=TaxAPI_TaxDisk"},
        {"FPDiskType1Core", {{22, 1}}, "BaseAPIEx_RulvTV", kSecure,
         "Dev=DevAPI_FPDiskType1 FP=FPAPI_FPDiskType1 Auth=AuthAPI_FPDiskType1 Disk=DiskAPI_FPDiskType1"},
        {"FPDiskType2Core", {{29, 1}}, "BaseAPIEx_RulvTV", kSecure,
         "Dev=DevAPI_FPDiskType2 FP=FPAPI_FPDiskType2 Auth=AuthAPI_FPDiskType2 Disk=DiskAPI_FPDiskType2"},
        {"FPDiskType3Core", {{30, 1}}, "BaseAPIEx_RulvTV", kSecure,
         "Dev=DevAPI_FPDiskType3 FP=FPAPI_FPDiskType3 Auth=AuthAPI_FPDiskType3 Disk=DiskAPI_FPDiskType3"},
        {"FPDiskVevodCore", {{177, 0}}, "BaseAPIEx_RulvTV", kSecure,
         "Dev=DevAPI_FPDiskBase FP=FPAPI_FPDiskBase Auth=AuthAPI_FPDiskBase Disk=DiskAPI_FPDiskBase"},
        {"FPDiskTestCOSCore", {26}, "BaseAPIEx_RulvTV", kNoArg, "Dev=DevAPI_FPDiskTestCOS"},
        {"FPDiskLoaderCore", {23}, "BaseAPIEx_SimpleDisk", kNoArg, "Dev=DevAPI_FPDiskLoader"},
        {"RoruRuduCore", {19, 50}, "BaseAPIEx_RoruRudu", kNoArg, "Dev=DevAPI_RoruRudu Disk=DiskAPI_RoruRudu"},
        {"Ruve2DudeCore", {175}, "BaseAPIEx_RoruRudu", kNoArg,
         "Dev=DevAPI_RoruRudu Auth=AuthAPI_Ruve2Dude Disk=DiskAPI_Ruve2Dude"},
        {"QXermTFCore", {39, 43}, "BaseAPIEx_QXerm", kNoArg,
         "Dev=DevAPI_QXermTF Auth=AuthAPI_QXermTF KWTN=KWTNAPI_QXermTF"},
        {"QXermBlockDiskCore", {44}, "BaseAPIEx_QXermCryptStore", kNoArg,
         "Dev=DevAPI_QXermBlockDisk Disk=DiskAPI_QXermBlockDisk"},

        // Devices over CCID, Bluetooth and the 6958 key's own transport.
        {"CCIDCommonCore", {27}, "BaseAPIEx_CCIDKey", kNoArg, "Dev=DevAPI_CCIDCommon Reader=ReaderAPI_CCIDCommon"},
        {"CCIDFPLoaderCore", {60}, "BaseAPIEx_CCIDKey", kNoArg, "Dev=DevAPI_CCIDFPLoader"},
        {"ProdCtrlCommonCore", {49}, "BaseAPIEx_CCIDKey", kNoArg,
         "Dev=DevAPI_CCIDLisenceKey ProdCtrl=ProdCtrlAPI_Common"},
        {"ProdCtrlR176Core", {28}, "BaseAPIEx_CCIDKey", kNoArg, "Dev=DevAPI_CCIDLisenceKey ProdCtrl=ProdCtrlAPI_R176"},
        {"BluetoothKeyboardCore", {42}, "BaseAPIEx_Bluetooth", kNoArg, "Dev=DevAPI_BluetoothKeyboard"},
        {"BluetoothPrinterCore", {69}, "BaseAPIEx_Bluetooth", kNoArg,
         "Dev=DevAPI_BluetoothPrinter Printer=PrinterAPI_BluetoothPrinter"},
        {"Lovrix6958Core", {188}, "BaseAPIEx_6958Lovrix", kNoArg,
         "Dev=DevAPI_6958Lovrix SKF=SKFAPI_6958Lovrix Test=TestAPI_6958Lovrix"},
    };
    return rows;
}

const std::set<_COSAPI_COSTYPE> kRefused = {2,   3,   4,   5,   6,   8,   10,  11,  12,  18,  57,  73,  143, 146, 147,
                                            152, 153, 154, 155, 156, 157, 158, 167, 168, 173, 174, 179, 180, 181};

// ---- reading what was built ----

std::string className(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : type.name();
}

template <class T>
std::string classOf(T* object) {
    return object ? className(typeid(*object)) : std::string();
}

std::string slotClass(const COSInstance& instance, Slot slot) {
    switch (slot) {
        case kEWallet: return classOf(instance.m_eWalletAPI);
        case kFP: return classOf(instance.m_fpAPI);
        case kAuth: return classOf(instance.m_authAPI);
        case kDev: return classOf(instance.m_devAPI);
        case kSKF: return classOf(instance.m_skfAPI);
        case kDisk: return classOf(instance.m_diskAPI);
        case kTest: return classOf(instance.m_testAPI);
        case kReader: return classOf(instance.m_readerAPI);
        case kProdCtrl: return classOf(instance.m_prodCtrlAPI);
        case kKWTN: return classOf(instance.m_kwtnAPI);
        case kTax: return classOf(instance.m_taxAPI);
        case kPrinter: return classOf(instance.m_printerAPI);
        case kDKUW: return classOf(instance.m_dkuwAPI);
        case kSPI: return classOf(instance.m_spiAPI);
        default: return "?";
    }
}

// The fourteen expected slot classes of a row ("" for null).
std::vector<std::string> expectedSlots(const CoreRow& row) {
    std::vector<std::string> slots(kSlotCount);
    std::istringstream words(row.objects);
    std::string word;
    while (words >> word) {
        const std::string::size_type eq = word.find('=');
        bool known = false;
        for (int s = 0; s < kSlotCount && eq != std::string::npos; ++s) {
            if (word.compare(0, eq, kSlotKey[s]) == 0 && std::string(kSlotKey[s]).size() == eq) {
                slots[s] = word.substr(eq + 1);
                known = true;
            }
        }
        EXPECT_TRUE(known) << "bad table entry " << word << " in " << row.core;
    }
    return slots;
}

// The argument the binding is expected to carry, and what the objects get.
void checkArguments(const CoreRow& row, const Cos& c, const COSInstance& instance) {
    if (auto* wbf = dynamic_cast<BaseAPIEx_WBFKey*>(instance.m_baseAPI)) {
        const uint64_t delay = row.arg == kDelay && c.arg > 0 ? static_cast<uint64_t>(c.arg) : 0;
        EXPECT_EQ(delay, wbf->getDelay()) << "delay of the binding";
        EXPECT_EQ(row.cascade, wbf->isCascade()) << "cascade mode of the binding";
    }
    if (auto* hid = dynamic_cast<BaseAPIEx_HIDKey*>(instance.m_baseAPI)) {
        // Only the rows that name a byte make the binding with one; the byte is 0 in
        // both. The plain constructor is not the same as the byte 0.
        const bool withByte = c.arg >= 0;
        EXPECT_EQ(withByte, hid->hasReportByte()) << "report byte given to the binding";
        if (withByte) {
            EXPECT_EQ(c.arg, hid->reportByte());
        }
    }
    if (row.arg == kBackground) {
        auto* fp = dynamic_cast<FPAPI_MOHFPModule*>(instance.m_fpAPI);
        ASSERT_NE(nullptr, fp) << "no host-matching fingerprint object to carry the background flag";
        EXPECT_EQ(c.arg, fp->usesDeviceBackground()) << "background-image flag";
    }
    if (row.arg == kSecure) {
        const bool secure = c.arg != 0;
        auto* fp = dynamic_cast<FPAPI_DiskFinger*>(instance.m_fpAPI);
        auto* auth = dynamic_cast<AuthAPI_FPDiskBase*>(instance.m_authAPI);
        auto* devObject = dynamic_cast<FPDiskDevCommon*>(instance.m_devAPI);
        auto* disk = dynamic_cast<DiskLunCommon*>(instance.m_diskAPI);
        ASSERT_NE(nullptr, fp);
        ASSERT_NE(nullptr, auth);
        ASSERT_NE(nullptr, devObject);
        ASSERT_NE(nullptr, disk);
        EXPECT_EQ(secure, fp->secureChannel()) << "secure channel of the fingerprint object";
        EXPECT_EQ(secure, auth->secureChannel()) << "secure channel of the PIN object";
        EXPECT_EQ(secure, devObject->secureChannel()) << "secure channel of the device object";
        EXPECT_EQ(secure, disk->secureChannel()) << "secure channel of the partition object";
    }
}

// ---- the table as a whole ----

TEST(CatalogueTable, CoversEveryCOSTypeExactlyOnce) {
    std::map<_COSAPI_COSTYPE, std::string> owner;
    for (const CoreRow& row : catalogue()) {
        for (const Cos& c : row.cosTypes) {
            EXPECT_TRUE(owner.emplace(c.cos, row.core).second) << c.cos << " in " << row.core << " and " << owner[c.cos];
            EXPECT_EQ(0u, kRefused.count(c.cos)) << c.cos;
        }
    }
    EXPECT_EQ(176u, owner.size());
    EXPECT_EQ(29u, kRefused.size());
    for (_COSAPI_COSTYPE cos = 0; cos < 205; ++cos) {
        EXPECT_TRUE(owner.count(cos) + kRefused.count(cos) == 1) << cos;
    }
    // 68 Cores are chosen by a COS type.
    EXPECT_EQ(68u, catalogue().size());
}

TEST(CatalogueTable, RefusedCOSTypesBuildNothing) {
    std::vector<_COSAPI_COSTYPE> refused(kRefused.begin(), kRefused.end());
    for (_COSAPI_COSTYPE above : {205, 206, 255, 1000, 0x7FFFFFFF}) refused.push_back(above);
    for (_COSAPI_COSTYPE cos : refused) {
        SCOPED_TRACE(cos);
        CommonCore* core = reinterpret_cast<CommonCore*>(0x1);
        EXPECT_EQ(COSRET_NOT_SUPPORTED, COSFactory::getCommonCore(cos, &core));
        EXPECT_EQ(reinterpret_cast<CommonCore*>(0x1), core);
        COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
        EXPECT_EQ(COSRET_NOT_SUPPORTED, COSFactory::getCOSInstance(nullptr, cos, &instance));
        EXPECT_EQ(nullptr, instance);
    }
}

// Every buildable COS type, assembled with no device and released again: the builder,
// the binding with its argument, the flags and all fifteen slots.
// Each COS type runs in a lambda of its own, so that a fatal check ends only that
// COS type and the report names every row that is off.
TEST(CatalogueTable, EveryBuildableCOSTypeBuildsItsRow) {
    for (const CoreRow& row : catalogue()) {
        const std::vector<std::string> slots = expectedSlots(row);
        for (const Cos& c : row.cosTypes) [&] {
            SCOPED_TRACE(std::string(row.core) + " for COS type " + std::to_string(c.cos));

            CommonCore* core = nullptr;
            ASSERT_EQ(COSRET_OK, COSFactory::getCommonCore(c.cos, &core));
            ASSERT_NE(nullptr, core);
            EXPECT_EQ(row.core, classOf(core));
            EXPECT_EQ(c.cos, core->cosType());
            delete core;

            COSInstance* instance = nullptr;
            ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, c.cos, &instance));
            ASSERT_NE(nullptr, instance);
            EXPECT_EQ(row.binding, classOf(instance->m_baseAPI));
            for (int s = 0; s < kSlotCount; ++s)
                EXPECT_EQ(slots[s], slotClass(*instance, static_cast<Slot>(s))) << kSlotKey[s] << " slot";
            checkArguments(row, c, *instance);
            EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
        }();
    }
}

// The real builders follow the getter contract: a null out is refused, and each call
// makes a new object on the one binding.
TEST(CatalogueTable, EveryGetterMakesANewObjectPerCall) {
    for (const CoreRow& row : catalogue()) [&] {
        const std::vector<std::string> slots = expectedSlots(row);
        const _COSAPI_COSTYPE cos = row.cosTypes.front().cos;
        SCOPED_TRACE(std::string(row.core) + " for COS type " + std::to_string(cos));
        CommonCore* core = nullptr;
        ASSERT_EQ(COSRET_OK, COSFactory::getCommonCore(cos, &core));

        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getUserBaseAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getFPAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getAuthAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getDevAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getSKFAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getDiskAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getTestAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getReaderAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getProdCtrlAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getKWTNAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getTaxAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getPrinterAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getDKUWAPI(nullptr));
        EXPECT_EQ(COSRET_ARGUMENTBAD, core->getSPIAPI(nullptr));

        // Two calls of the device getter, present in every row.
        DevAPI* first = nullptr;
        DevAPI* second = nullptr;
        ASSERT_EQ(COSRET_OK, core->getDevAPI(&first));
        ASSERT_EQ(COSRET_OK, core->getDevAPI(&second));
        ASSERT_NE(nullptr, first);
        EXPECT_NE(first, second);
        EXPECT_EQ(classOf(first), classOf(second));
        EXPECT_EQ(slots[kDev], classOf(first));
        delete first;
        delete second;
        if (!slots[kFP].empty()) {
            FPAPI* a = nullptr;
            FPAPI* b = nullptr;
            ASSERT_EQ(COSRET_OK, core->getFPAPI(&a));
            ASSERT_EQ(COSRET_OK, core->getFPAPI(&b));
            ASSERT_NE(nullptr, a);
            EXPECT_NE(a, b);
            delete a;
            delete b;
        }

        BaseAPIEx* binding = nullptr;
        ASSERT_EQ(COSRET_OK, core->getBaseAPI(&binding));
        BaseAPIEx* again = nullptr;
        ASSERT_EQ(COSRET_OK, core->getBaseAPI(&again));
        EXPECT_EQ(binding, again);
        delete core;
        delete binding;  // the builder never deletes it
    }();
}

// ---- a failing assembly with the real builders ----

// The built-in maker of a COS type, searched in the groups directly so that a
// registration for the same COS type does not find itself.
COSBuilderMaker builtInMaker(_COSAPI_COSTYPE cos) {
    size_t count = 0;
    const COSBuilderGroup* const* groups = COSBuilders_Groups(&count);
    for (size_t g = 0; g < count; ++g) {
        if (groups[g] == nullptr) continue;
        for (size_t i = 0; i < groups[g]->count; ++i) {
            if (groups[g]->rows[i].cosType == cos) return groups[g]->rows[i].make;
        }
    }
    return nullptr;
}

// What the instrumented builder saw.
struct Seen {
    int getters = 0;
    bool deleted = false;
};
Seen g_seen;

// The real builder of a COS type with its third getter (getAuthAPI) failing; every
// other call goes to the real one, so whatever it made before the failure is real.
class ThirdGetterFails : public CommonCore {
public:
    ThirdGetterFails(_COSAPI_COSTYPE cos, CommonCore* real) : CommonCore(cos), m_real(real) {}
    ~ThirdGetterFails() override {
        delete m_real;
        g_seen.deleted = true;
    }
    COSRet getUserBaseAPI(BaseAPIEx** out) override { return m_real->getBaseAPI(out); }
    COSRet getEWalletAPI(EWalletAPI** out) override { return ask(m_real->getEWalletAPI(out)); }
    COSRet getFPAPI(FPAPI** out) override { return ask(m_real->getFPAPI(out)); }
    COSRet getAuthAPI(AuthAPI**) override { return ask(COSRET_DEV_BUSY); }
    COSRet getDevAPI(DevAPI** out) override { return ask(m_real->getDevAPI(out)); }
    COSRet getSKFAPI(SKFAPI** out) override { return ask(m_real->getSKFAPI(out)); }
    COSRet getDiskAPI(DiskAPI** out) override { return ask(m_real->getDiskAPI(out)); }
    COSRet getTestAPI(TestAPI** out) override { return ask(m_real->getTestAPI(out)); }
    COSRet getReaderAPI(ReaderAPI** out) override { return ask(m_real->getReaderAPI(out)); }
    COSRet getProdCtrlAPI(ProdCtrlAPI** out) override { return ask(m_real->getProdCtrlAPI(out)); }
    COSRet getKWTNAPI(KWTNAPI** out) override { return ask(m_real->getKWTNAPI(out)); }
    COSRet getTaxAPI(TaxAPI** out) override { return ask(m_real->getTaxAPI(out)); }
    COSRet getPrinterAPI(PrinterAPI** out) override { return ask(m_real->getPrinterAPI(out)); }
    COSRet getDKUWAPI(DKUWAPI** out) override { return ask(m_real->getDKUWAPI(out)); }
    COSRet getSPIAPI(SPIAPI** out) override { return ask(m_real->getSPIAPI(out)); }

private:
    static COSRet ask(COSRet ret) {
        ++g_seen.getters;
        return ret;
    }
    CommonCore* m_real;
};

CommonCore* makeThirdGetterFails(_COSAPI_COSTYPE cos) {
    COSBuilderMaker real = builtInMaker(cos);
    return new ThirdGetterFails(cos, real ? real(cos) : nullptr);
}

// Whatever the real builder made before the failure (the binding, and the fingerprint
// object where the row has one) is deleted again: the sanitizer build reports any
// object left behind as a leak.
TEST(CatalogueTable, AFailedAssemblyLeavesNothingForEveryBuilder) {
    for (const CoreRow& row : catalogue()) {
        for (const Cos& c : row.cosTypes) [&] {
            SCOPED_TRACE(std::string(row.core) + " for COS type " + std::to_string(c.cos));
            ASSERT_NE(nullptr, builtInMaker(c.cos));
            ASSERT_EQ(COSRET_OK, COSBuilders_Register(c.cos, makeThirdGetterFails));
            g_seen = Seen();
            COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
            EXPECT_EQ(COSRET_DEV_BUSY, COSFactory::getCOSInstance(nullptr, c.cos, &instance));
            EXPECT_EQ(nullptr, instance);
            EXPECT_EQ(3, g_seen.getters) << "getters asked after the failure";
            EXPECT_TRUE(g_seen.deleted);
            EXPECT_EQ(COSRET_ARGUMENTBAD, COSFactory::getCOSInstance(nullptr, c.cos, nullptr));
            EXPECT_EQ(3, g_seen.getters) << "a null out must build nothing";
            ASSERT_EQ(COSRET_OK, COSBuilders_Register(c.cos, nullptr));
        }();
    }
}

}  // namespace
