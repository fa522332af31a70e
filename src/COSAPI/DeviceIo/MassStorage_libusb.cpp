/*
 * Drives USB mass-storage interfaces through libusb with the Bulk-Only protocol: a command wrapper
 * goes out, data may follow in one direction, and a status wrapper with the same tag comes back.
 * Enumerators pick devices by vendor and product id; a connection opened from a path then carries
 * one exchange at a time under its mutex. An exchange that ends before its status was read leaves
 * its tag owed in the connection, and later exchanges use the owed range to tell late answers from
 * their own. Owed tags outlive the connection in per-path notes, which the next connect to that
 * path takes up.
 */
#include "MassStorage_libusb.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "CommLog.h"
#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "DevCommon.h"
#include "PathNotes.h"
#include "UsbCommon.h"

namespace {

constexpr const char* kLockPrefix = "MassStorage_Lock_";
constexpr uint8_t kMassStorageClass = 8;
constexpr uint8_t kSubclassRbc = 1;
constexpr uint8_t kSubclassScsi = 6;
constexpr uint8_t kProtocolBulkOnly = 0x50;
// The signatures are four bytes in wire order with no terminating NUL, so they must be copied and
// compared with an explicit length of 4.
constexpr uint8_t kCbwSignature[4] = {'U', 'S', 'B', 'C'};
constexpr uint8_t kCswSignature[4] = {'U', 'S', 'B', 'S'};

#define MASS_LOG(level, ...) CommUtil_RecLog("MassStorage", level, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Decides per interface setting, not per device. The protocol must match as well as the class and
// subclass: a USB Attached SCSI setting (protocol 0x62) has the same class but does not understand
// the wrappers sent here.
bool servesBulkOnly(const libusb_interface_descriptor& setting) {
    return setting.bInterfaceClass == kMassStorageClass &&
           (setting.bInterfaceSubClass == kSubclassRbc || setting.bInterfaceSubClass == kSubclassScsi) &&
           setting.bInterfaceProtocol == kProtocolBulkOnly;
}

// The shared USB code gets these rules for listing, comparing and opening alike, so that the
// interface a path was made for is also the one that is opened.
const UsbCommon_Rules kRules = {servesBulkOnly, UsbCommon_EndpointKind::Bulk, MassStorage_Inner_Ret_Libusb2DeviceIo};

struct UsbPair {
    uint16_t vendorId;
    uint16_t productId;
};

// The array length is deduced from the pair list, so a list needs no end marker. A device outside
// the list gives DEVIORET_UNKOWN, while a null descriptor is an argument error.
template <size_t N>
DeviceIoRet acceptPairs(const libusb_device_descriptor* descriptor, const UsbPair (&pairs)[N]) {
    if (!descriptor) return DEVIORET_ARGUMENTBAD;
    for (const UsbPair& pair : pairs)
        if (descriptor->idVendor == pair.vendorId && descriptor->idProduct == pair.productId) return DEVIORET_OK;
    return DEVIORET_UNKOWN;
}

// Wrapper fields are little-endian whatever the host is, hence the shifts instead of a memcpy:
// 0x00000200 (512) goes out as 00 02 00 00.
void putLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

// The wait of one transfer: the caller's time-out as it is, or for 0 the transport's own
// bound on the clock of the time seam (`left` of it, in the read's loop).
unsigned int transferWait(unsigned int timeoutMs, uint64_t left) {
    // libusb takes a time-out of 0 as "wait for ever", so a caller's 0 must not reach it as it is.
    if (timeoutMs == 0) return UsbCommon_SeamBoundMs(left);
    // With the caller's time-out just used up (left 0) one last wait of 1 ms is made, since 0
    // would remove the bound. Larger values are cut to what libusb's unsigned int can hold.
    return left == 0 ? 1u : left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
}

// One bulk transfer, with the errno the kernel gave when it failed: usbfs answers EBUSY
// when another driver holds the interface, which libusb reports as a plain I/O error.
// A time-out of 0 is the transport's own bound.
int bulk(MASS_LIBUSB_DEVICE* dev, uint8_t endpoint, uint8_t* data, int length, int* transferred,
         unsigned int timeoutMs, bool* busy) {
    // errno is cleared first because a transfer can fail without setting it; an EBUSY left from
    // some earlier call would otherwise be read as a busy interface.
    errno = 0;
    const unsigned int wait = timeoutMs ? timeoutMs : transferWait(0, MASS_DEFAULT_TIMEOUT_MS);
    const int r = libusb_bulk_transfer(dev->m_handle, endpoint, data, length, transferred, wait);
    *busy = r == LIBUSB_ERROR_IO && errno == EBUSY;
    return r;
}

// Serves the failure path of connect as well as disconnect, so the mutex may still be null. The
// device list is passed as null because connect has already freed it. std::free matches the calloc
// in connect.
void freeDevice(MASS_LIBUSB_DEVICE* dev) {
    if (!dev) return;
    UsbCommon_Release(dev->m_context, nullptr, dev->m_handle);
    if (dev->m_mutex) (void)CommUtil_Mutex_Destroy(dev->m_mutex);
    std::free(dev);
}

// The counter may wrap from 0xFFFFFFFF to 0: tags are compared by their distance from the oldest
// owed one, never by size.
uint32_t nextTag(MASS_LIBUSB_DEVICE* dev) { return dev->m_tag++; }

// ---------------------------------------------------------------- keeping step

// A wrapper went out: until its status is read, the device owes it.
void owe(MASS_LIBUSB_DEVICE* dev, uint32_t tag) {
    // Only the oldest owed tag is stored; the end of the range is the tag of the command now being
    // sent. If 5 is already owed and 7 goes out, the start stays at 5 and the range covers 5 to 7.
    if (!dev->m_owed) {
        dev->m_owed = true;
        dev->m_owedFrom = tag;
    }
    dev->m_lateWaitDue = true;
}

// Before the wrapper tagged `next` goes out, after an exchange that did not read its
// status: what the device sends now belongs to the owed commands and is dropped, until
// the status of the last of them has come or the line stays silent for the wait (the
// device is then taken to have dropped them; their tags stay owed, so that a status of
// theirs that comes later is still told apart). A device answering in time never
// gets here.
void dropLateAnswers(MASS_LIBUSB_DEVICE* dev, uint32_t next) {
    // Owed tags alone do not cause a wait. The wait must also be due, so a device that stayed
    // silent once is not waited for again until another command goes unanswered or a wrapper could
    // not be sent.
    if (!dev->m_owed || !dev->m_lateWaitDue) return;
    dev->m_lateWaitDue = false;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[MASS_LATE_READ_SIZE]);
    if (!piece) return;
    bool awaitingAnswer = true;  // the next piece may be a whole answer away
    // The number of reads is bounded, so a device that keeps sending cannot hold the caller here
    // for ever.
    for (unsigned i = 0; i < MASS_LATE_READS; ++i) {
        int transferred = 0;
        bool busy = false;
        // The long wait covers a device that is still working on a command; the short one covers
        // the gap between two pieces of an answer that has already begun.
        const unsigned int wait =
            UsbCommon_SeamBoundMs(awaitingAnswer ? MASS_LATE_STATUS_WAIT_MS : MASS_LATE_PIECE_WAIT_MS);
        const int r = bulk(dev, dev->m_inEndpoint, piece.get(), MASS_LATE_READ_SIZE, &transferred, wait, &busy);
        // A stalled IN endpoint delivers nothing until its halt is cleared. The stall uses up one
        // of the bounded reads but does not end the draining.
        if (r == LIBUSB_ERROR_PIPE) {
            (void)libusb_clear_halt(dev->m_handle, dev->m_inEndpoint);
            continue;
        }
        if (transferred <= 0) return;  // silent, or gone
        MASS_LOG(3, "%s: dropped %d bytes of an answer that came late", dev->m_path, transferred);
        // A status wrapper can only be the last 13 bytes of a transfer: in a piece of 525 bytes it
        // would start at offset 512. When one is found, the next piece belongs to another command
        // and gets the long wait again; otherwise the rest of the same answer is expected soon.
        awaitingAnswer = transferred >= static_cast<int>(MASS_CSW_SIZE) &&
                         MassStorage_Inner_LateStatus_Libusb(dev, piece.get() + transferred - MASS_CSW_SIZE, next);
        // The start of the range has reached the new command's tag, so nothing older is
        // outstanding. With 5 and 6 owed and 7 next, this holds once the status of 6 was seen,
        // even if that of 5 never came.
        if (awaitingAnswer && dev->m_owedFrom == next) {
            dev->m_owed = false;
            return;
        }
        // Tested only after the bytes were examined, because a transfer that timed out may still
        // have brought the last owed status.
        if (r != LIBUSB_SUCCESS) return;
    }
}

