// What the libusb transports share (vendor class, HID, CCID, bulk-only mass storage):
// finding devices by id pairs or by a filter on the device descriptor, the
// "%04x:%04x:%02x" path of an interface, matching a path back to its device with the
// transport's endpoints, opening the device of a path, the claim that detaches a kernel
// driver on LIBUSB_ERROR_BUSY and the release that re-attaches it, the pause after
// opening, the named lock of a path and sending a message out in bulk transfers. Each
// transport keeps its own rules and passes them in: which alternate settings it serves,
// which endpoints it uses, its table of libusb codes, how it lists a device, the name of
// its lock, and when it claims and releases.
#pragma once
#include <libusb.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "DevContext.h"
#include "DeviceIoRet.h"

enum : uint8_t {
    USBCOMMON_NO_DETACHED_INTERFACE = 0xFF,  // detached-driver marker: none detached by us
};

// The transport's own table from libusb codes to transport codes.
typedef DeviceIoRet (*UsbCommon_RetConvert)(int code);

// Which endpoints of a matching setting carry the transport's traffic: the first one of
// the kind in each direction.
enum class UsbCommon_EndpointKind {
    NotInterrupt,  // bulk (or isochronous): vendor class
    Interrupt,     // HID
    Bulk,          // bulk-only mass storage
};

// A transport's rules for finding and matching its interface.
struct UsbCommon_Rules {
    bool (*servesSetting)(const libusb_interface_descriptor& setting);
    UsbCommon_EndpointKind endpoints;
    UsbCommon_RetConvert convert;
};

// What a path match found.
struct UsbCommon_Interface {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t number = 0;
    uint8_t inEndpoint = 0;
    uint8_t outEndpoint = 0;
};

// 0 to take a device, any other code to pass it over.
using UsbCommon_DeviceFilter = std::function<DeviceIoRet(const libusb_device_descriptor* descriptor)>;

// 0 when one index holds both idVendor and idProduct of the descriptor, 0x80000001
// otherwise, "ARGUMENTBAD" for a null argument or no pairs.
DeviceIoRet UsbCommon_IsPairDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                   const uint16_t* productIds, uint64_t pairCount);

// "%04x:%04x:%02x" of bus number, device address and interface; *length counts the
// NUL. A null buffer asks for the length only; a short one gives "BUFFER_TOO_SMALL"
// with the needed length.
DeviceIoRet UsbCommon_MakePath(libusb_device* device, uint8_t interfaceNumber, char* buffer, uint64_t* length);

// Puts a path and its NUL into a buffer; *length counts the NUL. A null buffer asks for
// the length only; a short one gives "BUFFER_TOO_SMALL" with the needed length.
DeviceIoRet UsbCommon_PutPath(const char* path, char* buffer, uint64_t* length);

// Makes the path of a served alternate setting of a device, under UsbCommon_PutPath's
// buffer convention.
typedef DeviceIoRet (*UsbCommon_PathMaker)(libusb_device* device, const libusb_interface_descriptor& setting,
                                           char* buffer, uint64_t* length);

// How an enumeration lists a device the filter takes. As it stands: one path, for the
// first interface that has an alternate setting the rules serve, made by
// UsbCommon_MakePath of that setting's interface number.
struct UsbCommon_Listing {
    bool everyInterface = false;             // one path for every such interface instead
    UsbCommon_PathMaker makePath = nullptr;  // the transport's own path instead
};

// Lists, in libusb's order, the paths of the devices the filter takes (a null filter
// takes every device) as the listing says; an interface is named by its first alternate
// setting the rules serve. The buffer convention is the enumerators' (paths with their
// NULs, one more NUL after the last; a null buffer asks for the size). Own libusb
// context per call.
DeviceIoRet UsbCommon_EnumDevice(const UsbCommon_Rules& rules, const UsbCommon_DeviceFilter& filter, char* buffer,
                                 uint64_t* length, uint64_t* count, const UsbCommon_Listing& listing = {});

// UsbCommon_EnumDevice over the devices whose vendor and product ids are one of the
// pairs. Null id arrays, length or count give "ARGUMENTBAD"; with no pairs nothing is
// listed.
DeviceIoRet UsbCommon_EnumPairs(const UsbCommon_Rules& rules, const uint16_t* vendorIds, const uint16_t* productIds,
                                uint64_t pairCount, char* buffer, uint64_t* length, uint64_t* count,
                                const UsbCommon_Listing& listing = {});

// 0 when an alternate setting the rules serve has this path and both endpoints of the
// rules' kind; fills what it found. "ENUM_FAIL" when none does; descriptor failures give
// the converted libusb code.
DeviceIoRet UsbCommon_ComparePath(libusb_device* device, const char* path, const UsbCommon_Rules& rules,
                                  UsbCommon_Interface* found);

// The device of a path, opened. Initialises a libusb context, reads the device list and
// opens the first device whose path matches; a device that answers
// LIBUSB_ERROR_NOT_SUPPORTED is passed over. No match gives "UNKOWN", a failing open its
// converted code, a failing list "ENUM_FAIL". On success the caller owns the context,
// the list and the handle; on failure nothing is left open.
struct UsbCommon_Opened {
    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    UsbCommon_Interface interface;
};
DeviceIoRet UsbCommon_OpenPath(const char* path, const UsbCommon_Rules& rules, UsbCommon_Opened* opened);

// Fills a transport's connection record with what opening its path gave: the context and
// the handle (the record owns them from here), the path (already checked against the
// record's room), the ids, the interface with no kernel driver detached yet, and the
// endpoints. The device list stays the caller's.
template <typename Device>
void UsbCommon_Adopt(Device* dev, const UsbCommon_Opened& opened, const char* path) {
    dev->m_context = opened.context;
    dev->m_handle = opened.handle;
    std::memcpy(dev->m_path, path, std::strlen(path) + 1);
    dev->m_vendorId = opened.interface.vendorId;
    dev->m_productId = opened.interface.productId;
    dev->m_interface = opened.interface.number;
    dev->m_detachedInterface = USBCOMMON_NO_DETACHED_INTERFACE;
    dev->m_inEndpoint = opened.interface.inEndpoint;
    dev->m_outEndpoint = opened.interface.outEndpoint;
}

// Releases whatever of a context, a device list and a handle is set.
void UsbCommon_Release(libusb_context* context, libusb_device** list, libusb_device_handle* handle);

// Claims; when the claim answers LIBUSB_ERROR_BUSY, detaches the kernel driver (the
// marker then names the interface) and claims once more. The marker is never cleared
// here: it names a detached driver until the release gives it back, however often the
// interface is claimed in between.
DeviceIoRet UsbCommon_ClaimInterface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                     uint8_t* detachedInterface, UsbCommon_RetConvert convert);

// Gives the interface back and re-attaches a kernel driver the marker names (the marker
// is reset). Its result is the release's.
DeviceIoRet UsbCommon_ReleaseInterface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                       uint8_t* detachedInterface, UsbCommon_RetConvert convert);

// Sends all of data to an OUT endpoint: bulk transfers, each for the bytes not yet sent.
// The first failing transfer ends it with the converted code, one that takes nothing
// with "COMMUNICATE_FAIL" (a device taking nothing would hold us for ever). A null handle
// or null data gives "ARGUMENTBAD". *sent (when given) tells how many bytes went out,
// also when it failed.
DeviceIoRet UsbCommon_SendOut(libusb_device_handle* handle, uint8_t endpoint, const uint8_t* data, uint64_t length,
                              unsigned int timeoutMs, UsbCommon_RetConvert convert, uint64_t* sent = nullptr);

// Makes the named mutex that serialises the calls on a path: the transport's prefix
// followed by the path, shared by every connection to it. A failure leaves *mutex null
// and gives the converted utility code ("HOST_MEMORY" when the name cannot be made).
DeviceIoRet UsbCommon_PathLock(const char* prefix, const char* path, void** mutex);

// The pause after opening a device (through the time seam); a failing sleep gives the
// converted utility code.
DeviceIoRet UsbCommon_Settle(uint32_t ms);

// The options' time-out when its flag is set, else 0 (libusb: none), capped to what
// libusb takes.
unsigned int UsbCommon_TimeoutOf(const _deviceContext* options);

// A bound the transport sets on its own waits (not one the caller gave): `ms` on the
// clock of the time seam, handed to libusb in real milliseconds (at least 1), so that
// tests which speed time up shorten it too.
unsigned int UsbCommon_SeamBoundMs(uint64_t ms);
