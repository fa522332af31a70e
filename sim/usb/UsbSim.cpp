/*
 * Emulates usbfs device nodes in a umockdev testbed, so that a USB host library talks to a
 * UsbDeviceModel through ordinary ioctls. UsbTestbed::add() publishes the device's record and
 * attaches a handler to its node; from then on onIoctl() receives the requests and handle()
 * dispatches them. A URB goes through submit() and process() into its client's pending or done
 * queue, and reap() offers the pending ones to the model again before it hands out a finished one.
 * Callbacks take the guard's mutex first and the device's mutex second; the guard can outlive the
 * device.
 */
#include "UsbSim.h"

#include "TestbedEvents.h"

#include <openssl/crypto.h>
#include <umockdev.h>

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

namespace usbsim {

// ---------------------------------------------------------------- descriptors

std::vector<uint8_t> DeviceDesc::descriptors() const {
    // Multi-byte fields are little-endian, as USB requires: vendor 0x1234 is stored as 0x34, 0x12.
    // standardControl() splits the result after these 18 bytes, so this part must keep its length.
    std::vector<uint8_t> out = {18,
                                USB_DT_DEVICE,
                                0x00,
                                0x02,  // USB 2.0
                                deviceClass,
                                0,
                                0,
                                64,
                                static_cast<uint8_t>(vendorId),
                                static_cast<uint8_t>(vendorId >> 8),
                                static_cast<uint8_t>(productId),
                                static_cast<uint8_t>(productId >> 8),
                                static_cast<uint8_t>(bcdDevice),
                                static_cast<uint8_t>(bcdDevice >> 8),
                                manufacturerIndex,
                                productIndex,
                                serialIndex,
                                1};
    // The zeros at offsets 2 to 4 hold places for the total length and the interface count, filled
    // in once everything is appended.
    std::vector<uint8_t> config = {9, USB_DT_CONFIG, 0, 0, 0, 1, 0, 0x80, 50};
    std::vector<uint8_t> numbers;
    for (const InterfaceDesc& itf : interfaces) {
        // Alternate settings repeat an interface number and must count once: interface 0 with
        // alternates 0 and 1 plus interface 1 gives 2.
        bool seen = false;
        for (uint8_t n : numbers) seen = seen || n == itf.number;
        if (!seen) numbers.push_back(itf.number);
        config.insert(config.end(), {9, USB_DT_INTERFACE, itf.number, itf.alternate,
                                     static_cast<uint8_t>(itf.endpoints.size()), itf.interfaceClass, itf.subClass,
                                     itf.protocol, itf.stringIndex});
        // Class descriptors belong between the interface and its endpoints, where a host looks for
        // the HID descriptor.
        config.insert(config.end(), itf.extra.begin(), itf.extra.end());
        for (const EndpointDesc& ep : itf.endpoints)
            config.insert(config.end(), {7, USB_DT_ENDPOINT, ep.address, ep.attributes,
                                         static_cast<uint8_t>(ep.maxPacketSize),
                                         static_cast<uint8_t>(ep.maxPacketSize >> 8), ep.interval});
    }
    // The length covers the header and all that follows it: one hidInterface() gives 9 + 9 + 9 + 7
    // + 7 = 41, stored as 0x29, 0x00.
    config[2] = static_cast<uint8_t>(config.size());
    config[3] = static_cast<uint8_t>(config.size() >> 8);
    config[4] = static_cast<uint8_t>(numbers.size());
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

// Attribute 2 marks a bulk endpoint, and 512 bytes is the bulk packet size at high speed, which is
// the speed add() publishes.
InterfaceDesc vendorBulkInterface(uint8_t number, uint8_t inEndpoint, uint8_t outEndpoint) {
    InterfaceDesc itf;
    itf.number = number;
    itf.interfaceClass = 0xFF;
    itf.endpoints = {{outEndpoint, 2, 512, 0}, {inEndpoint, 2, 512, 0}};
    return itf;
}

InterfaceDesc hidInterface(uint8_t number, uint8_t inEndpoint, uint8_t outEndpoint) {
    InterfaceDesc itf;
    itf.number = number;
    itf.interfaceClass = 3;
    // HID descriptor: HID 1.11, no country, one report descriptor of 34 bytes.
    itf.extra = {9, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 34, 0};
    itf.endpoints = {{inEndpoint, 3, 64, 1}, {outEndpoint, 3, 64, 1}};
    return itf;
}

// Class 8, subclass 6 and protocol 0x50 announce SCSI commands over the bulk-only transport, which
// needs just this pair of endpoints.
InterfaceDesc massStorageInterface(uint8_t number, uint8_t inEndpoint, uint8_t outEndpoint) {
    InterfaceDesc itf;
    itf.number = number;
    itf.interfaceClass = 8;
    itf.subClass = 6;
    itf.protocol = 0x50;
    itf.endpoints = {{inEndpoint, 2, 512, 0}, {outEndpoint, 2, 512, 0}};
    return itf;
}

// ---------------------------------------------------------------- models

Reply UsbDeviceModel::control(const SetupPacket&, uint8_t*) { return Reply::stall(); }

// The map key is the full address with its direction bit, so 0x01 and 0x81 are different
// endpoints. An address without an entry stalls, which process() turns into -EPIPE.
Reply EndpointModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    auto it = m_out.find(endpoint);
    return it == m_out.end() ? Reply::stall() : it->second(data, length);
}

Reply EndpointModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    auto it = m_in.find(endpoint);
    return it == m_in.end() ? Reply::stall() : it->second(buffer, capacity);
}