// The command phase, and once more with the same tag after claiming the interface when
// the kernel's driver (or a lost claim) kept it from us.
DeviceIoRet commandWithClaim(MASS_LIBUSB_DEVICE* dev, uint32_t tag, uint32_t dataLength, uint8_t flags, uint8_t lun,
                             const uint8_t* commandBlock, uint8_t commandLength, unsigned int timeoutMs) {
    // Apart from a bad argument, every failure of the first send comes back as one of the two
    // codes tested below, a time-out included. A device that does not react can therefore cost two
    // full waits.
    DeviceIoRet ret = MassStorage_Inner_SendCommand_Libusb(dev, tag, dataLength, flags, lun, commandBlock,
                                                           commandLength, timeoutMs);
    // The result of the claim is not used: the second send shows whether the interface can be
    // reached, and its result is the one returned.
    if (ret == DEVIORET_COMMUNICATE_FAIL || ret == DEVIORET_DEV_BUSY) {
        (void)MassStorage_Inner_claim_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
        ret = MassStorage_Inner_SendCommand_Libusb(dev, tag, dataLength, flags, lun, commandBlock, commandLength,
                                                   timeoutMs);
    }
    // The tag is owed as soon as the wrapper is out, before any data move, so that every early
    // return of the callers already leaves the right state behind.
    if (ret == DEVIORET_OK) owe(dev, tag);
    else dev->m_lateWaitDue = dev->m_owed;  // a device still busy with them takes no wrapper
    return ret;
}

