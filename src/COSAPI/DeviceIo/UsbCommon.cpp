/*
 * Gives several USB transports one way over libusb to list interfaces as path text, turn a path
 * back into an open device, claim its interface and send data. Enumeration and opening both start
 * with a fresh context and device list; opening has no stored table to look a path up in, so it
 * rebuilds the path of each candidate setting and compares the text. A successful open hands the
 * context, list and handle to the caller, while failures and finished enumerations release them
 * here. Claim and release are tied together by the caller's detached-driver marker, which must be
 * kept between the two calls.
 */
#include "UsbCommon.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "DevCommon.h"
#include "DeviceIo.h"
#include "UsbOwed.h"

namespace {

constexpr size_t kPathTextSize = 32;  // "ffff:ffff:ff" and its NUL, with room

bool endpointOfKind(const libusb_endpoint_descriptor& endpoint, UsbCommon_EndpointKind kind) {
    // The low two bits of bmAttributes hold the transfer type; an isochronous endpoint also uses
    // higher bits, so 0x0D must be masked to 1 before comparing.
    const uint8_t type = endpoint.bmAttributes & 3;
    switch (kind) {
    case UsbCommon_EndpointKind::NotInterrupt: return type != LIBUSB_TRANSFER_TYPE_INTERRUPT;
    case UsbCommon_EndpointKind::Interrupt: return type == LIBUSB_TRANSFER_TYPE_INTERRUPT;
    case UsbCommon_EndpointKind::Bulk: return type == LIBUSB_TRANSFER_TYPE_BULK;
    }
    // Reached when kind holds a value outside the enumerators; such an endpoint is then never
    // chosen.
    return false;
}

// A libusb context of its own and its device list; on failure nothing is left open.
DeviceIoRet listDevices(const UsbCommon_Rules& rules, libusb_context** context, libusb_device*** list,
                        ssize_t* deviceCount) {
    const int r = libusb_init(context);
    if (r != LIBUSB_SUCCESS) return rules.convert(r);
    *deviceCount = libusb_get_device_list(*context, list);
    // A negative count is a libusb error code and no list was allocated, so the context alone is
    // released. It is also nulled, so that the caller holds no pointer to a closed context.
    if (*deviceCount < 0) {
        UsbCommon_Release(*context, nullptr, nullptr);
        *context = nullptr;
        return DEVIORET_ENUM_FAIL;
    }
    return DEVIORET_OK;
}

}  // namespace

DeviceIoRet UsbCommon_IsPairDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                   const uint16_t* productIds, uint64_t pairCount) {
    if (!descriptor || !vendorIds || !productIds || pairCount == 0) return DEVIORET_ARGUMENTBAD;
    // Both arrays must hold at least pairCount entries, since they are read by the same index.
    // With vendors {1, 2} and products {10, 20}, a device 1/20 does not match.
    for (uint64_t i = 0; i < pairCount; ++i)
        if (descriptor->idVendor == vendorIds[i] && descriptor->idProduct == productIds[i]) return DEVIORET_OK;
    return DEVIORET_UNKOWN;
}

DeviceIoRet UsbCommon_PutPath(const char* path, char* buffer, uint64_t* length) {
    if (!path || !length) return DEVIORET_ARGUMENTBAD;
    const uint64_t needed = static_cast<uint64_t>(std::strlen(path)) + 1;
    if (!buffer) {
        *length = needed;
        return DEVIORET_OK;
    }
    // A short buffer is left untouched, with no truncated path in it; the caller can retry with
    // the length reported here.
    if (*length < needed) {
        *length = needed;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, path, needed);
    *length = needed;
    return DEVIORET_OK;
}

DeviceIoRet UsbCommon_MakePath(libusb_device* device, uint8_t interfaceNumber, char* buffer, uint64_t* length) {
    if (!device || !length) return DEVIORET_ARGUMENTBAD;
    char path[kPathTextSize];
    // Bus 1, address 5, interface 0 gives "0001:0005:00", 12 characters and so a length of 13. The
    // address is assigned when a device is attached, so a path may stop matching after a replug.
    std::snprintf(path, sizeof(path), "%04x:%04x:%02x", libusb_get_bus_number(device),
                  libusb_get_device_address(device), interfaceNumber);
    return UsbCommon_PutPath(path, buffer, length);
}

void UsbCommon_Release(libusb_context* context, libusb_device** list, libusb_device_handle* handle) {
    // The order matters: the handle must be closed before its context ends. Freeing the list with
    // 1 drops the list's reference to each device, while an open handle keeps a reference of its
    // own.
    if (handle) libusb_close(handle);
    if (list) libusb_free_device_list(list, 1);
    if (context) libusb_exit(context);
}

DeviceIoRet UsbCommon_EnumDevice(const UsbCommon_Rules& rules, const UsbCommon_DeviceFilter& filter, char* buffer,
                                 uint64_t* length, uint64_t* count, const UsbCommon_Listing& listing) {
    if (!length || !count) return DEVIORET_ARGUMENTBAD;
    // Paths are gathered here first, so the caller's buffer is not touched until the whole list is
    // known to fit. The nothrow form turns a failed allocation into a return code.
    std::unique_ptr<char[]> paths(new (std::nothrow) char[DEVIO_ENUM_BUFFER_SIZE]);
    if (!paths) return DEVIORET_HOST_MEMORY;
    std::memset(paths.get(), 0, DEVIO_ENUM_BUFFER_SIZE);

    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    ssize_t deviceCount = 0;
    const DeviceIoRet listed = listDevices(rules, &context, &list, &deviceCount);
    if (listed != DEVIORET_OK) return listed;

    DeviceIoRet result = DEVIORET_OK;
    uint64_t used = 0;
    uint64_t found = 0;
    // The test of result ends this loop after a path that did not fit, because the break in the
    // interface loop leaves just that inner loop.
    for (ssize_t d = 0; d < deviceCount && result == DEVIORET_OK; ++d) {
        libusb_device* device = list[d];
        libusb_device_descriptor descriptor;
        int r = libusb_get_device_descriptor(device, &descriptor);
        // A taken device is not skipped when its descriptors cannot be read: the whole enumeration
        // fails with the converted code.
        if (r != LIBUSB_SUCCESS) {
            result = rules.convert(r);
            break;
        }
        // Filtering before the configuration is read keeps a failure there on an unwanted device
        // from ending the enumeration.
        if (filter && filter(&descriptor) != DEVIORET_OK) continue;
        libusb_config_descriptor* config = nullptr;
        // Index 0 is the first configuration, which need not be the active one;
        // UsbCommon_ComparePath reads the same one, so both see the same interfaces.
        r = libusb_get_config_descriptor(device, 0, &config);
        if (r != LIBUSB_SUCCESS) {
            result = rules.convert(r);
            break;
        }
        for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            const libusb_interface_descriptor* setting = nullptr;
            for (int a = 0; a < interface.num_altsetting && !setting; ++a)
                if (rules.servesSetting(interface.altsetting[a])) setting = &interface.altsetting[a];
            if (!setting) continue;
            char* at = paths.get() + used;
            // Goes in as the space left and comes back as the bytes written with their NUL, so a
            // path maker must follow that convention for used to stay right.
            uint64_t room = DEVIO_ENUM_BUFFER_SIZE - used;
            const DeviceIoRet made = listing.makePath ? listing.makePath(device, *setting, at, &room)
                                                      : UsbCommon_MakePath(device, setting->bInterfaceNumber, at, &room);
            // UsbCommon_MakePath can fail here just for lack of room, as its pointers are set; a
            // failure of a transport's own maker is reported under the same code.
            if (made != DEVIORET_OK) {
                result = DEVIORET_BUFFER_TOO_SMALL;
                break;
            }
            used += room;
            ++found;
            if (!listing.everyInterface) break;
        }
        // Also reached after each break of the interface loop, so the configuration is freed on
        // failure too.
        libusb_free_config_descriptor(config);
    }
    // A device no longer on the bus owes nothing any more (UsbOwed.h).
    if (result == DEVIORET_OK) UsbOwed_KeepListed(list, deviceCount);
    // Must follow UsbOwed_KeepListed, which is handed the list that is freed here.
    UsbCommon_Release(context, list, nullptr);
    if (result != DEVIORET_OK) return result;

    // The closing NUL (already zero) wherever a byte is left for it; a list whose paths
    // take the buffer's every byte cannot be closed and is refused like a path that no
    // longer fits.
    if (found > 0) {
        if (used >= DEVIO_ENUM_BUFFER_SIZE) return DEVIORET_BUFFER_TOO_SMALL;
        ++used;
    }
    // Two paths of 13 bytes need 27 with the closing NUL. With no path found the size is 0 and a
    // given buffer receives nothing, not even a NUL.
    if (buffer) {
        if (*length < used) {
            *length = used;
            *count = found;
            return DEVIORET_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, paths.get(), used);
    }
    *length = used;
    *count = found;
    return DEVIORET_OK;
}

DeviceIoRet UsbCommon_EnumPairs(const UsbCommon_Rules& rules, const uint16_t* vendorIds, const uint16_t* productIds,
                                uint64_t pairCount, char* buffer, uint64_t* length, uint64_t* count,
                                const UsbCommon_Listing& listing) {
    if (!vendorIds || !productIds || !length || !count) return DEVIORET_ARGUMENTBAD;
    return UsbCommon_EnumDevice(
        rules,
        [=](const libusb_device_descriptor* descriptor) {
            // The lambda copies the pointers, not the arrays, which is enough because it runs
            // within this call. With pairCount 0 it answers DEVIORET_ARGUMENTBAD for a device,
            // which the filter treats as a pass, so the result is an empty list and DEVIORET_OK.
            return UsbCommon_IsPairDevice(descriptor, vendorIds, productIds, pairCount);
        },
        buffer, length, count, listing);
}

DeviceIoRet UsbCommon_ComparePath(libusb_device* device, const char* path, const UsbCommon_Rules& rules,
                                  UsbCommon_Interface* found) {
    if (!device || !path || !found) return DEVIORET_ARGUMENTBAD;
    libusb_device_descriptor descriptor;
    int r = libusb_get_device_descriptor(device, &descriptor);
    if (r != LIBUSB_SUCCESS) return rules.convert(r);
    libusb_config_descriptor* config = nullptr;
    r = libusb_get_config_descriptor(device, 0, &config);
    if (r != LIBUSB_SUCCESS) return rules.convert(r);
    DeviceIoRet result = DEVIORET_ENUM_FAIL;
    for (uint8_t i = 0; i < config->bNumInterfaces && result != DEVIORET_OK; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && result != DEVIORET_OK; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (!rules.servesSetting(setting)) continue;
            char candidate[kPathTextSize];
            uint64_t candidateLength = sizeof(candidate);
            // The text is always rebuilt by UsbCommon_MakePath, so a path from a listing's own
            // makePath matches here only if it has the same form. Alternate settings of one
            // interface share a path, so when setting 0 has no endpoints, a served setting 1 can
            // still match.
            if (UsbCommon_MakePath(device, setting.bInterfaceNumber, candidate, &candidateLength) != DEVIORET_OK ||
                std::strcmp(candidate, path) != 0)
                continue;
            bool haveIn = false;
            bool haveOut = false;
            uint8_t in = 0;
            uint8_t out = 0;
            for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if (!endpointOfKind(endpoint, rules.endpoints)) continue;
                // Bit 7 of the address is the direction, and the first endpoint each way wins:
                // 0x81, 0x83, 0x02 gives IN 0x81 and OUT 0x02.
                if ((endpoint.bEndpointAddress & 0x80) && !haveIn) {
                    in = endpoint.bEndpointAddress;
                    haveIn = true;
                } else if (!(endpoint.bEndpointAddress & 0x80) && !haveOut) {
                    out = endpoint.bEndpointAddress;
                    haveOut = true;
                }
            }
            // The result is filled in one go on a full match, so on failure the caller's record is
            // unchanged.
            if (haveIn && haveOut) {
                found->vendorId = descriptor.idVendor;
                found->productId = descriptor.idProduct;
                found->number = setting.bInterfaceNumber;
                found->inEndpoint = in;
                found->outEndpoint = out;
                result = DEVIORET_OK;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return result;
}

DeviceIoRet UsbCommon_OpenPath(const char* path, const UsbCommon_Rules& rules, UsbCommon_Opened* opened) {
    if (!path || !opened) return DEVIORET_ARGUMENTBAD;
    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    ssize_t deviceCount = 0;
    const DeviceIoRet listed = listDevices(rules, &context, &list, &deviceCount);
    if (listed != DEVIORET_OK) return listed;
    for (ssize_t d = 0; d < deviceCount; ++d) {
        UsbCommon_Interface interface;
        // A device whose descriptors cannot be read is passed over like one that does not match,
        // unlike in UsbCommon_EnumDevice.
        if (UsbCommon_ComparePath(list[d], path, rules, &interface) != DEVIORET_OK) continue;
        libusb_device_handle* handle = nullptr;
        const int r = libusb_open(list[d], &handle);
        if (r == LIBUSB_ERROR_NOT_SUPPORTED) continue;  // another device may carry the same path
        // Other open errors end the search, so the caller learns why the matching device failed
        // instead of getting DEVIORET_UNKOWN.
        if (r != LIBUSB_SUCCESS) {
            UsbCommon_Release(context, list, nullptr);
            return rules.convert(r);
        }
        opened->context = context;
        // The list is kept because the device pointer was taken from it; the caller must release
        // it along with the handle and context.
        opened->list = list;
        opened->device = list[d];
        opened->handle = handle;
        opened->interface = interface;
        return DEVIORET_OK;
    }
    UsbCommon_Release(context, list, nullptr);
    // Also the answer when the matching devices all gave LIBUSB_ERROR_NOT_SUPPORTED.
    return DEVIORET_UNKOWN;
}

DeviceIoRet UsbCommon_ClaimInterface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                     uint8_t* detachedInterface, UsbCommon_RetConvert convert) {
    if (!handle || !detachedInterface) return DEVIORET_ARGUMENTBAD;
    // The marker is left as it is: a claim made again (after a transient error on an
    // interface that is ours already) succeeds without a detach, and the driver an
    // earlier claim detached must still be given back at release.
    int r = libusb_claim_interface(handle, interfaceNumber);
    if (r == LIBUSB_ERROR_BUSY) {
        // A failed detach is not returned itself; the second claim decides the result. The marker
        // is set just on success, so release will not attach a driver that was never detached
        // here.
        if (libusb_detach_kernel_driver(handle, interfaceNumber) == LIBUSB_SUCCESS)
            *detachedInterface = interfaceNumber;
        r = libusb_claim_interface(handle, interfaceNumber);
    }
    return convert(r);
}

DeviceIoRet UsbCommon_ReleaseInterface(libusb_device_handle* handle, uint8_t interfaceNumber,
                                       uint8_t* detachedInterface, UsbCommon_RetConvert convert) {
    if (!handle || !detachedInterface) return DEVIORET_ARGUMENTBAD;
    const int r = libusb_release_interface(handle, interfaceNumber);
    // Comes after the release because libusb cannot attach a kernel driver to an interface that is
    // still claimed. It is tried even if the release failed, and resetting the marker keeps a
    // second call from attaching again.
    if (*detachedInterface != USBCOMMON_NO_DETACHED_INTERFACE) {
        (void)libusb_attach_kernel_driver(handle, *detachedInterface);
        *detachedInterface = USBCOMMON_NO_DETACHED_INTERFACE;
    }
    return convert(r);
}

DeviceIoRet UsbCommon_SendOut(libusb_device_handle* handle, uint8_t endpoint, const uint8_t* data, uint64_t length,
                              unsigned int timeoutMs, UsbCommon_RetConvert convert, uint64_t* sentOut) {
    uint64_t ignored = 0;
    uint64_t& sent = sentOut ? *sentOut : ignored;
    // Cleared before the argument check, so the caller's count is 0 even when the call is refused.
    // A length of 0 then returns DEVIORET_OK without any transfer.
    sent = 0;
    if (!handle || !data) return DEVIORET_ARGUMENTBAD;
    while (sent < length) {
        const uint64_t left = length - sent;
        // libusb takes the length as an int. 3,000,000,000 bytes are offered as 2,147,483,647 and,
        // if those all go out, then 852,516,353.
        const int chunk = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        int transferred = 0;
        // The cast is needed because libusb uses one signature for both directions; an OUT
        // transfer just reads the data. The time-out applies to each transfer, not to the whole
        // message.
        const int r = libusb_bulk_transfer(handle, endpoint, const_cast<uint8_t*>(data + sent), chunk, &transferred,
                                           timeoutMs);
        // Counted before the error check, since a transfer that times out may already have moved
        // some bytes.
        if (transferred > 0) sent += static_cast<uint64_t>(transferred);
        if (r != LIBUSB_SUCCESS) return convert(r);
        if (transferred <= 0) return DEVIORET_COMMUNICATE_FAIL;
    }
    return DEVIORET_OK;
}

DeviceIoRet UsbCommon_PathLock(const char* prefix, const char* path, void** mutex) {
    if (!prefix || !path || !mutex) return DEVIORET_ARGUMENTBAD;
    *mutex = nullptr;
    std::string name;
    // Building the name can throw, and callers expect a return code; *mutex is already null by
    // then.
    try {
        name = std::string(prefix) + path;
    } catch (const std::bad_alloc&) {
        return DEVIORET_HOST_MEMORY;
    }
    const CommUtilRet made = CommUtil_Mutex_Init(name.c_str(), mutex);
    if (made == COMMUTIL_OK) return DEVIORET_OK;
    *mutex = nullptr;
    return DEVComm_CommUtilRetConvert(made);
}

DeviceIoRet UsbCommon_Settle(uint32_t ms) {
    const CommUtilRet slept = CommUtil_Sleep(ms);
    return slept == COMMUTIL_OK ? DEVIORET_OK : DEVComm_CommUtilRetConvert(slept);
}

unsigned int UsbCommon_SeamBoundMs(uint64_t ms) {
    const uint32_t factor = CommUtil_GetTimeScale();
    // Factors 0 and 1 leave the time unscaled, which also avoids dividing by zero. 5000 ms at
    // factor 100 becomes 50.
    const uint64_t real = factor > 1 ? ms / factor : ms;
    // 50 ms at factor 100 divides down to 0, which libusb would take as no time-out at all, so the
    // bound stays at 1.
    if (real == 0) return 1;
    return real > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(real);
}

unsigned int UsbCommon_TimeoutOf(const _deviceContext* options) {
    if (!options || !options->timeoutGiven) return 0;
    // Capping rather than just casting matters: with a 32-bit unsigned int, 4294967296 would wrap
    // to 0 and turn a very long time-out into none.
    return options->timeoutMs > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(options->timeoutMs);
}