// Sees class and vendor requests, and those standard ones that standardControl() leaves over.
Reply EndpointModel::control(const SetupPacket& setup, uint8_t* data) {
    return m_control ? m_control(setup, data) : Reply::stall();
}

// ---------------------------------------------------------------- the emulated node

// umockdev calls back on its own thread: an ioctl or a client's release can be under way
// while the device is destroyed on the test's thread. The callbacks reach the device only
// through this guard, and the destructor cuts it under the guard's mutex, so a callback
// either finishes before the device goes or finds nothing to touch.
// How long the node pauses after a reap that found nothing ready (see onIoctl).
constexpr std::chrono::microseconds kIdleReapPause{1000};

// The callbacks' link to the device. impl is null until add() sets it and again once the
// destructor has cut it; whoever reads it must hold the mutex for as long as the pointer is used.
// Shared ownership lets signal handlers and client watches outlive the device.
struct UsbSimGuard {
    std::mutex mutex;
    UsbSimDevice::Impl* impl = nullptr;
};

// State of one emulated node. testbed is borrowed, while handler is an owned reference that
// ~UsbSimDevice() gives back. add() sets the fields above the device's mutex before any callback
// is connected, and they stay as they are; the fields below it, and the model's own state, need
// the mutex.
struct UsbSimDevice::Impl {
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::shared_ptr<UsbSimGuard> guard = std::make_shared<UsbSimGuard>();
    UsbDeviceConfig config;
    std::vector<uint8_t> descriptors;
    std::shared_ptr<UsbDeviceModel> model;
    std::string devNode;
    std::string sysPath;

    mutable std::mutex mutex;
    UsbSimStats stats;
    bool gone = false;
    // The client pointer is compared and never followed, so the entry must go when the client
    // does.
    std::map<uint8_t, UMockdevIoctlClient*> claims;  // interface -> the open file holding it
    std::map<uint8_t, std::string> drivers;          // interface -> bound kernel driver
    // One open file's URBs. Each entry owns one reference, which moves with it from pending to
    // done and is dropped by reap(), dropClient() or the destructor.
    struct ClientQueues {
        std::deque<UMockdevIoctlData*> pending;  // submitted, not answered yet
        std::deque<UMockdevIoctlData*> done;     // answered, waiting to be reaped
    };
    std::map<UMockdevIoctlClient*, ClientQueues> clients;
    // The last request was a reap that found nothing ready (see onIoctl).
    bool reapedNothing = false;

    bool hasInterface(uint8_t number) const {
        for (const InterfaceDesc& itf : config.device.interfaces)
            if (itf.number == number) return true;
        return false;
    }

    // Looks through all alternate settings, because the node does not track which one is selected.
    // Returns -1 for an unknown address.
    int interfaceOfEndpoint(uint8_t address) const {
        for (const InterfaceDesc& itf : config.device.interfaces)
            for (const EndpointDesc& ep : itf.endpoints)
                if (ep.address == address) return itf.number;
        return -1;
    }

    // usbfs claim rules; 0 or an errno.
    int claim(UMockdevIoctlClient* client, uint8_t number) {
        if (!hasInterface(number)) return ENOENT;
        auto held = claims.find(number);
        // A second claim by the holder succeeds without being counted, which lets submit() claim
        // before every transfer.
        if (held != claims.end()) return held->second == client ? 0 : EBUSY;
        if (drivers.count(number)) return EBUSY;
        claims[number] = client;
        ++stats.claims;
        return 0;
    }

