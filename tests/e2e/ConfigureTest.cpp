// ops_configure of the production driver as the service calls it: the record's fields,
// the id table or serial path, every operation slot, and the refusals.
#include <cstddef>
#include <cstring>

#include "E2EFixture.h"

namespace e2e {
namespace {

// Bytes of the record that ops_configure may write; everything else keeps the pattern
// the test put there first.
struct Span {
    size_t offset, size;
};

constexpr unsigned char kPattern = 0xA5;

bool untouched(const bio_dev* dev, size_t offset, size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(dev);
    for (size_t i = 0; i < size; ++i)
        if (bytes[offset + i] != kPattern) return false;
    return true;
}

class Configure : public DriverE2E {
protected:
    // Fills the record with the pattern, then runs ops_configure.
    int configureOver(const DriverConfig& cfg, bool enable = true) {
        writeConfig(cfg);
        driver = std::make_unique<FrameworkHarness>(TV_DRIVER_PATH);
        std::memset(static_cast<void*>(driver->dev()), kPattern, sizeof(bio_dev));
        // The framework's setters call the service's hook in this slot: no pattern there.
        driver->dev()->ops_status_changed_callback = nullptr;
        return driver->configure(serviceSection(enable));
    }
};

TEST_F(Configure, UsbRecordFieldsAndEveryOperationSlot) {
    DriverConfig cfg;
    cfg.usbIds = {R"({"vid": "2e9a", "pid": "1055", "description": "module"})",
                  R"({"vid": "2E9A", "pid": "105a", "description": "its loader"})",
                  R"({"vid": "1234", "pid": "abcd", "description": ""})"};
    cfg.driverConfig = R"({"device_name": "vesgor", "full_name": "Tovendral Vesgor", "biotype": 0, "stotype": 258,
                           "eigtype": 1, "vertype": 2, "idtype": 3, "bustype": 257})";
    ASSERT_EQ(0, configureOver(cfg));
    const bio_dev* dev = driver->dev();

    EXPECT_GE(dev->driver_id, 0);
    ASSERT_NE(nullptr, dev->device_name);
    EXPECT_STREQ("vesgor", dev->device_name);
    ASSERT_NE(nullptr, dev->full_name);
    EXPECT_STREQ("Tovendral Vesgor", dev->full_name);
    EXPECT_EQ(0, dev->drv_api_version.major);
    EXPECT_EQ(10, dev->drv_api_version.minor);
    EXPECT_EQ(2, dev->drv_api_version.function);
    EXPECT_EQ(1, dev->enable);
    // The low 8 bits of each configured type number.
    EXPECT_EQ(0, dev->bioinfo.biotype);
    EXPECT_EQ(2, dev->bioinfo.stotype);
    EXPECT_EQ(1, dev->bioinfo.eigtype);
    EXPECT_EQ(2, dev->bioinfo.vertype);
    EXPECT_EQ(3, dev->bioinfo.idtype);
    EXPECT_EQ(BusT_USB, dev->bioinfo.bustype);

    // Three entries and the all-zero end, in configuration order.
    const usb_id* table = dev->usb_info.id_table;
    ASSERT_NE(nullptr, table);
    const struct {
        uint16_t vid, pid;
        const char* description;
    } expected[] = {{0x2e9a, 0x1055, "module"}, {0x2e9a, 0x105a, "its loader"}, {0x1234, 0xabcd, ""}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].vid, table[i].idVendor) << i;
        EXPECT_EQ(expected[i].pid, table[i].idProduct) << i;
        ASSERT_NE(nullptr, table[i].description) << i;
        EXPECT_STREQ(expected[i].description, table[i].description) << i;
    }
    EXPECT_EQ(0, table[3].idVendor);
    EXPECT_EQ(0, table[3].idProduct);
    EXPECT_EQ(nullptr, table[3].description);
    EXPECT_EQ(0u, dev->usb_info.driver_data);
    EXPECT_EQ(nullptr, dev->dev_priv);
    // The serial fields belong to uart configurations; the private field to ops_open.
    EXPECT_TRUE(untouched(dev, offsetof(bio_dev, serial_info), sizeof(dev->serial_info)));
    EXPECT_TRUE(untouched(dev, offsetof(bio_dev, bio_priv), sizeof(dev->bio_priv)));
    // From here on the record is as the service keeps it: what no one wrote is zero.
    std::memset(&driver->dev()->serial_info, 0, sizeof(dev->serial_info));
    driver->dev()->bio_priv = nullptr;

    // The operation table: every slot but capture and rename, and the service's own
    // status hook, which the harness set after the call.
    EXPECT_NE(nullptr, dev->ops_configure);
    EXPECT_NE(nullptr, dev->ops_driver_init);
    EXPECT_NE(nullptr, dev->ops_free);
    EXPECT_NE(nullptr, dev->ops_discover);
    EXPECT_NE(nullptr, dev->ops_open);
    EXPECT_NE(nullptr, dev->ops_close);
    EXPECT_EQ(nullptr, dev->ops_capture);
    EXPECT_NE(nullptr, dev->ops_enroll);
    EXPECT_NE(nullptr, dev->ops_verify);
    EXPECT_NE(nullptr, dev->ops_identify);
    EXPECT_NE(nullptr, dev->ops_search);
    EXPECT_NE(nullptr, dev->ops_clean);
    EXPECT_NE(nullptr, dev->ops_get_feature_list);
    EXPECT_EQ(nullptr, dev->ops_feature_rename);
    EXPECT_NE(nullptr, dev->ops_stop_by_user);
    EXPECT_NE(nullptr, dev->ops_get_dev_status_mesg);
    EXPECT_NE(nullptr, dev->ops_get_ops_result_mesg);
    EXPECT_NE(nullptr, dev->ops_get_notify_mid_mesg);
    EXPECT_NE(nullptr, dev->ops_attach);
    EXPECT_NE(nullptr, dev->ops_detach);

    EXPECT_EQ(0, bio_get_dev_status(driver->dev()));
    EXPECT_EQ(0, bio_get_ops_result(driver->dev()));
    EXPECT_EQ(0, bio_get_notify_mid(driver->dev()));
    // The text hooks of status and result give no text; the notification hook none for 0.
    EXPECT_EQ(nullptr, dev->ops_get_dev_status_mesg(driver->dev()));
    EXPECT_EQ(nullptr, dev->ops_get_ops_result_mesg(driver->dev()));
    EXPECT_EQ(nullptr, dev->ops_get_notify_mid_mesg(driver->dev()));
    EXPECT_EQ(0, driver->driverInit());
}

