/*
 * Finds SCSI disks and optical drives through sysfs and exchanges raw SCSI commands with them over
 * the Linux SG_IO ioctl. Enumeration lists the sysfs SCSI entries, lets a filter check device type
 * and vendor text, and turns each accepted entry into the /dev path with the same device number.
 * That path is what connect expects: it opens the node and makes a mutex named after the path, and
 * the resulting connection carries both until disconnect. A send call holds that mutex for one
 * SCSI command, either one that writes or one that reads, chosen by the options' mode. The device
 * types share all of this and differ in the filter they enumerate with.
 */
#include "MassStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CommLog.h"
#include "CommMutexWrapper.h"
#include "DevCommon.h"

namespace {

constexpr const char* kScanDirectory = "/sys/bus/scsi/devices";
// Searched at its top level only; nodes in subfolders of /dev are not found.
constexpr const char* kDevDirectory = "/dev";
// The device path is appended, giving for example "MassStorage_Lock_/dev/sdb". Two connections use
// the same lock name only when they were opened with the same path text.
constexpr const char* kLockPrefix = "MassStorage_Lock_";
// SCSI peripheral device types as the sysfs "type" file gives them in decimal; entries of any
// other type are refused.
constexpr int kTypeDisk = 0;
constexpr int kTypeOptical = 5;

// A macro so that file, function and line are those of the place that logs.
#define MASS_LOG(level, ...) CommUtil_RecLog("MassStorage", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

// ---------------------------------------------------------------- sysfs scan

// Entries that are SCSI devices: "H:C:T:L", not hosts, targets or the like.
bool selectEntry(const char* name) {
    // These are substring tests, so a name with one of the texts anywhere in it is refused, even
    // if it also holds a colon.
    if (std::strstr(name, "mt") || std::strstr(name, "ot") || std::strstr(name, "gen")) return false;
    // The colon test alone would let "target1:0:0" through, so the prefix is refused first.
    if (std::strncmp(name, "host", 4) == 0 || std::strncmp(name, "target", 6) == 0) return false;
    return std::strchr(name, ':') != nullptr;
}

// Four decimal numbers separated by ':'.
bool parseHctl(const std::string& name, unsigned long (&hctl)[4]) {
    // Fills hctl from left to right. On failure the entries not yet reached stay unset, so callers
    // may use the array only when the result is true.
    const char* at = name.c_str();
    for (int i = 0; i < 4; ++i) {
        // strtoul itself would accept leading blanks and a sign; requiring a digit here refuses
        // "-1:0:0:0" and an empty field as in "1::0:0".
        if (*at < '0' || *at > '9') return false;
        char* end = nullptr;
        // strtoul reports overflow only through errno and does not clear it on success, so it has
        // to be zero before the call.
        errno = 0;
        hctl[i] = std::strtoul(at, &end, 10);
        if (errno != 0) return false;
        if (i < 3 && *end != ':') return false;
        if (i == 3 && *end != '\0') return false;
        // Steps over the separator. After the fourth number this points past the terminator, but
        // the loop ends before it is read.
        at = end + 1;
    }
    return true;
}

// host:channel:target:lun ascending; names that do not parse come first.
bool hctlBefore(const std::string& left, const std::string& right) {
    // Compares as numbers, so "2:0:0:0" comes before "10:0:0:0", which a text comparison would
    // reverse.
    unsigned long a[4];
    unsigned long b[4];
    const bool leftParses = parseHctl(left, a);
    const bool rightParses = parseHctl(right, b);
    // Two names that do not parse count as equal, which keeps this a valid ordering for the sort;
    // being stable, the sort leaves them in directory order. It also keeps the unset arrays from
    // being compared.
    if (!leftParses || !rightParses) return !leftParses && rightParses;
    return std::lexicographical_compare(a, a + 4, b, b + 4);
}

// Uses lstat so that a link is seen as a link and not as what it points to. *isLink is written
// only when the path exists.
bool isDirectoryOrLink(const std::string& path, bool* isLink) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    *isLink = S_ISLNK(st.st_mode);
    return S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
}

