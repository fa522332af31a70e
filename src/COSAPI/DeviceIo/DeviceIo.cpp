#include "DeviceIo.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "BtEWallet.h"
#include "CCID_io.h"
#include "DeviceIoTable.h"
#include "HidEWallet.h"
#include "MassStorage.h"
#include "MassStorage_libusb.h"
#include "SerialComm.h"
#include "USBWBF.h"

namespace {

struct BuiltinRow {
    _DEV_DEVTYPE type;
    const _DEV_FUNCLIST* list;
};

// One row per slot; the order is part of the interface (enumerations come out in slot
// order, and the user-type operations reach only slots 32 and up).
constexpr BuiltinRow kBuiltinRows[DEVIO_BUILTIN_COUNT] = {
    {13, &g_CCID_FuncList},  // slot 0, CCID
    {5, &g_Hid_EWallet_Enterprise_FuncList},  // slot 1, Hid
    {6, &g_Hid_EWallet_Solo_FuncList},  // slot 2, Hid
    {7, &g_Hid_EWallet_Admin_FuncList},  // slot 3, Hid
    {8, &g_Hid_EWallet_Bio_FuncList},  // slot 4, Hid
    {9, &g_Hid_CommonKey_FuncList},  // slot 5, Hid
    {10, &g_Hid_FPKey_FuncList},  // slot 6, Hid
    {11, &g_Hid_TQVorn_FuncList},  // slot 7, Hid
    {12, &g_Hid_Q4_FuncList},  // slot 8, Hid
    {15, &g_BluetoothCommon_FuncList},  // slot 9, BtEWallet
    {16, &g_MassStorage_FuncList},  // slot 10, MassStorage (SCSI generic)
    {17, &g_MassRulv3639_FuncList},  // slot 11, MassStorage (SCSI generic)
    {18, &g_MassRulv3861_FuncList},  // slot 12, MassStorage (SCSI generic)
    {19, &g_MassRulv261_FuncList},  // slot 13, MassStorage (SCSI generic)
    {20, &g_SerailComm_FuncList},  // slot 14, SerialComm
    {21, &g_Hid_SKFKey_FuncList},  // slot 15, Hid
    {22, &g_Hid_FPModuleKey_FuncList},  // slot 16, Hid
    {23, &g_MassKQVEDisk_FuncList},  // slot 17, MassStorage (SCSI generic)
    {24, &g_MassBlockDisk_FuncList},  // slot 18, MassStorage (SCSI generic)
    {25, &g_Hid_EWallet_Vrel_FuncList},  // slot 19, Hid
    {26, &g_Hid_MultiCard_Reader_FuncList},  // slot 20, Hid
    {27, &g_MassUvRokDisk1_FuncList},  // slot 21, MassStorage (SCSI generic)
    {32, &g_MassUvRokDisk2_FuncList},  // slot 22, MassStorage (SCSI generic)
    {33, &g_MassUvRokDisk3_FuncList},  // slot 23, MassStorage (SCSI generic)
    {28, &g_MassFPDiskLoader_FuncList},  // slot 24, MassStorage (bulk-only)
    {29, &g_Hid_FPModule_FuncList},  // slot 25, Hid
    {30, &g_USBWBF_FuncList},  // slot 26, USBWBF
    {31, &g_MassFPDisk_TestCOS_FuncList},  // slot 27, MassStorage (SCSI generic)
    {34, &g_MassTQarnV491_FuncList},  // slot 28, MassStorage (SCSI generic)
    {35, &g_Hid_DelvoK5_FuncList},  // slot 29, Hid
    {36, &g_Hid_DelvoK5Loader_FuncList},  // slot 30, Hid
    {37, &g_Hid_WBFLoader_FuncList},  // slot 31, Hid
    {38, &g_MassTFCard_FuncList},  // slot 32, MassStorage (SCSI generic)
    {39, &g_BluetoothKeyboard_FuncList},  // slot 33, BtEWallet
    {42, &g_Hid_DelvoK5_GZE_FuncList},  // slot 34, Hid
    {43, &g_MassZarbetDisk_FuncList},  // slot 35, MassStorage (SCSI generic)
    {44, &g_Hid_DelvoK5_FOLQEN_FuncList},  // slot 36, Hid
    {45, &g_Hid_Legacy_GMKey_FuncList},  // slot 37, Hid
    {46, &g_Hid_Vesgor_FuncList},  // slot 38, Hid
    {47, &g_USBWBF_MOH_GZE_FuncList},  // slot 39, USBWBF
    {48, &g_USBWBF_MOCH_GZE_FuncList},  // slot 40, USBWBF
    {49, &g_Hid_MOCH_GZE_FuncList},  // slot 41, Hid
    {50, &g_MassTaxDisk_FuncList},  // slot 42, MassStorage (SCSI generic)
    {51, &g_CCID_LisenceKey_FuncList},  // slot 43, CCID
    {52, &g_CCID_THMLoader_FuncList},  // slot 44, CCID
    {53, &g_Hid_QN_Vesgor_FuncList},  // slot 45, Hid
    {54, &g_USBWBF_MOS_Vesgor_FuncList},  // slot 46, USBWBF
    {55, &g_USBWBF_MOH_V592_FuncList},  // slot 47, USBWBF
    {56, &g_Hid_MOCHLoader_FuncList},  // slot 48, Hid
    {57, &g_Hid_Vein_Zarbet_FuncList},  // slot 49, Hid
    {58, &g_USBWBF_MOH_8VYB_FuncList},  // slot 50, USBWBF
    {59, &g_Hid_MOCLoader_FuncList},  // slot 51, Hid
    {60, &g_BluetoothPrinter_FuncList},  // slot 52, BtEWallet
    {61, &g_Hid_V497_FuncList},  // slot 53, Hid
    {62, &g_Hid_V497Loader_FuncList},  // slot 54, Hid
    {63, &g_Hid_Dravu_FuncList},  // slot 55, Hid
    {64, &g_USBWBF_Dravu_FuncList},  // slot 56, USBWBF
    {65, &g_USBWBF_MOS_V583_QD214_FuncList},  // slot 57, USBWBF
    {66, &g_USBWBF_MOS_V583_Q3_FuncList},  // slot 58, USBWBF
    {67, &g_USBWBF_NOLT_FuncList},  // slot 59, USBWBF
    {68, &g_USBWBF_MOCH_5WIB_FuncList},  // slot 60, USBWBF
    {69, &g_USBWBF_MOCH_962_8VYB_FuncList},  // slot 61, USBWBF
    {70, &g_USBWBF_MOCH_962_TV_FuncList},  // slot 62, USBWBF
    {71, &g_USBWBF_MOCH_DUXREL_FuncList},  // slot 63, USBWBF
    {72, &g_USBWBF_MOCH_GZE_8R52_FuncList},  // slot 64, USBWBF
    {73, &g_USBWBF_MOCH_V538_FuncList},  // slot 65, USBWBF
    {74, &g_USBWBF_MOS_MOXIR_THK88_FuncList},  // slot 66, USBWBF
    {75, &g_USBWBF_MOS_MOXIR_Q3_FuncList},  // slot 67, USBWBF
    {76, &g_USBWBF_NOLT_Loader_FuncList},  // slot 68, USBWBF
    {77, &g_USBWBF_MOCH_QB63_FuncList},  // slot 69, USBWBF
    {78, &g_USBWBF_NOLT96_FuncList},  // slot 70, USBWBF
    {79, &g_USBWBF_MorkTiv_FuncList},  // slot 71, USBWBF
    {80, &g_Hid_DovkTamsRU_FuncList},  // slot 72, Hid
    {81, &g_Hid_WZK419_FuncList},  // slot 73, Hid
    {82, &g_USBWBF_Jemrox_FuncList},  // slot 74, USBWBF
    {83, &g_Hid_JemroxLoader_FuncList},  // slot 75, Hid
    {84, &g_USBWBF_Quenfar_FuncList},  // slot 76, USBWBF
    {85, &g_USBWBF_MOCH_TV731_FuncList},  // slot 77, USBWBF
    {86, &g_USBWBF_MOCH_TV764_FuncList},  // slot 78, USBWBF
    {87, &g_USBWBF_TV786_FuncList},  // slot 79, USBWBF
    {89, &g_USBWBF_MOCH_TV752_FuncList},  // slot 80, USBWBF
    {90, &g_Hid_TV752Loader_FuncList},  // slot 81, Hid
    {91, &g_Hid_TV752_FuncList},  // slot 82, Hid
    {92, &g_USBWBF_MOCH_Keyboard_FuncList},  // slot 83, USBWBF
    {93, &g_USBWBF_Mock_SPI_FuncList},  // slot 84, USBWBF
    {94, &g_USBWBF_TV847_FuncList},  // slot 85, USBWBF
    {95, &g_USBWBF_RoroBootloader_FuncList},  // slot 86, USBWBF
    {96, &g_Hid_TV825Loader_FuncList},  // slot 87, Hid
    {97, &g_USBWBF_H8V419N_FuncList},  // slot 88, USBWBF
    {98, &g_USBWBF_TV813_FuncList},  // slot 89, USBWBF
    {99, &g_USBWBF_Vein_Zarbet_FuncList},  // slot 90, USBWBF
    {100, &g_USBWBF_TV869_FuncList},  // slot 91, USBWBF
    {101, &g_USBWBF_TV9XX_FuncList},  // slot 92, USBWBF
    {103, &g_Hid_TV847Loader_FuncList},  // slot 93, Hid
    {104, &g_USBWBF_MOCH_Fido_8vyb_FuncList},  // slot 94, USBWBF
    {105, &g_USBWBF_SKFKey_FuncList},  // slot 95, USBWBF
    {106, &g_USBWBF_Common80_FuncList},  // slot 96, USBWBF
    {107, &g_MassBlock2Disk_FuncList},  // slot 97, MassStorage (SCSI generic)
    {108, &g_MassTVDisk_FuncList},  // slot 98, MassStorage (SCSI generic)
    {109, &g_USBWBF_TV847B_FuncList},  // slot 99, USBWBF
    {110, &g_USBWBF_TV825_FuncList},  // slot 100, USBWBF
    {111, &g_Hid_QJ258_FuncList},  // slot 101, Hid
    {112, &g_Hid_QJ258Loader_FuncList},  // slot 102, Hid
    {113, &g_USBWBF_R947_FuncList},  // slot 103, USBWBF
    {115, &g_USBWBF_WirelessKey_FuncList},  // slot 104, USBWBF
    {116, &g_USBWBF_Common96_FuncList},  // slot 105, USBWBF
    {117, &g_USBWBF_Common160_FuncList},  // slot 106, USBWBF
};

constexpr std::array<_DEV_DEVTYPE, DEVIO_SLOT_COUNT> builtinTypes() {
    std::array<_DEV_DEVTYPE, DEVIO_SLOT_COUNT> types{};
    for (size_t i = 0; i < DEVIO_BUILTIN_COUNT; ++i) types[i] = kBuiltinRows[i].type;
    return types;
}

constexpr std::array<const _DEV_FUNCLIST*, DEVIO_SLOT_COUNT> builtinLists() {
    std::array<const _DEV_FUNCLIST*, DEVIO_SLOT_COUNT> lists{};
    for (size_t i = 0; i < DEVIO_BUILTIN_COUNT; ++i) lists[i] = kBuiltinRows[i].list;
    return lists;
}

// Lists made by DeviceIo_AddUserDeviceType. A handle keeps pointing at the list its
// type had at connect time, so a list that is replaced or deleted cannot be freed while
// such a handle may live: every list Add made is kept here until the library unloads.
class UserListStore {
public:
    ~UserListStore() {
        while (m_head) {
            Node* next = m_head->next;
            delete m_head;
            m_head = next;
        }
    }