// The next connection to the path in this process goes on from the statuses owed when
// one closed, so that its tags never meet theirs.
void leaveOwed(const MASS_LIBUSB_DEVICE* dev) {
    // Without the note the next connection may meet a late status of these.
    if (dev->m_owed)
        MassStorage_Inner_OwedNotes_Libusb().put(dev->m_path, MassStorage_OwedNote{dev->m_owedFrom, dev->m_tag});
}

void takeOwed(MASS_LIBUSB_DEVICE* dev) {
    // A note replaces the fresh tag counter. If the last connection closed owing tags 5 to 7, its
    // counter stood at 8; starting again at 1 would in time reuse 5 while its status could still
    // arrive.
    const std::optional<MassStorage_OwedNote> note = MassStorage_Inner_OwedNotes_Libusb().take(dev->m_path);
    if (!note) return;
    dev->m_owed = true;
    dev->m_owedFrom = note->from;
    dev->m_tag = note->next;
    dev->m_lateWaitDue = true;
}

}  // namespace

// ---------------------------------------------------------------- enumerators

#define MASS_DEFINE_ENUM(enumSuffix, filterSuffix, ...)                                                        \
    DeviceIoRet MassStorage_Inner_##filterSuffix(const libusb_device_descriptor* descriptor) {                  \
        static const UsbPair pairs[] = {__VA_ARGS__};                                                           \
        return acceptPairs(descriptor, pairs);                                                                  \
    }                                                                                                           \
    DeviceIoRet MassStorage_EnumDevice_##enumSuffix(_deviceContext* options, char* buffer, uint64_t* length,    \
                                                    uint64_t* count) {                                          \
        return MassStorage_Inner_EnumDevice_Ex_Libusb(MassStorage_Inner_##filterSuffix, options, buffer, length, \
                                                      count);                                                   \
    }

// Each line makes a filter and an enumerator that hands this filter on. A filter may name several
// pairs, because the commas split by the macro are joined again by __VA_ARGS__. KQVEDisk and
// FPDiskLoader share one pair, so a device with these ids passes both filters.
MASS_DEFINE_ENUM(Ex_Libusb, IsValidDevice_Libusb, {TV_USB_VID_MAKER, 0x0501})
MASS_DEFINE_ENUM(3639_Ex_Libusb, IsValidDevice_3639_Libusb, {0x13FD, 0x3639})
MASS_DEFINE_ENUM(3861_Ex_Libusb, IsValidDevice_3861_Libusb, {0x13FD, 0x3861})
MASS_DEFINE_ENUM(261_Ex_Libusb, IsValidDevice_261_Libusb, {0x0015, 0x0029})
MASS_DEFINE_ENUM(KQVEDisk_Ex_Libusb, IsValidDevice_KQVEDisk_Libusb, {TV_USB_VID_MAKER, 0x0D01}, {TV_USB_VID_WOQ_LOADER, 0x807A})
MASS_DEFINE_ENUM(BlockDisk_Ex_Libusb, IsValidDevice_BlockDisk_Libusb, {TV_USB_VID_MAKER, 0x0D10})
MASS_DEFINE_ENUM(UvRokDisk1_Ex_Libusb, IsValidDevice_UvRokDisk1_Libusb, {TV_USB_VID_MAKER, 0x0D03})
MASS_DEFINE_ENUM(UvRokDisk2_Ex_Libusb, IsValidDevice_UvRokDisk2_Libusb, {TV_USB_VID_MAKER, 0x0D04})
MASS_DEFINE_ENUM(UvRokDisk3_Ex_Libusb, IsValidDevice_UvRokDisk3_Libusb, {TV_USB_VID_MAKER, 0x0D05})
MASS_DEFINE_ENUM(FPDiskLoader_Ex_Libusb, IsValidDevice_FPDiskLoader_Libusb, {TV_USB_VID_WOQ_LOADER, 0x807A})
MASS_DEFINE_ENUM(FPDisk_TestCOS_Ex_Libusb, IsValidDevice_FPDiskTestCOS_Libusb, {TV_USB_VID_MAKER, 0x000B})
MASS_DEFINE_ENUM(TQarnV491_Ex_Libusb, IsValidDevice_TQarnV491_Libusb, {TV_USB_VID_MAKER, 0x0F02})
MASS_DEFINE_ENUM(TFCard_Ex_Libusb, IsValidDevice_TFCard_Libusb, {TV_USB_VID_MAKER, 0x0801})
MASS_DEFINE_ENUM(ZarbetDisk_Ex_Libusb, IsValidDevice_ZarbetDisk_Libusb, {TV_USB_VID_MAKER, 0x0D0F})
MASS_DEFINE_ENUM(TaxDisk_Ex_Libusb, IsValidDevice_TaxDisk_Libusb, {TV_USB_VID_MAKER, 0x0D06})
MASS_DEFINE_ENUM(Block2Disk_Ex_Libusb, IsValidDevice_Block2Disk_Libusb, {TV_USB_VID_MAKER, 0x0D11})
MASS_DEFINE_ENUM(TVDisk_Ex_Libusb, IsValidDevice_TVDisk_Libusb, {TV_USB_VID_MAKER, 0x0D13})