    // Standard requests answered by the node itself; -1 when the model must answer.
    int standardControl(const SetupPacket& setup, uint8_t* data, size_t* length) {
        // Returns 0 with *length set, or a positive errno with *length untouched. data must have
        // room for wLength bytes, which both callers see to.
        if ((setup.bmRequestType & 0x60) != 0) return -1;  // class or vendor
        switch (setup.bRequest) {
        case USB_REQ_GET_DESCRIPTOR: {
            const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
            const uint8_t index = static_cast<uint8_t>(setup.wValue);
            std::vector<uint8_t> answer;
            if (type == USB_DT_DEVICE) {
                answer.assign(descriptors.begin(), descriptors.begin() + 18);
            } else if (type == USB_DT_CONFIG && index == 0) {
                answer.assign(descriptors.begin() + 18, descriptors.end());
            } else if (type == USB_DT_STRING && index == 0) {
                // String 0 is the table of language codes; its one entry is 0x0409, US English,
                // low byte first.
                answer = {4, USB_DT_STRING, 0x09, 0x04};
            } else if (type == USB_DT_STRING && index <= config.strings.size()) {
                // Descriptor indexes start at 1, since 0 is the language table, so index 1 is
                // strings[0].
                const std::string& text = config.strings[index - 1];
                // Each character becomes two bytes with a zero high byte, so the text should be
                // ASCII: four characters give 2 + 8 = 10 bytes. The length byte has room for at
                // most 126 characters.
                answer = {static_cast<uint8_t>(2 + 2 * text.size()), USB_DT_STRING};
                for (char c : text) answer.insert(answer.end(), {static_cast<uint8_t>(c), 0});
            } else {
                return EPIPE;
            }
            *length = answer.size() < setup.wLength ? answer.size() : setup.wLength;
            // Cut to what was asked, as hosts commonly read a configuration in two steps: 9 bytes
            // of a 41-byte one first, for its total length, and then all of it.
            std::memcpy(data, answer.data(), *length);
            return 0;
        }
        case USB_REQ_GET_STATUS:
            *length = setup.wLength < 2 ? setup.wLength : 2;
            std::memset(data, 0, *length);
            return 0;
        // Acknowledged without any effect, as the node keeps neither a selected configuration nor
        // halt state of its own.
        case USB_REQ_SET_CONFIGURATION:
        case USB_REQ_SET_INTERFACE:
        case USB_REQ_CLEAR_FEATURE:
            *length = 0;
            return 0;
        default:
            return -1;
        }
    }