    // A heap copy of list, or null when memory runs out.
    const _DEV_FUNCLIST* keepCopy(const _DEV_FUNCLIST& list) {
        Node* node = new (std::nothrow) Node{list, nullptr};
        if (!node) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        node->next = m_head;
        m_head = node;
        return &node->list;
    }

private:
    struct Node {
        _DEV_FUNCLIST list;
        Node* next;
    };
    std::mutex m_mutex;
    Node* m_head = nullptr;
};

UserListStore g_userLists;

// Slot among 32..127 holding type, or -1.
int findUserSlot(_DEV_DEVTYPE type) {
    for (uint32_t slot = DEVIO_USER_SLOT_FIRST; slot < DEVIO_SLOT_COUNT; ++slot)
        if (g_DevTypeList[slot] == type) return static_cast<int>(slot);
    return -1;
}

// Checks shared by the three operations on an open handle.
DeviceIoRet checkHandle(const _DEV_HANDLE* handle) {
    if (!handle) return DEVIORET_ARGUMENTBAD;
    if (!handle->funcList) return DEVIORET_DEV_FUNC_INVALID;
    return DEVIORET_OK;
}

}  // namespace

const std::array<_DEV_DEVTYPE, DEVIO_SLOT_COUNT> g_DevTypeList_Builtin = builtinTypes();
const std::array<const _DEV_FUNCLIST*, DEVIO_SLOT_COUNT> g_DevFuncLists_Builtin = builtinLists();
std::array<_DEV_DEVTYPE, DEVIO_SLOT_COUNT> g_DevTypeList = builtinTypes();
std::array<const _DEV_FUNCLIST*, DEVIO_SLOT_COUNT> g_DevFuncLists = builtinLists();