// Names of a directory in the order the directory gives them; false when unreadable.
bool listDirectory(const std::string& directory, std::vector<std::string>* names) {
    // Names are appended to what the vector already holds, and "." and ".." are among them;
    // callers filter those out.
    DIR* dir = opendir(directory.c_str());
    if (!dir) return false;
    try {
        while (const dirent* entry = readdir(dir)) names->emplace_back(entry->d_name);
    } catch (const std::bad_alloc&) {
        // The directory handle is a plain C resource, so it is closed by hand before the exception
        // goes on to the caller's handler.
        closedir(dir);
        throw;
    }
    closedir(dir);
    return true;
}

bool endsInDigit(const std::string& text) { return !text.empty() && text.back() >= '0' && text.back() <= '9'; }

// Rank of a class entry in a device's sysfs directory: Generic is kept only as a fallback, Other
// settles the search at once, None is passed over.
enum class ClassLink { None, Generic, Other };

// Accepts both the plain class names and the older "class:node" form for tapes. The compared
// lengths, 12 and 16, are those of the prefixes, so "scsi_tape:st0" matches while "scsi_tape:st"
// alone does not.
ClassLink classOf(const std::string& name) {
    if (name == "scsi_generic") return ClassLink::Generic;
    if (name == "scsi_changer" || name == "block" || name == "tape") return ClassLink::Other;
    if (name.compare(0, 12, "scsi_tape:st") == 0 && name.size() > 12 && endsInDigit(name)) return ClassLink::Other;
    if (name.compare(0, 16, "onstream_tape:os") == 0) return ClassLink::Other;
    return ClassLink::None;
}

// The sysfs directory of the device's node, and whether it is a block device. The class
// link: the first of the changer, block, generic and tape classes, a generic one giving
// way to any later other one.
bool findNodeDirectory(const std::string& deviceDirectory, std::string* nodeDirectory, bool* block) {
    // Works in three steps: choose the class entry, go down to the node's own folder if the entry
    // is not a link, then resolve the path. The outputs are written only on success.
    std::vector<std::string> names;
    if (!listDirectory(deviceDirectory, &names)) return false;
    std::string chosen;
    bool chosenIsLink = false;
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.') continue;
        const ClassLink kind = classOf(name);
        if (kind == ClassLink::None) continue;
        bool isLink = false;
        if (!isDirectoryOrLink(deviceDirectory + "/" + name, &isLink)) continue;
        // A disk usually has both "scsi_generic" and "block". Whichever the directory gives first,
        // "block" ends up chosen, because a generic entry never ends the loop and never replaces
        // an earlier choice.
        if (kind == ClassLink::Generic) {
            if (chosen.empty()) {
                chosen = name;
                chosenIsLink = isLink;
            }
            continue;
        }
        chosen = name;
        chosenIsLink = isLink;
        break;
    }
    // A device with no class entry has no node to talk to and is treated as not found.
    if (chosen.empty()) return false;
    *block = chosen == "block";
    // If the class entry is itself a link, it already leads to the node's directory and the
    // descent below is skipped.
    std::string directory = deviceDirectory + "/" + chosen;
    if (!chosenIsLink) {
        // Current sysfs: the class folder holds the node's own folder (block/sdb).
        std::vector<std::string> inner;
        if (!listDirectory(directory, &inner)) return false;
        std::string first;
        for (const std::string& name : inner) {
            bool isLink = false;
            if (name.empty() || name[0] == '.' || !isDirectoryOrLink(directory + "/" + name, &isLink)) continue;
            first = name;
            break;
        }
        if (first.empty()) return false;
        directory += "/" + first;
    }
    // The real path, found without changing the working directory (the host process's
    // other threads share it); when it cannot be resolved the path stays as built.
    if (char* real = realpath(directory.c_str(), nullptr)) {
        directory = real;
        std::free(real);
    }
    *nodeDirectory = directory;
    return true;
}

