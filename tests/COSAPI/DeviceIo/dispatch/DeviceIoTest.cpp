// Dispatch through the device-type table: enumeration into elements, connect, the
// forwarding of an open handle, and the user device types with their slot rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BtEWallet.h"
#include "DevCommon.h"
#include "DeviceIo.h"
#include "DeviceIoTable.h"
#include "DeviceIoTestHook.h"
#include "USBWBF.h"

namespace {

// ---------------------------------------------------------------- a scriptable transport

struct FakeTransport {
    // Enumeration: the paths it finds, or a raw answer for malformed cases.
    std::vector<std::string> paths;
    // Returned by enumerate() in both modes after the buffer, length and count are filled in, so a
    // failing type still leaves plausible data behind.
    DeviceIoRet enumResult = DEVIORET_OK;
    // Switches enumerate() from building its answer out of paths to handing back rawBytes,
    // rawLength and rawCount as they stand. The three need not agree with one another.
    bool raw = false;
    std::vector<char> rawBytes;
    uint64_t rawLength = 0;
    uint64_t rawCount = 0;
    bool sawCleanBuffer = true;  // every call got a zeroed 131072-byte buffer
    _deviceContext* enumOptions = nullptr;

    DeviceIoRet connectResult = DEVIORET_OK;
    DeviceIoRet disconnectResult = DEVIORET_OK;
    std::string connectPath;
    // Overwritten by connect, disconnect, send and reset alike, so a test has to check it right
    // after the call it cares about.
    _deviceContext* lastOptions = nullptr;
    int connections = 0;  // records handed out and not yet released
    int sends = 0;
    int resets = 0;
    // The send fields hold the caller's pointers, not copies of the bytes, so a test can tell that
    // the dispatcher passed its arguments through rather than buffering them.
    const uint8_t* sendData = nullptr;
    uint64_t sendLength = 0;
    uint8_t* sendReply = nullptr;
    uint64_t* sendReplyLength = nullptr;

    // Plays the enumerator side of the contract: length carries the buffer's capacity in and the
    // number of bytes used out, and count is the number of paths. Scripted paths must fit the
    // buffer together, since the paths branch does no bounds check.
    DeviceIoRet enumerate(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
        enumOptions = options;
        // The flag is sticky: one bad call clears it until SetUp replaces the fake. A wrong
        // capacity also keeps the loop below from reading the buffer, because its size can no
        // longer be relied on.
        if (*length != DEVIO_ENUM_BUFFER_SIZE) sawCleanBuffer = false;
        for (uint64_t i = 0; i < DEVIO_ENUM_BUFFER_SIZE && sawCleanBuffer; ++i)
            if (buffer[i] != 0) sawCleanBuffer = false;
        if (raw) {
            // The copy is capped at the real buffer size, while the length reported next may claim
            // far more. That lets a case lie about its length without the fake itself writing out
            // of bounds.
            std::memcpy(buffer, rawBytes.data(), std::min<size_t>(rawBytes.size(), DEVIO_ENUM_BUFFER_SIZE));
            *length = rawLength;
            *count = rawCount;
            return enumResult;
        }
        uint64_t used = 0;
        // Packs the paths back to back, each with its NUL. {"a", "b"} becomes a, NUL, b, NUL, with
        // used at 4.
        for (const std::string& p : paths) {
            std::memcpy(buffer + used, p.c_str(), p.size() + 1);
            used += p.size() + 1;
        }
        // Counts one more NUL that closes the list. The byte needs no write because the buffer
        // arrives zeroed. {"a", "b", "c"} gives 6 bytes of paths and a length of 7; with no paths
        // the length stays 0.
        if (!paths.empty()) ++used;
        *length = used;
        *count = paths.size();
        return enumResult;
    }
};

// Shared by all the tests and reached from the plain functions below, so it must be reset between
// tests; SetUp does that.
FakeTransport g_fakes[3];

// Each fake's record is the address of its FakeTransport.
template <int N>
DeviceIoRet fakeEnum(_deviceContext* options, char* buffer, uint64_t* length, uint64_t* count) {
    // A plain function pointer carries no state and enumeration has no connection to identify the
    // fake, so the template argument chooses it. fakeConnect needs the same trick.
    return g_fakes[N].enumerate(options, buffer, length, count);
}
template <int N>
DeviceIoRet fakeConnect(const char* path, _deviceContext* options, void** connection) {
    FakeTransport& f = g_fakes[N];
    f.connectPath = path;
    f.lastOptions = options;
    // A refusal leaves *connection unwritten and connections unchanged, so a null handle after a
    // failed connect has to come from the dispatcher.
    if (f.connectResult != DEVIORET_OK) return f.connectResult;
    ++f.connections;
    *connection = &f;
    return DEVIORET_OK;
}
// No template argument is needed from here on: the connection is the fake's own address, so one
// function serves all three fakes.
DeviceIoRet fakeDisConnect(void* connection, _deviceContext* options) {
    auto* f = static_cast<FakeTransport*>(connection);
    f->lastOptions = options;
    // A refused close does not lower connections, as the record still counts as open and the
    // caller may try again.
    if (f->disconnectResult != DEVIORET_OK) return f->disconnectResult;
    --f->connections;
    return DEVIORET_OK;
}
DeviceIoRet fakeSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                     uint64_t* replyLength) {
    auto* f = static_cast<FakeTransport*>(connection);
    ++f->sends;
    f->lastOptions = options;
    f->sendData = data;
    f->sendLength = length;
    f->sendReply = reply;
    f->sendReplyLength = replyLength;
    return DEVIORET_DEV_WAITING;  // something the dispatcher must pass on unchanged
}
DeviceIoRet fakeReset(void* connection, _deviceContext* options, uint8_t*, uint64_t* outputLength) {
    auto* f = static_cast<FakeTransport*>(connection);
    ++f->resets;
    f->lastOptions = options;
    // The fixed 3 lets a test see that the caller's length pointer reached the transport. The
    // pointer may be null, and the output buffer is ignored.
    if (outputLength) *outputLength = 3;
    return DEVIORET_OK;
}

