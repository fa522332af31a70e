// The production driver in "uart" mode: the serial match-on-chip module (COS type 20)
// on the emulated USB serial adapter that tv_simlaunch --module uartmoc attaches,
// named by "uart_paths".
#include <string>

#include "E2EFixture.h"

namespace e2e {
namespace {

class SerialModule : public DriverE2E {
protected:
    static DriverConfig uartConfig() {
        DriverConfig cfg;
        cfg.hwType = "uart";
        cfg.usbIds = {};
        cfg.uartPaths = {"/dev/ttyUSB0"};
        cfg.driverConfig = driverSection(0);
        cfg.cosType = 20;
        cfg.loaderCosType = 0;
        cfg.updateFirmware = 0;
        return cfg;
    }
};

TEST_F(SerialModule, EnrollThenVerifyTheSameFinger) {
    enrollThenVerify(uartConfig());
}

}  // namespace
}  // namespace e2e