// Copies as much of the text as fits and always terminates it; a size of 0 writes nothing. With
// size 5, "/dev/sdb" becomes "/dev".
void copyCut(char* buffer, uint64_t size, const std::string& text) {
    if (size == 0) return;
    const size_t n = std::min<uint64_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Turns a list of vendor texts into the pointer array the general check takes. The vector holds
// only pointers, which stay valid because the callers pass string literals. No product filters are
// given.
DeviceIoRet vendorFilter(const char* scanDirectory, char* nameBuffer, uint64_t size,
                         std::initializer_list<const char*> vendors) {
    std::vector<const char*> texts(vendors);
    return MassStorage_Inner_IsValidDevice(scanDirectory, nullptr, 0, texts.data(), texts.size(), nameBuffer, size);
}

// ---------------------------------------------------------------- exchange

DeviceIoRet exchange(MASS_SG_DEVICE* dev, _deviceContext* options, const uint8_t* input, uint64_t inputLength,
                     uint8_t* reply, uint64_t* replyLength) {
    // The mode lives in the options, so without them the direction of the transfer is unknown and
    // nothing is sent.
    if (!options) return DEVIORET_CALL_NOT_SUPPORTED;
    // A given time-out is capped at UINT_MAX, since the request's field is an unsigned int and a
    // plain cast would wrap a large value to a short one.
    const unsigned int timeout =
        options->timeoutGiven ? (options->timeoutMs > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(options->timeoutMs))
                              : static_cast<unsigned int>(MASS_SG_DEFAULT_TIMEOUT_MS);
    // Input is one length byte n, then n bytes of SCSI command, then the data to write. For 519
    // bytes starting with 6, the command is the next 6 bytes and the data the last 519 - 1 - 6 =
    // 512. The check before it ensures that this subtraction cannot go below zero.
    if (options->mode == DEVCTX_MODE_WRITE_ONLY) {
        if (!input || inputLength < 1 || inputLength < 1u + input[0]) return DEVIORET_ARGUMENTBAD;
        const uint8_t n = input[0];
        if (n > MASS_SG_CDB_MAX) return DEVIORET_ARGUMENTBAD;  // the request's command field holds 16 bytes
        // The cast drops const only because the callee has one data pointer for both directions;
        // with fromDevice false the buffer is a source that is read, not written.
        return MassStorage_Inner_SendCommand(dev, options, false, input + 1, n, const_cast<uint8_t*>(input + 1 + n),
                                             inputLength - 1 - n, timeout);
    }
    // Here the input is the length byte and the command and nothing more, so trailing bytes are
    // refused. *replyLength gives the number of bytes to ask for and is left unchanged, even when
    // the device delivers fewer.
    if (options->mode == DEVCTX_MODE_READ_ONLY) {
        if (!input || !reply || !replyLength || inputLength < 1 || inputLength != 1u + input[0])
            return DEVIORET_ARGUMENTBAD;
        const uint8_t n = input[0];
        if (n > MASS_SG_CDB_MAX) return DEVIORET_ARGUMENTBAD;
        // The residue is the part of the request the device did not deliver. If 512 bytes were
        // asked for and 12 came, it is 500, and the last 500 bytes of the reply are cleared.
        uint64_t residue = 0;
        const DeviceIoRet ret =
            MassStorage_Inner_SendCommand(dev, options, true, input + 1, n, reply, *replyLength, timeout, &residue);
        // What the device did not fill must not read as data.
        if (ret == DEVIORET_OK && residue > 0 && residue <= *replyLength)
            std::memset(reply + (*replyLength - residue), 0, residue);
        return ret;
    }
    // A combined write and read is not offered in one call; the caller makes two, one in each
    // mode.
    return DEVIORET_CALL_NOT_SUPPORTED;
}

}  // namespace

// ---------------------------------------------------------------- device types