template <int N>
_DEV_FUNCLIST fakeList() {
    // Positional initialisation: the order must follow the fields of _DEV_FUNCLIST. Lists for
    // different N differ in their enumerate and connect entries and share the other three.
    return {fakeEnum<N>, fakeConnect<N>, fakeDisConnect, fakeSend, fakeReset};
}

_DEV_ENUM_ELEMENT element(_DEV_DEVTYPE type, const char* path) {
    _DEV_ENUM_ELEMENT e;
    // Zeroing first and copying at most size - 1 characters guarantees a terminated path. A longer
    // path would be cut without notice, so the test for an unterminated path fills devPath by
    // hand.
    std::memset(&e, 0, sizeof(e));
    e.devType = type;
    std::strncpy(e.devPath, path, sizeof(e.devPath) - 1);
    return e;
}

// Returns the first slot holding the type, or -1. With a duplicated id the later entry stays
// hidden, and type 0 would match the first free slot, because free slots hold 0.
int slotOf(_DEV_DEVTYPE type) {
    for (uint32_t i = 0; i < DEVIO_SLOT_COUNT; ++i)
        if (g_DevTypeList[i] == type) return static_cast<int>(i);
    return -1;
}

// Tests start from an empty table and leave the built-in one behind.
class DeviceIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears scripted results, recorded pointers and counters left by the previous test.
        for (FakeTransport& f : g_fakes) f = FakeTransport();
        DeviceIo_Test_ClearTable();
    }
    // The table is global to the process, so the built-in entries are put back for whatever test
    // runs next.
    void TearDown() override { DeviceIo_Test_RestoreTable(); }
};

// ---------------------------------------------------------------- enumeration

