// The production driver configured for the match-on-chip module on its other carriers:
// the HID module (COS type 24, tv_simlaunch --module hidmoc) or the module behind a
// USB disk interface (COS type 33, --module diskmoc). The program is built once per
// carrier; TV_E2E_COS_TYPE says which it drives.
#include <string>

#include "E2EFixture.h"

namespace e2e {
namespace {

class CarrierModule : public DriverE2E {
protected:
    static DriverConfig carrierConfig() {
        DriverConfig cfg;
        cfg.usbIds = {R"({"vid": "2e9a", "pid": "0f01", "description": "HID match-on-chip module"})"};
        cfg.cosType = TV_E2E_COS_TYPE;
        cfg.loaderCosType = 0;
        cfg.updateFirmware = 0;  // the disk-interface module reports no version to update from
        return cfg;
    }
};

TEST_F(CarrierModule, EnrollThenVerifyTheSameFinger) {
    enrollThenVerify(carrierConfig());
}

}  // namespace
}  // namespace e2e
