// The SCSI generic transport, unchanged, against emulated SCSI devices: the sysfs scan
// finds their nodes and SG_IO goes to a device-side target.
#include <gtest/gtest.h>

#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "MassStorage.h"
#include "ScsiSim.h"
#include "../TransportTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using transport_test::input;
using transport_test::options;

// Base directory handed to the vendor filters, which look up a device by its
// host:channel:target:lun name beneath it. The enumeration tests do not pass it.
constexpr const char* kScanDirectory = "/sys/bus/scsi/devices";

// A disk's target: READ BUFFER (0x3C) answers `answer`; WRITE BUFFER (0x3B) and the
// 0x0A block pass; anything else is CHECK CONDITION, ILLEGAL REQUEST.
struct Disk {
    // Read when a request arrives, not when the target is made, so a test may change it after
    // adding the device and the next READ BUFFER returns the new bytes.
    Bytes answer = {1, 2, 3, 4, 5, 6, 7, 8};
    // The returned callable keeps a pointer to this Disk, so the object must stay at its address
    // for as long as requests can arrive. Several devices may share one Disk, as the scan tests
    // do.
    scsisim::ScsiTarget target() {
        return [this](const scsisim::SgRequest& r) {
            scsisim::SgAnswer a;
            // An empty command block is treated as opcode 0xFF, which falls through to the CHECK
            // CONDITION branch instead of indexing an empty vector.
            const uint8_t op = r.commandBlock.empty() ? 0xFF : r.commandBlock[0];
            if (op == 0x3C) {
                a.dataIn = answer;
            } else if (op != 0x3B && op != 0x0A) {
                // Status 2 is CHECK CONDITION. The sense bytes use the fixed format: byte 2
                // carries sense key 5, ILLEGAL REQUEST, and byte 12 the code 0x20 for an invalid
                // operation code.
                a.status = 2;
                a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
            }
            return a;
        };
    }
};

// Builds the description of one emulated device. The vendor text is passed on exactly as given,
// padding blanks included, because the filter tests depend on them. Type 0 is a disk and 1 a tape;
// an empty block name describes a device that has only its sg node.
scsisim::ScsiDeviceConfig device(const std::string& hctl, const std::string& vendor, const std::string& block,
                                 unsigned blockMinor, const std::string& sg, unsigned sgMinor, int type = 0) {
    scsisim::ScsiDeviceConfig config;
    config.hctl = hctl;
    config.vendor = vendor;
    config.type = type;
    config.blockName = block;
    config.blockMinor = blockMinor;
    config.sgName = sg;
    config.sgMinor = sgMinor;
    return config;
}

class ScsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but GoogleTest still calls TearDown,
        // which then finds no connections to close.
        if (!scsisim::ScsiTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so every handle is closed while the
        // testbed still exists. EXPECT rather than ASSERT lets the remaining handles be closed
        // after one failure.
        for (void* c : m_connections) EXPECT_EQ(MassStorage_DisConnect_Ex(c, nullptr), DEVIORET_OK);
    }

    // The paths one enumerator reports, in order.
    static std::vector<std::string> paths(DeviceIoRet (*enumerate)(_deviceContext*, char*, uint64_t*, uint64_t*)) {
        std::vector<char> buffer(4096);
        // Goes in as the capacity of the buffer and comes back as the number of bytes used.
        uint64_t length = buffer.size();
        uint64_t count = 0;
        EXPECT_EQ(enumerate(nullptr, buffer.data(), &length, &count), DEVIORET_OK);
        std::vector<std::string> out;
        const char* at = buffer.data();
        // The reported count drives the walk, and each step skips a path and its NUL. A single
        // "/dev/sdb" moves the pointer 9 bytes, so the length expected below is 10.
        for (uint64_t i = 0; i < count; ++i) {
            out.emplace_back(at);
            at += out.back().size() + 1;
        }
        EXPECT_EQ(length, static_cast<uint64_t>(at - buffer.data()) + 1) << "paths, their NULs and one more";
        return out;
    }

    // Opens a node and registers the handle for TearDown, so tests never disconnect by themselves.
    // A failure is only recorded here and null returned, which is why callers assert on the result
    // before using it.
    void* connect(const std::string& node) {
        void* connection = nullptr;
        EXPECT_EQ(MassStorage_Connect_Ex(node.c_str(), nullptr, &connection), DEVIORET_OK);
        if (connection) m_connections.push_back(connection);
        return connection;
    }

    scsisim::ScsiTestbed bed;
    Disk disk;
    // Handles opened through connect(), closed in TearDown.
    std::vector<void*> m_connections;
};

