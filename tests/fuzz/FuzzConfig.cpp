// The driver's configuration: the whole parse, the getters of what loaded, and an
// operation-log entry added to it.
#include <string>

#include "DevConfigAll.h"
#include "FuzzTargets.h"

int TvFuzz_Config(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    // The parser gets a pointer without a length, and the raw input has no ending NUL; the copy
    // supplies one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    DevConfigAll config("/nonexistent/bios_info");
    if (config.parseJson(text.c_str()) != COSRET_OK) {
        // A refused text must leave nothing half loaded behind.
        TvFuzz_Check(!config.isLoaded() && config.getOpLogCount() == 0);
        return 0;
    }
    TvFuzz_Check(config.isLoaded() && config.getDriverConfig() != nullptr);
    for (size_t i = 0; i < config.getUSBIDTableCount(); ++i) TvFuzz_Check(config.getUSBID(i) != nullptr);
    for (size_t i = 0; i < config.getSupportCOSTypeCount(); ++i) {
        const DevConfigSupportCOSType* cos = config.getSupportCOSType(i);
        TvFuzz_Check(cos != nullptr && cos->get_max_user_record_count() >= 0 &&
                     cos->get_max_total_record_count() >= 0 && cos->get_start_enroll_id() >= 0);
    }
    for (size_t i = 0; i < config.getUartPathCount(); ++i) TvFuzz_Check(config.getUartPath(i) != nullptr);
    const size_t logs = config.getOpLogCount();
    // The index equal to the count is the first one past the end and must give null.
    TvFuzz_Check(config.getOpLog(logs) == nullptr);
    if (config.appendOpLog("00", "calibrate") == COSRET_OK) {
        // Below DEVCONFIG_MAX_OPLOGS entries the bound is that maximum; a text that loaded as many
        // or more may still grow by one.
        TvFuzz_Check(config.getOpLogCount() <= (logs + 1 > DEVCONFIG_MAX_OPLOGS ? logs + 1 : DEVCONFIG_MAX_OPLOGS));
        // The lookup takes the two strings in the reverse order of the append.
        TvFuzz_Check(config.hasOpLog("calibrate", "00"));
    }
    return 0;
}
