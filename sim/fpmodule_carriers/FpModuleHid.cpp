/*
 * Puts a module model on the emulated USB bus as a HID device. The constructor gives the report
 * layer a handler that runs the model on a CallThread, merges the answers taken from it into one
 * timed reply and, where an exchange number is present, reports delivery back to the model. The
 * handler holds its own shared references to the model and the thread, so it does not depend on
 * this object.
 */
#include "FpModuleHid.h"

#include <algorithm>

#include "CallThread.h"

namespace tvsim {

FpModuleHid::FpModuleHid(usbsim::UsbTestbed& bed, std::shared_ptr<FpModuleSim> sim, FpModuleHidConfig cfg)
    : sim_(std::move(sim)), cfg_(std::move(cfg)) {
    std::shared_ptr<FpModuleSim> module = sim_;
    auto calls = std::make_shared<CallThread>();
    reports_ = std::make_shared<usbsim::HidReportModel>(
        usbsim::HidReportModel::TimedHandler(
            [module, calls](const Bytes& frame) -> std::optional<usbsim::HidReportModel::TimedReply> {
                std::optional<usbsim::HidReportModel::TimedReply> reply;
                calls->run([&] {
                    module->onHostWrite(frame.data(), frame.size());
                    while (auto t = module->takeIn()) {
                        if (!reply) reply.emplace();
                        reply->frame.insert(reply->frame.end(), t->bytes.begin(), t->bytes.end());
                        // The merged reply waits for its slowest part: parts ready at 5 and 9 go
                        // out at 9.
                        reply->readyAt = std::max(reply->readyAt, t->readyAt);
                        if (const uint64_t exchange = t->exchange)
                            reply->sent = [module, exchange] { module->answerDelivered(exchange); };
                    }
                });
                return reply;
            }),
        cfg_.reports);
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = cfg_.vendorId;
    config.device.productId = module->mode() == FpMode::Loader ? cfg_.loaderProductId : cfg_.appProductId;
    config.busNumber = cfg_.busNumber;
    config.deviceAddress = cfg_.address;
    config.device.interfaces = {
        usbsim::hidInterface(cfg_.interfaceNumber, cfg_.reports.inEndpoint, cfg_.reports.outEndpoint)};
    device_ = &bed.add(config, reports_);
}

FpModuleHid::~FpModuleHid() {
    // A device that was already unplugged must not be unplugged again.
    if (!device_->unplugged()) device_->unplug();
}

std::string FpModuleHid::path() const { return device_->path(cfg_.interfaceNumber); }

}  // namespace tvsim
