/*
 * Resolves a COS type to the function that makes its Core. A lookup checks the run-time table
 * first and then walks the built-in groups row by row, while registration writes that same table.
 * Nothing here constructs a Core; the caller runs the returned maker.
 */
#include "COSBuilders.h"

#include "BluetoothCores.h"
#include "CCIDCores.h"
#include "COSFactory.h"
#include "FPDiskCores.h"
#include "FPDiskLoaderCores.h"
#include "LoaderCores.h"
#include "LockModuleCores.h"
#include "Lovrix6958Cores.h"
#include "HIDEWalletCores.h"
#include "HIDKeyCores.h"
#include "HIDMOCCores.h"
#include "QXermCores.h"
#include "RoruRuduCores.h"
#include "SKFCores.h"
#include "SPIBridgeCores.h"
#include "SerialModuleCores.h"
#include "WBFMOCCores.h"
#include "WBFMOHCores.h"

namespace {

// The groups of built-in builders. A group of device lines adds itself here.
const COSBuilderGroup* const kGroups[] = {
    &g_COSBuilders_WBFMOC,
    &g_COSBuilders_WBFMOH,
    &g_COSBuilders_QXerm,
    &g_COSBuilders_CCID,
    &g_COSBuilders_SKF,
    &g_COSBuilders_LockModule,
    &g_COSBuilders_HIDMOC,
    &g_COSBuilders_FPDisk,
    &g_COSBuilders_FPDiskLoader,
    &g_COSBuilders_HIDEWallet,
    &g_COSBuilders_Lovrix6958,
    &g_COSBuilders_Bluetooth,
    &g_COSBuilders_HIDKey,
    &g_COSBuilders_SerialModule,
    &g_COSBuilders_Loader,
    &g_COSBuilders_SPIBridge,
    &g_COSBuilders_RoruRudu,
};

// Run-time registrations, by COS type.
COSBuilderMaker g_registered[COSFACTORY_COSTYPE_COUNT] = {};

// Guards the indexing of g_registered, so it must run before any access; a negative type fails as
// well as one equal to the count.
bool inRange(_COSAPI_COSTYPE cosType) { return cosType >= 0 && cosType < COSFACTORY_COSTYPE_COUNT; }

}  // namespace

COSBuilderMaker COSBuilders_Find(_COSAPI_COSTYPE cosType) {
    if (!inRange(cosType)) return nullptr;
    if (g_registered[cosType] != nullptr) return g_registered[cosType];
    // The first matching row wins, so if two groups named the same COS type, the later one would
    // never be reached.
    for (const COSBuilderGroup* group : kGroups) {
        if (group == nullptr) continue;
        for (size_t i = 0; i < group->count; ++i) {
            if (group->rows[i].cosType == cosType) return group->rows[i].make;
        }
    }
    return nullptr;
}

COSRet COSBuilders_Register(_COSAPI_COSTYPE cosType, COSBuilderMaker maker) {
    if (!inRange(cosType)) return COSRET_ARGUMENTBAD;
    if (!COSFactory::isBuildable(cosType)) return COSRET_NOT_SUPPORTED;
    // A null maker clears the slot, after which COSBuilders_Find falls through to the built-in row
    // again.
    g_registered[cosType] = maker;
    return COSRET_OK;
}

const COSBuilderGroup* const* COSBuilders_Groups(size_t* count) {
    if (count != nullptr) *count = sizeof kGroups / sizeof kGroups[0];
    return kGroups;
}