    // Asks the device about one URB; false while it has no answer yet.
    bool process(UMockdevIoctlData* urbd) {
        // Runs at submit and again at each reap while the URB is pending, so a model sees the same
        // transfer repeatedly until it stops answering Pending.
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbd->data);
        GError* error = nullptr;
        const size_t length = urb->buffer_length > 0 ? static_cast<size_t>(urb->buffer_length) : 0;
        UMockdevIoctlData* bufd = nullptr;
        uint8_t* buffer = nullptr;
        if (length > 0) {
            bufd = umockdev_ioctl_data_resolve(urbd, offsetof(usbdevfs_urb, buffer), length, &error);
            if (!bufd) {
                std::fprintf(stderr, "[usbsim] cannot read URB buffer: %s\n", error ? error->message : "?");
                if (error) g_error_free(error);
                // The failure is reported through the URB's status, not by the ioctl; returning
                // true moves the URB to the done queue, so the client gets it back.
                urb->status = -EFAULT;
                urb->actual_length = 0;
                return true;
            }
            buffer = bufd->data;
        }
        Reply reply;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            SetupPacket setup;
            // A control buffer begins with the 8-byte setup packet, its words little-endian, and
            // the data stage follows at offset 8.
            if (length >= 8) {
                setup.bmRequestType = buffer[0];
                setup.bRequest = buffer[1];
                setup.wValue = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
                setup.wIndex = static_cast<uint16_t>(buffer[4] | buffer[5] << 8);
                setup.wLength = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
            }
            // wLength comes from the client and must fit behind the setup packet: 64 needs a
            // 72-byte buffer. A buffer under 8 bytes fails here whatever setup holds.
            if (length < 8u + setup.wLength) {
                reply = Reply::fail(EINVAL);
            } else {
                size_t answered = 0;
                int r = standardControl(setup, buffer + 8, &answered);
                // The count covers the data stage alone, without the 8 setup bytes, as usbfs
                // reports it.
                if (r == 0) reply = Reply::done(answered);
                else if (r > 0) reply = Reply::fail(r);
                else reply = model->control(setup, buffer + 8);
            }
        } else if (urb->endpoint & USB_DIR_IN) {
            reply = model->in(urb->endpoint, buffer, length);
        } else {
            reply = model->out(urb->endpoint, buffer, length);
        }
        if (bufd) g_object_unref(bufd);
        switch (reply.kind) {
        case Reply::Pending:
            // Partial progress is kept in the URB for a later discard: 100 bytes carried of 512
            // come back as -ENOENT with an actual_length of 100. A plain Pending leaves an earlier
            // amount as it is.
            if (reply.length > 0) urb->actual_length = static_cast<int>(reply.length > length ? length : reply.length);
            return false;
        case Reply::Done:
            urb->status = 0;
            urb->actual_length = static_cast<int>(reply.length > length ? length : reply.length);
            break;
        case Reply::Stall:
            urb->status = -EPIPE;
            urb->actual_length = 0;
            break;
        case Reply::Fail:
            // Reply carries a positive errno, while URB statuses are negative.
            urb->status = -reply.error;
            urb->actual_length = 0;
            break;
        }
        return true;
    }

    // Success of the ioctl means that the URB was accepted; the transfer's own result arrives with
    // a reap. The model is asked at once, so an answer that is ready already waits in the done
    // queue.
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        GError* error = nullptr;
        UMockdevIoctlData* urbd = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!urbd) {
            if (error) g_error_free(error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbd->data);
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL) {
            int number = interfaceOfEndpoint(urb->endpoint);
            // As in the kernel, a transfer on an unclaimed interface claims it. An endpoint of no
            // interface gives ENOENT; a bound driver or another holder gives EBUSY.
            int r = number < 0 ? ENOENT : claim(client, static_cast<uint8_t>(number));
            if (r != 0) {
                g_object_unref(urbd);
                umockdev_ioctl_client_complete(client, -1, r);
                return;
            }
        }
        // Control transfers are counted under 0, the others under their address with the direction
        // bit.
        ++stats.submits[urb->type == USBDEVFS_URB_TYPE_CONTROL ? 0 : urb->endpoint];
        urb->actual_length = 0;
        ClientQueues& queues = clients[client];
        // The queue takes over the reference to urbd, hence no unref on this path.
        if (process(urbd)) queues.done.push_back(urbd);
        else queues.pending.push_back(urbd);
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Asks the model about all pending URBs of this client in submission order, then returns one
    // finished URB. The node has no timer of its own: an answer that becomes ready with time is
    // noticed at the next reap. After unplug() the pending queue is empty, so the model is no
    // longer asked.
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        ClientQueues& queues = clients[client];
        for (auto it = queues.pending.begin(); it != queues.pending.end();) {
            if (process(*it)) {
                queues.done.push_back(*it);
                it = queues.pending.erase(it);
            } else {
                ++it;
            }
        }
        if (queues.done.empty()) {
            // ENODEV is final, so a vanished device needs no pause; EAGAIN makes the host ask
            // again, and onIoctl() slows that down.
            reapedNothing = !gone;
            umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
            return;
        }
        UMockdevIoctlData* urbd = queues.done.front();
        queues.done.pop_front();
        // arg points at the caller's "void *urb" variable: make it point at the URB
        // submitted earlier; the URB and its buffer are copied back on completion.
        GError* error = nullptr;
        UMockdevIoctlData* urbp = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), &error);
        if (!urbp) {
            if (error) g_error_free(error);
            g_object_unref(urbd);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        umockdev_ioctl_data_set_ptr(urbp, 0, urbd);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(urbp);
        g_object_unref(urbd);
    }

    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        // The argument is the URB's own address in the client, matched against the address each
        // pending URB was submitted from.
        const gulong address = *reinterpret_cast<gulong*>(arg->data);
        ClientQueues& queues = clients[client];
        ++stats.discards;
        for (auto it = queues.pending.begin(); it != queues.pending.end(); ++it) {
            if ((*it)->client_addr != address) continue;
            auto* urb = reinterpret_cast<usbdevfs_urb*>((*it)->data);
            urb->status = -ENOENT;  // with what the transfer carried so far (Reply::partly)
            if (urb->type != USBDEVFS_URB_TYPE_CONTROL && (urb->endpoint & USB_DIR_IN))
                model->inDiscarded(urb->endpoint, urb->actual_length > 0 ? static_cast<size_t>(urb->actual_length) : 0);
            // A discarded URB still has to be reaped, so it moves to done. The push comes first
            // because erase() invalidates the iterator, and the return below keeps the loop from
            // using it again.
            queues.done.push_back(*it);
            queues.pending.erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        // A URB that has finished is no longer in pending: the client gets EINVAL here and still
        // reaps it.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }

    // Answers a synchronous CONTROL ioctl.
    void controlIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        GError* error = nullptr;
        UMockdevIoctlData* ctrld = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), &error);
        if (!ctrld) {
            if (error) g_error_free(error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        auto* ctrl = reinterpret_cast<usbdevfs_ctrltransfer*>(ctrld->data);
        SetupPacket setup{ctrl->bRequestType, ctrl->bRequest, ctrl->wValue, ctrl->wIndex, ctrl->wLength};
        std::vector<uint8_t> scratch(setup.wLength);
        UMockdevIoctlData* datad = nullptr;
        uint8_t* data = scratch.data();
        if (setup.wLength > 0) {
            datad = umockdev_ioctl_data_resolve(ctrld, offsetof(usbdevfs_ctrltransfer, data), setup.wLength, &error);
            if (!datad) {
                if (error) g_error_free(error);
                g_object_unref(ctrld);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return;
            }
            data = datad->data;
        }
        ++stats.submits[0];
        size_t answered = 0;
        int r = standardControl(setup, data, &answered);
        Reply reply = r == 0 ? Reply::done(answered) : r > 0 ? Reply::fail(r) : model->control(setup, data);
        if (datad) g_object_unref(datad);
        g_object_unref(ctrld);
        // Success returns the byte count as the ioctl's result. A synchronous request has no queue
        // to wait in, so Pending becomes ETIMEDOUT at once, without any real delay.
        if (reply.kind == Reply::Done) umockdev_ioctl_client_complete(client, static_cast<glong>(reply.length), 0);
        else if (reply.kind == Reply::Fail) umockdev_ioctl_client_complete(client, -1, reply.error);
        else if (reply.kind == Reply::Pending) umockdev_ioctl_client_complete(client, -1, ETIMEDOUT);
        else umockdev_ioctl_client_complete(client, -1, EPIPE);
    }

    // Runs with the guard's and the device's mutex held. Each path completes the client exactly
    // once; a break out of the switch means that a resolve failed and leads to the EFAULT at the
    // end, so a new case has to complete and return by itself.
    void handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* error = nullptr;
        if (gone) {
            // Pending URBs of a vanished device can still be reaped.
            if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) reap(client, arg);
            else umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
            if (!caps) break;
            *reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                                      USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET;
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
            if (!number) break;
            const auto n = static_cast<uint8_t>(*reinterpret_cast<guint32*>(number->data));
            g_object_unref(number);
            int r = 0;
            if (request == USBDEVFS_CLAIMINTERFACE) {
                // Counted before the rules are applied, so refused attempts show here, while
                // stats.claims counts the interfaces newly taken.
                ++stats.claimAttempts;
                r = claim(client, n);
            } else {
                auto held = claims.find(n);
                // Only the open file that holds the interface can release it.
                if (held == claims.end() || held->second != client) {
                    r = EINVAL;
                } else {
                    claims.erase(held);
                    ++stats.releases;
                }
            }
            umockdev_ioctl_client_complete(client, r ? -1 : 0, r);
            return;
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* gd = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
            if (!gd) break;
            auto* query = reinterpret_cast<usbdevfs_getdriver*>(gd->data);
            const auto n = static_cast<uint8_t>(query->interface);
            // A claim wins over a kernel driver, as usbfs itself is then the bound driver. ENODATA
            // for neither is what libusb reads as no driver active.
            std::string name = claims.count(n) ? "usbfs" : drivers.count(n) ? drivers[n] : "";
            int r = name.empty() ? ENODATA : 0;
            if (!r) std::snprintf(query->driver, sizeof(query->driver), "%s", name.c_str());
            umockdev_ioctl_client_complete(client, r ? -1 : 0, r);
            g_object_unref(gd);
            return;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* io = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
            if (!io) break;
            const auto* command = reinterpret_cast<usbdevfs_ioctl*>(io->data);
            const auto n = static_cast<uint8_t>(command->ifno);
            const int code = command->ioctl_code;
            int r = 0;
            if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (drivers.erase(n)) ++stats.detaches;
                else r = ENODATA;
            } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
                // Only a driver named in the config can come back, and only while no client holds
                // the interface. The lookup uses config because DISCONNECT erased the entry in
                // drivers.
                auto original = config.kernelDrivers.find(n);
                if (original == config.kernelDrivers.end() || claims.count(n)) {
                    r = EBUSY;
                } else {
                    drivers[n] = original->second;
                    ++stats.attaches;
                }
            } else {
                r = ENOTTY;
            }
            g_object_unref(io);
            // CONNECT answers 1 when a driver was bound, like the kernel's device_attach().
            const glong bound = code == static_cast<int>(USBDEVFS_CONNECT) ? 1 : 0;
            umockdev_ioctl_client_complete(client, r ? -1 : bound, r);
            return;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            UMockdevIoctlData* dc = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), &error);
            if (!dc) break;
            const auto n = static_cast<uint8_t>(reinterpret_cast<usbdevfs_disconnect_claim*>(dc->data)->interface);
            g_object_unref(dc);
            ++stats.claimAttempts;
            // Detaching and claiming happen under one hold of the lock, so no other client gets in
            // between. With a claim in place the driver is left alone, and claim() decides:
            // success for the holder, EBUSY for others.
            if (!claims.count(n) && drivers.erase(n)) ++stats.detaches;
            int r = claim(client, n);
            umockdev_ioctl_client_complete(client, r ? -1 : 0, r);
            return;
        }
        case USBDEVFS_SUBMITURB: submit(client, arg); return;
        // The blocking form is answered like the other one, with EAGAIN when nothing is ready:
        // waiting here would hold the device's lock and stop the test from touching the model.
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: reap(client, arg); return;
        case USBDEVFS_DISCARDURB: discard(client, arg); return;
        case USBDEVFS_CONTROL: controlIoctl(client, arg); return;
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
            if (!ep) break;
            ++stats.clearHalts;
            // The node has no halt state, so the model alone decides what clearing means; the
            // ioctl succeeds in any case.
            model->clearHalt(static_cast<uint8_t>(*reinterpret_cast<guint32*>(ep->data)));
            g_object_unref(ep);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        case USBDEVFS_RESET:
            ++stats.resets;
            // Claims and queued URBs survive a reset; only the model is told of it.
            model->reset();
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        case USBDEVFS_SETINTERFACE:
        // Accepted without a change, which is why endpoint lookups cover all alternates.
        case USBDEVFS_SETCONFIGURATION:
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        default:
            // The counter lets a test notice that the host used an ioctl the node does not
            // emulate.
            ++stats.unhandledIoctls;
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return;
        }
        // A resolve failed: the caller passed a bad pointer.
        if (error) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    }

    // Does what closing the file does: the client's queued URBs are let go unanswered and its
    // interfaces become free. These do not count as releases, which stand for explicit
    // RELEASEINTERFACE calls, and the model gets no inDiscarded().
    void dropClient(UMockdevIoctlClient* client) {
        auto it = clients.find(client);
        if (it != clients.end()) {
            for (UMockdevIoctlData* d : it->second.pending) g_object_unref(d);
            for (UMockdevIoctlData* d : it->second.done) g_object_unref(d);
            clients.erase(it);
        }
        for (auto c = claims.begin(); c != claims.end();) {
            if (c->second == client) c = claims.erase(c);
            else ++c;
        }
    }

    // Signal data: one owning reference to the guard per connected handler.
    using GuardRef = std::shared_ptr<UsbSimGuard>;
    // GLib calls this when a handler's closure goes, which ends that handler's share in the guard.
    static void releaseGuardRef(gpointer data, GClosure*) { delete static_cast<GuardRef*>(data); }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        UsbSimGuard& guard = **static_cast<GuardRef*>(data);
        bool idle = false;
        {
            std::lock_guard<std::mutex> guarded(guard.mutex);
            // The device is being destroyed: FALSE tells umockdev that the request was not handled
            // here.
            if (!guard.impl) return FALSE;
            std::lock_guard<std::mutex> lock(guard.impl->mutex);
            // Cleared for each request, so that an empty reap by one client does not slow down the
            // next request.
            guard.impl->reapedNothing = false;
            guard.impl->handle(client);
            idle = guard.impl->reapedNothing;
        }
        // A real usbfs node tells poll() that a URB can be reaped only once one has
        // completed; the emulated node's socket is always writable, so libusb's event
        // loop reaps again at once while a transfer is pending and spins a core for as
        // long as the device takes to answer. A reap that found nothing keeps the node
        // from taking the next request for a moment: the waiting host sleeps instead,
        // and a URB that completes meanwhile is reaped at most that moment late. The
        // device's lock is not held, so the device and its model stay free meanwhile.
        if (idle) std::this_thread::sleep_for(kIdleReapPause);
        // A model may have used OpenSSL on this thread, which is umockdev's: its state
        // is let go now. Left for the thread's end, it would leak whenever the thread
        // outlives OpenSSL's own clean-up at exit, as it may on a loaded machine.
        OPENSSL_thread_stop();
        return TRUE;
    }

    // umockdev 0.17 does not emit "client-vanished" when a file is closed; the client
    // object is released then, so a weak reference tells us instead. The watch belongs to
    // the weak reference: it is freed when the client goes, even after the device went
    // (taking the weak reference back from another thread could race the release).
    struct ClientWatch {
        // Keeps the mutex in existence for a client that is released after the device.
        GuardRef guard;
        UMockdevIoctlClient* client;
    };

    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        const GuardRef& ref = *static_cast<GuardRef*>(data);
        std::lock_guard<std::mutex> guarded(ref->mutex);
        if (!ref->impl) return;
        Impl* impl = ref->impl;
        std::lock_guard<std::mutex> lock(impl->mutex);
        // Creates the client's empty queues.
        impl->clients[client];
        ++impl->stats.opens;
        g_object_weak_ref(G_OBJECT(client), onClientGone, new ClientWatch{ref, client});
    }

    static void onClientGone(gpointer data, GObject*) {
        // Owns the watch on every return path. Declared before the locks, it is destroyed after
        // them, so the guard's mutex still exists when guarded unlocks it, even if this was the
        // last reference.
        std::unique_ptr<ClientWatch> watch(static_cast<ClientWatch*>(data));
        std::lock_guard<std::mutex> guarded(watch->guard->mutex);
        Impl* impl = watch->guard->impl;
        if (!impl) return;
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->dropClient(watch->client);
        ++impl->stats.closes;
    }
};

UsbSimDevice::UsbSimDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

UsbSimDevice::~UsbSimDevice() {
    {
        std::lock_guard<std::mutex> guarded(m_impl->guard->mutex);
        // Must come first: taking the mutex waits for a callback under way, and later ones find
        // null and return. The guard's mutex is free again before the handlers are disconnected.
        m_impl->guard->impl = nullptr;
    }
    if (m_impl->handler) {
        // Matched by function, because each handler was connected with its own guard reference as
        // data.
        g_signal_handlers_disconnect_matched(m_impl->handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(Impl::onIoctl), nullptr);
        g_signal_handlers_disconnect_matched(m_impl->handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(Impl::onConnected), nullptr);
        g_object_unref(m_impl->handler);
    }
    // The lock is released at the end of the body, before the members, and with them this mutex,
    // are destroyed. A thread that still holds lock() must therefore not destroy the device.
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto& entry : m_impl->clients) {
        for (UMockdevIoctlData* d : entry.second.pending) g_object_unref(d);
        for (UMockdevIoctlData* d : entry.second.done) g_object_unref(d);
    }
    m_impl->clients.clear();
}

// All parts are hexadecimal, unlike those of the device node: bus 1, address 10, interface 0 gives
// 0001:000a:00, while the node is /dev/bus/usb/001/010.
std::string UsbSimDevice::path(uint8_t interfaceNumber) const {
    char text[32];
    std::snprintf(text, sizeof(text), "%04x:%04x:%02x", m_impl->config.busNumber, m_impl->config.deviceAddress,
                  interfaceNumber);
    return text;
}

std::string UsbSimDevice::devNode() const { return m_impl->devNode; }
std::string UsbSimDevice::sysPath() const { return m_impl->sysPath; }

// Returns a copy, so the caller sees one consistent moment and holds no lock afterwards.
UsbSimStats UsbSimDevice::stats() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->stats;
}

bool UsbSimDevice::claimed(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->claims.count(interfaceNumber) != 0;
}

std::string UsbSimDevice::kernelDriver(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->drivers.find(interfaceNumber);
    return it == m_impl->drivers.end() ? std::string() : it->second;
}

bool UsbSimDevice::waitFor(const std::function<bool(const UsbSimStats&)>& pred,
                           std::chrono::milliseconds timeout) const {
    // The predicate gets a copy of the statistics and runs without the lock, so it may call the
    // other accessors. It is tested before the clock, hence at least once even with a zero
    // timeout.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred(stats())) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The mutex is not recursive: while holding the result, a thread must not call stats(), claimed(),
// kernelDriver(), unplugged(), waitFor() or unplug(), which lock it themselves.
std::unique_lock<std::mutex> UsbSimDevice::lock() const { return std::unique_lock<std::mutex>(m_impl->mutex); }

void UsbSimDevice::unplug() {
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        // A second call does nothing, so the removal is announced once.
        if (m_impl->gone) return;
        m_impl->gone = true;
        for (auto& entry : m_impl->clients) {
            for (UMockdevIoctlData* d : entry.second.pending) {
                auto* urb = reinterpret_cast<usbdevfs_urb*>(d->data);
                // Unfinished URBs move to done with this status, so that each client can still
                // collect them; handle() lets reaps through for that purpose.
                urb->status = -ESHUTDOWN;
                urb->actual_length = 0;
                entry.second.done.push_back(d);
            }
            entry.second.pending.clear();
        }
        m_impl->claims.clear();
    }
    // Sent without the device's lock, so a listener that reacts with an ioctl is not blocked. The
    // event comes before the removal, while the sysfs entry it names still exists.
    umockdev_testbed_uevent(m_impl->testbed, m_impl->sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_impl->testbed, m_impl->sysPath.c_str());
}

bool UsbSimDevice::unplugged() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->gone;
}

// Whoever touches the model while a host is active must hold lock(), since umockdev's thread calls
// it under that mutex.
UsbDeviceModel& UsbSimDevice::model() const { return *m_impl->model; }

// ---------------------------------------------------------------- testbed

struct UsbTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
    // Held by pointer, so the references add() returned stay valid when the vector grows.
    std::vector<std::unique_ptr<UsbSimDevice>> devices;
};

UsbTestbed::UsbTestbed() : m_impl(new Impl) {
    m_impl->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    testbedsim::guardAnnouncements(root ? root : "");
    g_free(root);
}

UsbTestbed::~UsbTestbed() {
    // Nodes are detached first, then the devices go, then the testbed, to which each device holds
    // a borrowed pointer. An unplugged device is skipped, as its node has left the testbed
    // already.
    for (auto& device : m_impl->devices) {
        if (!device->unplugged())
            umockdev_testbed_detach_ioctl(m_impl->testbed, device->devNode().c_str(), nullptr);
    }
    m_impl->devices.clear();
    g_object_unref(m_impl->testbed);
}

// True when the process runs under umockdev's preload library, without which the fake nodes cannot
// be opened.
bool UsbTestbed::available() { return umockdev_in_mock_environment(); }

// Borrowed: the pointer is valid as long as this object and carries no reference of its own.
void* UsbTestbed::umockdevTestbed() const { return m_impl->testbed; }

std::string UsbTestbed::rootDir() const {
    gchar* dir = umockdev_testbed_get_root_dir(m_impl->testbed);
    std::string text = dir ? dir : "";
    g_free(dir);
    return text;
}

UsbSimDevice& UsbTestbed::add(const UsbDeviceConfig& config, std::shared_ptr<UsbDeviceModel> model) {
    std::unique_ptr<UsbSimDevice::Impl> impl(new UsbSimDevice::Impl);
    impl->testbed = m_impl->testbed;
    impl->config = config;
    impl->descriptors = config.device.descriptors();
    impl->model = std::move(model);
    impl->drivers = config.kernelDrivers;

    char node[64];
    // Decimal with three digits, as the kernel names these nodes: bus 1, address 5 is
    // bus/usb/001/005.
    std::snprintf(node, sizeof(node), "bus/usb/%03u/%03u", config.busNumber, config.deviceAddress);
    char sys[128];
    std::snprintf(sys, sizeof(sys), "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", config.busNumber,
                  config.busNumber, config.deviceAddress);
    impl->devNode = std::string("/dev/") + node;
    impl->sysPath = std::string("/sys") + sys;

    std::string hex;
    for (uint8_t b : impl->descriptors) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", b);
        hex += two;
    }
    // Each bus has 128 minors, and both numbers start at 1: bus 2, address 3 gives 128 + 3 - 1 =
    // 130. A zero for either breaks the formula, as the arithmetic is unsigned.
    const unsigned minor = (config.busNumber - 1u) * 128u + config.deviceAddress - 1u;
    char head[1024];
    std::snprintf(head, sizeof(head),
                  "P: %s\nN: %s\n"
                  "E: DEVNAME=/dev/%s\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n"
                  "E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: PRODUCT=%x/%x/%x\nE: MAJOR=189\nE: MINOR=%u\n"
                  "A: busnum=%u\nA: devnum=%u\nA: speed=480\nA: idVendor=%04x\nA: idProduct=%04x\n"
                  "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: dev=189:%u\n",
                  sys, node, node, config.busNumber, config.deviceAddress, config.device.vendorId,
                  config.device.productId, config.device.bcdDevice, minor, config.busNumber, config.deviceAddress,
                  config.device.vendorId, config.device.productId, minor);
    // The hex text is appended outside head, because its length grows with the descriptors while
    // head is fixed: 59 bytes already take 118 digits. It becomes the sysfs descriptors file, from
    // which libusb learns the device's layout.
    std::string record = std::string(head) + "H: descriptors=" + hex + "\n\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_impl->testbed, record.c_str(), &error)) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("usbsim: cannot add device: " + message);
    }

    impl->handler = umockdev_ioctl_base_new();
    // Set before the signals are connected, so that the first callback finds the device. The
    // pointer stays right when the unique_ptr is moved below, as the object itself does not move.
    impl->guard->impl = impl.get();
    using Impl = UsbSimDevice::Impl;
    // Each connection gets its own heap-allocated guard reference, which releaseGuardRef() deletes
    // with the closure.
    g_signal_connect_data(impl->handler, "handle-ioctl", G_CALLBACK(Impl::onIoctl), new Impl::GuardRef(impl->guard),
                          Impl::releaseGuardRef, GConnectFlags(0));
    g_signal_connect_data(impl->handler, "client-connected", G_CALLBACK(Impl::onConnected),
                          new Impl::GuardRef(impl->guard), Impl::releaseGuardRef, GConnectFlags(0));
    // Attached last: clients can reach the handler from here on, and both signals must be
    // connected by then or an open would be missed.
    if (!umockdev_testbed_attach_ioctl(m_impl->testbed, impl->devNode.c_str(), impl->handler, &error)) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        // Impl does not release the handler by itself; that is the work of ~UsbSimDevice(), and no
        // such object exists yet on this path.
        g_object_unref(impl->handler);
        throw std::runtime_error("usbsim: cannot attach " + impl->devNode + ": " + message);
    }
    m_impl->devices.emplace_back(new UsbSimDevice(std::move(impl)));
    // The testbed keeps ownership, so the reference is valid until the testbed is destroyed, also
    // after unplug().
    return *m_impl->devices.back();
}

}  // namespace usbsim
