// The production driver configured for the module that keeps a record identifier per
// finger (COS type 202, tv_simlaunch --module datamoc) with "record_is_vector": the
// device's records are data forms (index and identifier) from enroll to verify.
#include <string>

#include "E2EFixture.h"

namespace e2e {
namespace {

class RecordVector : public DriverE2E {
protected:
    static DriverConfig dataConfig() {
        DriverConfig cfg;
        cfg.usbIds = {R"({"vid": "2f0c", "pid": "2636", "description": "match-on-chip module with record identifiers"})"};
        cfg.cosType = 202;
        cfg.loaderCosType = 204;
        cfg.recordIsVector = 1;
        return cfg;
    }
};

TEST_F(RecordVector, EnrollThenVerifyTheSameFinger) {
    start(dataConfig());
    enrollFinger(0, 0, "thumb", 7);
    const std::string records = ask("records");
    ASSERT_EQ(0u, records.rfind("0:7", 0)) << records;
    // The enroll wrote the finger's identifier into its slot: index 0, 32 bytes.
    const std::string slot = ask("slot 0");
    EXPECT_EQ("00000020", slot.substr(0, 8)) << slot;
    EXPECT_NE(std::string(64, '0'), slot.substr(8, 64)) << slot;

    verifyMatchesOnly(7, 8);
}

}  // namespace
}  // namespace e2e