TEST_F(DeviceIoTest, ElementsComeInSlotOrderAndFailingTypesAreDropped) {
    g_fakes[0].paths = {"0001:0002:00", "0001:0003:00"};
    g_fakes[1].paths = {"ignored"};
    // This fake still writes a path and a count of 1, so the test shows that the result code alone
    // is enough to drop a type.
    g_fakes[1].enumResult = DEVIORET_ENUM_FAIL;
    g_fakes[2].paths = {"/dev/sdb"};
    const _DEV_FUNCLIST lists[] = {fakeList<0>(), fakeList<1>(), fakeList<2>()};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(201, &lists[0]), DEVIORET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(202, &lists[1]), DEVIORET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(203, &lists[2]), DEVIORET_OK);

    _deviceContext options{};
    std::vector<_DEV_ENUM_ELEMENT> elements(5);
    // The 0xAA fill makes missing writes visible: a path without padding would show stale bytes
    // after its NUL, and an element that was never written keeps type 0xAAAAAAAA.
    std::memset(elements.data(), 0xAA, elements.size() * sizeof(_DEV_ENUM_ELEMENT));
    uint64_t count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(&options, elements.data(), &count), DEVIORET_OK);
    ASSERT_EQ(count, 3u);
    // Type 201 contributes two elements in the order its enumerator listed them, 202 is dropped,
    // and 203 follows directly with no gap.
    const std::pair<_DEV_DEVTYPE, std::string> expected[] = {
        {201, "0001:0002:00"}, {201, "0001:0003:00"}, {203, "/dev/sdb"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[i].devType, expected[i].first) << i;
        EXPECT_STREQ(elements[i].devPath, expected[i].second.c_str()) << i;
        const size_t used = expected[i].second.size();
        // Checks from the terminator to the end of the field, which EXPECT_STREQ cannot do because
        // it stops at the first NUL.
        EXPECT_TRUE(std::all_of(elements[i].devPath + used, elements[i].devPath + DEVIO_PATH_SIZE,
                                [](char c) { return c == 0; }))
            << "path " << i << " is NUL-padded";
    }
    EXPECT_EQ(elements[3].devType, 0xAAAAAAAAu) << "nothing beyond the devices found";
    // The failing fake is included: its enumOptions would still be null had it been skipped. The
    // clean-buffer check also shows that what one enumerator wrote is gone before the next one
    // runs.
    for (const FakeTransport& f : g_fakes) {
        EXPECT_TRUE(f.sawCleanBuffer) << "each enumerator gets a zeroed buffer of full size";
        EXPECT_EQ(f.enumOptions, &options);
    }
}

// A null array asks for the number of devices and succeeds with capacity 0, while a real array
// with capacity 0 is an error. Both report 3 devices.
TEST_F(DeviceIoTest, CapacityBelowTheDeviceCountFillsWhatFitsAndReportsAll) {
    g_fakes[0].paths = {"a", "b", "c"};
    const _DEV_FUNCLIST list = fakeList<0>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(201, &list), DEVIORET_OK);
    struct Case {
        bool withArray;
        uint64_t capacity;
        DeviceIoRet expected;
        size_t filled;
    } cases[] = {
        {false, 0, DEVIORET_OK, 0},
        {true, 3, DEVIORET_OK, 3},
        {true, 2, DEVIORET_BUFFER_TOO_SMALL, 2},
        {true, 0, DEVIORET_BUFFER_TOO_SMALL, 0},
    };
    for (const Case& c : cases) {
        // Type 0 marks an element as untouched. With capacity 2, elements 0 and 1 become 201 while
        // 2 and 3 must still read 0, although the array has room for them.
        std::vector<_DEV_ENUM_ELEMENT> elements(4, element(0, ""));
        uint64_t count = c.capacity;
        EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, c.withArray ? elements.data() : nullptr, &count), c.expected)
            << c.capacity;
        EXPECT_EQ(count, 3u) << "the full number, whatever the room";
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_EQ(elements[i].devType, i < c.filled ? 201u : 0u) << "capacity " << c.capacity << " element " << i;
    }
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, nullptr), DEVIORET_ARGUMENTBAD);
}

