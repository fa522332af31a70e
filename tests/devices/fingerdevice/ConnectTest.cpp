// Finding, connecting and checking the one device: enumeration by configuration, the
// connect sequence and its retries, the authenticity check, the per-device settings,
// the firmware auto-update and the one-time calibration.
#include "DeviceFixture.h"
#include "FirmwareImage.h"
#include "tvbio_util.h"

namespace {

using Names = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so a module script or configuration
// changed in one test does not reach the next.
class Connect : public DeviceFixture {};

TEST_F(Connect, SequenceWithPowerSaving) {
    configure([](cJSON*, cJSON* cos) { set(cos, "support_usb_selective_suspend", cJSON_CreateNumber(1)); });
    ASSERT_EQ(open(), COSRET_OK);
    // The whole list is compared, so an extra call fails the test as surely as a wrong order: the
    // session key is set before the signature is asked for, and power saving comes last, once the
    // device has proved itself.
    EXPECT_EQ(module.names(),
              (Names{"connect", "getDeviceInfo", "setCommCryptKey", "signWithSM2", "setUSBSelectiveSuspend"}));
    auto calls = module.journal();
    EXPECT_TRUE(calls[0].withContext);  // the options record reaches the connect only
    EXPECT_EQ(calls[1].arg, 0x161808u);
    EXPECT_FALSE(calls[1].withContext);
    EXPECT_EQ(calls[2].arg, 16u);
    EXPECT_EQ(calls[3].arg, 32u);
    EXPECT_EQ(calls[4].arg, 800u);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(module.openContexts(), 1);
}

TEST_F(Connect, NoPowerSavingUnlessConfigured) {
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(module.count("setUSBSelectiveSuspend"), 0u);
}

// The second argument of connect decides this test: true reconnects even though the device is
// open, where false would first ask whether it still answers. One key and one challenge therefore
// come from open() and one of each from the explicit connect.
TEST_F(Connect, FreshKeyAndChallengeEveryTime) {
    ASSERT_EQ(open(), COSRET_OK);
    // Preset to 1 so that the 0 expected afterwards must have been written by connect.
    uint8_t already = 1;
    ASSERT_EQ(device->connect(&already, true), COSRET_OK);
    EXPECT_EQ(already, 0);
    std::vector<std::vector<uint8_t>> keys, challenges;
    for (const auto& c : module.journal()) {
        if (c.name == "setCommCryptKey") keys.push_back(c.bytes);
        if (c.name == "signWithSM2") challenges.push_back(c.bytes);
    }
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(challenges[0], challenges[1]);
    // Only the first 16 bytes are compared. Key and challenge may differ in length, and then
    // comparing the whole vectors would succeed on size alone, even if the challenge began with
    // the key.
    EXPECT_NE(std::vector<uint8_t>(keys[0].begin(), keys[0].begin() + 16),
              std::vector<uint8_t>(challenges[0].begin(), challenges[0].begin() + 16));
    // The forced reconnect closes the earlier connection; leaving it open would give 2 here.
    EXPECT_EQ(module.openContexts(), 1);
}

TEST_F(Connect, WrongSignerFailsAfterOneAttemptAndClosesTheDevice) {
    // SetUp has already written the first signer's public key to the key file, so replacing the
    // signer afterwards makes the signature and the stored key disagree. A crypto failure is not
    // among the results that are retried, hence the single connect below.
    module.signer = SM2Pair::make();  // the key file still holds the other public key
    EXPECT_EQ(open(), COSRET_CRYPTO_FAIL);
    EXPECT_EQ(module.count("connect"), 1u);
    EXPECT_EQ(module.openContexts(), 0);
    EXPECT_FALSE(device->isConnected());
}

TEST_F(Connect, MissingAuthenticityKeyFailsClosed) {
    // With nullptr the file is still written, as an empty JSON object, so this tests an absent
    // entry and not an absent file. An unconfigured key must refuse the device, not skip the
    // check.
    writeKeyFile(nullptr);
    EXPECT_EQ(open(), COSRET_CRYPTO_FAIL);
    EXPECT_EQ(module.openContexts(), 0);
    EXPECT_EQ(module.count("connect"), 1u);
}

TEST_F(Connect, ProductIdFilter) {
    // The array takes ownership of its numbers and the root takes the array, so configure's one
    // cJSON_Delete frees them all.
    configure([](cJSON* root, cJSON*) {
        cJSON* pids = cJSON_CreateArray();
        cJSON_AddItemToArray(pids, cJSON_CreateNumber(700));
        set(root, "support_pids", pids);
    });
    // The module reports product id 513, which is not in the list. The refusal comes before a
    // session key is set, and the connection already opened has to be closed again.
    EXPECT_EQ(open(), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(module.count("setCommCryptKey"), 0u);
    EXPECT_EQ(module.openContexts(), 0);

    // configure starts from the fixture's default text each time, so this list replaces the
    // earlier one and must name 700 again.
    configure([](cJSON* root, cJSON*) {
        cJSON* pids = cJSON_CreateArray();
        cJSON_AddItemToArray(pids, cJSON_CreateNumber(700));
        cJSON_AddItemToArray(pids, cJSON_CreateNumber(513));
        set(root, "support_pids", pids);
    });
    EXPECT_EQ(open(), COSRET_OK);
}

struct RetryCase {
    const char* what;
    // Switches on the firmware update, whose own connect then comes before the normal attempts.
    bool firmwareStep;
    COSRet failure;
    size_t connects;  // every connect the module saw
};
// GoogleTest finds this overload through the argument's type and prints the label in failure
// messages, instead of the raw bytes of the struct.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.what; }

class ConnectRetries : public DeviceFixture, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ConnectRetries, AttemptsAfterTransportFailures) {
    const RetryCase& c = GetParam();
    if (c.firmwareStep)
        configure([](cJSON*, cJSON* cos) { set(cos, "update_firmware_valid", cJSON_CreateNumber(1)); });
    // Every connect now returns the same failure, so the count below is the full number of
    // attempts, and open() must pass that failure on unchanged.
    module.connectDefault = c.failure;
    EXPECT_EQ(open(), c.failure) << c.what;
    EXPECT_EQ(module.count("connect"), c.connects) << c.what;
    EXPECT_EQ(module.openContexts(), 0);
    EXPECT_FALSE(device->isConnected());
}

// Time-out, connect failure and bad reply are retried up to five connects in total. The firmware
// step's connect uses up one of them: 1 there plus 4 afterwards is still 5. Any other failure
// listed here ends after the first connect, whichever step met it.
INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectRetries,
    ::testing::Values(RetryCase{"time-out, five attempts", false, COSRET_DEV_TIMEOUT, 5},
                      RetryCase{"time-out, the firmware step was the first", true, COSRET_DEV_TIMEOUT, 1 + 4},
                      RetryCase{"connect failure", false, COSRET_CONNECT_FAIL, 5},
                      RetryCase{"bad reply", false, COSRET_RECEIVE_DATA_INVALID, 5},
                      RetryCase{"other failures end at once", false, COSRET_NOT_SUPPORTED, 1},
                      RetryCase{"other failures of the firmware step end the connect", true, COSRET_HOST_MEMORY,
                                1}));