// ---------------------------------------------------------------- scan

TEST_F(ScsiTest, OnlyDisksOfAKnownVendorAreListedAsTheirBlockNodesInHctlOrder) {
    // Devices are added out of order on purpose. Hosts 2, 6 and 10 must come back in numeric
    // order; sorted as text, 10 would come first. The ATA disk drops out by its vendor and the
    // tape by its type.
    bed.add(device("6:0:0:0", "TVDR    ", "sdb", 16, "sg1", 1), disk.target());
    bed.add(device("0:0:0:0", "ATA     ", "sda", 0, "sg0", 0), disk.target());
    bed.add(device("7:0:0:0", "TVDR    ", "", 0, "sg2", 2, 1), disk.target());  // a tape
    bed.add(device("10:0:0:0", "Generic ", "sdd", 48, "sg4", 4), disk.target());
    bed.add(device("2:0:0:0", "Bemk", "sdc", 32, "sg3", 3), disk.target());
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);

    EXPECT_EQ(paths(MassStorage_EnumDevice_Ex), (std::vector<std::string>{"/dev/sdc", "/dev/sdb", "/dev/sdd"}));
    // The same devices seen through the narrower tax disk list: of the three vendors accepted
    // above, only TVDR remains.
    EXPECT_EQ(paths(MassStorage_EnumDevice_TaxDisk_Ex), (std::vector<std::string>{"/dev/sdb"}));

    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(after, cwd) << "the scan changed the working directory";
}

TEST_F(ScsiTest, EveryTableTypeOfTheVendorListsTheDisk) {
    bed.add(device("6:0:0:0", "TVDR    ", "sdb", 16, "sg1", 1), disk.target());
    std::vector<_DEV_ENUM_ELEMENT> elements(64);
    // Capacity in elements on the way in, number of elements filled on the way out.
    uint64_t count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIORET_OK);
    // A set, because one disk is reported once per matching table type. Order and repeats are not
    // checked, but a missing or an extra type fails the comparison.
    std::set<_DEV_DEVTYPE> types;
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_STREQ(elements[i].devPath, "/dev/sdb");
        types.insert(elements[i].devType);
    }
    // The Common list's types, the tax disk and the TF card; not Rulv's nor the module's.
    EXPECT_EQ(types, (std::set<_DEV_DEVTYPE>{16, 23, 24, 27, 31, 32, 33, 38, 43, 50, 107, 108}));
}

// With no block name there is no block node to report, so the scan falls back to the generic node.
// The type stays 0, so unlike the tape in the first test this device is still accepted as a disk.
TEST_F(ScsiTest, DeviceWithoutABlockClassIsListedAsItsSgNode) {
    bed.add(device("3:0:0:0", "TVDR", "", 0, "sg7", 7), disk.target());
    EXPECT_EQ(paths(MassStorage_EnumDevice_Ex), (std::vector<std::string>{"/dev/sg7"}));
}

TEST_F(ScsiTest, OfNodesWithEqualNumbersTheNewestIsTaken) {
    struct Case {
        long aliasTime;
        const char* expected;
    };
    bed.add(device("6:0:0:0", "TVDR    ", "sdb", 16, "sg1", 1), disk.target());
    // Set between the times of the aliases below, so that age alone decides against tvdisk and
    // node type alone against tvchar. All of them share the numbers 8:16 with sdb.
    bed.touchNode("/dev/sdb", 2000000000);
    bed.addNodeAlias("tvdisk", 8, 16, true, 1000000000);   // older
    bed.addNodeAlias("tvchar", 8, 16, false, 2100000000);  // newer, but a character device
    EXPECT_EQ(paths(MassStorage_EnumDevice_Ex), (std::vector<std::string>{"/dev/sdb"}));
    // Has the same time as tvchar but is a block device, so it replaces sdb as the reported path.
    bed.addNodeAlias("tvdisk2", 8, 16, true, 2100000000);  // newer
    EXPECT_EQ(paths(MassStorage_EnumDevice_Ex), (std::vector<std::string>{"/dev/tvdisk2"}));
}