#undef MASS_DEFINE_ENUM

const _DEV_FUNCLIST g_MassFPDiskLoader_FuncList = {
    MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb, MassStorage_Connect_Ex_Libusb, MassStorage_DisConnect_Ex_Libusb,
    MassStorage_SendCmd_Ex_Libusb, MassStorage_Reset_Ex_Libusb};

// ---------------------------------------------------------------- inner operations

DeviceIoRet MassStorage_Inner_Ret_Libusb2DeviceIo(int code) {
    // This mapping is also handed to the shared USB code, through kRules and the claim and release
    // calls, so a change here alters what listing, opening and claiming return too.
    switch (code) {
    case LIBUSB_SUCCESS: return DEVIORET_OK;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_INTERRUPTED: return DEVIORET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM: return DEVIORET_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS: return DEVIORET_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY: return DEVIORET_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return DEVIORET_TIMEOUT;
    case LIBUSB_ERROR_NO_MEM: return DEVIORET_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return DEVIORET_CALL_NOT_SUPPORTED;
    default: return DEVIORET_UNKOWN;  // no device, not found, overflow, pipe among them
    }
}

PathNotes<MassStorage_OwedNote>& MassStorage_Inner_OwedNotes_Libusb() {
    // The object is created at first use and never destroyed, so a connection closed while the
    // process is already running its static destructors can still leave its note.
    static auto* notes = new PathNotes<MassStorage_OwedNote>();
    return *notes;
}

DeviceIoRet MassStorage_Inner_EnumDevice_Ex_Libusb(MassStorage_DeviceFilter_Libusb filter, _deviceContext* options,
                                                   char* buffer, uint64_t* length, uint64_t* count) {
    (void)options;
    UsbCommon_DeviceFilter accept;
    if (filter) accept = filter;
    return UsbCommon_EnumDevice(kRules, accept, buffer, length, count);
}

DeviceIoRet MassStorage_Inner_MakePath_Libusb(libusb_device* device, uint8_t interfaceNumber, char* buffer,
                                              uint64_t* length) {
    return UsbCommon_MakePath(device, interfaceNumber, buffer, length);
}

DeviceIoRet MassStorage_Inner_ComparePath_Libusb(libusb_device* device, const char* path, uint16_t* vendorId,
                                                 uint16_t* productId, uint8_t* interfaceNumber, uint8_t* inEndpoint,
                                                 uint8_t* outEndpoint) {
    // Every output is required, and none of them is written unless the path matches, so callers
    // must not read them after any other result.
    if (!vendorId || !productId || !interfaceNumber || !inEndpoint || !outEndpoint) return DEVIORET_ARGUMENTBAD;
    UsbCommon_Interface found;
    const DeviceIoRet result = UsbCommon_ComparePath(device, path, kRules, &found);
    if (result != DEVIORET_OK) return result;
    *vendorId = found.vendorId;
    *productId = found.productId;
    *interfaceNumber = found.number;
    *inEndpoint = found.inEndpoint;
    *outEndpoint = found.outEndpoint;
    return DEVIORET_OK;
}

DeviceIoRet MassStorage_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                              uint8_t* detachedInterface) {
    // detachedInterface is the connection's own field, and disconnect passes the same one to the
    // release. Both calls must see the same variable for the release to know what the claim
    // recorded.
    return UsbCommon_ClaimInterface(handle, interfaceNumber, detachedInterface, MassStorage_Inner_Ret_Libusb2DeviceIo);
}

DeviceIoRet MassStorage_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                                uint8_t* detachedInterface) {
    return UsbCommon_ReleaseInterface(handle, interfaceNumber, detachedInterface,
                                      MassStorage_Inner_Ret_Libusb2DeviceIo);
}

// The command's own status settles every status the device still owed: it answers in
// order.
DeviceIoRet MassStorage_Inner_CheckStatus_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* csw, uint32_t tag) {
    // Bytes 4 to 7 of the status wrapper repeat the command's tag. A foreign tag leaves the owed
    // range untouched, so this command still counts as unanswered and the next one drains first.
    if (getLe32(csw + 4) != tag) return DEVIORET_RECEIVE_DATA_INVALID;
    connection->m_owed = false;
    connection->m_lateWaitDue = false;
    // Byte 12 is the result. The owed state was cleared before looking at it, because a failed
    // command has been answered just as a good one has.
    switch (csw[12]) {
    case 0: return DEVIORET_OK;
    case 1: return DEVIORET_COMMAND_INVALID;
    default: return DEVIORET_COMMUNICATE_FAIL;  // phase error and anything else
    }
}