TEST_F(Connect, RecoversOnALaterAttemptAndClosesTheFailedOnes) {
    // Two attempts open the device and then time out on its information; the third works.
    module.infoResults = {COSRET_DEV_TIMEOUT, COSRET_RECEIVE_DATA_INVALID};
    ASSERT_EQ(open(), COSRET_OK);
    // The retry covers the whole sequence, not just the connect call: each failed information
    // request closes its connection before the next attempt, so 3 connects less 2 disconnects
    // leave 1 open.
    EXPECT_EQ(module.count("connect"), 3u);
    EXPECT_EQ(module.count("disConnect"), 2u);
    EXPECT_EQ(module.openContexts(), 1);
}

TEST_F(Connect, AnsweringDeviceIsNotConnectedAgain) {
    ASSERT_EQ(open(), COSRET_OK);
    module.clearJournal();
    uint8_t already = 0;
    // With false, connect first probes the open device with one small information request. If that
    // succeeds, it reports already = 1 and keeps the connection, without a new key or challenge.
    ASSERT_EQ(device->connect(&already, false), COSRET_OK);
    EXPECT_EQ(already, 1);
    EXPECT_EQ(module.names(), (Names{"getDeviceInfo"}));
    EXPECT_EQ(module.journal()[0].arg, 0x10u);

    // Now the probe fails. The dead connection is closed before the new one is opened, and the
    // full sequence runs again, including the authenticity check. The caller sees success with
    // already = 0, not the probe's error.
    module.aliveResult = COSRET_COMMUNICATE_FAIL;
    module.clearJournal();
    ASSERT_EQ(device->connect(&already, false), COSRET_OK);
    EXPECT_EQ(already, 0);
    EXPECT_EQ(module.names(), (Names{"getDeviceInfo", "disConnect", "connect", "getDeviceInfo", "setCommCryptKey",
                                     "signWithSM2"}));
    EXPECT_EQ(module.openContexts(), 1);
}