DeviceIoRet DeviceIo_EnumDevice_Ex(_deviceContext* options, _DEV_ENUM_ELEMENT* elements, uint64_t* count) {
    if (!count) return DEVIORET_ARGUMENTBAD;
    char* buffer = static_cast<char*>(std::malloc(DEVIO_ENUM_BUFFER_SIZE));
    if (!buffer) return DEVIORET_HOST_MEMORY;

    const uint64_t capacity = *count;
    uint64_t total = 0;
    bool overflow = false;
    DeviceIoRet result = DEVIORET_OK;

    for (uint32_t slot = 0; slot < DEVIO_SLOT_COUNT && result == DEVIORET_OK; ++slot) {
        const _DEV_FUNCLIST* list = g_DevFuncLists[slot];
        if (!list || !list->enumDevice) continue;
        uint64_t length = DEVIO_ENUM_BUFFER_SIZE;
        uint64_t found = 0;
        std::memset(buffer, 0, DEVIO_ENUM_BUFFER_SIZE);
        // A type whose enumerator fails only loses its own devices.
        if (list->enumDevice(options, buffer, &length, &found) != DEVIORET_OK || found == 0) continue;
        if (length == 0) {
            result = DEVIORET_DEVNAME_PARSE_FAIL;
            break;
        }
        // Never trust the reported length beyond the buffer we own.
        const uint64_t limit = length < uint64_t{DEVIO_ENUM_BUFFER_SIZE} ? length : uint64_t{DEVIO_ENUM_BUFFER_SIZE};
        uint64_t offset = 0;
        for (uint64_t i = 0; i < found; ++i) {
            const char* path = buffer + offset;
            const size_t pathLength = strnlen(path, limit - offset);
            // Without an array the walk only counts and checks the offsets.
            if (elements && total >= capacity) {
                overflow = true;
            } else if (elements) {
                if (pathLength >= DEVIO_PATH_SIZE) {
                    result = DEVIORET_DEVNAME_TOO_LONG;
                    break;
                }
                _DEV_ENUM_ELEMENT& element = elements[total];
                element.devType = g_DevTypeList[slot];
                std::memset(element.devPath, 0, sizeof(element.devPath));
                std::memcpy(element.devPath, path, pathLength);
            }
            ++total;
            offset += pathLength + 1;
            if (i + 1 < found && offset >= limit) {
                result = DEVIORET_DEVNAME_PARSE_FAIL;
                break;
            }
        }
    }
    std::free(buffer);
    if (result != DEVIORET_OK) return result;
    *count = total;
    return overflow ? DEVIORET_BUFFER_TOO_SMALL : DEVIORET_OK;
}