bool MassStorage_Inner_LateStatus_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* csw, uint32_t next) {
    if (!connection->m_owed || std::memcmp(csw, kCswSignature, 4) != 0) return false;
    const uint32_t tag = getLe32(csw + 4);
    // Unsigned distances from the oldest owed tag test for the range from m_owedFrom up to but not
    // including next, even across a wrap. With 5 the oldest and 8 next the width is 3: tag 7 gives
    // 2 and is late, tag 8 gives 3 and is not, and tag 4 gives 0xFFFFFFFF and is not.
    if (tag - connection->m_owedFrom >= next - connection->m_owedFrom) return false;
    // Answers come in order, so this status also settles the older tags: after the status of 6 the
    // range starts at 7.
    connection->m_owedFrom = tag + 1;
    return true;
}

MassStorage_DataIn MassStorage_Inner_TakeDataIn_Libusb(MASS_LIBUSB_DEVICE* connection, uint32_t tag,
                                                       uint8_t* buffer, uint64_t dataLength, uint64_t* arrived,
                                                       uint64_t n, uint64_t* dataArrived) {
    // The buffer holds the data followed by the status wrapper, so a full answer to a 512-byte
    // read is 525 bytes.
    const uint64_t total = dataLength + MASS_CSW_SIZE;
    // A status wrapper ends the transfer that brings it (13 bytes make a short packet):
    // this command's own before the L data bytes were complete (the device ended its
    // data early: its status decides, nothing more comes), or the late status of an
    // earlier command, which goes with everything that came before it.
    if (n >= MASS_CSW_SIZE) {
        uint8_t* csw = buffer + *arrived + n - MASS_CSW_SIZE;
        // A status that ends exactly at total already lies in its place and takes the normal way
        // out below. Only an earlier one is moved: for a 512-byte read answered with 36 data
        // bytes, the wrapper is found at offset 36 and copied to offset 512.
        if (*arrived + n < total && std::memcmp(csw, kCswSignature, 4) == 0 && getLe32(csw + 4) == tag) {
            // The detour through a local copy is needed because the two places can overlap: with
            // 20 data bytes asked for and 17 sent, the wrapper lies at 17 to 29 and must go to 20
            // to 32.
            uint8_t own[MASS_CSW_SIZE];
            std::memcpy(own, csw, MASS_CSW_SIZE);
            // Cleared before the copy is put in place: the other order would wipe part of the
            // moved status where the two overlap. The zeros keep wrapper bytes from reaching the
            // caller as data.
            std::memset(csw, 0, MASS_CSW_SIZE);
            std::memcpy(buffer + dataLength, own, MASS_CSW_SIZE);
            *dataArrived = *arrived + n - MASS_CSW_SIZE;
            *arrived = total;
            return MASS_DATAIN_STATUS;
        }
        // Here the current command's tag is the end of the range, so its own status can never be
        // taken for a late one.
        if (MassStorage_Inner_LateStatus_Libusb(connection, csw, tag)) {
            MASS_LOG(3, "%s: dropped %llu bytes of a late answer (tag %u)", connection->m_path,
                     static_cast<unsigned long long>(*arrived + n), getLe32(csw + 4));
            // The buffer goes back to all zeros and the read starts over from its beginning, since
            // a shorter answer of this command would otherwise leave old bytes behind it.
            std::memset(buffer, 0, *arrived + n);
            *arrived = 0;
            return MASS_DATAIN_LATE;
        }
    }
    *arrived += n;
    if (*arrived < total) return MASS_DATAIN_MORE;
    *dataArrived = dataLength;
    return MASS_DATAIN_STATUS;
}

DeviceIoRet MassStorage_Inner_SendCommand_Libusb(MASS_LIBUSB_DEVICE* connection, uint32_t tag, uint32_t dataLength,
                                                 uint8_t flags, uint8_t lun, const uint8_t* commandBlock,
                                                 uint8_t commandLength, unsigned int timeoutMs) {
    // Bit 0x80 of an endpoint address marks the IN direction, on which no command can be sent. The
    // length limits keep the copy at offset 15 inside the wrapper.
    if (!connection || !connection->m_handle || !commandBlock || (connection->m_outEndpoint & 0x80) ||
        commandLength < 1 || commandLength > MASS_CB_MAX)
        return DEVIORET_ARGUMENTBAD;
    // Starts as zeros so that the bytes behind a short command block are defined: a 6-byte command
    // fills offsets 15 to 20 and the rest stays 0.
    uint8_t cbw[MASS_CBW_SIZE] = {};
    std::memcpy(cbw, kCbwSignature, 4);
    putLe32(cbw + 4, tag);
    putLe32(cbw + 8, dataLength);
    cbw[12] = flags;
    cbw[13] = lun;
    cbw[14] = commandLength;
    std::memcpy(cbw + 15, commandBlock, commandLength);
    for (unsigned send = 1;; ++send) {
        int transferred = 0;
        bool busy = false;
        const int r = bulk(connection, connection->m_outEndpoint, cbw, MASS_CBW_SIZE, &transferred, timeoutMs, &busy);
        if (r == LIBUSB_ERROR_PIPE) {
            (void)libusb_clear_halt(connection->m_handle, connection->m_outEndpoint);
            // The halt is cleared before giving up as well, so the endpoint is usable again for
            // the next command.
            if (send >= MASS_STALL_TRIES) return DEVIORET_COMMUNICATE_FAIL;
            continue;
        }
        if (busy) return DEVIORET_DEV_BUSY;
        if (r != LIBUSB_SUCCESS || transferred != MASS_CBW_SIZE) return DEVIORET_COMMUNICATE_FAIL;
        return DEVIORET_OK;
    }
}

DeviceIoRet MassStorage_Inner_GetStatus_Libusb(MASS_LIBUSB_DEVICE* connection, uint32_t tag, unsigned int timeoutMs) {
    if (!connection || !connection->m_handle) return DEVIORET_ARGUMENTBAD;
    uint8_t csw[MASS_CSW_SIZE] = {};
    for (unsigned read = 1;; ++read) {
        int transferred = 0;
        bool busy = false;
        const int r = bulk(connection, connection->m_inEndpoint, csw, MASS_CSW_SIZE, &transferred, timeoutMs, &busy);
        if (r == LIBUSB_ERROR_PIPE) {
            (void)libusb_clear_halt(connection->m_handle, connection->m_inEndpoint);
            if (read >= MASS_STALL_TRIES) return DEVIORET_COMMUNICATE_FAIL;
            continue;
        }
        if (busy) return DEVIORET_DEV_BUSY;
        if (r != LIBUSB_SUCCESS) return DEVIORET_COMMUNICATE_FAIL;
        if (transferred < static_cast<int>(MASS_CSW_SIZE)) return DEVIORET_RECEIVE_DATA_INVALID;
        // Only a tag inside the owed range is skipped. Any other foreign tag goes on to the check
        // below, which refuses it.
        if (getLe32(csw + 4) != tag && MassStorage_Inner_LateStatus_Libusb(connection, csw, tag)) {
            // An earlier command's, come late; each one settles owed tags, so this ends.
            MASS_LOG(3, "%s: dropped the late status of tag %u", connection->m_path, getLe32(csw + 4));
            // Cancels the loop's increment so that a late status does not use up one of the stall
            // tries: read goes from 1 to 0 and is 1 again in the next round.
            --read;
            continue;
        }
        return MassStorage_Inner_CheckStatus_Libusb(connection, csw, tag);
    }
}

DeviceIoRet MassStorage_Inner_WriteOutputReport_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* input,
                                                       uint64_t inputLength, uint8_t lun, unsigned int timeoutMs) {
    // The order of the tests matters: input[0] may be read only once at least one byte is known to
    // be there.
    if (!connection || !input || inputLength < 1 || inputLength < 1u + input[0]) return DEVIORET_ARGUMENTBAD;
    const uint8_t commandLength = input[0];
    // What follows the command block is data: 519 bytes of input with a 6-byte command leave 519 -
    // 1 - 6 = 512.
    const uint64_t dataLength = inputLength - 1 - commandLength;
    // libusb takes the transfer length as an int.
    if (dataLength > INT_MAX) return DEVIORET_ARGUMENTBAD;
    const uint32_t tag = nextTag(connection);
    // The data go out of a copy: libusb wants a writable buffer.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[dataLength ? dataLength : 1]);
    if (!data) return DEVIORET_HOST_MEMORY;
    if (dataLength) std::memcpy(data.get(), input + 1 + commandLength, dataLength);

    // The tag is drawn before draining because it marks the end of the range of tags that count as
    // late.
    dropLateAnswers(connection, tag);
    DeviceIoRet ret = commandWithClaim(connection, tag, static_cast<uint32_t>(dataLength), MASS_CBW_FLAG_OUT, lun,
                                       input + 1, commandLength, timeoutMs);
    if (ret != DEVIORET_OK) return ret;
    // A return from the data phase leaves the tag owed, so the next command first drops what the
    // device still sends for this one.
    if (dataLength) {
        for (unsigned send = 1;; ++send) {
            int transferred = 0;
            bool busy = false;
            const int r = bulk(connection, connection->m_outEndpoint, data.get(), static_cast<int>(dataLength),
                               &transferred, timeoutMs, &busy);
            if (r == LIBUSB_ERROR_PIPE) {
                (void)libusb_clear_halt(connection->m_handle, connection->m_outEndpoint);
                if (send >= MASS_STALL_TRIES) return DEVIORET_UNKOWN;
                continue;
            }
            if (busy) return DEVIORET_DEV_BUSY;
            if (r != LIBUSB_SUCCESS) return MassStorage_Inner_Ret_Libusb2DeviceIo(r);
            if (static_cast<uint64_t>(transferred) != dataLength) return DEVIORET_COMMUNICATE_FAIL;
            break;
        }
    }
    // Each transfer of a write gets the whole time-out for itself, unlike the read, whose clock
    // runs over the entire exchange.
    return MassStorage_Inner_GetStatus_Libusb(connection, tag, timeoutMs);
}