DeviceIoRet MassStorage_EnumDevice_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    // The filter passed here is what sets one device type apart from another; the scan and the
    // output format are common to all the enumerators below.
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
// The order is that of the list's members: enumerate, connect, disconnect, send, reset. Only the
// first entry differs between the lists in this part.
const _DEV_FUNCLIST g_MassStorage_FuncList = {MassStorage_EnumDevice_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
// This type and the next two use the same filter, so one attached disk is reported under each of
// them. Telling them apart is left to the caller.
DeviceIoRet MassStorage_EnumDevice_3639_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Rulv, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassRulv3639_FuncList = {MassStorage_EnumDevice_3639_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_3861_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Rulv, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassRulv3861_FuncList = {MassStorage_EnumDevice_3861_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_261_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Rulv, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassRulv261_FuncList = {MassStorage_EnumDevice_261_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_KQVEDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassKQVEDisk_FuncList = {MassStorage_EnumDevice_KQVEDisk_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_BlockDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassBlockDisk_FuncList = {MassStorage_EnumDevice_BlockDisk_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_UvRokDisk1_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassUvRokDisk1_FuncList = {MassStorage_EnumDevice_UvRokDisk1_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_UvRokDisk2_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassUvRokDisk2_FuncList = {MassStorage_EnumDevice_UvRokDisk2_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_UvRokDisk3_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassUvRokDisk3_FuncList = {MassStorage_EnumDevice_UvRokDisk3_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_FPDisk_TestCOS_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassFPDisk_TestCOS_FuncList = {MassStorage_EnumDevice_FPDisk_TestCOS_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_TQarnV491_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_TQarnV491, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassTQarnV491_FuncList = {MassStorage_EnumDevice_TQarnV491_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_TFCard_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_TFCard, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassTFCard_FuncList = {MassStorage_EnumDevice_TFCard_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_ZarbetDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassZarbetDisk_FuncList = {MassStorage_EnumDevice_ZarbetDisk_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_TaxDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_TaxDisk, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassTaxDisk_FuncList = {MassStorage_EnumDevice_TaxDisk_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_Block2Disk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassBlock2Disk_FuncList = {MassStorage_EnumDevice_Block2Disk_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_TVDisk_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, options, buffer, length, count);
}
const _DEV_FUNCLIST g_MassTVDisk_FuncList = {MassStorage_EnumDevice_TVDisk_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex,
    MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
DeviceIoRet MassStorage_EnumDevice_FPDiskLoader_Ex(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_WOQ, options, buffer, length, count);
}

// ---------------------------------------------------------------- filters

DeviceIoRet MassStorage_Inner_IsValidDevice_Common(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    // Vendor texts are compared whole and with case. A disk reporting "TVDR" passes here and also
    // passes the filters that accept only that text, so the same path can appear under several
    // device types.
    return vendorFilter(scanDirectory, nameBuffer, size, {"Bemk", "TVDR", "Generic"});
}
DeviceIoRet MassStorage_Inner_IsValidDevice_Rulv(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    return vendorFilter(scanDirectory, nameBuffer, size, {"Initio", "Rulv"});
}
DeviceIoRet MassStorage_Inner_IsValidDevice_TQarnV491(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    // Differs from "TVDR" in case only, and the comparison respects case, so the two filters
    // accept different disks.
    return vendorFilter(scanDirectory, nameBuffer, size, {"Tvdr"});
}
DeviceIoRet MassStorage_Inner_IsValidDevice_TaxDisk(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    return vendorFilter(scanDirectory, nameBuffer, size, {"TVDR"});
}
DeviceIoRet MassStorage_Inner_IsValidDevice_TFCard(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    return vendorFilter(scanDirectory, nameBuffer, size, {"TVDR"});
}
DeviceIoRet MassStorage_Inner_IsValidDevice_Tovendral(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    return vendorFilter(scanDirectory, nameBuffer, size, {"TVDR"});
}
DeviceIoRet MassStorage_Inner_IsValidDevice_WOQ(const char* scanDirectory, char* nameBuffer, uint64_t size) {
    return vendorFilter(scanDirectory, nameBuffer, size, {"WOQ"});
}

// Reads the first line of a small sysfs file without its newline. A missing or empty file gives
// false; a line longer than size - 1 characters is cut.
bool MassStorage_Inner_GetFileValue(const char* directory, const char* name, char* buffer, uint64_t size) {
    // fgets takes its size as an int, and a size below 2 would leave room for the terminator
    // alone.
    if (!directory || !name || !buffer || size < 2 || size > INT_MAX) return false;
    const std::string path = std::string(directory) + "/" + name;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    const bool read = std::fgets(buffer, static_cast<int>(size), file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    buffer[std::strcspn(buffer, "\n")] = '\0';
    return true;
}

DeviceIoRet MassStorage_Inner_IsValidDevice(const char* scanDirectory, const void* productFilters,
                                            uint64_t productFilterCount, const char* const* vendorTexts,
                                            uint64_t vendorCount, char* nameBuffer, uint64_t size) {
    (void)productFilters;
    (void)productFilterCount;
    // nameBuffer works both ways: it comes in holding the sysfs entry name, such as "2:0:0:0", and
    // on success goes out holding the device node's path. Failures leave the entry name in place.
    if (!scanDirectory || !nameBuffer || size == 0) return DEVIORET_ARGUMENTBAD;
    try {
        const std::string device = std::string(scanDirectory) + "/" + nameBuffer;
        char value[256];
        if (!MassStorage_Inner_GetFileValue(device.c_str(), "type", value, sizeof(value))) return DEVIORET_ENUM_FAIL;
        char* end = nullptr;
        const long type = std::strtol(value, &end, 10);
        // end == value means no digits were read. Without that test such text would give 0, which
        // is the disk type.
        if (end == value || (type != kTypeDisk && type != kTypeOptical)) return DEVIORET_ENUM_FAIL;

        if (!MassStorage_Inner_GetFileValue(device.c_str(), "vendor", value, sizeof(value))) return DEVIORET_ENUM_FAIL;
        // SCSI vendor fields are padded with blanks to a fixed width, so "TVDR" followed by blanks
        // must be trimmed before the exact comparison.
        size_t n = std::strlen(value);
        while (n > 0 && value[n - 1] == ' ') value[--n] = '\0';
        bool known = false;
        for (uint64_t i = 0; i < vendorCount && vendorTexts && !known; ++i)
            known = vendorTexts[i] && std::strcmp(value, vendorTexts[i]) == 0;
        // An empty or null vendor list leaves this false, so it accepts no device rather than
        // every one.
        if (!known) return DEVIORET_ENUM_FAIL;

        std::string nodeDirectory;
        bool block = false;
        if (!findNodeDirectory(device, &nodeDirectory, &block)) return DEVIORET_ENUM_FAIL;
        // Block and character devices are numbered separately, so the kind must be passed along
        // with the number: "block" looks for a block node, any other class for a character node.
        return MassStorage_Inner_get_dev_node(nodeDirectory.c_str(), !block, nameBuffer, size);
    } catch (const std::bad_alloc&) {
        return DEVIORET_HOST_MEMORY;
    }
}

DeviceIoRet MassStorage_Inner_get_dev_node(const char* directory, bool wantCharacterDevice, char* nameBuffer,
                                           uint64_t size) {
    if (!directory || !nameBuffer) return DEVIORET_ARGUMENTBAD;
    char value[64];
    unsigned major = 0;
    unsigned minor = 0;
    // The sysfs "dev" file holds the number as "major:minor", for example "8:16"; both parts must
    // be read.
    if (!MassStorage_Inner_GetFileValue(directory, "dev", value, sizeof(value)) ||
        std::sscanf(value, "%u:%u", &major, &minor) != 2)
        return DEVIORET_ENUM_FAIL;
    try {
        std::vector<std::string> names;
        if (!listDirectory(kDevDirectory, &names)) return DEVIORET_ENUM_FAIL;
        std::string best;
        struct timespec bestTime = {0, 0};
        for (const std::string& name : names) {
            char path[MASS_SG_NAME_SIZE + 8];
            std::snprintf(path, sizeof(path), "%s/%s", kDevDirectory, name.c_str());
            struct stat st;
            // lstat does not follow links, so a link in /dev that leads to the device is passed
            // over and the real node is reported.
            if (lstat(path, &st) != 0) continue;
            const bool isCharacter = S_ISCHR(st.st_mode);
            if (!(isCharacter || S_ISBLK(st.st_mode)) || isCharacter != wantCharacterDevice) continue;
            // The macros major() and minor() expand only where a parenthesis follows, so the local
            // variables of the same names can stand beside them.
            if (major(st.st_rdev) != major || minor(st.st_rdev) != minor) continue;
            // The newest wins; on equal times the one read last.
            const struct timespec& t = st.st_mtim;
            if (best.empty() || t.tv_sec > bestTime.tv_sec ||
                (t.tv_sec == bestTime.tv_sec && t.tv_nsec >= bestTime.tv_nsec)) {
                best = path;
                bestTime = t;
            }
        }
        if (best.empty()) return DEVIORET_ENUM_FAIL;
        copyCut(nameBuffer, size, best);
        return DEVIORET_OK;
    } catch (const std::bad_alloc&) {
        return DEVIORET_HOST_MEMORY;
    }
}

// Writes the paths one after another, each with its terminator, and one more zero byte at the end.
// "/dev/sdb" and "/dev/sdc" take 9 + 9 + 1 = 19 bytes. A null buffer asks for the size and count
// only and returns success.
DeviceIoRet MassStorage_Inner_ScanDevice(const char* scanDirectory, MassStorage_DeviceFilter filter, char* buffer,
                                         uint64_t* length, uint64_t* count) {
    if (!scanDirectory || !*scanDirectory || !length || !count) return DEVIORET_ARGUMENTBAD;
    try {
        std::vector<std::string> names;
        if (!listDirectory(scanDirectory, &names)) return DEVIORET_ENUM_FAIL;
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) { return !selectEntry(name.c_str()); }),
                    names.end());
        // Sorting makes the result independent of the order in which the directory happens to list
        // its entries.
        std::stable_sort(names.begin(), names.end(), hctlBefore);

        uint64_t offset = 0;
        uint64_t found = 0;
        for (const std::string& name : names) {
            // Leaves room for the terminator, which comes from the zero-filled array since only
            // the characters are copied.
            if (name.size() + 1 > MASS_SG_NAME_SIZE) continue;
            char node[MASS_SG_NAME_SIZE] = {};
            std::memcpy(node, name.c_str(), name.size());
            // A device the filter refuses or fails on is skipped without ending the scan. With no
            // filter, the sysfs entry names themselves are listed.
            if (filter && filter(scanDirectory, node, sizeof(node)) != DEVIORET_OK) continue;
            // Measured after the filter, which has replaced the entry name by the node's path.
            const uint64_t pathLength = std::strlen(node) + 1;
            // The strict comparison reserves a byte for the final zero. With a length of 18 in the
            // example above, the second path (9 + 9 = 18) is not copied. The offset still
            // advances, so the full size is known at the end.
            if (buffer && offset + pathLength < *length) std::memcpy(buffer + offset, node, pathLength);
            offset += pathLength;
            ++found;
        }
        const uint64_t used = offset + 1;
        if (buffer) {
            // Some paths may already have been copied when this is found; the caller should use
            // only the returned length and count and call again. When no device is found, one byte
            // is enough and the result is a single zero.
            if (*length <= offset) {
                *length = used;
                *count = found;
                return DEVIORET_BUFFER_TOO_SMALL;
            }
            buffer[offset] = '\0';
        }
        *length = used;
        *count = found;
        return DEVIORET_OK;
    } catch (const std::bad_alloc&) {
        return DEVIORET_HOST_MEMORY;
    }
}

DeviceIoRet MassStorage_Inner_EnumDevice_Ex(MassStorage_DeviceFilter filter, _deviceContext* options, char* buffer,
                                            uint64_t* length, uint64_t* count) {
    (void)options;
    return MassStorage_Inner_ScanDevice(kScanDirectory, filter, buffer, length, count);
}

// ---------------------------------------------------------------- connection

DeviceIoRet MassStorage_Connect_Ex(const char* path, _deviceContext* options, void** connection) {
    (void)options;
    if (!path || !*path || !connection) return DEVIORET_ARGUMENTBAD;
    // The close-on-exec flag keeps the descriptor from leaking into programs the host process
    // starts.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        MASS_LOG(1, "cannot open %s: %s", path, std::strerror(errno));
        return DEVIORET_CONNECT_FAIL;
    }
    // Made before the mutex, whose handle is stored in it. From here on each failure path has to
    // release both the descriptor and this object, as neither has an owner that does so by itself.
    auto* dev = new (std::nothrow) MASS_SG_DEVICE{fd, nullptr};
    if (!dev) {
        close(fd);
        return DEVIORET_HOST_MEMORY;
    }
    CommUtilRet made = COMMUTIL_OK;
    try {
        // Building the name can throw, and the exception must not leave this function or skip the
        // clean-up.
        made = CommUtil_Mutex_Init((kLockPrefix + std::string(path)).c_str(), &dev->m_mutex);
    } catch (const std::bad_alloc&) {
        close(fd);
        delete dev;
        return DEVIORET_HOST_MEMORY;
    }
    if (made != COMMUTIL_OK) {
        close(fd);
        delete dev;
        return DEVComm_CommUtilRetConvert(made);
    }
    *connection = dev;
    return DEVIORET_OK;
}

DeviceIoRet MassStorage_Inner_SendCommand(MASS_SG_DEVICE* connection, _deviceContext* options, bool fromDevice,
                                          const uint8_t* commandBlock, uint8_t commandLength, uint8_t* data,
                                          uint64_t dataLength, unsigned int timeoutMs, uint64_t* residue) {
    (void)options;
    // The length of the command is checked against the local array it is copied into, and the data
    // length against the unsigned int field that carries it; a larger value would be cut short
    // without notice.
    if (!connection || !commandBlock || commandLength > MASS_SG_CDB_MAX || dataLength > UINT_MAX)
        return DEVIORET_ARGUMENTBAD;
    uint8_t cdb[MASS_SG_CDB_MAX] = {};
    std::memcpy(cdb, commandBlock, commandLength);
    uint8_t sense[MASS_SG_SENSE_SIZE] = {};
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof(io));
    // The sg driver's version 3 interface requires this letter to recognise the structure.
    io.interface_id = 'S';
    io.dxfer_direction = fromDevice ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    io.cmd_len = commandLength;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof(sense);
    io.sbp = sense;
    // Without data the pointer and length stay zero from the memset, which describes a command
    // with no data phase.
    if (data && dataLength) {
        io.dxferp = data;
        io.dxfer_len = static_cast<unsigned int>(dataLength);
    }
    io.timeout = timeoutMs;
    // A zero result says only that the request was carried through; whether the device accepted
    // the command is told by the fields checked next.
    if (ioctl(connection->m_fd, SG_IO, &io) != 0) {
        MASS_LOG(1, "SG_IO 0x%02X failed: %s", cdb[0], std::strerror(errno));
        return DEVIORET_COMMUNICATE_FAIL;
    }
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.status != 0) {
        MASS_LOG(2, "SG_IO 0x%02X: status 0x%02X, host 0x%X, driver 0x%X", cdb[0], io.status, io.host_status,
                 io.driver_status);
        return DEVIORET_COMMUNICATE_FAIL;
    }
    // Written only on success, so a caller must look at the return value first. A negative count
    // is reported as 0.
    if (residue) *residue = io.resid > 0 ? static_cast<uint64_t>(io.resid) : 0;
    return DEVIORET_OK;
}

DeviceIoRet MassStorage_SendCmd_Ex(void* connection, _deviceContext* options, const uint8_t* input,
                                   uint64_t inputLength, uint8_t* reply, uint64_t* replyLength) {
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<MASS_SG_DEVICE*>(connection);
    // Held for one SCSI command. A write and the read that fetches its answer are two calls, so
    // another user of the path can come between them unless the caller has a lock of its own
    // around both.
    const CommUtilRet locked = CommUtil_Mutex_Lock(dev->m_mutex);
    if (locked != COMMUTIL_OK) return DEVComm_CommUtilRetConvert(locked);
    const DeviceIoRet ret = exchange(dev, options, input, inputLength, reply, replyLength);
    (void)CommUtil_Mutex_Unlock(dev->m_mutex);
    return ret;
}

DeviceIoRet MassStorage_DisConnect_Ex(void* connection, _deviceContext* options) {
    (void)options;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<MASS_SG_DEVICE*>(connection);
    // No lock is taken here, so no other call may be using the connection or use it afterwards:
    // its descriptor, mutex and memory are all released.
    close(dev->m_fd);
    (void)CommUtil_Mutex_Destroy(dev->m_mutex);
    delete dev;
    return DEVIORET_OK;
}

// Reports success without contacting the device; the output buffer and its length are left as they
// were.
DeviceIoRet MassStorage_Reset_Ex(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }
