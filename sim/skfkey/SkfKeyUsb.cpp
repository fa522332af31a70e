/*
 * Two callbacks over one borrowed front turn OUT transfers into writes and IN requests into reads,
 * so the front must outlive the model.
 */
#include "SkfKeyUsb.h"

#include <cerrno>

namespace skfsim {

std::shared_ptr<usbsim::EndpointModel> UsbModel(KeyFront* front, uint8_t inEndpoint, uint8_t outEndpoint) {
    auto model = std::make_shared<usbsim::EndpointModel>();
    model->onOut(outEndpoint, [front](const uint8_t* data, size_t length) {
        if (front->hostWrite(data, length) != DEVIORET_OK) return usbsim::Reply::fail(EPROTO);
        return usbsim::Reply::done(length);
    });
    model->onIn(inEndpoint, [front](uint8_t* buffer, size_t capacity) {
        // Checked before the read, whose failures would all end the transfer with EOVERFLOW
        // instead of leaving it pending.
        if (!front->ready()) return usbsim::Reply::pending();
        uint64_t length = capacity;
        if (front->read(buffer, &length) != DEVIORET_OK) return usbsim::Reply::fail(EOVERFLOW);
        return usbsim::Reply::done(static_cast<size_t>(length));
    });
    return model;
}

}  // namespace skfsim