DeviceIoRet DeviceIo_Connect_Ex(const _DEV_ENUM_ELEMENT* element, _deviceContext* options, _DEV_HANDLE** handle) {
    if (handle) *handle = nullptr;
    if (!element || !handle) return DEVIORET_ARGUMENTBAD;
    // The path must end inside its 512 characters; an unterminated one would send the
    // transport reading past the element.
    if (strnlen(element->devPath, DEVIO_PATH_SIZE) >= DEVIO_PATH_SIZE) return DEVIORET_DEVNAME_TOO_LONG;

    int slot = -1;
    for (uint32_t i = 0; i < DEVIO_SLOT_COUNT; ++i) {
        if (g_DevTypeList[i] == element->devType) {
            slot = static_cast<int>(i);
            break;
        }
    }
    if (slot < 0) return DEVIORET_DEVTYPE_INVALID;
    const _DEV_FUNCLIST* list = g_DevFuncLists[slot];
    if (!list || !list->connect) return DEVIORET_DEV_FUNC_INVALID;

    auto* created = static_cast<_DEV_HANDLE*>(std::calloc(1, sizeof(_DEV_HANDLE)));
    if (!created) return DEVIORET_HOST_MEMORY;
    DeviceIoRet ret = list->connect(element->devPath, options, &created->connection);
    if (ret != DEVIORET_OK) {
        std::free(created);
        return ret;
    }
    created->devType = element->devType;
    created->funcList = list;
    *handle = created;
    return DEVIORET_OK;
}

DeviceIoRet DeviceIo_DisConnect_Ex(_DEV_HANDLE* handle, _deviceContext* options) {
    DeviceIoRet ret = checkHandle(handle);
    if (ret != DEVIORET_OK) return ret;
    if (!handle->funcList->disConnect) return DEVIORET_DEV_FUNC_INVALID;
    ret = handle->funcList->disConnect(handle->connection, options);
    if (ret == DEVIORET_OK) std::free(handle);
    return ret;
}

DeviceIoRet DeviceIo_SendCmd_Ex(_DEV_HANDLE* handle, _deviceContext* options, const uint8_t* data, uint64_t length,
                                uint8_t* reply, uint64_t* replyLength) {
    DeviceIoRet ret = checkHandle(handle);
    if (ret != DEVIORET_OK) return ret;
    if (!handle->funcList->sendCmd) return DEVIORET_DEV_FUNC_INVALID;
    return handle->funcList->sendCmd(handle->connection, options, data, length, reply, replyLength);
}

DeviceIoRet DeviceIo_Reset_Ex(_DEV_HANDLE* handle, _deviceContext* options, uint8_t* output, uint64_t* outputLength) {
    DeviceIoRet ret = checkHandle(handle);
    if (ret != DEVIORET_OK) return ret;
    if (!handle->funcList->reset) return DEVIORET_DEV_FUNC_INVALID;
    return handle->funcList->reset(handle->connection, options, output, outputLength);
}

DeviceIoRet DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE type, _DEV_FUNCLIST* list) {
    if (type == 0) return DEVIORET_ARGUMENTBAD;
    int slot = findUserSlot(type);
    if (slot < 0) return DEVIORET_DEVTYPE_INVALID;
    if (!g_DevFuncLists[slot]) return DEVIORET_DEV_FUNC_INVALID;
    if (list) *list = *g_DevFuncLists[slot];
    return DEVIORET_OK;
}

DeviceIoRet DeviceIo_AddUserDeviceType(_DEV_DEVTYPE type, const _DEV_FUNCLIST* list) {
    if (type == 0 || !list) return DEVIORET_ARGUMENTBAD;
    int slot = findUserSlot(type);
    if (slot < 0) slot = findUserSlot(0);
    if (slot < 0) return DEVIORET_DEVTYPE_INVALID;
    // The list in the slot (built-in or an earlier copy) is dropped from the table but
    // not freed: see UserListStore.
    g_DevFuncLists[slot] = nullptr;
    const _DEV_FUNCLIST* copy = g_userLists.keepCopy(*list);
    if (!copy) return DEVIORET_HOST_MEMORY;
    g_DevFuncLists[slot] = copy;
    g_DevTypeList[slot] = type;
    return DEVIORET_OK;
}

DeviceIoRet DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE type) {
    if (type == 0) return DEVIORET_ARGUMENTBAD;
    int slot = findUserSlot(type);
    if (slot < 0) return DEVIORET_DEVTYPE_INVALID;
    g_DevTypeList[slot] = 0;
    g_DevFuncLists[slot] = nullptr;
    return DEVIORET_OK;
}