// Drives the path parser with answers whose bytes, length and count disagree. Each case runs
// twice, once filling elements and once only counting, because some faults matter only when a path
// is copied.
TEST_F(DeviceIoTest, MalformedEnumeratorAnswersEndTheCallWithoutOverrunning) {
    // Joins the paths with their NULs but leaves out the NUL that closes the list, so a case
    // decides through its length whether that byte is claimed.
    auto pathsOf = [](std::initializer_list<std::string> paths) {
        std::vector<char> bytes;
        for (const std::string& p : paths) bytes.insert(bytes.end(), p.c_str(), p.c_str() + p.size() + 1);
        return bytes;
    };
    // DEVIO_PATH_SIZE is 512 and includes the NUL, so 511 characters are the most an element can
    // hold and 512 are one too many. The claimed lengths, 513 and 514, cover the characters, the
    // path's NUL and the closing one.
    const std::string longest(DEVIO_PATH_SIZE - 1, 'p');
    const std::string tooLong(DEVIO_PATH_SIZE, 'p');
    struct Case {
        const char* name;
        std::vector<char> bytes;
        // Length the enumerator claims, independent of bytes. In "more paths than bytes" two paths
        // use up all 4 bytes, so the third of the claimed 3 has nothing left to read and parsing
        // fails.
        uint64_t length;
        uint64_t count;
        DeviceIoRet withArray;
        // Differs from withArray for overlong paths: with no element to copy into, the
        // 512-character limit is not applied and the path is simply counted.
        DeviceIoRet countOnly;
        uint64_t found;  // count written on success
    } cases[] = {
        {"count without bytes", pathsOf({"a"}), 0, 1, DEVIORET_DEVNAME_PARSE_FAIL, DEVIORET_DEVNAME_PARSE_FAIL, 0},
        {"511 characters fit", pathsOf({longest}), DEVIO_PATH_SIZE + 1, 1, DEVIORET_OK, DEVIORET_OK, 1},
        {"512 characters", pathsOf({tooLong}), DEVIO_PATH_SIZE + 2, 1, DEVIORET_DEVNAME_TOO_LONG, DEVIORET_OK, 1},
        {"more paths than bytes", pathsOf({"a", "b"}), 4, 3, DEVIORET_DEVNAME_PARSE_FAIL,
         DEVIORET_DEVNAME_PARSE_FAIL, 0},
        {"unterminated, whole buffer", std::vector<char>(DEVIO_ENUM_BUFFER_SIZE, 'z'), DEVIO_ENUM_BUFFER_SIZE, 1,
         DEVIORET_DEVNAME_TOO_LONG, DEVIORET_OK, 1},
        {"length beyond the buffer", pathsOf({"x", "y"}), 4 * DEVIO_ENUM_BUFFER_SIZE, 2, DEVIORET_OK, DEVIORET_OK, 2},
        {"no device", {}, 0, 0, DEVIORET_OK, DEVIORET_OK, 0},
    };
    const _DEV_FUNCLIST list = fakeList<0>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(201, &list), DEVIORET_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fakes[0].raw = true;
        g_fakes[0].rawBytes = c.bytes;
        g_fakes[0].rawLength = c.length;
        g_fakes[0].rawCount = c.count;
        std::vector<_DEV_ENUM_ELEMENT> elements(4);
        // Starts at 4, a number that no case finds, so the check for an untouched count below
        // cannot pass by coincidence.
        uint64_t count = elements.size();
        EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), c.withArray);
        if (c.withArray == DEVIORET_OK) {
            EXPECT_EQ(count, c.found);
        } else {
            EXPECT_EQ(count, elements.size()) << "a failed call leaves the count alone";
        }
        // Second pass without an array. On failure the count is not checked here, since 0 would
        // not show whether it had been written.
        count = 0;
        EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), c.countOnly);
        if (c.countOnly == DEVIORET_OK) {
            EXPECT_EQ(count, c.found);
        }
    }
}

// ---------------------------------------------------------------- connect and forwarding

TEST_F(DeviceIoTest, OpenHandleForwardsEveryCallToItsTypesTransport) {
    const _DEV_FUNCLIST list = fakeList<0>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(201, &list), DEVIORET_OK);
    _deviceContext options{};
    const _DEV_ENUM_ELEMENT e = element(201, "0001:0002:00");
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, &options, &handle), DEVIORET_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->devType, 201u);
    // The handle exposes the transport's own record, which for a fake is its address; the later
    // calls must hand this same pointer back.
    EXPECT_EQ(handle->connection, &g_fakes[0]);
    EXPECT_EQ(g_fakes[0].connectPath, "0001:0002:00");
    EXPECT_EQ(g_fakes[0].lastOptions, &options);

    uint8_t data[3] = {1, 2, 3};
    uint8_t reply[8];
    uint64_t replyLength = sizeof(reply);
    // A second context, distinct from the one given to connect, shows that options are taken from
    // the current call and not remembered in the handle.
    _deviceContext other{};
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &other, data, sizeof(data), reply, &replyLength), DEVIORET_DEV_WAITING);
    EXPECT_EQ(g_fakes[0].lastOptions, &other);
    EXPECT_EQ(g_fakes[0].sendData, data);
    EXPECT_EQ(g_fakes[0].sendLength, sizeof(data));
    EXPECT_EQ(g_fakes[0].sendReply, reply);
    EXPECT_EQ(g_fakes[0].sendReplyLength, &replyLength);

    uint64_t outputLength = 0;
    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, nullptr, &outputLength), DEVIORET_OK);
    EXPECT_EQ(outputLength, 3u);
    EXPECT_EQ(g_fakes[0].resets, 1);

    // A transport that refuses to close keeps the handle usable for a retry.
    g_fakes[0].disconnectResult = DEVIORET_DEV_BUSY;
    // The fake answers busy and keeps its record, so the dispatcher must not give up the handle
    // here. The send that follows relies on that.
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, &options), DEVIORET_DEV_BUSY);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, data, sizeof(data), reply, &replyLength), DEVIORET_DEV_WAITING);
    g_fakes[0].disconnectResult = DEVIORET_OK;
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, &options), DEVIORET_OK);
    // One connect raised the counter to 1, the refused close left it there and the accepted one
    // brought it to 0, so the record was released exactly once.
    EXPECT_EQ(g_fakes[0].connections, 0);
}