TEST_F(Configure, DisabledByTheServiceConfiguration) {
    ASSERT_EQ(0, configureOver(DriverConfig(), false));
    EXPECT_EQ(0, driver->dev()->enable);
}

TEST_F(Configure, UartRecordCarriesTheFirstPath) {
    DriverConfig cfg;
    cfg.hwType = "uart";
    cfg.usbIds.clear();
    cfg.uartPaths = {"/dev/ttyS3", "/dev/ttyUSB0"};
    cfg.driverConfig = driverSection(BusT_Serial);
    ASSERT_EQ(0, configureOver(cfg));
    const bio_dev* dev = driver->dev();
    EXPECT_STREQ("/dev/ttyS3", dev->serial_info.path);
    EXPECT_EQ(0u, dev->serial_info.driver_data);
    EXPECT_TRUE(untouched(dev, offsetof(bio_dev, usb_info), sizeof(dev->usb_info)));
    std::memset(&driver->dev()->usb_info, 0, sizeof(dev->usb_info));
    driver->dev()->bio_priv = nullptr;
    EXPECT_STREQ("vesgor", dev->device_name);
    EXPECT_NE(nullptr, dev->ops_open);
    // No serial module is attached: discovery finds nothing on the configured lines.
    EXPECT_EQ(0, driver->discover());
}

// One refused configuration per case.
struct Refusal {
    const char* why;
    void (*edit)(DriverConfig& cfg);
    // Two texts that the line telling why must hold; none where the load's own code says it.
    const char* logA = nullptr;
    const char* logB = nullptr;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.why; }

class RefusedConfiguration : public Configure, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedConfiguration, WritesNothing) {
    DriverConfig cfg;
    GetParam().edit(cfg);
    EXPECT_EQ(-1, configureOver(cfg));
    EXPECT_TRUE(untouched(driver->dev(), 0, offsetof(bio_dev, plugin_handle)));
    const size_t hook = offsetof(bio_dev, ops_status_changed_callback);
    const size_t afterHook = hook + sizeof(driver->dev()->ops_status_changed_callback);
    EXPECT_TRUE(untouched(driver->dev(), offsetof(bio_dev, ops_configure), hook - offsetof(bio_dev, ops_configure)));
    EXPECT_TRUE(untouched(driver->dev(), afterHook, sizeof(bio_dev) - afterHook));
    if (GetParam().logA) {
        EXPECT_EQ(1u, logged(GetParam().logA, GetParam().logB));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configure, RefusedConfiguration,
    ::testing::Values(Refusal{"UartWithoutAPath", [](DriverConfig& c) { c.hwType = "uart"; }},
                      Refusal{"ABusTheDriverDoesNotKnow", [](DriverConfig& c) { c.hwType = "spi"; }},
                      Refusal{"HardwareTypesAreLowerCase", [](DriverConfig& c) { c.hwType = "USB"; }},
                      Refusal{"AConfigurationThatDoesNotLoad", [](DriverConfig& c) { c.driverConfig = "[]"; }},
                      // A module moved to a serial line with the USB bus type left in place:
                      // the service would walk an id table a serial driver has not got.
                      Refusal{"ASerialLineOnTheUsbBusType",
                              [](DriverConfig& c) {
                                  c.hwType = "uart";
                                  c.usbIds.clear();
                                  c.uartPaths = {"/dev/ttyS3"};
                              },
                              "\"hw_type\" \"uart\"", "\"bustype\" 1 "},
                      Refusal{"ASerialLineOnTheUsbBusTypeInTheLowByte",
                              [](DriverConfig& c) {
                                  c.hwType = "uart";
                                  c.uartPaths = {"/dev/ttyS3"};
                                  c.driverConfig = driverSection(0x101);
                              },
                              "\"hw_type\" \"uart\"", "\"bustype\" 1 "},
                      Refusal{"UsbOnTheSerialBusType", [](DriverConfig& c) { c.driverConfig = driverSection(0); },
                              "\"hw_type\" \"usb\"", "\"bustype\" 0 "},
                      Refusal{"UsbOnAnyBus", [](DriverConfig& c) { c.driverConfig = driverSection(100); },
                              "\"hw_type\" \"usb\"", "\"bustype\" 100 "}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.why); });

}  // namespace
}  // namespace e2e
