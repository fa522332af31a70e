// Configuration files and what loads from them: required keys, exact JSON types,
// key case, hardware types, USB id texts, per-COS-type defaults, firmware-update keys
// and the BIOS fingers.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BiosTableFixture.h"
#include "CommTime.h"
#include "ConfigFixture.h"
#include "ConfigManager.h"

namespace {

using Check = std::function<void(const DevConfigAll&)>;

// One row of the table-driven test: edit changes the good configuration, result is what loading
// the edited text must return, and check looks at the loaded values. Refused rows pass nullptr as
// check because there is no configuration to look at then.
struct Variant {
    const char* name;
    // Gets the root of the parsed configuration and changes it in place before it is turned into
    // text. The first row passes nullptr, so the configuration stands as shipped.
    ConfigEdit edit;
    COSRet result;
    Check check;  // run when the configuration loaded
};

void removeKey(cJSON* object, const char* key) { cJSON_DeleteItemFromObject(object, key); }

// Dereferences the pointer for index 0 without a test, so a caller needs a configuration with at
// least one COS type. The shipped row asserts the count first; the other checks rely on edits that
// leave the first COS type in its list.
const DevConfigSupportCOSType& cos(const DevConfigAll& c) { return *c.getSupportCOSType(0); }

// Builds the whole table once for the test instantiation below. Each edit starts from the shipped
// configuration and breaks or changes as little as it can, so a wrong result points at the key
// named in the row.
std::vector<Variant> variants() {
    std::vector<Variant> v;
    // The baseline row: it pins the values that the other rows change. If the shipped
    // configuration is altered, this row fails first and tells whether later failures come from
    // the base text or from the loader.
    v.push_back({"shipped", nullptr, COSRET_OK, [](const DevConfigAll& c) {
                     EXPECT_EQ(c.getHardwareType(), DEVCONFIG_HW_USB);
                     // ASSERT rather than EXPECT, because the lines below dereference entries 0
                     // and 1. ASSERT leaves the lambda with a plain return, which works because
                     // the lambda returns void.
                     ASSERT_EQ(c.getUSBIDTableCount(), 2u);
                     EXPECT_EQ(c.getUSBID(0)->getVID(), 0x2F0A);
                     EXPECT_EQ(c.getUSBID(0)->getPID(), 0x0201);
                     EXPECT_EQ(c.getUSBID(0)->getDesc(), "Vesgor fingerprint module");
                     EXPECT_EQ(c.getUSBID(1)->getVID(), 0x10C4);
                     EXPECT_EQ(c.getUSBID(1)->getPID(), 0xEA60);
                     // An index equal to the count gives nullptr, so callers may walk the table
                     // until they meet it. The UART paths are held to the same rule below.
                     EXPECT_EQ(c.getUSBID(2), nullptr);
                     ASSERT_NE(c.getDriverConfig(), nullptr);
                     EXPECT_EQ(c.getDriverConfig()->getDeviceName(), "vesgor");
                     EXPECT_EQ(c.getDriverConfig()->getFullName(), "Tovendral Vesgor");
                     EXPECT_EQ(c.getDriverConfig()->getBusType(), 4);  // low byte of 260
                     ASSERT_EQ(c.getSupportPIDCount(), 2u);
                     EXPECT_EQ(c.getSupportPID(1), 514u);
                     ASSERT_EQ(c.getSupportCOSTypeCount(), 1u);
                     EXPECT_EQ(cos(c).getCOSType(), 113u);
                     EXPECT_EQ(cos(c).getSnBinding(), 1);
                     EXPECT_EQ(cos(c).get_max_user_record_count(), 10);
                     EXPECT_EQ(cos(c).get_max_total_record_count(), 0);
                     // The flag is 0 here, while a start id of 0 given in a later row sets it to
                     // 1. Read the flag before the id, since the id alone cannot tell the two
                     // cases apart.
                     EXPECT_EQ(cos(c).get_start_enroll_id_valid(), 0);
                     EXPECT_EQ(cos(c).get_sync_device_records(), 1);
                     EXPECT_EQ(cos(c).get_update_firmware_valid(), 1);
                     EXPECT_EQ(cos(c).get_loader_cos_type(), 114u);
                     EXPECT_EQ(cos(c).get_record_is_vector(), 0);
                     EXPECT_EQ(cos(c).get_support_usb_selective_suspend(), 0);
                     ASSERT_EQ(c.getOpLogCount(), 1u);
                     EXPECT_EQ(c.getOpLog(0)->getOperation(), "calibrate");
                     EXPECT_EQ(c.getUartBaudrate(), 57600);
                     ASSERT_EQ(c.getUartPathCount(), 2u);
                     EXPECT_STREQ(c.getUartPath(1), "/dev/ttyUSB0");
                     EXPECT_EQ(c.getUartPath(2), nullptr);
                     EXPECT_EQ(c.getBiosFingers().getPresent(), 0);
                 }});

    // Every top-level key but "bios_fingers" is required.
    for (const char* key : {"hw_type", "usb_id_table", "driver_config", "support_pids", "support_cos_types",
                            "operation_logs", "uart_baudrate", "uart_paths"}) {
        // key is captured by value: the lambda is stored in the table and runs long after the loop
        // variable is gone. The pointer stays good because it refers to a string literal. The key
        // also serves as the row's name.
        v.push_back({key, [key](cJSON* r) { removeKey(r, key); }, COSRET_IN_DATA_INVALID, nullptr});
    }
    // The same removal one level down, inside the first COS type. A missing key there refuses the
    // whole configuration instead of dropping that one COS type.
    for (const char* key : {"cos_type", "sn_binding", "max_user_record_count", "max_total_record_count"}) {
        v.push_back({key, [key](cJSON* r) { removeKey(firstCosType(r), key); }, COSRET_IN_DATA_INVALID, nullptr});
    }
    // These keys sit in the nested driver_config object, so the edit looks that object up first
    // and removes the key from it, not from the root.
    for (const char* key : {"device_name", "biotype", "bustype"}) {
        v.push_back({key, [key](cJSON* r) { removeKey(cJSON_GetObjectItem(r, "driver_config"), key); },
                     COSRET_IN_DATA_INVALID, nullptr});
    }
    // The edit hits the second entry and leaves the first one whole, so a loader that checked just
    // the first element would wrongly pass.
    v.push_back({"usb id without description",
                 [](cJSON* r) { removeKey(cJSON_GetArrayItem(cJSON_GetObjectItem(r, "usb_id_table"), 1), "description"); },
                 COSRET_IN_DATA_INVALID, nullptr});
    v.push_back({"log entry without timestamp",
                 [](cJSON* r) { removeKey(cJSON_GetArrayItem(cJSON_GetObjectItem(r, "operation_logs"), 0), "timestamp"); },
                 COSRET_IN_DATA_INVALID, nullptr});

    // Types must match exactly.
    v.push_back({"baud rate as text", [](cJSON* r) { setItem(r, "uart_baudrate", cJSON_CreateString("57600")); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // A number is not mapped to a hardware type, even where it might match an enum value. This
    // differs from an unknown text, which loads and yields DEVCONFIG_HW_INVALID in the rows
    // further down.
    v.push_back({"hw_type as number", [](cJSON* r) { setItem(r, "hw_type", cJSON_CreateNumber(1)); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // An empty object has no elements, just like an empty array, so a loader that merely iterated
    // would accept it. The refusal has to come from a test of the JSON type itself.
    v.push_back({"usb_id_table as object", [](cJSON* r) { setItem(r, "usb_id_table", cJSON_CreateObject()); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // The text is appended after valid numbers: one bad element refuses the list, and the good
    // elements before it are not kept. The text \"3\" is not converted to the number 3.
    v.push_back({"pid list with a text",
                 [](cJSON* r) { cJSON_AddItemToArray(cJSON_GetObjectItem(r, "support_pids"), cJSON_CreateString("3")); },
                 COSRET_IN_DATA_INVALID, nullptr});
    v.push_back({"uart path as number",
                 [](cJSON* r) { cJSON_AddItemToArray(cJSON_GetObjectItem(r, "uart_paths"), cJSON_CreateNumber(1)); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // A number where an object is expected has no keys to look up, so the element's type has to be
    // tested before its members. The valid COS type before it does not rescue the load.
    v.push_back({"cos type element as number",
                 [](cJSON* r) { cJSON_AddItemToArray(cJSON_GetObjectItem(r, "support_cos_types"), cJSON_CreateNumber(1)); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // JSON true is a type of its own in cJSON, not the number 1, so a flag has to be written as 0
    // or 1 even though it is used as a yes or no.
    v.push_back({"record_is_vector true", [](cJSON* r) { setItem(firstCosType(r), "record_is_vector", cJSON_CreateTrue()); },
                 COSRET_IN_DATA_INVALID, nullptr});
    v.push_back({"sync_device_records as text",
                 [](cJSON* r) { setItem(firstCosType(r), "sync_device_records", cJSON_CreateString("1")); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // The key is optional, yet null does not count as leaving it out. The key is present with a
    // wrong type, and that is refused.
    v.push_back({"start_enroll_id null", [](cJSON* r) { setItem(firstCosType(r), "start_enroll_id", cJSON_CreateNull()); },
                 COSRET_IN_DATA_INVALID, nullptr});
    v.push_back({"biotype as text",
                 [](cJSON* r) { setItem(cJSON_GetObjectItem(r, "driver_config"), "biotype", cJSON_CreateString("0")); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // A raw item is printed as it stands, so the output holds an opening brace without a partner:
    // the root's closing brace ends the inner object and the root stays open. The text then fails
    // in the parser, before any key is looked up.
    v.push_back({"not JSON", [](cJSON* r) { removeKey(r, "hw_type"); setItem(r, "x", cJSON_CreateRaw("{")); },
                 COSRET_IN_DATA_INVALID, nullptr});

    // Keys are found whatever their letter case; values are compared exactly.
    v.push_back({"upper-case keys",
                 [](cJSON* r) {
                     // The lower-case key goes first, so that the upper-case one is the single
                     // match. With both present a lookup that ignores case could stop at the old
                     // entry, and the row would prove nothing about case.
                     removeKey(r, "hw_type");
                     cJSON_AddItemToObject(r, "HW_TYPE", cJSON_CreateString("uart"));
                     cJSON* c = firstCosType(r);
                     removeKey(c, "sn_binding");
                     cJSON_AddItemToObject(c, "SN_Binding", cJSON_CreateNumber(0));
                 },
                 COSRET_OK, [](const DevConfigAll& c) {
                     EXPECT_EQ(c.getHardwareType(), DEVCONFIG_HW_UART);
                     EXPECT_EQ(cos(c).getSnBinding(), 0);
                 }});
    // Only the key ignores case; the value \"USB\" is not \"usb\". An unknown hardware type does
    // not fail the load, so code that uses the configuration has to handle DEVCONFIG_HW_INVALID
    // itself.
    v.push_back({"hw_type USB", [](cJSON* r) { setItem(r, "hw_type", cJSON_CreateString("USB")); }, COSRET_OK,
                 [](const DevConfigAll& c) { EXPECT_EQ(c.getHardwareType(), DEVCONFIG_HW_INVALID); }});
    // The trailing blank is not trimmed, so \"usb \" counts as an unknown type just as \"USB\"
    // does.
    v.push_back({"hw_type usb with blank", [](cJSON* r) { setItem(r, "hw_type", cJSON_CreateString("usb ")); }, COSRET_OK,
                 [](const DevConfigAll& c) { EXPECT_EQ(c.getHardwareType(), DEVCONFIG_HW_INVALID); }});
    v.push_back({"hw_type uart", [](cJSON* r) { setItem(r, "hw_type", cJSON_CreateString("uart")); }, COSRET_OK,
                 [](const DevConfigAll& c) { EXPECT_EQ(c.getHardwareType(), DEVCONFIG_HW_UART); }});

    // USB id texts.
    auto vid = [](const char* text) {
        return [text](cJSON* r) {
            setItem(cJSON_GetArrayItem(cJSON_GetObjectItem(r, "usb_id_table"), 0), "vid", cJSON_CreateString(text));
        };
    };
    v.push_back({"vid upper case", vid("2F0A"), COSRET_OK,
                 [](const DevConfigAll& c) { EXPECT_EQ(c.getUSBID(0)->getVID(), 0x2F0A); }});
    // The digits are read as bytes from the left and the first byte is the high one. \"2f\" fills
    // the high byte and leaves the low byte 0, giving 0x2F00 and not 0x002F.
    v.push_back({"vid two digits", vid("2f"), COSRET_OK,
                 [](const DevConfigAll& c) { EXPECT_EQ(c.getUSBID(0)->getVID(), 0x2F00); }});
    // Of the four bytes 12 34 56 78 the first two make the id, 0x1234, and the rest are ignored.
    // Ten digits, five bytes, are refused below, so extra digits are tolerated just up to a limit.
    v.push_back({"vid eight digits", vid("12345678"), COSRET_OK,
                 [](const DevConfigAll& c) { EXPECT_EQ(c.getUSBID(0)->getVID(), 0x1234); }});
    // An odd number of digits leaves half a byte over and is refused; no zero is added on either
    // side.
    v.push_back({"vid three digits", vid("2f0"), COSRET_IN_DATA_INVALID, nullptr});
    v.push_back({"vid not hex", vid("2g0a"), COSRET_IN_DATA_INVALID, nullptr});
    v.push_back({"vid ten digits", vid("123456789a"), COSRET_IN_DATA_INVALID, nullptr});
    // An empty text is an error too, not an id of 0.
    v.push_back({"vid empty", vid(""), COSRET_IN_DATA_INVALID, nullptr});

    // Per-COS-type settings and their defaults.
    v.push_back({"optional keys present",
                 [](cJSON* r) {
                     cJSON* c = firstCosType(r);
                     setItem(c, "start_enroll_id", cJSON_CreateNumber(20));
                     setItem(c, "sync_device_records", cJSON_CreateNumber(0));
                     setItem(c, "record_is_vector", cJSON_CreateNumber(1));
                     setItem(c, "support_usb_selective_suspend", cJSON_CreateNumber(1));
                     // 0 and 2147483647 are the two ends of the accepted range for the record
                     // counts. Both have to come back unchanged, which also shows that the larger
                     // one fits the 32-bit getter.
                     setItem(c, "max_user_record_count", cJSON_CreateNumber(0));
                     setItem(c, "max_total_record_count", cJSON_CreateNumber(2147483647));
                 },
                 COSRET_OK, [](const DevConfigAll& c) {
                     EXPECT_EQ(cos(c).get_start_enroll_id_valid(), 1);
                     EXPECT_EQ(cos(c).get_start_enroll_id(), 20);
                     EXPECT_EQ(cos(c).get_sync_device_records(), 0);
                     EXPECT_EQ(cos(c).get_record_is_vector(), 1);
                     EXPECT_EQ(cos(c).get_support_usb_selective_suspend(), 1);
                     EXPECT_EQ(cos(c).get_max_user_record_count(), 0);
                     EXPECT_EQ(cos(c).get_max_total_record_count(), 2147483647);
                 }});
    // 0 is a real start id, so the valid flag has to follow from the presence of the key and not
    // from a nonzero value.
    v.push_back({"start_enroll_id zero",
                 [](cJSON* r) { setItem(firstCosType(r), "start_enroll_id", cJSON_CreateNumber(0)); }, COSRET_OK,
                 [](const DevConfigAll& c) {
                     EXPECT_EQ(cos(c).get_start_enroll_id_valid(), 1);
                     EXPECT_EQ(cos(c).get_start_enroll_id(), 0);
                 }});
    // A nonzero update_firmware_valid makes loader_cos_type a required key. The value 2 shows that
    // the rule is not tied to 1 alone.
    v.push_back({"firmware update 2 without loader",
                 [](cJSON* r) {
                     setItem(firstCosType(r), "update_firmware_valid", cJSON_CreateNumber(2));
                     removeKey(firstCosType(r), "loader_cos_type");
                 },
                 COSRET_IN_DATA_INVALID, nullptr});
    // The getter folds 2 into 1, so callers may compare the flag with 1. The number in the file is
    // not passed through.
    v.push_back({"firmware update 2 with loader",
                 [](cJSON* r) { setItem(firstCosType(r), "update_firmware_valid", cJSON_CreateNumber(2)); }, COSRET_OK,
                 [](const DevConfigAll& c) {
                     EXPECT_EQ(cos(c).get_update_firmware_valid(), 1);
                     EXPECT_EQ(cos(c).get_loader_cos_type(), 114u);
                 }});
    // With the update switched off, the loader type is no longer required, so a configuration
    // without firmware update can leave it out.
    v.push_back({"firmware update 0 without loader",
                 [](cJSON* r) {
                     setItem(firstCosType(r), "update_firmware_valid", cJSON_CreateNumber(0));
                     removeKey(firstCosType(r), "loader_cos_type");
                 },
                 COSRET_OK, [](const DevConfigAll& c) { EXPECT_EQ(cos(c).get_update_firmware_valid(), 0); }});
    v.push_back({"firmware update 0 with a bad loader is not read",
                 [](cJSON* r) {
                     setItem(firstCosType(r), "update_firmware_valid", cJSON_CreateNumber(0));
                     // A text would be refused if the key were read, as the next row shows for an
                     // enabled update. Here the load passes and the loader type keeps its default
                     // of 0, so the key is skipped altogether.
                     setItem(firstCosType(r), "loader_cos_type", cJSON_CreateString("x"));
                 },
                 COSRET_OK, [](const DevConfigAll& c) { EXPECT_EQ(cos(c).get_loader_cos_type(), 0u); }});
    v.push_back({"firmware update 1 with loader as text",
                 [](cJSON* r) { setItem(firstCosType(r), "loader_cos_type", cJSON_CreateString("114")); },
                 COSRET_IN_DATA_INVALID, nullptr});
    // An absent flag acts like 0: the update is off and the loader key may be missing as well.
    v.push_back({"firmware update absent",
                 [](cJSON* r) {
                     removeKey(firstCosType(r), "update_firmware_valid");
                     removeKey(firstCosType(r), "loader_cos_type");
                 },
                 COSRET_OK, [](const DevConfigAll& c) { EXPECT_EQ(cos(c).get_update_firmware_valid(), 0); }});

    // BIOS fingers (the table file is absent in these cases).
    v.push_back({"bios_fingers empty", [](cJSON* r) { setItem(r, "bios_fingers", cJSON_CreateArray()); }, COSRET_OK,
                 [](const DevConfigAll& c) {
                     EXPECT_EQ(c.getBiosFingers().getPresent(), 1);
                     EXPECT_EQ(c.getBiosFingers().getUserDetailCount(), 0u);
                 }});
    // bios_fingers is the one section whose faults do not fail the load. A wrong type makes it
    // count as absent, while the same mistake in usb_id_table refuses the file.
    v.push_back({"bios_fingers as object", [](cJSON* r) { setItem(r, "bios_fingers", cJSON_CreateObject()); },
                 COSRET_OK, [](const DevConfigAll& c) { EXPECT_EQ(c.getBiosFingers().getPresent(), 0); }});
    v.push_back({"bios_fingers element without user_type",
                 [](cJSON* r) {
                     cJSON* a = cJSON_CreateArray();
                     cJSON* e = cJSON_CreateObject();
                     cJSON_AddNumberToObject(e, "finger_id", 1);
                     // The array takes over the element, and setItem then puts the array into the
                     // root, so nothing here is freed by hand. The element lacks user_type, and
                     // that turns the whole section to not present.
                     cJSON_AddItemToArray(a, e);
                     setItem(r, "bios_fingers", a);
                 },
                 COSRET_OK, [](const DevConfigAll& c) { EXPECT_EQ(c.getBiosFingers().getPresent(), 0); }});
    return v;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class ConfigVariants : public ::testing::TestWithParam<Variant> {};

// Writes the edited text to a fresh folder, loads it through ConfigManager and compares the
// result. The BIOS table path names a file that is never created, so rows with bios_fingers cannot
// resolve a user.
TEST_P(ConfigVariants, LoadsOrIsRefused) {
    const Variant& v = GetParam();
    TempDir dir;
    writeBytes(dir.file("config.json"), configText(v.edit));
    ConfigManager manager(dir.file("config.json").c_str(), dir.file("no_bios_info").c_str());
    CommUtil_SetTimeScale(1000);  // an absent BIOS table costs its retry pauses
    DevConfigAll* config = nullptr;
    const COSRet ret = manager.getCurConfig(&config);
    // The scale is global to the process, so it is put back before the first ASSERT. An early
    // return would otherwise leave later tests running on the fast clock.
    CommUtil_SetTimeScale(1);
    ASSERT_EQ(ret, v.result);
    if (ret != COSRET_OK) {
        // A refused configuration must not leak out half filled: the caller's pointer is still
        // null.
        EXPECT_EQ(config, nullptr);
        return;
    }
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->isLoaded());
    if (v.check) v.check(*config);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigVariants, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& p) {
                             std::string n = p.param.name;
                             // Test names may hold just letters, digits and underscores, so \"vid
                             // not hex\" becomes vid_not_hex. Names have to stay unique after this
                             // change. The cast matters because isalnum is undefined for negative
                             // char values.
                             for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// A number outside its key's range is refused like a wrong type, never clamped into
// another meaning (-1 into "no limit", 1e12 into INT_MAX), and the log names the key.
TEST(ConfigRanges, OutOfRangeNumbersAreRefusedNamingTheKey) {
    // Says which object of the tree holds the key, since the same edit lambda serves the root, two
    // nested objects and an array.
    enum Where { Cos, Driver, Root, Pids };
    // The rows probe both sides of a limit: 2147483647 loads and 2147483648 does not, and 2.5 is
    // refused, not cut to 2. 4294967296 cut to 32 bits would turn into 0. Negative numbers are
    // refused for counts, ids and types, but load for record_is_vector, bustype and uart_baudrate.
    const struct {
        Where where;
        const char* key;
        double value;
        bool loads;
    } rows[] = {
        {Cos, "max_user_record_count", -1, false},     {Cos, "max_user_record_count", 1e12, false},
        {Cos, "max_user_record_count", 2.5, false},    {Cos, "max_user_record_count", 2147483647, true},
        {Cos, "max_total_record_count", -5, false},    {Cos, "max_total_record_count", 2147483648.0, false},
        {Cos, "start_enroll_id", -100, false},         {Cos, "start_enroll_id", 0, true},
        {Cos, "cos_type", -113, false},                {Cos, "loader_cos_type", 1e10, false},
        {Cos, "sn_binding", 4294967296.0, false},      {Cos, "record_is_vector", -1, true},
        {Driver, "bustype", 1e12, false},              {Driver, "bustype", -2147483648.0, true},
        {Root, "uart_baudrate", 1e300, false},         {Root, "uart_baudrate", -9600, true},
        {Pids, "support_pids", -513, false},           {Pids, "support_pids", 513, true},
    };
    for (const auto& row : rows) {
        TempDir dir;
        writeBytes(dir.file("config.json"), configText([&](cJSON* r) {
                       // Created inside the edit, once per row, because the tree that receives the
                       // item owns and frees it. One item must not be shared between rows.
                       cJSON* number = cJSON_CreateNumber(row.value);
                       switch (row.where) {
                           case Cos: setItem(firstCosType(r), row.key, number); break;
                           case Driver: setItem(cJSON_GetObjectItem(r, "driver_config"), row.key, number); break;
                           case Root: setItem(r, row.key, number); break;
                           // support_pids is an array of numbers, so the value replaces element 0
                           // instead of becoming a member of an object.
                           case Pids: cJSON_ReplaceItemInArray(cJSON_GetObjectItem(r, row.key), 0, number); break;
                       }
                   }));
        ConfigManager manager(dir.file("config.json").c_str(), dir.file("no_bios_info").c_str());
        LogCapture log;
        CommUtil_SetTimeScale(1000);
        DevConfigAll* config = nullptr;
        const COSRet ret = manager.getCurConfig(&config);
        CommUtil_SetTimeScale(1);
        const std::string what = std::string(row.key) + " " + std::to_string(row.value);
        EXPECT_EQ(row.loads ? COSRET_OK : COSRET_IN_DATA_INVALID, ret) << what;
        if (!row.loads) {
            // Exactly one line has to name the key in quotes. The capture is made anew for each
            // row, so a message from an earlier row cannot satisfy the count.
            EXPECT_EQ(1u, log.count("configuration key \"" + std::string(row.key) + "\"")) << what;
        }
    }
}

// ---------------------------------------------------------------- BIOS fingers with a table

cJSON* biosFinger(int id, const char* type) {
    cJSON* e = cJSON_CreateObject();
    cJSON_AddNumberToObject(e, "finger_id", id);
    cJSON_AddStringToObject(e, "user_type", type);
    return e;
}

// The user type comes from the configuration and the name and serial from the table, joined by the
// low byte of finger_id. Four fingers go in and three come out: id 9 has no entry and is dropped
// without failing the load.
TEST(ConfigBiosFingers, ResolvesIdsThroughTheTableAndSkipsUnknownOnes) {
    TempDir dir;
    BiosTableFixture table;
    table.slot(0, "root", 1).slot(1, "secadm", 2).slot(2, "", 0).slot(4, "alice", 7);
    writeBytes(dir.file("bios_info"), table.bytes());
    writeBytes(dir.file("config.json"), configText([](cJSON* r) {
                   cJSON* a = cJSON_CreateArray();
                   cJSON_AddItemToArray(a, biosFinger(7, "common"));
                   cJSON_AddItemToArray(a, biosFinger(9, "root"));      // not in the table
                   cJSON_AddItemToArray(a, biosFinger(0x101, "root"));  // low byte 1
                   cJSON_AddItemToArray(a, biosFinger(2, "operator"));
                   setItem(r, "bios_fingers", a);
               }));
    LogCapture log;
    ConfigManager manager(dir.file("config.json").c_str(), dir.file("bios_info").c_str());
    DevConfigAll* config = nullptr;
    ASSERT_EQ(manager.getCurConfig(&config), COSRET_OK);
    const DevConfigBIOSFinger& bios = config->getBiosFingers();
    EXPECT_EQ(bios.getPresent(), 1);
    ASSERT_EQ(bios.getUserDetailCount(), 3u);
    // The bytes 0x30 to 0x3F in a row. The same serial is expected for each finger, so it belongs
    // to the table as a whole and not to a slot.
    const uint8_t serial[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?'};
    struct Want {
        int64_t id;
        int32_t type;
        const char* name;
    } want[] = {{7, DevConfigBIOSFinger::USER_TYPE_COMMON, "alice"},
                {0x101, DevConfigBIOSFinger::USER_TYPE_ROOT, "root"},
                {2, DevConfigBIOSFinger::USER_TYPE_OTHER, "secadm"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto* u = bios.getUserDetail(i);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->fingerId, want[i].id);
        EXPECT_EQ(u->userType, want[i].type);
        EXPECT_EQ(u->userName, want[i].name);
        EXPECT_EQ(u->serial, std::vector<uint8_t>(serial, serial + 16));
    }
    EXPECT_EQ(bios.getUserDetail(3), nullptr);
}

TEST(ConfigNodes, TextsThatAreNotOneObjectAreRefused) {
    // Covers valid JSON of the wrong kind (array, text, number, null) and texts that do not parse
    // at all. Both groups give the same code, so callers cannot tell them apart by it.
    for (const char* text : {"[1]", "\"text\"", "3", "null", "", "{"}) {
        DevConfigOpLog log;
        EXPECT_EQ(log.parseJson(text), COSRET_IN_DATA_INVALID) << text;
        DevConfigUSBID id;
        EXPECT_EQ(id.parseJson(text), COSRET_IN_DATA_INVALID) << text;
        DevConfigAll all("/nonexistent");
        EXPECT_EQ(all.parseJson(text), COSRET_IN_DATA_INVALID) << text;
    }
    DevConfigSupportCOSType cosType;
    // A null pointer is a caller's mistake and has its own code, unlike an empty text, which
    // counts as bad data.
    EXPECT_EQ(cosType.parseJson(nullptr), COSRET_ARGUMENTBAD);
    // The four required keys are enough for a COS type; the firmware, enroll and flag keys may all
    // be missing.
    EXPECT_EQ(cosType.parseJson("{\"cos_type\": 1, \"sn_binding\": 0, \"max_user_record_count\": 0, "
                                "\"max_total_record_count\": 0}"),
              COSRET_OK);
    EXPECT_NE(cosType.getJSON().find("cos_type"), std::string::npos);
}

TEST(ConfigBiosFingers, UserTypeTexts) {
    EXPECT_EQ(DevConfigBIOSFinger::userTypeFromString("root"), 1);
    EXPECT_EQ(DevConfigBIOSFinger::userTypeFromString("secadm"), 2);
    EXPECT_EQ(DevConfigBIOSFinger::userTypeFromString("auditadm"), 3);
    EXPECT_EQ(DevConfigBIOSFinger::userTypeFromString("common"), 4);
    // The comparison respects case: \"Root\" gives 0, the same as an empty text, and does not
    // grant the root type.
    EXPECT_EQ(DevConfigBIOSFinger::userTypeFromString("Root"), 0);
    EXPECT_EQ(DevConfigBIOSFinger::userTypeFromString(""), 0);
}

// Five fingers need the table, yet the log shows one round of four attempts: three \"try again\"
// and one final message. A lookup that opened the file per finger would log five rounds and wait
// through the pauses five times.
TEST(ConfigBiosFingers, MissingTableIsTriedOncePerParseAndLeavesNoUsers) {
    TempDir dir;
    writeBytes(dir.file("config.json"), configText([](cJSON* r) {
                   cJSON* a = cJSON_CreateArray();
                   for (int id = 1; id <= 5; ++id) cJSON_AddItemToArray(a, biosFinger(id, "common"));
                   setItem(r, "bios_fingers", a);
               }));
    LogCapture log;
    CommUtil_SetTimeScale(1000);
    ConfigManager manager(dir.file("config.json").c_str(), dir.file("absent").c_str());
    DevConfigAll* config = nullptr;
    const COSRet ret = manager.getCurConfig(&config);
    CommUtil_SetTimeScale(1);
    ASSERT_EQ(ret, COSRET_OK);
    // The section stays present although no finger could be resolved. An unreadable table thus
    // looks different from a missing or malformed bios_fingers key.
    EXPECT_EQ(config->getBiosFingers().getPresent(), 1);
    EXPECT_EQ(config->getBiosFingers().getUserDetailCount(), 0u);
    EXPECT_EQ(log.count("out of try number"), 1u);
    EXPECT_EQ(log.count("try again"), 3u);
}

}  // namespace