TEST_F(DeviceIoTest, ConnectFailuresLeaveANullHandle) {
    const _DEV_FUNCLIST good = fakeList<0>();
    _DEV_FUNCLIST noConnect = fakeList<1>();
    // The type stays registered and has its other entries, so the lookup succeeds and the missing
    // function is what gets reported.
    noConnect.connect = nullptr;
    ASSERT_EQ(DeviceIo_AddUserDeviceType(201, &good), DEVIORET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(202, &noConnect), DEVIORET_OK);
    _DEV_ENUM_ELEMENT unterminated = element(201, "");
    // Fills the whole field and leaves no NUL, which element() cannot produce.
    std::memset(unterminated.devPath, 'a', sizeof(unterminated.devPath));

    struct Case {
        const char* name;
        // For type 0 the lookup matches a free slot, which holds type 0 but no list. That is why
        // the answer is DEV_FUNC_INVALID and not the DEVTYPE_INVALID given for 999.
        _DEV_ENUM_ELEMENT e;
        DeviceIoRet transport;
        DeviceIoRet expected;
    } cases[] = {
        {"type in no slot", element(999, "x"), DEVIORET_OK, DEVIORET_DEVTYPE_INVALID},
        {"type 0 meets a free slot", element(0, "x"), DEVIORET_OK, DEVIORET_DEV_FUNC_INVALID},
        {"list without connect", element(202, "x"), DEVIORET_OK, DEVIORET_DEV_FUNC_INVALID},
        {"transport refuses", element(201, "x"), DEVIORET_CONNECT_FAIL, DEVIORET_CONNECT_FAIL},
        {"path without its NUL", unterminated, DEVIORET_OK, DEVIORET_DEVNAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        g_fakes[0].connectResult = c.transport;
        // A non-null starting value that is never dereferenced. Had it started as null, the check
        // below could not tell a cleared handle from one left alone.
        _DEV_HANDLE* handle = reinterpret_cast<_DEV_HANDLE*>(0x1);
        EXPECT_EQ(DeviceIo_Connect_Ex(&c.e, nullptr, &handle), c.expected) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
    }
    _DEV_HANDLE* handle = reinterpret_cast<_DEV_HANDLE*>(0x1);
    EXPECT_EQ(DeviceIo_Connect_Ex(nullptr, nullptr, &handle), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(handle, nullptr);
    const _DEV_ENUM_ELEMENT e = element(201, "x");
    EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, nullptr), DEVIORET_ARGUMENTBAD);
    // The case without a NUL ran with the transport set to accept, so a zero here also shows that
    // the path was rejected before the fake was called.
    EXPECT_EQ(g_fakes[0].connections, 0);
}

// Handles are built by hand and the table is empty. The answer is DEV_FUNC_INVALID and not an
// unknown type, so the calls go by the list in the handle and not by a table lookup.
TEST_F(DeviceIoTest, HandleWithoutTheEntryItNeedsIsRefused) {
    uint8_t data[1] = {0};
    uint64_t length = 1;
    EXPECT_EQ(DeviceIo_SendCmd_Ex(nullptr, nullptr, data, 1, data, &length), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_Reset_Ex(nullptr, nullptr, data, &length), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(nullptr, nullptr), DEVIORET_ARGUMENTBAD);

    // The third member is the function list; null here, and present but with null entries in the
    // second half of the test.
    _DEV_HANDLE bare{201, &g_fakes[0], nullptr};
    EXPECT_EQ(DeviceIo_SendCmd_Ex(&bare, nullptr, data, 1, data, &length), DEVIORET_DEV_FUNC_INVALID);
    EXPECT_EQ(DeviceIo_Reset_Ex(&bare, nullptr, data, &length), DEVIORET_DEV_FUNC_INVALID);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(&bare, nullptr), DEVIORET_DEV_FUNC_INVALID);

    const _DEV_FUNCLIST empty{};
    _DEV_HANDLE emptyList{201, &g_fakes[0], &empty};
    EXPECT_EQ(DeviceIo_SendCmd_Ex(&emptyList, nullptr, data, 1, data, &length), DEVIORET_DEV_FUNC_INVALID);
    EXPECT_EQ(DeviceIo_Reset_Ex(&emptyList, nullptr, data, &length), DEVIORET_DEV_FUNC_INVALID);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(&emptyList, nullptr), DEVIORET_DEV_FUNC_INVALID);
    EXPECT_EQ(g_fakes[0].sends + g_fakes[0].resets, 0);
}

// ---------------------------------------------------------------- user device types

TEST_F(DeviceIoTest, ReplacedAndDeletedTypesKeepOpenHandlesWorking) {
    const _DEV_FUNCLIST first = fakeList<0>();
    const _DEV_FUNCLIST second = fakeList<1>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(300, &first), DEVIORET_OK);
    const _DEV_ENUM_ELEMENT e = element(300, "p");
    _DEV_HANDLE* oldHandle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &oldHandle), DEVIORET_OK);

    // Adding again replaces the list in the same slot.
    const int slot = slotOf(300);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(300, &second), DEVIORET_OK);
    EXPECT_EQ(slotOf(300), slot);
    // slotOf stops at the first match, so the count is needed to rule out a second entry for the
    // same id.
    EXPECT_EQ(std::count(g_DevTypeList.begin(), g_DevTypeList.end(), 300u), 1);
    _DEV_HANDLE* newHandle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &newHandle), DEVIORET_OK);
    // The same element now connects through the second list, while oldHandle still belongs to the
    // first fake.
    EXPECT_EQ(newHandle->connection, &g_fakes[1]);

    // Deleted: no longer enumerated or connected, but the handles carry on.
    g_fakes[1].paths = {"p"};
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(300), DEVIORET_OK);
    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIORET_OK);
    EXPECT_EQ(count, 0u);
    _DEV_HANDLE* none = nullptr;
    EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &none), DEVIORET_DEVTYPE_INVALID);
    // A second delete finds nothing, so deleting is not idempotent: the caller gets an error
    // instead of a silent success.
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(300), DEVIORET_DEVTYPE_INVALID);

    uint8_t data[2] = {9, 9};
    uint64_t length = 2;
    // The handle was opened before its list was replaced and its type deleted, yet the send must
    // still arrive at fake 0, whose record it holds.
    EXPECT_EQ(DeviceIo_SendCmd_Ex(oldHandle, nullptr, data, 2, data, &length), DEVIORET_DEV_WAITING);
    EXPECT_EQ(g_fakes[0].sends, 1);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(oldHandle, nullptr), DEVIORET_OK);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(newHandle, nullptr), DEVIORET_OK);
    EXPECT_EQ(g_fakes[0].connections + g_fakes[1].connections, 0);
}

TEST_F(DeviceIoTest, GetCopiesTheListOfAUserType) {
    const _DEV_FUNCLIST list = fakeList<2>();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(77, &list), DEVIORET_OK);
    _DEV_FUNCLIST copy{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(77, &copy), DEVIORET_OK);
    EXPECT_EQ(copy.enumDevice, list.enumDevice);
    EXPECT_EQ(copy.connect, list.connect);
    EXPECT_EQ(copy.disConnect, list.disConnect);
    EXPECT_EQ(copy.sendCmd, list.sendCmd);
    EXPECT_EQ(copy.reset, list.reset);
    // The output pointer is optional. With null the call just tells whether the type is within
    // reach, which a later test uses for type 13.
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(77, nullptr), DEVIORET_OK);

    struct Case {
        const char* name;
        DeviceIoRet got;
        DeviceIoRet expected;
    } cases[] = {
        {"get type 0", DeviceIo_GetUserDevFuncList(0, &copy), DEVIORET_ARGUMENTBAD},
        {"get absent", DeviceIo_GetUserDevFuncList(78, &copy), DEVIORET_DEVTYPE_INVALID},
        {"add type 0", DeviceIo_AddUserDeviceType(0, &list), DEVIORET_ARGUMENTBAD},
        {"add without list", DeviceIo_AddUserDeviceType(78, nullptr), DEVIORET_ARGUMENTBAD},
        {"delete type 0", DeviceIo_DeleteUserDeviceType(0), DEVIORET_ARGUMENTBAD},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(slotOf(78), -1) << "refused calls take no slot";
}

TEST_F(DeviceIoTest, NewUserTypesFillTheFreeSlotsAfterTheBuiltInOnes) {
    // SetUp emptied the table, so the built-in entries have to be restored before their slots can
    // count as taken.
    DeviceIo_Test_RestoreTable();
    const _DEV_FUNCLIST list = fakeList<0>();
    // 128 slots less 107 built-in ones leave 21, so ids 1000 to 1020 take slots 107 to 127 in
    // order.
    for (uint32_t i = 0; i < DEVIO_SLOT_COUNT - DEVIO_BUILTIN_COUNT; ++i) {
        ASSERT_EQ(DeviceIo_AddUserDeviceType(1000 + i, &list), DEVIORET_OK) << i;
        EXPECT_EQ(slotOf(1000 + i), static_cast<int>(DEVIO_BUILTIN_COUNT + i));
    }
    EXPECT_EQ(DeviceIo_AddUserDeviceType(2000, &list), DEVIORET_DEVTYPE_INVALID) << "the 22nd new id";
    // Deleting one frees its slot for the next.
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(1005), DEVIORET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(2000, &list), DEVIORET_OK);
    // Id 1005 sat in slot 107 + 5 = 112, the one free slot in a full table, so the new id must
    // land there.
    EXPECT_EQ(slotOf(2000), static_cast<int>(DEVIO_BUILTIN_COUNT + 5));
}

TEST_F(DeviceIoTest, UserTypeCallsReachOnlySlots32AndUp) {
    DeviceIo_Test_RestoreTable();
    const _DEV_FUNCLIST fake = fakeList<0>();

    // Slot 0 (type 13) and slot 26 (type 30) are out of reach ...
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(13, nullptr), DEVIORET_DEVTYPE_INVALID);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(30), DEVIORET_DEVTYPE_INVALID);
    EXPECT_EQ(slotOf(30), 26);
    // ... so adding type 13 makes a second entry in a free slot, which connect never
    // reaches: it takes the first slot holding the id.
    ASSERT_EQ(DeviceIo_AddUserDeviceType(13, &fake), DEVIORET_OK);
    // Both entries exist side by side: the built-in one keeps slot 0 and the new one takes slot
    // 107, the first free one.
    EXPECT_EQ(g_DevTypeList[0], 13u);
    EXPECT_EQ(g_DevTypeList[DEVIO_BUILTIN_COUNT], 13u);
    // (A path without its text field is refused by the CCID transport itself, before it
    // looks for any device.)
    const _DEV_ENUM_ELEMENT ccid = element(13, "0001:0002");
    _DEV_HANDLE* handle = nullptr;
    EXPECT_EQ(DeviceIo_Connect_Ex(&ccid, nullptr, &handle), DEVIORET_DEVNAME_PARSE_FAIL);
    // Still empty, so the connect went to the built-in transport in slot 0 and not to the fake
    // registered under the same id.
    EXPECT_EQ(g_fakes[0].connectPath, "");

    // Built-in types in slots 32 and up are within reach: Get returns their list,
    // Add replaces it, Delete frees the slot for the next new id.
    _DEV_FUNCLIST builtin{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(117, &builtin), DEVIORET_OK);
    EXPECT_EQ(builtin.enumDevice, USBWBF_EnumDevice_Common160_Ex);
    EXPECT_EQ(builtin.connect, USBWBF_Connect_Ex);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(117, &fake), DEVIORET_OK);
    // Slot 106 is the last built-in one. The id stays in place and the changed connect entry read
    // back below shows that its list was replaced.
    EXPECT_EQ(slotOf(117), 106);
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(117, &builtin), DEVIORET_OK);
    EXPECT_EQ(builtin.connect, fake.connect);
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(42), DEVIORET_OK);  // slot 34
    ASSERT_EQ(DeviceIo_AddUserDeviceType(500, &fake), DEVIORET_OK);
    // Slots from 108 up are free as well, so this shows that a new id takes the lowest free slot
    // within reach, even in the built-in range.
    EXPECT_EQ(slotOf(500), 34);
}

// ---------------------------------------------------------------- the built-in table

TEST_F(DeviceIoTest, BuiltInTableHoldsTheHundredAndSevenTypesInTheirSlots) {
    DeviceIo_Test_RestoreTable();
    // A set drops duplicates. The expected ids number 113 - 6 = 107, the same as the slots read,
    // so equality also proves that no built-in type appears twice.
    std::set<_DEV_DEVTYPE> ids;
    for (uint32_t slot = 0; slot < DEVIO_BUILTIN_COUNT; ++slot) {
        ids.insert(g_DevTypeList[slot]);
        EXPECT_NE(g_DevFuncLists[slot], nullptr) << slot;
    }
    std::set<_DEV_DEVTYPE> expected;
    for (_DEV_DEVTYPE id = 5; id <= 117; ++id)
        if (id != 14 && id != 40 && id != 41 && id != 88 && id != 102 && id != 114) expected.insert(id);
    EXPECT_EQ(ids, expected);
    for (uint32_t slot = DEVIO_BUILTIN_COUNT; slot < DEVIO_SLOT_COUNT; ++slot) {
        EXPECT_EQ(g_DevTypeList[slot], 0u);
        EXPECT_EQ(g_DevFuncLists[slot], nullptr);
    }
    // Rows where the order is not the id order.
    struct Row {
        uint32_t slot;
        _DEV_DEVTYPE type;
        // Null means that just the type in this slot is checked, not which list it uses.
        const _DEV_FUNCLIST* list;
    } rows[] = {
        {9, 15, &g_BluetoothCommon_FuncList},    {22, 32, nullptr},
        {24, 28, nullptr},                       {26, 30, &g_USBWBF_FuncList},
        {33, 39, &g_BluetoothKeyboard_FuncList}, {52, 60, &g_BluetoothPrinter_FuncList},
        {80, 89, &g_USBWBF_MOCH_TV752_FuncList}, {106, 117, &g_USBWBF_Common160_FuncList},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(g_DevTypeList[r.slot], r.type) << "slot " << r.slot;
        if (r.list) {
            EXPECT_EQ(g_DevFuncLists[r.slot], r.list) << "slot " << r.slot;
        }
    }
    // Two types accept the same vendor-class module (0x0F22 and 217 are shared with
    // HID types, which never match a vendor-class interface).
    EXPECT_NE(slotOf(48), slotOf(49));
}

TEST_F(DeviceIoTest, BluetoothTypesAnswerNotSupportedAndListNothing) {
    const _DEV_FUNCLIST* lists[] = {&g_BluetoothCommon_FuncList, &g_BluetoothKeyboard_FuncList,
                                    &g_BluetoothPrinter_FuncList};
    _DEV_DEVTYPE type = 15;
    // Registers the three lists as types 15, 16 and 17 in the emptied table and leaves type at 18,
    // the exclusive end of the connect loop below.
    for (const _DEV_FUNCLIST* list : lists) ASSERT_EQ(DeviceIo_AddUserDeviceType(type++, list), DEVIORET_OK);
    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIORET_OK);
    EXPECT_EQ(count, 0u);
    for (_DEV_DEVTYPE t = 15; t < type; ++t) {
        const _DEV_ENUM_ELEMENT e = element(t, "bt");
        _DEV_HANDLE* handle = nullptr;
        EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DEVIORET_CALL_NOT_SUPPORTED);
    }
    // Connect yields no handle for these types, so the remaining entries cannot be reached through
    // the dispatcher and are called directly from the lists.
    for (const _DEV_FUNCLIST* list : lists) {
        EXPECT_EQ(list->sendCmd(nullptr, nullptr, nullptr, 0, nullptr, nullptr), DEVIORET_CALL_NOT_SUPPORTED);
        EXPECT_EQ(list->reset(nullptr, nullptr, nullptr, nullptr), DEVIORET_CALL_NOT_SUPPORTED);
        EXPECT_EQ(list->disConnect(nullptr, nullptr), DEVIORET_CALL_NOT_SUPPORTED);
    }
}

// Uses no fixture because the conversion does not touch the device table. Several utility codes
// fold into one transport code, and a value such as 0x12345678 with no counterpart becomes
// DEVIORET_UNKOWN.
TEST(DevCommon, UtilityCodesConvertToTransportCodes) {
    struct Case {
        CommUtilRet in;
        DeviceIoRet out;
    } cases[] = {
        {COMMUTIL_OK, DEVIORET_OK},
        {COMMUTIL_FAIL, DEVIORET_UNKOWN},
        {COMMUTIL_ARGUMENTBAD, DEVIORET_ARGUMENTBAD},
        {COMMUTIL_MUTEX_INIT_FAIL, DEVIORET_MUTEX_ERROR},
        {COMMUTIL_UNLOCK_FAIL, DEVIORET_MUTEX_ERROR},
        {COMMUTIL_CURVE_UNSUPPORTED, DEVIORET_CALL_NOT_SUPPORTED},
        {COMMUTIL_HOST_MEMORY, DEVIORET_UNKOWN},  // 0x8000000A is not the out-of-memory code here
        {COMMUTIL_BUFFER_TOO_SMALL, DEVIORET_UNKOWN},
        {COMMUTIL_CRYPTO_INIT_FAIL, DEVIORET_CRYPTO_FAIL},
        {COMMUTIL_CRYPTO_UPDATE_FAIL, DEVIORET_CRYPTO_FAIL},
        {COMMUTIL_LOCK_FAIL, DEVIORET_UNKOWN},
        {0x12345678u, DEVIORET_UNKOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(DEVComm_CommUtilRetConvert(c.in), c.out) << std::hex << c.in;
}

}  // namespace
