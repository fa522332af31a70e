// The fingerprint object every image-only module line shares: the sensor side of the
// interface and nothing else. It calibrates the sensor (0x40), aborts what the module
// is doing (0xF2) and delivers sensor images of types 0, 1 and 2 (0x43, 0x44, 0x45);
// enrolling, verifying, listing and deleting keep the interface's NOT_SUPPORTED.
//
// The lines differ only in their binding and in the calibration's time-out: the
// commands themselves are MOHSensorCommands over that binding, one exchange each,
// never repeated. The checks come in the order binding, alive marker, arguments.
#pragma once
#include <cstdint>
#include <new>

#include "FPAPI.h"
#include "MOHSensorCommands.h"

class ImageOnlyFPModule : public FPAPI {
public:
    ~ImageOnlyFPModule() override;

    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // Types 0, 1 and 2; any other type is NOT_SUPPORTED with nothing sent. A null
    // buffer asks for the length.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    ImageOnlyFPModule(const ImageOnlyFPModule&) = delete;
    ImageOnlyFPModule& operator=(const ImageOnlyFPModule&) = delete;

    // The calibration runs on the caller's options record unchanged.
    static constexpr uint64_t CALIBRATE_ON_CALLERS_OPTIONS = 0;

protected:
    // `binding` is the device's and is not owned; `calibrateTimeoutMs` is the
    // calibration's own time-out, or CALIBRATE_ON_CALLERS_OPTIONS.
    template <class Binding>
    ImageOnlyFPModule(Binding* binding, uint64_t calibrateTimeoutMs)
        : m_binding(binding),
          m_alive(new (std::nothrow) uint8_t(0)),
          m_sensor(binding),
          m_calibrateTimeoutMs(calibrateTimeoutMs) {}

private:
    COSRet checkObject() const;

    const void* m_binding;
    uint8_t* m_alive;  // alive marker: made by the constructor, released by the destructor
    MOHSensorCommands m_sensor;
    uint64_t m_calibrateTimeoutMs;
};