TEST_F(ScsiTest, VendorFilters) {
    using Filter = DeviceIoRet (*)(const char*, char*, uint64_t);
    const std::map<std::string, Filter> filters = {
        {"Common", MassStorage_Inner_IsValidDevice_Common},       {"Rulv", MassStorage_Inner_IsValidDevice_Rulv},
        {"TQarnV491", MassStorage_Inner_IsValidDevice_TQarnV491}, {"TaxDisk", MassStorage_Inner_IsValidDevice_TaxDisk},
        {"TFCard", MassStorage_Inner_IsValidDevice_TFCard},       {"Tovendral", MassStorage_Inner_IsValidDevice_Tovendral},
        {"WOQ", MassStorage_Inner_IsValidDevice_WOQ},
    };
    struct Case {
        const char* hctl;
        const char* vendor;
        // Names of the filters that must accept the vendor; every other filter in the map must
        // reject it.
        std::set<std::string> passes;
    };
    // Together the rows show that trailing blanks do not matter, that case does, since "Tvdr"
    // passes only TQarnV491, and that the whole text must match, since "TVDRX" passes nothing.
    const std::vector<Case> cases = {
        {"1:0:0:0", "TVDR    ", {"Common", "Tovendral", "TaxDisk", "TFCard"}},
        {"2:0:0:0", "Tvdr", {"TQarnV491"}},
        {"3:0:0:0", "Initio  ", {"Rulv"}},
        {"4:0:0:0", "WOQ     ", {"WOQ"}},
        {"5:0:0:0", " TVDR", {}},  // leading blanks are part of the text
        {"6:0:0:0", "TVDRX", {}},
    };
    // Steps by 16 per device, the spacing of whole disks among Linux sd minors. It also makes the
    // names unique: sd16, sd32 and so on up to sd96.
    unsigned minor = 16;
    for (const Case& c : cases) {
        bed.add(device(c.hctl, c.vendor, "sd" + std::to_string(minor), minor, "sg" + std::to_string(minor), minor),
                disk.target());
        minor += 16;
    }
    for (const Case& c : cases) {
        for (const auto& filter : filters) {
            // Both input and output: it goes in as the device's address and an accepting filter
            // replaces it with the node path. It is therefore filled afresh for each filter, or
            // the next one would look up a path instead of an address.
            char name[MASS_SG_NAME_SIZE] = {};
            std::snprintf(name, sizeof(name), "%s", c.hctl);
            // Any result other than OK counts as a rejection; the particular error code is not
            // checked.
            const bool passed = filter.second(kScanDirectory, name, sizeof(name)) == DEVIORET_OK;
            EXPECT_EQ(passed, c.passes.count(filter.first) != 0) << "\"" << c.vendor << "\" through " << filter.first;
            if (passed) {
                EXPECT_EQ(std::string(name).compare(0, 7, "/dev/sd"), 0) << name;
            }
        }
    }
}

// ---------------------------------------------------------------- exchanges

TEST_F(ScsiTest, RequestsCarryDirectionCommandLengthDataAndTimeOut) {
    scsisim::ScsiSimDevice& dev = bed.add(device("6:0:0:0", "TVDR", "sdb", 16, "sg1", 1), disk.target());
    void* connection = connect(dev.node());
    ASSERT_NE(connection, nullptr);
    uint8_t none = 0;
    uint64_t noneLength = 0;

    // The leading length byte and the opcode happen to be equal here: 0x0A is first the block
    // length of ten, then the first byte of the block itself.
    const Bytes noData = input({0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // 0x0A, then ten bytes
    _deviceContext write = options(DEVCTX_MODE_WRITE_ONLY);
    ASSERT_EQ(MassStorage_SendCmd_Ex(connection, &write, noData.data(), noData.size(), &none, &noneLength), DEVIORET_OK);
    // A six-byte block followed by three data bytes. Only 9, 8, 7 may reach the device as data,
    // which is checked below.
    const Bytes withData = input({0x3B, 0, 0, 0, 0, 0}, {9, 8, 7});
    _deviceContext writeTimed = options(DEVCTX_MODE_WRITE_ONLY, 1500);
    ASSERT_EQ(MassStorage_SendCmd_Ex(connection, &writeTimed, withData.data(), withData.size(), &none, &noneLength),
              DEVIORET_OK);
    // Bytes 6 to 8 of READ BUFFER hold the allocation length, here 8, matching the room in the
    // reply buffer.
    const Bytes readIn = input({0x3C, 2, 0, 0, 0, 0, 0, 0, 8, 0});
    Bytes reply(8);
    uint64_t length = reply.size();
    _deviceContext read = options(DEVCTX_MODE_READ_ONLY);
    ASSERT_EQ(MassStorage_SendCmd_Ex(connection, &read, readIn.data(), readIn.size(), reply.data(), &length),
              DEVIORET_OK);
    EXPECT_EQ(reply, disk.answer);

    const std::vector<scsisim::SgRequest> requests = dev.requests();
    // Must stop the test on failure, since the lines below index three entries in the order they
    // were sent.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].interfaceId, 'S');
    // A write without data still goes out as a transfer to the device, with length 0, not as
    // SG_DXFER_NONE.
    EXPECT_EQ(requests[0].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(requests[0].commandLength, 10u);
    EXPECT_EQ(requests[0].commandBlock, (Bytes{0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(requests[0].hasData);
    EXPECT_EQ(requests[0].dataLength, 0u);
    // This context was built without a time-out, and the request carries 60 seconds. The second
    // request shows that a given value, 1500 ms, is passed through.
    EXPECT_EQ(requests[0].timeoutMs, 60000u);
    EXPECT_EQ(requests[0].senseRoom, 32u);
    EXPECT_EQ(requests[1].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(requests[1].dataOut, (Bytes{9, 8, 7}));
    EXPECT_EQ(requests[1].timeoutMs, 1500u);
    EXPECT_EQ(requests[2].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(requests[2].commandLength, 10u);
    EXPECT_EQ(requests[2].dataLength, 8u);
}

TEST_F(ScsiTest, ShortTransferComesBackZeroFilledAtTheAskedLength) {
    scsisim::ScsiSimDevice& dev = bed.add(device("6:0:0:0", "TVDR", "sdb", 16, "sg1", 1), disk.target());
    void* connection = connect(dev.node());
    ASSERT_NE(connection, nullptr);
    // Three bytes against the sixteen asked for below. This works after the device was added
    // because the target reads the answer at request time.
    disk.answer = {0x11, 0x22, 0x33};
    const Bytes in = input({0x3C, 2, 0, 0, 0, 0, 0, 0, 16, 0});
    // Prefilled with 0xEE so that zeros in the tail prove they were written rather than left over.
    Bytes reply(16, 0xEE);
    uint64_t length = reply.size();
    _deviceContext read = options(DEVCTX_MODE_READ_ONLY, 1000);
    ASSERT_EQ(MassStorage_SendCmd_Ex(connection, &read, in.data(), in.size(), reply.data(), &length), DEVIORET_OK);
    Bytes expected = {0x11, 0x22, 0x33};
    expected.resize(16, 0);
    EXPECT_EQ(reply, expected);
    // The length stays at the 16 asked for, not the 3 transferred, so a caller cannot learn of a
    // short transfer from it.
    EXPECT_EQ(length, 16u);
}

TEST_F(ScsiTest, FailuresAndRefusals) {
    scsisim::ScsiSimDevice& dev = bed.add(device("6:0:0:0", "TVDR", "sdb", 16, "sg1", 1), disk.target());
    void* connection = connect(dev.node());
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* what;
        // When false, a null context is passed and the mode in the row is not used.
        bool withOptions;
        uint32_t mode;
        Bytes in;
        DeviceIoRet expected;
    };
    // Inputs built as plain Bytes bypass input() to give a length byte that does not fit: {10,
    // 0x3B, 0, 0} announces ten block bytes and brings three, {6, 0x3C} announces six and brings
    // one.
    const std::vector<Case> cases = {
        {"CHECK CONDITION", true, DEVCTX_MODE_WRITE_ONLY, input({0x12, 0, 0, 0, 0, 0}), DEVIORET_COMMUNICATE_FAIL},
        {"no options", false, 0, input({0x3B, 0, 0, 0, 0, 0}), DEVIORET_CALL_NOT_SUPPORTED},
        {"write then read", true, DEVCTX_MODE_WRITE_THEN_READ, input({0x3B, 0, 0, 0, 0, 0}),
         DEVIORET_CALL_NOT_SUPPORTED},
        {"write shorter than its block", true, DEVCTX_MODE_WRITE_ONLY, Bytes{10, 0x3B, 0, 0}, DEVIORET_ARGUMENTBAD},
        {"read with data after its block", true, DEVCTX_MODE_READ_ONLY, input({0x3C, 0, 0, 0, 0, 0}, {1}),
         DEVIORET_ARGUMENTBAD},
        {"read shorter than its block", true, DEVCTX_MODE_READ_ONLY, Bytes{6, 0x3C}, DEVIORET_ARGUMENTBAD},
        {"block longer than 16", true, DEVCTX_MODE_WRITE_ONLY, input(Bytes(17, 0x3B)), DEVIORET_ARGUMENTBAD},
        {"empty input", true, DEVCTX_MODE_WRITE_ONLY, Bytes{}, DEVIORET_ARGUMENTBAD},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        _deviceContext ctx = options(c.mode, 500);
        Bytes reply(8);
        uint64_t length = reply.size();
        EXPECT_EQ(MassStorage_SendCmd_Ex(connection, c.withOptions ? &ctx : nullptr, c.in.data(), c.in.size(),
                                         reply.data(), &length),
                  c.expected)
            << c.what;
        // Only the CHECK CONDITION row gets as far as the device, since its opcode 0x12 is one the
        // disk does not accept. The final count must therefore be 1 of the 8 rows.
        if (c.expected == DEVIORET_COMMUNICATE_FAIL) ++sent;
    }
    EXPECT_EQ(dev.requests().size(), sent) << "refused requests reach the device";
}

TEST_F(ScsiTest, FailingIoctlIsACommunicationFailure) {
    scsisim::ScsiSimDevice& dev = bed.add(device("6:0:0:0", "TVDR", "sdb", 16, "sg1", 1),
                                          [](const scsisim::SgRequest&) {
                                              scsisim::SgAnswer a;
                                              // Makes the SG_IO call itself fail, as opposed to a
                                              // completed command with a bad status. Both end in
                                              // the same return code, so callers cannot tell them
                                              // apart by it.
                                              a.ioctlErrno = EIO;
                                              return a;
                                          });
    void* connection = connect(dev.node());
    ASSERT_NE(connection, nullptr);
    const Bytes in = input({0x3B, 0, 0, 0, 0, 0});
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_ONLY);
    uint8_t none = 0;
    uint64_t length = 0;
    EXPECT_EQ(MassStorage_SendCmd_Ex(connection, &ctx, in.data(), in.size(), &none, &length),
              DEVIORET_COMMUNICATE_FAIL);
}

TEST_F(ScsiTest, ConnectRefusesBadPathsAndMissingNodes) {
    void* connection = nullptr;
    // An empty or null path is a bad argument, whereas a well-formed path to a node that does not
    // exist is a failed connection. The handle must still be null after all three, so there is
    // nothing for TearDown to close.
    EXPECT_EQ(MassStorage_Connect_Ex("", nullptr, &connection), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(MassStorage_Connect_Ex(nullptr, nullptr, &connection), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(MassStorage_Connect_Ex("/dev/sdz", nullptr, &connection), DEVIORET_CONNECT_FAIL);
    EXPECT_EQ(connection, nullptr);
}

}  // namespace