DeviceIoRet MassStorage_Inner_ReadInputReport_Libusb(MASS_LIBUSB_DEVICE* connection, const uint8_t* input,
                                                      uint64_t inputLength, uint64_t dataLength, uint8_t* reply,
                                                      uint64_t* replyLength, uint8_t lun, unsigned int timeoutMs) {
    // A read carries no data of its own, so the input must end exactly with the command block: 7
    // bytes for a 6-byte command.
    if (!connection || !input || inputLength < 1 || inputLength != 1u + input[0] || !replyLength)
        return DEVIORET_ARGUMENTBAD;
    if (dataLength > static_cast<uint64_t>(INT_MAX) - MASS_CSW_SIZE) return DEVIORET_ARGUMENTBAD;
    // Without a reply buffer only the needed length is reported; no tag is drawn and nothing is
    // sent.
    if (!reply) {
        *replyLength = dataLength;
        return DEVIORET_OK;
    }
    if (*replyLength < dataLength) {
        *replyLength = dataLength;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    const uint32_t tag = nextTag(connection);
    dropLateAnswers(connection, tag);
    // The clock starts after the draining, so waiting for older commands does not shorten this
    // one's time; sending the command does count.
    const uint64_t started = CommUtil_GetMonotonicMs();
    DeviceIoRet ret = commandWithClaim(connection, tag, static_cast<uint32_t>(dataLength), MASS_CBW_FLAG_IN, lun,
                                       input + 1, input[0], timeoutMs);
    if (ret != DEVIORET_OK) return ret;

    const uint64_t total = dataLength + MASS_CSW_SIZE;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
    if (!buffer) return DEVIORET_HOST_MEMORY;
    // Cleared so that data the device leaves out read as zeros instead of old heap contents.
    std::memset(buffer.get(), 0, total);
    uint64_t arrived = 0;
    uint64_t dataArrived = dataLength;  // data bytes before the CSW
    unsigned stalls = 0;
    const uint64_t limit = timeoutMs ? timeoutMs : MASS_DEFAULT_TIMEOUT_MS;  // on the time seam's clock
    // The loop also ends here, without the break, when a transfer that timed out had already
    // brought the last missing bytes.
    while (arrived < total) {
        const uint64_t elapsed = CommUtil_GetMonotonicMs() - started;
        if (elapsed > limit) return DEVIORET_TIMEOUT;
        const uint64_t left = limit - elapsed;
        int transferred = 0;
        bool busy = false;
        const int r = bulk(connection, connection->m_inEndpoint, buffer.get() + arrived,
                           static_cast<int>(total - arrived), &transferred, transferWait(timeoutMs, left), &busy);
        if (r == LIBUSB_ERROR_PIPE) {
            (void)libusb_clear_halt(connection->m_handle, connection->m_inEndpoint);
            if (++stalls >= MASS_STALL_TRIES) return DEVIORET_UNKOWN;
            continue;
        }
        // Only stalls in a row count towards the limit; any other outcome of a transfer starts the
        // count again.
        stalls = 0;
        if (busy) return DEVIORET_DEV_BUSY;
        if (r == LIBUSB_ERROR_TIMEOUT) {
            // What came before the time-out is kept; the loop's own clock decides.
            arrived += static_cast<uint64_t>(transferred > 0 ? transferred : 0);
            continue;
        }
        if (r != LIBUSB_SUCCESS) return MassStorage_Inner_Ret_Libusb2DeviceIo(r);
        // After a late answer arrived is back at 0 and the loop goes on for this command's own
        // answer, still under the same clock.
        if (MassStorage_Inner_TakeDataIn_Libusb(connection, tag, buffer.get(), dataLength, &arrived,
                                                static_cast<uint64_t>(transferred),
                                                &dataArrived) == MASS_DATAIN_STATUS)
            break;
    }
    // The status now lies behind the full data length, whether it came there directly or was moved
    // after a short answer.
    ret = MassStorage_Inner_CheckStatus_Libusb(connection, buffer.get() + dataLength, tag);
    if (ret != DEVIORET_OK) return ret;
    if (dataArrived < dataLength)
        MASS_LOG(3, "%s: %llu of %llu data bytes came", connection->m_path,
                 static_cast<unsigned long long>(dataArrived), static_cast<unsigned long long>(dataLength));
    // The reply is written only after a good status, so a failed command leaves the caller's
    // buffer as it was. A short answer still counts as success with the full length reported, its
    // missing part being zeros.
    std::memcpy(reply, buffer.get(), dataLength);
    *replyLength = dataLength;
    return DEVIORET_OK;
}

// ---------------------------------------------------------------- entries

DeviceIoRet MassStorage_Connect_Ex_Libusb(const char* path, _deviceContext* options, void** connection) {
    (void)options;
    if (!path || !*path || !connection) return DEVIORET_ARGUMENTBAD;
    // strnlen looks at no more than one byte past the limit, so an overlong path is refused
    // without being read to its end.
    if (strnlen(path, MASS_LIBUSB_PATH_MAX + 1) > MASS_LIBUSB_PATH_MAX) return DEVIORET_DEVNAME_TOO_LONG;

    UsbCommon_Opened opened;
    DeviceIoRet ret = UsbCommon_OpenPath(path, kRules, &opened);
    if (ret != DEVIORET_OK) {
        if (ret != DEVIORET_UNKOWN) MASS_LOG(1, "cannot open %s: 0x%08X", path, ret);
        return ret;
    }
    // calloc leaves the mutex null and the owed flag false, which freeDevice and takeOwed rely on.
    // The struct must stay plain data, as no constructor or destructor runs.
    auto* dev = static_cast<MASS_LIBUSB_DEVICE*>(std::calloc(1, sizeof(MASS_LIBUSB_DEVICE)));
    if (!dev) {
        // There is no connection to hold the opened parts yet, so they are released directly, the
        // list included. Once they are adopted, freeDevice does this.
        UsbCommon_Release(opened.context, opened.list, opened.handle);
        return DEVIORET_HOST_MEMORY;
    }
    UsbCommon_Adopt(dev, opened, path);
    libusb_free_device_list(opened.list, 1);  // the handle keeps its device
    dev->m_defaultLun = 0;
    dev->m_tag = 1;

    ret = UsbCommon_Settle(MASS_LIBUSB_SETTLE_MS);
    if (ret == DEVIORET_OK) ret = UsbCommon_PathLock(kLockPrefix, path, &dev->m_mutex);
    if (ret != DEVIORET_OK) {
        freeDevice(dev);
        return ret;
    }
    // Comes last, when nothing can fail any more, and after m_tag was set to 1, because a note
    // overwrites that value.
    takeOwed(dev);
    *connection = dev;
    return DEVIORET_OK;
}

DeviceIoRet MassStorage_SendCmd_Ex_Libusb(void* connection, _deviceContext* options, const uint8_t* input,
                                          uint64_t inputLength, uint8_t* reply, uint64_t* replyLength) {
    // A reply buffer and its length are required even for a write, which uses neither.
    if (!connection || !input || !reply || !replyLength) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<MASS_LIBUSB_DEVICE*>(connection);
    // The lock covers the whole exchange: the phases of two commands must not mix on the line, and
    // the tag counter and owed range are changed without any other protection.
    const CommUtilRet locked = CommUtil_Mutex_Lock(dev->m_mutex);
    if (locked != COMMUTIL_OK) return DEVComm_CommUtilRetConvert(locked);
    DeviceIoRet ret = DEVIORET_CALL_NOT_SUPPORTED;
    if (options) {
        // None given, or 0: the transport's own bound (every phase has one).
        const unsigned int timeout = UsbCommon_TimeoutOf(options);
        // Only the low byte of lunGiven counts, so 0x100 reads as not given and the connection's
        // default unit, 0, is used.
        const uint8_t lun = (options->lunGiven & 0xFF) ? static_cast<uint8_t>(options->lun) : dev->m_defaultLun;
        // For a read, *replyLength goes in both as the number of bytes to ask for and as the room
        // in reply, so the buffer cannot be found too small on this way.
        if (options->mode == DEVCTX_MODE_WRITE_ONLY)
            ret = MassStorage_Inner_WriteOutputReport_Libusb(dev, input, inputLength, lun, timeout);
        else if (options->mode == DEVCTX_MODE_READ_ONLY)
            ret = MassStorage_Inner_ReadInputReport_Libusb(dev, input, inputLength, *replyLength, reply, replyLength,
                                                           lun, timeout);
    }
    (void)CommUtil_Mutex_Unlock(dev->m_mutex);
    return ret;
}

DeviceIoRet MassStorage_DisConnect_Ex_Libusb(void* connection, _deviceContext* options) {
    (void)options;
    if (!connection) return DEVIORET_ARGUMENTBAD;
    auto* dev = static_cast<MASS_LIBUSB_DEVICE*>(connection);
    // Must come before freeDevice, since the note is made from the connection's path and tags. The
    // mutex is not taken here, so no command may still be running on this connection.
    leaveOwed(dev);
    // The interface is released while the handle is still open; freeDevice gives up the handle
    // afterwards.
    if (dev->m_handle)
        (void)MassStorage_Inner_release_interface(dev->m_handle, dev->m_interface, &dev->m_detachedInterface);
    freeDevice(dev);
    return DEVIORET_OK;
}

// Sends nothing to the device, leaves the output and its length unwritten, and does not change
// which statuses are owed.
DeviceIoRet MassStorage_Reset_Ex_Libusb(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }
