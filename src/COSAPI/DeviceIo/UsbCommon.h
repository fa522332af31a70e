// What the libusb transports share (vendor class, HID, CCID, bulk-only mass storage):
// finding devices by id pairs or by a filter on the device descriptor, the
// "%04x:%04x:%02x" path of an interface, matching a path back to its device with the
// transport's endpoints, opening the device of a path, the claim that detaches a kernel
// driver on LIBUSB_ERROR_BUSY and the release that re-attaches it, and the pause after
// opening. Each transport keeps its own rules and passes them in: which alternate
// settings it serves, which endpoints it uses, its table of libusb codes, and when it
// claims and releases.
#pragma once
#include <libusb.h>

#include <cstdint>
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

// Lists, in libusb's order, one path per device the filter takes (a null filter takes
// every device): the interface of its first alternate setting the rules serve. The
// buffer convention is the enumerators' (paths with their NULs, one more NUL after the
// last; a null buffer asks for the size). Own libusb context per call.
DeviceIoRet UsbCommon_EnumDevice(const UsbCommon_Rules& rules, const UsbCommon_DeviceFilter& filter, char* buffer,
                                 uint64_t* length, uint64_t* count);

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
