/*
 * Answers questions about COS types from constant tables and assembles the interface objects of an
 * opened device. Building goes from isBuildable through COSBuilders_Find to a temporary
 * CommonCore, whose getters deliver the objects one by one; a COSInstance then takes them and the
 * core is deleted. The mapping between device types and COS types does not look at buildability:
 * kLists also names types that kRefused excludes, such as 3, so a type reported for a device can
 * still be refused by getCOSInstance.
 */
#include "COSFactory.h"

#include <new>

#include "COSBuilders.h"
#include "CommonCore.h"

namespace {

// The COS types the library never builds; every other value of 0..204 can be built.
constexpr _COSAPI_COSTYPE kRefused[] = {2,   3,   4,   5,   6,   8,   10,  11,  12,  18,  57,  73,  143, 146, 147,
                                        152, 153, 154, 155, 156, 157, 158, 167, 168, 173, 174, 179, 180, 181};

// The COS types a device of each device type may run. The order matters: enumeration
// offers a device once per entry in this order, and the front end opens the first
// entry it is configured for. Device types 0 to 4, 25, 102 and above 117 have no list.
struct DevTypeList {
    // Only the first count entries of cosTypes mean anything. The rest are zero, and 0 is itself a
    // COS type, so a loop must stop at count and not at a zero.
    _DEV_DEVTYPE devType;
    uint8_t count;
    uint8_t cosTypes[COSFACTORY_MAX_COSTYPES_PER_DEVTYPE];
};

// The entries within a list are ranked, not sorted: device type 35 offers 36, 45, then 37. Device
// type 20 fills all 14 places, so a longer list needs a larger
// COSFACTORY_MAX_COSTYPES_PER_DEVTYPE, which is also the room callers are told to provide. A COS
// type placed in two lists would resolve to the earlier one in devTypeFromCOSType.
constexpr DevTypeList kLists[] = {
    {5, 1, {0}},
    {6, 2, {1, 31}},
    {7, 1, {3}},
    {8, 1, {4}},
    {9, 1, {5}},
    {10, 1, {6}},
    {11, 3, {7, 40, 41}},
    {12, 1, {8}},
    {13, 1, {27}},
    {14, 1, {10}},
    {15, 1, {11}},
    {16, 1, {12}},
    {17, 1, {13}},
    {18, 1, {14}},
    {19, 1, {15}},
    {20, 14, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195}},
    {21, 2, {9, 140}},
    {22, 1, {16}},
    {23, 1, {17}},
    {24, 1, {19}},
    {26, 1, {21}},
    {27, 1, {22}},
    {28, 1, {23}},
    {29, 1, {24}},
    {30, 1, {25}},
    {31, 1, {26}},
    {32, 1, {29}},
    {33, 1, {30}},
    {34, 2, {33, 46}},
    {35, 3, {36, 45, 37}},
    {36, 1, {35}},
    {37, 1, {38}},
    {38, 1, {39}},
    {39, 1, {42}},
    {40, 1, {43}},
    {41, 1, {44}},
    {42, 1, {48}},
    {43, 1, {50}},
    {44, 1, {51}},
    {45, 1, {70}},
    {46, 1, {53}},
    {47, 1, {54}},
    {48, 2, {55, 56}},
    {49, 2, {57, 58}},
    {50, 1, {59}},
    {51, 2, {28, 49}},
    {52, 1, {60}},
    {53, 1, {61}},
    {54, 2, {63, 62}},
    {55, 1, {64}},
    {56, 1, {65}},
    {57, 1, {66}},
    {58, 1, {67}},
    {59, 1, {68}},
    {60, 1, {69}},
    {61, 1, {71}},
    {62, 1, {72}},
    {63, 1, {73}},
    {64, 3, {74, 123, 137}},
    {65, 1, {75}},
    {66, 3, {77, 84, 161}},
    {67, 3, {79, 95, 96}},
    {68, 2, {80, 81}},
    {69, 2, {82, 83}},
    {70, 3, {85, 86, 107}},
    {71, 3, {87, 88, 97}},
    {72, 2, {89, 90}},
    {73, 3, {92, 93, 94}},
    {74, 2, {99, 98}},
    {75, 2, {101, 100}},
    {76, 1, {103}},
    {77, 3, {104, 105, 108}},
    {78, 1, {106}},
    {79, 2, {109, 110}},
    {80, 1, {111}},
    {81, 2, {112, 131}},
    {82, 3, {113, 114, 115}},
    {83, 1, {116}},
    {84, 3, {117, 118, 119}},
    {85, 3, {120, 121, 122}},
    {86, 3, {124, 125, 126}},
    {87, 3, {127, 128, 162}},
    {88, 2, {129, 130}},
    {89, 3, {132, 133, 134}},
    {90, 1, {135}},
    {91, 1, {136}},
    {92, 2, {138, 139}},
    {93, 1, {141}},
    {94, 2, {143, 158}},
    {95, 1, {160}},
    {96, 1, {145}},
    {97, 2, {146, 147}},
    {98, 2, {149, 148}},
    {99, 2, {150, 151}},
    {100, 2, {152, 153}},
    {101, 4, {154, 155, 167, 168}},
    {103, 1, {163}},
    {104, 3, {164, 165, 166}},
    {105, 4, {169, 170, 171, 176}},
    {106, 5, {172, 173, 174, 185, 194}},
    {107, 1, {175}},
    {108, 1, {177}},
    {109, 3, {178, 179, 180}},
    {110, 2, {181, 182}},
    {111, 1, {183}},
    {112, 1, {184}},
    {113, 4, {186, 187, 189, 196}},
    {114, 1, {188}},
    {115, 4, {190, 191, 192, 193}},
    {116, 4, {198, 197, 199, 200}},
    {117, 4, {202, 201, 203, 204}},
};

// COS types that no list names but that still have a device type of their own.
struct ExtraDevType {
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;
};
// These pairs work in one direction only: COS type 76 leads to device type 65, but asking for the
// COS types of 65 gives just 75.
constexpr ExtraDevType kExtras[] = {{76, 65}, {78, 66}};

// The type is a signed number, so negative values have to be ruled out as well.
bool inRange(_COSAPI_COSTYPE cosType) { return cosType >= 0 && cosType < COSFACTORY_COSTYPE_COUNT; }

const DevTypeList* findList(_DEV_DEVTYPE devType) {
    for (const DevTypeList& list : kLists) {
        if (list.devType == devType) return &list;
    }
    return nullptr;
}

// Takes the pointer by reference to clear it after the delete. A null pointer is accepted, as
// delete ignores it.
template <class T>
void release(T*& object) {
    delete object;
    object = nullptr;
}

}  // namespace

// Of the 205 values in range 29 are refused, which leaves 176.
bool COSFactory::isBuildable(_COSAPI_COSTYPE cosType) {
    if (!inRange(cosType)) return false;
    for (_COSAPI_COSTYPE refused : kRefused) {
        if (refused == cosType) return false;
    }
    return true;
}

// Looks the maker up without calling it, so nothing is allocated and nothing has to be released.
bool COSFactory::hasBuilder(_COSAPI_COSTYPE cosType) {
    return isBuildable(cosType) && COSBuilders_Find(cosType) != nullptr;
}

COSRet COSFactory::getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** out) {
    if (out == nullptr) return COSRET_ARGUMENTBAD;
    if (!isBuildable(cosType)) return COSRET_NOT_SUPPORTED;
    COSBuilderMaker make = COSBuilders_Find(cosType);
    // Being buildable does not imply that a maker is found, so this second test is needed before
    // the call.
    if (make == nullptr) return COSRET_NOT_SUPPORTED;
    CommonCore* core = make(cosType);
    // A maker that returns null is taken as out of memory. The output is assigned only after this
    // test, and the new core then belongs to the caller.
    if (core == nullptr) return COSRET_HOST_MEMORY;
    *out = core;
    return COSRET_OK;
}

COSRet COSFactory::getCOSInstance(void* deviceHandle, _COSAPI_COSTYPE cosType, COSInstance** out) {
    if (out == nullptr) return COSRET_ARGUMENTBAD;
    *out = nullptr;

    CommonCore* core = nullptr;
    COSRet ret = getCommonCore(cosType, &core);
    if (ret != COSRET_OK) return ret;

    // All start as null, so the cleanup at the end can release each one whether or not its getter
    // was reached.
    BaseAPIEx* base = nullptr;
    EWalletAPI* eWallet = nullptr;
    FPAPI* fp = nullptr;
    AuthAPI* auth = nullptr;
    DevAPI* dev = nullptr;
    SKFAPI* skf = nullptr;
    DiskAPI* disk = nullptr;
    TestAPI* test = nullptr;
    ReaderAPI* reader = nullptr;
    ProdCtrlAPI* prodCtrl = nullptr;
    KWTNAPI* kwtn = nullptr;
    TaxAPI* tax = nullptr;
    PrinterAPI* printer = nullptr;
    DKUWAPI* dkuw = nullptr;
    SPIAPI* spi = nullptr;

    // The first failure stops the chain: later getters are skipped and ret keeps the code that is
    // returned after the cleanup.
    ret = core->getBaseAPI(&base);
    if (ret == COSRET_OK) ret = core->getEWalletAPI(&eWallet);
    if (ret == COSRET_OK) ret = core->getFPAPI(&fp);
    if (ret == COSRET_OK) ret = core->getAuthAPI(&auth);
    if (ret == COSRET_OK) ret = core->getDevAPI(&dev);
    if (ret == COSRET_OK) ret = core->getSKFAPI(&skf);
    if (ret == COSRET_OK) ret = core->getDiskAPI(&disk);
    if (ret == COSRET_OK) ret = core->getTestAPI(&test);
    if (ret == COSRET_OK) ret = core->getReaderAPI(&reader);
    if (ret == COSRET_OK) ret = core->getProdCtrlAPI(&prodCtrl);
    if (ret == COSRET_OK) ret = core->getKWTNAPI(&kwtn);
    if (ret == COSRET_OK) ret = core->getTaxAPI(&tax);
    if (ret == COSRET_OK) ret = core->getPrinterAPI(&printer);
    if (ret == COSRET_OK) ret = core->getDKUWAPI(&dkuw);
    if (ret == COSRET_OK) ret = core->getSPIAPI(&spi);

    COSInstance* instance = nullptr;
    if (ret == COSRET_OK) {
        // The argument order differs from the getter order: dev comes second here, but is fetched
        // fifth. The nothrow form reports a failed allocation as null, so the objects already made
        // still reach the cleanup instead of being lost to an exception.
        instance = new (std::nothrow) COSInstance(base, dev, eWallet, fp, auth, skf, disk, test, reader, prodCtrl,
                                                  kwtn, tax, printer, dkuw, spi);
        if (instance == nullptr) ret = COSRET_HOST_MEMORY;
    }
    // The builder never owns what it made; it goes in every case.
    delete core;
    if (ret == COSRET_OK) {
        *out = instance;
        return COSRET_OK;
    }

    // Reached only on failure, when no instance has taken the objects. The base object, fetched
    // first, is released last.
    release(dev);
    release(eWallet);
    release(fp);
    release(auth);
    release(skf);
    release(disk);
    release(test);
    release(reader);
    release(prodCtrl);
    release(kwtn);
    release(tax);
    release(printer);
    release(dkuw);
    release(spi);
    release(base);
    return ret;
}

COSRet COSFactory::releaseCOSInstance(COSInstance* instance) {
    // Deleting null does nothing, so a caller need not test the pointer first.
    delete instance;
    return COSRET_OK;
}

COSRet COSFactory::cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint64_t* count) {
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    const DevTypeList* found = findList(devType);
    if (found == nullptr) return COSRET_DEV_TYPE_UNSUPPORT;
    // Without a list the call only reports the number. Device type 11 gives a count of 3, and a
    // second call with room for three entries receives 7, 40, 41.
    if (list != nullptr) {
        for (uint8_t i = 0; i < found->count; ++i) list[i] = found->cosTypes[i];
    }
    *count = found->count;
    return COSRET_OK;
}

// Searches the lists in reverse, from COS type to device type: 37 is found as the third entry of
// the list for device type 35, so the result is 35. A refused COS type can still have a device
// type, as 3 has 7.
COSRet COSFactory::devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* out) {
    if (out == nullptr) return COSRET_ARGUMENTBAD;
    if (!inRange(cosType)) return COSRET_DEV_TYPE_UNSUPPORT;
    for (const DevTypeList& list : kLists) {
        for (uint8_t i = 0; i < list.count; ++i) {
            if (list.cosTypes[i] == cosType) {
                *out = list.devType;
                return COSRET_OK;
            }
        }
    }
    // Consulted only after every list has failed to match, so a list entry takes precedence over
    // an extra pair.
    for (const ExtraDevType& extra : kExtras) {
        if (extra.cosType == cosType) {
            *out = extra.devType;
            return COSRET_OK;
        }
    }
    return COSRET_DEV_TYPE_UNSUPPORT;
}