TEST_F(Connect, DefaultOptionsRecord) {
    _cosDeviceContext ctx;
    // The pattern exposes any byte getDeviceContext leaves unwritten. As memcmp below also covers
    // padding, the function has to clear the whole record and not just assign its fields.
    std::memset(&ctx, 0xAB, sizeof(ctx));
    ASSERT_EQ(FingerDevice::getDeviceContext(&ctx), COSRET_OK);
    _cosDeviceContext expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.baudRate = 57600;
    expected.dataBits = 3;
    expected.timeoutGiven = 1;
    expected.timeoutMs = 128;
    EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof(ctx)), 0);
    EXPECT_EQ(FingerDevice::getDeviceContext(nullptr), COSRET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- settings

struct FeatureCase {
    const char* what;
    // Null means the fixture's configuration is used as it stands.
    std::function<void(cJSON*)> edit;
    // What the module reports about itself; the fields after these are the expected feature
    // values.
    uint32_t capacity, startId;
    uint32_t type;
    uint64_t maxTotal, start;
};
void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.what; }

class Features : public DeviceFixture, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(Features, FromConfigurationAndDevice) {
    const FeatureCase& c = GetParam();
    configure([&](cJSON*, cJSON* cos) {
        // Calling an empty std::function throws, so cases without an edit must be skipped here.
        if (c.edit) c.edit(cos);
    });
    module.info.ulCapacity = c.capacity;
    module.info.ulStartID = c.startId;
    ASSERT_EQ(open(), COSRET_OK);
    const fingerDevFeature& f = device->getDevFeature();
    EXPECT_EQ(f.m_fpdata_type, c.type) << c.what;
    EXPECT_EQ(f.m_max_total_record_count, c.maxTotal) << c.what;
    EXPECT_EQ(f.m_start_enroll_id, c.start) << c.what;
    // The product id comes from the module's information, the two values after it from the
    // fixture's configuration.
    EXPECT_EQ(f.m_product_id, 513u);
    EXPECT_EQ(f.m_sn_binding, 1u);
    EXPECT_EQ(f.m_max_user_record_count, 10u);
}

// A configured start id wins over the device's, and the room is capacity less start id: 80 - 5 =
// 75, or 80 - 20 = 60 with 20 configured. A start id of 90 gives 0, where an unsigned subtraction
// would wrap to a huge count. A configured total is taken as it is (7), while the default 0 means
// it is derived.
INSTANTIATE_TEST_SUITE_P(
    Cases, Features,
    ::testing::Values(
        FeatureCase{"device's capacity and start id", nullptr, 80, 0, 1, 80, 0},
        FeatureCase{"capacity less the device's start id", nullptr, 80, 5, 1, 75, 5},
        FeatureCase{"configured start id", [](cJSON* cos) { set(cos, "start_enroll_id", cJSON_CreateNumber(20)); },
                    80, 5, 1, 60, 20},
        FeatureCase{"configured total", [](cJSON* cos) { set(cos, "max_total_record_count", cJSON_CreateNumber(7)); },
                    80, 5, 1, 7, 5},
        FeatureCase{"start id beyond the capacity leaves no room",
                    [](cJSON* cos) { set(cos, "start_enroll_id", cJSON_CreateNumber(90)); }, 80, 0, 1, 0, 90},
        FeatureCase{"data records", [](cJSON* cos) { set(cos, "record_is_vector", cJSON_CreateNumber(1)); }, 80, 0,
                    2, 80, 0}));

TEST_F(Connect, FeatureOfAnUnconfiguredType) {
    fingerDevFeature f{};
    f.m_sn_binding = 9;
    _COSAPI_DevInfo info{};
    info.ulPID = 77;
    // The failure does not leave the output untouched: record type and product id are filled in
    // before the configuration lookup fails, while the settings that need the lookup, such as the
    // binding flag, keep the caller's value.
    EXPECT_EQ(FingerDevice::getFeature(42, &info, &f), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(f.m_fpdata_type, 1u);
    EXPECT_EQ(f.m_product_id, 77u);
    EXPECT_EQ(f.m_sn_binding, 9u);
}

// ---------------------------------------------------------------- enumeration

TEST_F(Connect, UsbEnumerationKeepsConfiguredTypesInOrder) {
    module.elements.clear();
    module.addElement(7, "usb:1-1");
    module.addElement(113, "usb:1-2");
    module.addElement(200, "usb:1-2");
    module.addElement(113, "usb:1-3");
    uint64_t count = 0;
    // A null buffer asks only for the number of matching devices. Of the four elements, the two of
    // type 113 count, since that is the one type configured.
    ASSERT_EQ(FingerDevice::enumDevice(nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 2u);
    std::vector<_COSAPI_ENUM_ELEMENT> out(2);
    // count goes in as the buffer's capacity and comes back as the number needed, even on failure:
    // 1 becomes 2, so the next call can use it unchanged.
    count = 1;
    EXPECT_EQ(FingerDevice::enumDevice(out.data(), &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(FingerDevice::enumDevice(out.data(), &count), COSRET_OK);
    EXPECT_STREQ(out[0].devName, "usb:1-2");
    EXPECT_STREQ(out[1].devName, "usb:1-3");
    EXPECT_EQ(FingerDevice::enumDevice(out.data(), nullptr), COSRET_ARGUMENTBAD);
}

TEST_F(Connect, UartEnumerationFollowsThePaths) {
    configure([](cJSON* root, cJSON*) {
        set(root, "hw_type", cJSON_CreateString("uart"));
        cJSON* paths = cJSON_CreateArray();
        cJSON_AddItemToArray(paths, cJSON_CreateString("/dev/ttyS1"));
        cJSON_AddItemToArray(paths, cJSON_CreateString("/dev/ttyUSB0"));
        cJSON_AddItemToArray(paths, cJSON_CreateString("/dev/ttyUSB1"));
        set(root, "uart_paths", paths);
    });
    module.elements.clear();
    // Added first but expected second, because results follow the order of uart_paths and not the
    // order in which the module lists them.
    module.addElement(113, "/dev/ttyUSB1");
    module.addElement(7, "/dev/ttyS1");     // present, but not a configured type
    module.addElement(7, "/dev/ttyUSB0");
    module.addElement(113, "/dev/ttyUSB0");  // the second type of the same port
    // Paths must match in full; a prefix comparison with /dev/ttyUSB0 would let this one in.
    module.addElement(113, "/dev/ttyUSB00");
    std::vector<_COSAPI_ENUM_ELEMENT> out(4);
    // Room for four, so the 2 read back shows that count is also lowered to the number found.
    uint64_t count = out.size();
    ASSERT_EQ(FingerDevice::enumDevice(out.data(), &count), COSRET_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(out[0].devName, "/dev/ttyUSB0");
    EXPECT_EQ(out[0].cosType, 113);
    EXPECT_STREQ(out[1].devName, "/dev/ttyUSB1");
}

// ---------------------------------------------------------------- firmware

class Firmware : public DeviceFixture {
protected:
    void SetUp() override {
        // The base must run first: it installs the module and the image, and it writes the default
        // configuration, which would overwrite this edit if it ran later.
        DeviceFixture::SetUp();
        configure([](cJSON*, cJSON* cos) { set(cos, "update_firmware_valid", cJSON_CreateNumber(1)); });
        module.addElement(113, "usb:1-2-new", &module.elementsAfterUpdate);
    }
};

// The image is V1.0.3_01, so V1.0.2_05 is older. One connection reads the number and switches to
// the loader, a second one writes the image, and the device is searched for after each restart.
// Only then does the ordinary connect sequence run.
TEST_F(Firmware, OlderModuleIsUpdatedOnceThroughItsLoader) {
    module.version = "V1.0.2_05|";
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(module.names(), (Names{"connect", "getDeviceInfo", "toLoader", "disConnect", "enumDevice", "connect",
                                     "updateCOS", "disConnect", "enumDevice", "connect", "getDeviceInfo",
                                     "setCommCryptKey", "signWithSM2"}));
    auto calls = module.journal();
    EXPECT_EQ(calls[1].arg, 0x8000u);
    EXPECT_EQ(calls[5].arg, 114u);  // the loader's COS type
    // During the update the options record also goes with the information, switch, write and
    // search calls, unlike in the ordinary sequence. Index 7, the disconnect after the write, is
    // the exception.
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 8, 9}) EXPECT_TRUE(calls[i].withContext) << calls[i].name << " " << i;
    EXPECT_FALSE(calls[7].withContext);
    EXPECT_EQ(module.writtenImage(), m_image);
    // The module comes back under another name, and the device object has to adopt it, or later
    // connects would look for the old one.
    EXPECT_STREQ(device->getElement().devName, "usb:1-2-new");
    EXPECT_EQ(storedOpLogs("update_firmware", "0000000000000000"), 1u);
    EXPECT_EQ(module.openContexts(), 1);

    module.clearJournal();
    // Far older than the image, yet nothing is written: the stored record stops a second update,
    // whatever number the module reports.
    module.version = "V0.0.1_01|";
    uint8_t already = 0;
    ASSERT_EQ(device->connect(&already, true), COSRET_OK);
    EXPECT_EQ(module.count("toLoader"), 0u);
    EXPECT_EQ(module.count("updateCOS"), 0u);
    EXPECT_EQ(storedOpLogs("update_firmware"), 1u);
}

TEST_F(Firmware, SameFirstThreeNumbersNoUpdate) {
    // Only the first three numbers count; the 77 after the underscore is ignored against the
    // image's 01. Since nothing was written, nothing is recorded either.
    module.version = "V1.0.3_77|";
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(module.count("toLoader"), 0u);
    EXPECT_EQ(storedOpLogs("update_firmware"), 0u);
    EXPECT_EQ(module.openContexts(), 1);
}

TEST_F(Firmware, ModuleStuckInItsLoaderIsWrittenWithoutTheSwitch) {
    // The same number as the image, which would normally mean no update. A module in its loader is
    // never asked for it before the write, so the image is written regardless.
    module.version = "V1.0.3_01|";
    module.loaderMode = true;
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(module.names(), (Names{"connect", "enumDevice", "connect", "updateCOS", "disConnect", "enumDevice",
                                     "connect", "getDeviceInfo", "setCommCryptKey", "signWithSM2"}));
    EXPECT_EQ(storedOpLogs("update_firmware"), 1u);
}

TEST_F(Firmware, NoLoaderFoundEndsTheStepWithoutARecord) {
    module.version = "V1.0.2_05|";
    module.loaderType = 99;  // the loader comes up as a type the configuration does not name
    // The step is called directly to see its own result. Without a record the update stays open
    // for a later connect, and the connection used for the switch must not be left behind.
    ASSERT_EQ(FingerDevice::try_update_firmware(&module.elements[0], nullptr), COSRET_ENUM_FAIL);
    EXPECT_EQ(storedOpLogs("update_firmware"), 0u);
    EXPECT_EQ(module.openContexts(), 0);
}

TEST_F(Firmware, SwitchedOffOrAlreadyRecordedDoesNotTouchTheModule) {
    configure([](cJSON*, cJSON* cos) { set(cos, "update_firmware_valid", cJSON_CreateNumber(0)); });
    _COSAPI_ENUM_ELEMENT element = module.elements[0];
    EXPECT_EQ(FingerDevice::try_update_firmware(&element, nullptr), COSRET_OK);
    // The update is switched on again here, so the log entry alone is what holds it back.
    configure([](cJSON* root, cJSON* cos) {
        set(cos, "update_firmware_valid", cJSON_CreateNumber(1));
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "device_sn", "0000000000000000");
        cJSON_AddStringToObject(entry, "operation", "update_firmware");
        cJSON_AddStringToObject(entry, "timestamp", "2026-01-01 00:00:00:000");
        cJSON_AddItemToArray(cJSON_GetObjectItem(root, "operation_logs"), entry);
    });
    EXPECT_EQ(FingerDevice::try_update_firmware(&element, nullptr), COSRET_OK);
    // One check covers both calls above: neither made a single call to the module.
    EXPECT_TRUE(module.names().empty());
    _COSAPI_ENUM_ELEMENT unknown = element;
    // A type outside the configuration is an error, unlike an update that simply is not due.
    unknown.cosType = 5;
    EXPECT_EQ(FingerDevice::try_update_firmware(&unknown, nullptr), COSRET_NOT_SUPPORTED);
}

// What the build carries decides whether a module is touched at all: no image, or a
// generated placeholder in a build that does not allow one, leaves the module as it
// is (not even connected for its version) and records nothing.
struct ImageCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits or underscores.
    const char* name;
    bool empty;
    bool marked;
    bool placeholderAllowed;
    bool written;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class FirmwareImages : public Firmware, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(FirmwareImages, OnlyAnImageTheBuildMayWriteReachesTheLoader) {
    const ImageCase& c = GetParam();
    // sizeof counts the terminating zero, so one is taken off and only the mark itself overwrites
    // the start of the image.
    if (c.marked) std::memcpy(m_image.data(), TV_FIRMWARE_PLACEHOLDER_MARK, sizeof(TV_FIRMWARE_PLACEHOLDER_MARK) - 1);
    // The fixture registered the address of m_firmware, so assigning to it in place is enough. Its
    // data pointer refers to m_image's own buffer, which must not be resized from here on.
    m_firmware = FingerFirmwareImage{c.empty ? nullptr : m_image.data(), c.empty ? 0 : m_image.size(),
                                     c.empty ? "" : "V1.0.3_01|", c.placeholderAllowed};
    // Older than the image, so the number alone would call for an update and only the image
    // decides the outcome.
    module.version = "V1.0.2_05|";
    _COSAPI_ENUM_ELEMENT element = module.elements[0];
    ASSERT_EQ(FingerDevice::try_update_firmware(&element, nullptr), COSRET_OK);
    if (c.written) {
        EXPECT_EQ(module.count("toLoader"), 1u);
        EXPECT_EQ(module.writtenImage(), m_image);
        EXPECT_EQ(storedOpLogs("update_firmware"), 1u);
    } else {
        EXPECT_TRUE(module.names().empty()) << ::testing::PrintToString(module.names());
        EXPECT_EQ(storedOpLogs("update_firmware"), 0u);
        EXPECT_STREQ(element.devName, module.elements[0].devName);
    }
    // Holds in both branches: the step closes whatever it opened and leaves the lasting connection
    // to connect().
    EXPECT_EQ(module.openContexts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Build, FirmwareImages,
    ::testing::Values(ImageCase{"NoImage", true, false, false, false},
                      ImageCase{"NoImageEvenWherePlaceholdersAreAllowed", true, false, true, false},
                      ImageCase{"PlaceholderInAnInstallationBuild", false, true, false, false},
                      ImageCase{"PlaceholderInATestBuild", false, true, true, true},
                      ImageCase{"MakersImage", false, false, false, true}),
    [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

// The whole open with a build that carries no image: the module is connected once,
// as a module without an update step would be.
TEST_F(Firmware, BuildWithoutImageOpensTheModuleUntouched) {
    m_firmware = FingerFirmwareImage{nullptr, 0, "", false};
    module.version = "V0.0.1_01|";
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(module.names(), (Names{"connect", "getDeviceInfo", "setCommCryptKey", "signWithSM2"}));
    EXPECT_EQ(storedOpLogs("update_firmware"), 0u);
}

// ---------------------------------------------------------------- calibration

TEST_F(Connect, CalibratesOncePerSerialNumber) {
    ASSERT_EQ(open(), COSRET_OK);
    // Both calls succeed, but only the first reaches the module; the second finds the record
    // stored under this serial number.
    ASSERT_EQ(TVBio_Util_SmartCalibrate(device.get()), COSRET_OK);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(device.get()), COSRET_OK);
    EXPECT_EQ(module.count("calibrateFP"), 1u);
    std::string serial;
    // Rebuilds the serial number as the log stores it: 32 bytes from A0 to BF as 64 upper-case hex
    // digits.
    for (int i = 0; i < 32; ++i) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", 0xA0 + i);
        serial += two;
    }
    EXPECT_EQ(storedOpLogs("calibrate", serial), 1u);

    // A second open by a driver that read the configuration afresh.
    device.reset();
    // The new manager knows only what the file holds, so the calibration is skipped because its
    // record was saved and not merely remembered.
    reloadConfig();
    ASSERT_EQ(open(), COSRET_OK);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(device.get()), COSRET_OK);
    EXPECT_EQ(module.count("calibrateFP"), 1u);

    // Another device (another serial number) calibrates once more.
    module.info.pbSerialNumber[0] = 0x01;
    uint8_t already = 0;
    // The reconnect is forced so that the device reads the changed serial number; a successful
    // probe would keep the connection and the old information.
    ASSERT_EQ(device->connect(&already, true), COSRET_OK);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(device.get()), COSRET_OK);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(device.get()), COSRET_OK);
    // The journal was never cleared in this test, so 2 is the total for both serial numbers, each
    // calibrated once in two calls.
    EXPECT_EQ(module.count("calibrateFP"), 2u);
    EXPECT_EQ(storedOpLogs("calibrate"), 2u);
    EXPECT_EQ(TVBio_Util_SmartCalibrate(nullptr), COSRET_ARGUMENTBAD);
}

}  // namespace
