// The function interface end to end: enumeration, connection, device information,
// the forwarded operations and disconnection, against the fake module behind the real
// transport dispatch. Device type 48 runs COS types 55 (here: the loader) and 56 (the
// module); device type 73 runs 92 (the module), 93 (a built-in line, not used here)
// and 94 (a builder without device management). Every COS type the catalogue
// accepts has a builder: the refused ones stand for the type without one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSBuilders.h"
#include "DeviceIoTestHook.h"
#include "FakeFamily.h"
#include "FakeModule.h"

namespace {

using fakefamily::g_seen;

// Paths of the two devices each test starts with. Enumeration is expected to hand these strings
// back, and a connect finds its device by them; the test for a missing device uses "fake:48:9",
// where nothing is attached.
const char kModulePath[] = "fake:48:1";
const char kOtherPath[] = "fake:73:1";

// Gives each test an empty transport table, two new devices and its own builders. The state lives
// in globals (the table, the builder registry, fakemod, g_seen), so anything set up here has to be
// undone in TearDown or it reaches the next test.
class FunctionInterface : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing comes before attaching: the first device of a type registers that type in the
        // table, so clearing afterwards would leave the devices without a transport.
        DeviceIo_Test_ClearTable();
        fakemod::reset();
        // A new record, so that an assertion on g_seen cannot pass on what an earlier test left
        // there.
        g_seen = fakefamily::Seen();
        // COS type 93 is left out on purpose: it keeps its built-in builder and shows up in the
        // enumeration results alone.
        fakefamily::registerModule({56, 92});
        fakefamily::registerLoader(55);
        fakefamily::registerWithoutDevAPI(94);
        // fakemod keeps the devices; these pointers hold until fakemod::reset() forgets them. A
        // test that calls reset() itself must not use them afterwards.
        module = &fakemod::attach(48, kModulePath);
        other = &fakemod::attach(73, kOtherPath);
    }
    void TearDown() override {
        // The list has to name the same COS types SetUp registers (55, 56, 92, 94). One missing
        // here would keep its fake builder after the test.
        for (_COSAPI_COSTYPE cos : {55, 56, 92, 94}) COSBuilders_Register(cos, nullptr);
        fakemod::reset();
        DeviceIo_Test_RestoreTable();
    }

    // The element starts as zeros and at most size - 1 characters are copied, so the name keeps
    // its terminating zero even if the path is too long for the field.
    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cos, const char* path) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        strncpy(e.devName, path, sizeof e.devName - 1);
        return e;
    }

    // Connects where success is expected. It uses EXPECT because the ASSERT macros return without
    // a value and cannot stand in a function that returns one; after a failure the context may be
    // null, so a test that reads its fields asserts on that first.
    _COSAPIContext* connect(_COSAPI_COSTYPE cos, const char* path, _cosDeviceContext* ctx = nullptr) {
        const _COSAPI_ENUM_ELEMENT e = element(cos, path);
        _COSAPIContext* context = nullptr;
        EXPECT_EQ(COSRET_OK, COSAPI_Connect(&e, ctx, &context));
        return context;
    }

    fakemod::Device* module = nullptr;
    fakemod::Device* other = nullptr;
};

// ---- enumeration ----

TEST_F(FunctionInterface, EnumerationOffersEachDeviceOncePerCOSType) {
    // With a null array the call reports the number alone, so the count needs no meaningful value
    // on entry.
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    // Device type 48 gives two elements (55, 56) and device type 73 three (92, 93, 94): 2 + 3 = 5
    // from two devices.
    EXPECT_EQ(5u, count);

    // Too little room: the number needed, nothing written.
    _COSAPI_ENUM_ELEMENT elements[6];
    // The 0xEE pattern makes a write visible. The array has six places for five elements, so the
    // last one serves as a guard against writing too far.
    memset(elements, 0xEE, sizeof elements);
    // One place short of the five needed.
    count = 4;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_EnumDevice(nullptr, elements, &count));
    EXPECT_EQ(5u, count);
    // The cast matters where char is signed: there the stored byte reads as -18, which would not
    // equal the int 0xEE, 238.
    EXPECT_EQ(static_cast<char>(0xEE), elements[0].devName[0]);

    // The count is the room on entry and the number of elements filled on return, so 6 must come
    // back as 5.
    count = 6;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, elements, &count));
    ASSERT_EQ(5u, count);
    const struct {
        _COSAPI_COSTYPE cos;
        const char* path;
    } expected[] = {{55, kModulePath}, {56, kModulePath}, {92, kOtherPath}, {93, kOtherPath}, {94, kOtherPath}};
    // The order is checked too: device type 48 before 73, and the COS types ascending within each
    // device.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].cos, elements[i].cosType) << i;
        EXPECT_STREQ(expected[i].path, elements[i].devName) << i;
    }
    // The element after the last one is untouched.
    EXPECT_EQ(static_cast<char>(0xEE), elements[5].devName[0]);
}

TEST_F(FunctionInterface, EnumerationSkipsADeviceTypeWithoutCOSTypes) {
    fakemod::attach(102, "fake:102:1");
    // The transport does find the device of type 102, but no COS type runs on it, so it adds
    // nothing to the count.
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    EXPECT_EQ(5u, count);
    _COSAPI_ENUM_ELEMENT elements[5];
    // Room for exactly five: if the extra device were counted while filling, the call would answer
    // COSRET_BUFFER_TOO_SMALL.
    count = 5;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, elements, &count));
    EXPECT_EQ(5u, count);
    for (const auto& e : elements) EXPECT_STRNE("fake:102:1", e.devName);
}

TEST_F(FunctionInterface, EnumerationWithoutDevices) {
    // Undoes the attaching done in SetUp, in fakemod and in the transport table. The module and
    // other pointers are stale from here on.
    fakemod::reset();
    DeviceIo_Test_ClearTable();
    // Starts at a value other than zero, so the 0 expected below must have been written by the
    // call.
    uint64_t count = 9;
    EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    EXPECT_EQ(0u, count);
    _COSAPI_ENUM_ELEMENT one;
    // Having room but nothing to report is a success with the count 0, not an error.
    count = 1;
    EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, &one, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(FunctionInterface, EnumerationPassesTheOptionsAndTransportFailures) {
    _cosDeviceContext options{};
    // The values are arbitrary but not zero, so that the options seen by the transport can be told
    // from a zero record.
    options.timeoutGiven = 1;
    options.timeoutMs = 777;
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, nullptr, &count));
    EXPECT_EQ(1, fakemod::lastEnumOptions().timeoutGiven);
    EXPECT_EQ(777u, fakemod::lastEnumOptions().timeoutMs);

    // The count is required even when the array is left out; without it the call has nowhere to
    // put its answer.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_EnumDevice(nullptr, nullptr, nullptr));

    // A malformed answer of a transport ends the enumeration with its code.
    fakemod::attachLongPath(49, COSAPI_DEVNAME_SIZE);
    // The path just attached has COSAPI_DEVNAME_SIZE characters and so leaves no room for its
    // terminating zero in devName. The devices of types 48 and 73 are still there, yet no partial
    // number is given: the count keeps this 3.
    count = 3;
    EXPECT_EQ(COSRET_DEVNAME_TOO_LONG, COSAPI_EnumDevice(nullptr, nullptr, &count));
    EXPECT_EQ(3u, count);
}

// ---- connection ----

TEST_F(FunctionInterface, ConnectOpensTheTransportAndInitialisesWithACopyOfTheOptions) {
    _cosDeviceContext options{};
    options.timeoutGiven = 1;
    options.timeoutMs = 4321;
    options.baudRate = 57600;
    // Kept for two checks below: that the copy given to the initialisation has the same bytes, and
    // that the caller's own record was not changed by the connect.
    const _cosDeviceContext before = options;

    _COSAPIContext* context = connect(56, kModulePath, &options);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(56, context->cosType);
    EXPECT_NE(nullptr, context->devHandle);
    EXPECT_EQ(1, module->connects);
    // lastOptions is overwritten by each transport call, so it has to be read before the
    // disconnect.
    EXPECT_EQ(4321u, module->lastOptions.timeoutMs);
    EXPECT_EQ(57600u, module->lastOptions.baudRate);

    // initdevice got the handle, a copy of the options and the 512-byte name.
    EXPECT_EQ(context->devHandle, g_seen.dev);
    // A different address with equal content is what shows a copy was made. The pointer is merely
    // compared; the content is read from ctxCopy, since the record it pointed to may be gone once
    // the connect has returned.
    EXPECT_NE(static_cast<void*>(&options), g_seen.ctx);
    EXPECT_EQ(0, memcmp(&before, &g_seen.ctxCopy, sizeof before));
    // The whole name field is handed over, not just the characters up to the zero, so the size is
    // COSAPI_DEVNAME_SIZE however short the path is.
    ASSERT_EQ(size_t{COSAPI_DEVNAME_SIZE}, g_seen.initPath.size());
    EXPECT_STREQ(kModulePath, reinterpret_cast<const char*>(g_seen.initPath.data()));
    EXPECT_EQ(0, memcmp(&before, &options, sizeof before));

    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(1, module->disconnects);
    EXPECT_EQ(0, fakemod::openConnections());
}

TEST_F(FunctionInterface, ConnectWithoutOptionsWorksOnAZeroRecord) {
    _COSAPIContext* context = connect(56, kModulePath);
    ASSERT_NE(nullptr, context);
    const _cosDeviceContext zero{};
    // A connect without options still gives the initialisation a record to work on, so code behind
    // it need not handle null there. A forwarded call differs: it passes null through.
    ASSERT_NE(nullptr, g_seen.ctx);
    EXPECT_EQ(0, memcmp(&zero, &g_seen.ctxCopy, sizeof zero));
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

TEST_F(FunctionInterface, AFailedConnectLeavesNothingOpen) {
    // A marker that is compared and not dereferenced. It shows that a failed connect does not
    // write the output pointer, not even with null.
    _COSAPIContext* const untouched = reinterpret_cast<_COSAPIContext*>(0x1);
    const struct {
        const char* what;
        _COSAPI_COSTYPE cos;
        const char* path;
        COSRet expected;
        // The first four cases fail before the transport is opened. The last finds its device and
        // opens it, and the missing device management is noticed after that, so the connection has
        // to be closed again.
        int transportOpens;  // how often the device was opened
    } cases[] = {
        {"refused COS type", 57, kModulePath, COSRET_NOT_SUPPORTED, 0},
        {"COS type without device type", 2, kModulePath, COSRET_DEV_TYPE_UNSUPPORT, 0},
        {"COS type out of range", 205, kModulePath, COSRET_DEV_TYPE_UNSUPPORT, 0},
        {"no device at the path", 56, "fake:48:9", COSRET_CONNECT_FAIL, 0},
        {"builder without device management", 94, kOtherPath, COSRET_NOT_SUPPORTED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counters run on through the loop, so each case is measured as a difference. Both
        // devices are summed because the cases use either path.
        const int before = module->connects + other->connects;
        const _COSAPI_ENUM_ELEMENT e = element(c.cos, c.path);
        _COSAPIContext* context = untouched;
        EXPECT_EQ(c.expected, COSAPI_Connect(&e, nullptr, &context));
        EXPECT_EQ(untouched, context);
        EXPECT_EQ(c.transportOpens, module->connects + other->connects - before);
        EXPECT_EQ(0, fakemod::openConnections());
    }
}

TEST_F(FunctionInterface, ADeviceRefusingInitialisationIsClosedAgain) {
    // The refusal comes after the transport has opened, so the connect has to undo its own open:
    // one connect and one disconnect are counted, and the caller gets no context to close.
    module->refuseInit = true;
    const _COSAPI_ENUM_ELEMENT e = element(56, kModulePath);
    _COSAPIContext* context = nullptr;
    EXPECT_EQ(COSRET_DEV_RUN_COMMAND_FAIL, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(1, module->connects);
    EXPECT_EQ(1, module->disconnects);
    EXPECT_EQ(0, fakemod::openConnections());
}

TEST_F(FunctionInterface, ConnectArgumentChecks) {
    _COSAPI_ENUM_ELEMENT e = element(56, kModulePath);
    _COSAPIContext* context = nullptr;
    // The element and the output pointer are both required; the options may be null, as in the
    // calls here.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_Connect(nullptr, nullptr, &context));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_Connect(&e, nullptr, nullptr));
    // A name without its zero within the element is no name.
    memset(e.devName, 'x', sizeof e.devName);
    // An unterminated name must be refused before it is used as a string, because reading it would
    // run past the end of the element.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(nullptr, context);
    // None of the bad calls got as far as the transport.
    EXPECT_EQ(0, module->connects);
}

// ---- disconnection ----

TEST_F(FunctionInterface, ATransportBusyForAMomentIsAskedAgainAndCloses) {
    _COSAPIContext* context = connect(56, kModulePath);
    ASSERT_NE(nullptr, context);
    // One close is refused, then the next goes through. Both attempts happen inside the single
    // disconnect below, so the caller sees COSRET_OK, with one refused close and one disconnect
    // counted.
    module->busyCloses = 1;
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(1, module->refusedCloses);
    EXPECT_EQ(1, module->disconnects);
    EXPECT_EQ(0, fakemod::openConnections());
}

// The caller forgets a context once it has disconnected it, so a connection whose
// close the transport refuses must not be lost with it: every later connect and
// disconnect asks the transport again until it closes.
TEST_F(FunctionInterface, ARefusedCloseIsNotLostWithTheContext) {
    _COSAPIContext* context = connect(56, kModulePath);
    ASSERT_NE(nullptr, context);
    // Unlike busyCloses, which runs out, this refuses each close until it is set back, so the
    // repeated attempts of one disconnect all fail.
    module->closeResult = DEVIORET_DEV_BUSY;
    EXPECT_EQ(COSRET_DEV_BUSY, COSAPI_DisConnect(context, nullptr));
    EXPECT_GT(module->refusedCloses, 1) << "asked again before giving up for now";
    // The caller's context is finished with, but the transport connection still counts as open.
    EXPECT_EQ(1, fakemod::openConnections());

    // A connect asks again; still refused, the connection stays kept.
    const int refused = module->refusedCloses;
    // This context hides the fixture member of the same name. It belongs to the other device, so
    // what happens to the module below is due to the kept connection.
    _COSAPIContext* other = connect(92, kOtherPath);
    // A connect makes a single attempt at the kept close, where the disconnect above made several.
    EXPECT_EQ(refused + 1, module->refusedCloses);
    // The kept connection of the module and the new one of the other device.
    EXPECT_EQ(2, fakemod::openConnections());

    // A disconnect asks again; now the transport closes it.
    module->closeResult = DEVIORET_OK;
    // The call names the other device's context, yet the module's count goes to 1 and nothing is
    // open afterwards: the kept connection is closed along with it.
    ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(other, nullptr));
    EXPECT_EQ(1, module->disconnects);
    EXPECT_EQ(0, fakemod::openConnections());

    // Closed once, it is not asked again.
    other = connect(92, kOtherPath);
    ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(other, nullptr));
    // The count stays at 1 through another connect and disconnect, so the kept entry was dropped
    // once its close succeeded. A second close would act on a handle that is no longer open.
    EXPECT_EQ(1, module->disconnects);
}

TEST_F(FunctionInterface, AFailedConnectKeepsARefusedCloseForLater) {
    module->refuseInit = true;
    // Two failures in a row: the device refuses the initialisation, then the transport refuses the
    // close that should clean up.
    module->closeResult = DEVIORET_DEV_BUSY;
    const _COSAPI_ENUM_ELEMENT e = element(56, kModulePath);
    _COSAPIContext* context = nullptr;
    // The caller is told why the connect failed, not that the close was busy.
    EXPECT_EQ(COSRET_DEV_RUN_COMMAND_FAIL, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(nullptr, context);
    // No context was handed out, so the caller has no means to close this connection; the library
    // must remember it.
    EXPECT_EQ(1, fakemod::openConnections());

    module->closeResult = DEVIORET_OK;
    context = connect(92, kOtherPath);
    // The connect to the other device closed the module's leftover connection on its way.
    EXPECT_EQ(1, module->disconnects);
    ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(0, fakemod::openConnections());
}

TEST_F(FunctionInterface, ContextWithoutDeviceManagement) {
    // An instance whose builder made no device-management object, on no transport.
    _COSAPIContext* context = nullptr;
    // Goes around COSAPI_Connect, which refuses COS type 94, to get a context in this state. The
    // null stands in place of a device handle.
    ASSERT_EQ(COSRET_OK, COSAPI_Inner_InitContext(&context, nullptr, 94));
    ASSERT_NE(nullptr, context);

    _COSAPI_DevInfo info;
    // The 0xAA pattern shows whether the call clears the record, even though it fails.
    memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, 0x2 | COSAPI_DEVINFO_VERSION, &info));
    _COSAPI_DevInfo expected{};
    expected.ucCOSType = 94;
    // The COS type is filled in without help from a device, so it is there despite the error; the
    // version asked for stays zero like the rest.
    EXPECT_EQ(0, memcmp(&expected, &info, sizeof info));

    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_DisConnect(context, nullptr));
}

TEST_F(FunctionInterface, ContextLife) {
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_Inner_InitContext(nullptr, nullptr, 56));
    _COSAPIContext* context = reinterpret_cast<_COSAPIContext*>(0x1);
    // Nothing can be built for COS type 2. Here the output is set to null on failure, where
    // COSAPI_Connect leaves it as it was.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_Inner_InitContext(&context, nullptr, 2));
    EXPECT_EQ(nullptr, context);
    // Freeing null is a harmless success, while disconnecting null on the next line is an argument
    // error.
    EXPECT_EQ(COSRET_OK, COSAPI_Inner_FreeContext(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_DisConnect(nullptr, nullptr));
    EXPECT_EQ(COSRET_OK, COSAPI_SetLibraryConfigure(0x1234));
}

// ---- device information ----

TEST_F(FunctionInterface, DeviceInformation) {
    _COSAPIContext* context = connect(56, kModulePath);
    ASSERT_NE(nullptr, context);
    // Both values differ from the defaults of the fake device (50 and 1), so a matching answer
    // must come from what is set here, after the connect.
    module->capacity = 40;
    module->startId = 2;

    const struct {
        const char* what;
        uint32_t mask;
        COSRet expected;
        bool deviceAsked;
        // The mask the device gets, which is the caller's without the COS type bit 0x2. Example:
        // 0x2 + 0x8 + 0x800 + 0x1000 = 0x180A, and without 0x2 that leaves 0x1808.
        uint32_t maskToDevice;
    } cases[] = {
        {"COS type alone still asks the device, with nothing", 0x2, COSRET_OK, true, 0},
        {"serial number, capacity, start id", 0x2 | 0x8 | 0x800 | 0x1000, COSRET_OK, true, 0x1808},
        {"version without the COS type", COSAPI_DEVINFO_VERSION, COSRET_OK, true, COSAPI_DEVINFO_VERSION},
        {"an item the device does not answer", 0x2 | 0x8 | COSAPI_DEVINFO_PID, COSRET_NOT_SUPPORTED, false, 0},
        {"the press counts are not answered either", COSAPI_DEVINFO_PRESSCOUNT, COSRET_NOT_SUPPORTED, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the call counter at zero for each case, so the expected number is 1 or 0 and not
        // a running total.
        g_seen = fakefamily::Seen();
        _COSAPI_DevInfo info;
        memset(&info, 0xAA, sizeof info);
        EXPECT_EQ(c.expected, COSAPI_GetDeviceInfo(context, nullptr, c.mask, &info));
        // One item that cannot be answered fails the whole request before the device is asked. In
        // the fourth case the serial number could be had, but it is not fetched either.
        EXPECT_EQ(c.deviceAsked ? 1 : 0, g_seen.deviceInfoCalls);
        if (c.deviceAsked) {
            EXPECT_EQ(c.maskToDevice, g_seen.mask);
        }

        // Exactly the items asked for are filled; everything else is zero.
        _COSAPI_DevInfo expected{};
        // Does not depend on the result: the COS type is filled in even when the call fails. The
        // fourth case therefore expects 56 and zeros, the fifth zeros throughout.
        if (c.mask & 0x2) expected.ucCOSType = 56;
        if (c.expected == COSRET_OK) {
            if (c.mask & 0x8) memcpy(expected.pbSerialNumber, module->serial, 32);
            if (c.mask & 0x800) expected.ulCapacity = 40;
            if (c.mask & 0x1000) expected.ulStartID = 2;
            if (c.mask & COSAPI_DEVINFO_VERSION) strcpy(expected.szVersion, module->version.c_str());
        }
        // Compares the whole record, so the bytes behind the end of the version string must be
        // zero as well.
        EXPECT_EQ(0, memcmp(&expected, &info, sizeof info));
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_GetDeviceInfo(context, nullptr, 0x8, nullptr));
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

// ---- the road of a module ----

TEST_F(FunctionInterface, ModuleEnrollVerifyListDeleteAbort) {
    uint64_t count = 8;
    _COSAPI_ENUM_ELEMENT elements[8];
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(nullptr, elements, &count));
    // Points into elements, which therefore has to live until the connect below has read it.
    const _COSAPI_ENUM_ELEMENT* chosen = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        if (elements[i].cosType == 56) chosen = &elements[i];
    }
    ASSERT_NE(nullptr, chosen);
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_Connect(chosen, nullptr, &context));

    // The secure channel and a signature under it.
    const uint8_t key[4] = {0x10, 0x20, 0x30, 0x40};
    // The key goes first because the signature is made with it.
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    uint8_t sig[6];
    uint64_t sigLen = sizeof sig;
    ASSERT_EQ(COSRET_OK, COSAPI_SignWithSM2(context, nullptr, data, sizeof data, sig, &sigLen));
    // The fake module's signature is the data XORed with the key, which repeats after four bytes:
    // 0x01 ^ 0x10 = 0x11, up to 0x04 ^ 0x40 = 0x44, then 0x05 ^ 0x10 = 0x15 and 0x06 ^ 0x20 =
    // 0x26.
    const uint8_t expectedSig[6] = {0x11, 0x22, 0x33, 0x44, 0x15, 0x26};
    EXPECT_EQ(0, memcmp(expectedSig, sig, sizeof sig));

    // Enroll index 3: the module wants three presses.
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 3);
    enroll.pressCount = 3;
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    _COSAPI_FPRecord enrolled{};
    int waits = 0;
    COSRet ret;
    while ((ret = COSAPI_GetEnrollFPState(context, nullptr, &enrolled)) == COSRET_DEV_WAITING) ++waits;
    ASSERT_EQ(COSRET_OK, ret);
    // Three presses take three polls: the first two answer waiting, and the third ends the loop
    // with the enrolled record.
    EXPECT_EQ(2, waits);
    EXPECT_EQ(uint32_t{COSAPI_FPDATA_INDEX}, enrolled.dataType);
    EXPECT_EQ(3u, enrolled.data.fingerIndex);

    // Verify over the list 1, 3.
    _COSAPI_FPRecord candidates[2] = {};
    // Index 1 was not enrolled, so a match has to come from the second entry. This tells a real
    // search from an answer that just takes the first candidate.
    COSAPI_InitFPRecord_Index(&candidates[0], 1);
    COSAPI_InitFPRecord_Index(&candidates[1], 3);
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_LIST;
    verify.data.list.records = candidates;
    verify.data.list.count = 2;
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, nullptr, &verify));
    _COSAPI_VerifyFPResult results[4] = {};
    // The room on entry and the number of results on return. The loop sets it back to 4 after each
    // waiting answer, because the next poll reads it as the room again.
    uint64_t resultCount = 4;
    waits = 0;
    while ((ret = COSAPI_GetVerifyFPState(context, nullptr, results, &resultCount)) == COSRET_DEV_WAITING) {
        ++waits;
        resultCount = 4;
    }
    ASSERT_EQ(COSRET_OK, ret);
    EXPECT_EQ(1, waits);
    ASSERT_EQ(1u, resultCount);
    EXPECT_EQ(3u, results[0].record.data.fingerIndex);

    // The list, and the room check of the caller's array.
    _COSAPI_FPRecord list[4] = {};
    // With a null array the call gives the number of records, so no room needs to be stated.
    uint64_t listCount = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, nullptr, &listCount));
    EXPECT_EQ(1u, listCount);
    listCount = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, list, &listCount));
    ASSERT_EQ(1u, listCount);
    EXPECT_EQ(3u, list[0].data.fingerIndex);

    // An enroll that is aborted ends cancelled and stores nothing.
    COSAPI_InitFPRecord_Index(&enroll.record, 5);
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    // One poll before the abort shows that the enroll is really under way.
    EXPECT_EQ(COSRET_DEV_WAITING, COSAPI_GetEnrollFPState(context, nullptr, &enrolled));
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, nullptr));
    // The abort itself reports success; the cancelled enroll shows in the next state query.
    EXPECT_EQ(COSRET_DEV_OP_CANCEL, COSAPI_GetEnrollFPState(context, nullptr, &enrolled));

    // Delete 3; deleting it again is the module's "not found".
    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, nullptr, &list[0], 1));
    // list[0] still holds index 3 from the listing above, so this names the same record again.
    EXPECT_EQ(COSRET_DEV_DATA_NOT_FOUND, COSAPI_DeleteFP(context, nullptr, &list[0], 1));
    listCount = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, list, &listCount));
    // Zero also shows that the aborted enroll of index 5 left no record behind.
    EXPECT_EQ(0u, listCount);
    EXPECT_TRUE(module->records.empty());

    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(0, fakemod::openConnections());
}

TEST_F(FunctionInterface, ForwardedCallsGetTheHandleAndTheCallersOptionsUnchanged) {
    _COSAPIContext* context = connect(56, kModulePath);
    ASSERT_NE(nullptr, context);
    _cosDeviceContext options{};
    options.timeoutGiven = 1;
    options.timeoutMs = 999;
    // The context was opened without options, so a time-out of 999 can come from this call alone.
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    EXPECT_EQ(context->devHandle, g_seen.dev);
    // The same address, not a copy: forwarded calls hand the caller's record through, while a
    // connect works on a copy of it.
    EXPECT_EQ(static_cast<void*>(&options), g_seen.ctx);
    // ...and the module sees the time-out through its binding's copy.
    EXPECT_EQ(999u, module->lastOptions.timeoutMs);

    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, nullptr));
    // Null stays null here and is not replaced with a zero record, as a connect would do.
    EXPECT_EQ(nullptr, g_seen.ctx);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

TEST_F(FunctionInterface, RawCommandsAndTheLoaderSwitch) {
    _COSAPIContext* context = connect(56, kModulePath);
    ASSERT_NE(nullptr, context);

    // The first byte is none of the operations listed in fakemod::Op, so the command goes through
    // the raw path and not through a named function.
    const uint8_t command[3] = {0xE5, 0x01, 0x02};
    uint8_t reply[8];
    uint64_t replyLen = sizeof reply;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, nullptr, command, sizeof command, reply, &replyLen));
    // The module answers an unknown command with the status followed by the request bytes in
    // reverse: E5 01 02 comes back as 00 02 01 E5. The length thus goes from 8, the room, to 4.
    const std::vector<uint8_t> expected = {fakemod::kOk, 0x02, 0x01, 0xE5};
    EXPECT_EQ(expected, std::vector<uint8_t>(reply, reply + replyLen));

    // Whatever the two words are, the switch reaches the module with the kind 1.
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 7, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(7u, g_seen.toLoaderArgs[0]);
    // All 64 bits are set, so a word cut to 32 bits on the way would show.
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, g_seen.toLoaderArgs[1]);
    EXPECT_EQ(1u, g_seen.marker);
    EXPECT_TRUE(module->loaderMode);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

// Progress callback for the firmware update. The context is the pointer given to
// COSAPI_FPModule_UpdateCOS, here the vector that collects the percentages in order.
void recordProgress(void* context, uint64_t percent) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(percent);
}

TEST_F(FunctionInterface, FirmwareGoesInThroughTheLoaderOfTheSameDevice) {
    // The loader COS type 55 shares device type 48 with the module's 56.
    _DEV_DEVTYPE moduleType = 0, loaderType = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_DevTypeFromCOSType(56, &moduleType));
    ASSERT_EQ(COSRET_OK, COSAPI_DevTypeFromCOSType(55, &loaderType));
    // Same device type, so connecting with COS type 55 at the module's path reaches the same fake
    // device, and its image can be checked through module.
    ASSERT_EQ(moduleType, loaderType);

    _COSAPIContext* context = connect(55, kModulePath);
    ASSERT_NE(nullptr, context);
    std::vector<uint8_t> image(250);
    // The step of 7 makes neighbouring bytes differ and wraps at 256 (index 37: 259 becomes 3), so
    // lost, repeated or swapped pieces would change the comparison below.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint64_t> progress;
    ASSERT_EQ(COSRET_OK,
              COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), recordProgress, &progress));
    EXPECT_EQ(image, module->image);
    // The steps fit pieces of 100 bytes: 0 at the start, 100 of 250 is 40, 200 of 250 is 80, and
    // the last 50 bytes make 100. A different piece size or image length changes this list.
    EXPECT_EQ((std::vector<uint64_t>{0, 40, 80, 100}), progress);
    EXPECT_EQ(1u, g_seen.marker);

    // The loader answers no information item but the COS type.
    _COSAPI_DevInfo info;
    // The serial number is the item the loader cannot answer; the next line asks without it and
    // succeeds.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, 0x2 | 0x8, &info));
    EXPECT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x2, &info));
    EXPECT_EQ(55, info.ucCOSType);
    // And it has no fingerprint object.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_AbortFP(context, nullptr));
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

// ---- the common prologue of every forwarded call ----

struct Forwarded {
    const char* name;
    // Makes the call with fixed arguments; the context is the one thing a test varies.
    std::function<COSRet(_COSAPIContext*)> call;
    // The part of an instance that has to exist for the call: device management, PIN or
    // fingerprint.
    enum Family { kDev, kAuth, kFP } family;
};

// One entry for each forwarded function, so the tests below check the common refusals in a loop. A
// new forwarded function needs an entry here, with the right family, or those checks pass it by.
std::vector<Forwarded> everyForwardedCall() {
    // The arguments are static because the lambdas capture nothing and run after this function has
    // returned. They are shared by the entries, which is fine as long as the calls are refused
    // before they use them.
    static uint8_t buf[64];
    static uint64_t len;
    static uint8_t state;
    static _COSAPI_FPRecord rec, rec2;
    static _COSAPI_EnrollFPMessage enrollMsg;
    static _COSAPI_VerifyFPMessage verifyMsg;
    static _COSAPI_VerifyFPResult results[2];
    static _COSAPI_FPSensorParam sensor;
    static _COSAPI_DevInfo info;
    static char name[16];
    // Set each time the table is built, because a call of an earlier round could have changed it.
    len = sizeof buf;
    using F = Forwarded;
    return {
        {"GetDeviceInfo", [](_COSAPIContext* c) { return COSAPI_GetDeviceInfo(c, nullptr, 0x8, &info); }, F::kDev},
        {"FormatDevice", [](_COSAPIContext* c) { return COSAPI_FormatDevice(c, nullptr, 0, buf, 4); }, F::kDev},
        {"SignWithSM2", [](_COSAPIContext* c) { return COSAPI_SignWithSM2(c, nullptr, buf, 4, buf, &len); }, F::kDev},
        {"SwitchSerialParameter",
         [](_COSAPIContext* c) { return COSAPI_SwitchSerialParameter(c, nullptr, 57600, 0, 3, 0, 0); }, F::kDev},
        {"SetCommCryptKey", [](_COSAPIContext* c) { return COSAPI_SetCommCryptKey(c, nullptr, buf, 16); }, F::kDev},
        {"ImportCommCryptKey", [](_COSAPIContext* c) { return COSAPI_ImportCommCryptKey(c, nullptr, buf, 16); },
         F::kDev},
        {"SendCommand", [](_COSAPIContext* c) { return COSAPI_SendCommand(c, nullptr, buf, 4, buf, &len); }, F::kDev},
        {"SendCommandEx",
         [](_COSAPIContext* c) {
             return COSAPI_SendCommandEx(c, nullptr, COSAPI_CMDSET_BINSTREAM, buf, 4, buf, &len);
         },
         F::kDev},
        {"Shuffle", [](_COSAPIContext* c) { return COSAPI_Shuffle(c, nullptr); }, F::kDev},
        {"SetUSBSelectiveSuspend", [](_COSAPIContext* c) { return COSAPI_SetUSBSelectiveSuspend(c, nullptr, 300); },
         F::kDev},
        {"FPModule_UpdateCOS",
         [](_COSAPIContext* c) { return COSAPI_FPModule_UpdateCOS(c, nullptr, buf, 4, nullptr, nullptr); }, F::kDev},
        {"FPModule_ToLoader", [](_COSAPIContext* c) { return COSAPI_FPModule_ToLoader(c, nullptr, 0, 0); }, F::kDev},
        {"FPModule_DownloadCOS",
         [](_COSAPIContext* c) { return COSAPI_FPModule_DownloadCOS(c, nullptr, buf, 4, nullptr, nullptr); },
         F::kDev},
        {"FPModule_ClearCOS", [](_COSAPIContext* c) { return COSAPI_FPModule_ClearCOS(c, nullptr); }, F::kDev},
        {"FPModule_WriteSN", [](_COSAPIContext* c) { return COSAPI_FPModule_WriteSN(c, nullptr, buf, 32); }, F::kDev},
        {"InitPIN", [](_COSAPIContext* c) { return COSAPI_InitPIN(c, nullptr, 1, buf, 6); }, F::kAuth},
        {"VerifyPIN", [](_COSAPIContext* c) { return COSAPI_VerifyPIN(c, nullptr, 1, buf, 6); }, F::kAuth},
        {"ChangePIN", [](_COSAPIContext* c) { return COSAPI_ChangePIN(c, nullptr, 1, buf, 6, buf, 6); }, F::kAuth},
        {"GetRetryCount", [](_COSAPIContext* c) { return COSAPI_GetRetryCount(c, nullptr, 1, &len); }, F::kAuth},
        {"GetPINInitState", [](_COSAPIContext* c) { return COSAPI_GetPINInitState(c, nullptr, 1, &state); },
         F::kAuth},
        {"ClearPINState", [](_COSAPIContext* c) { return COSAPI_ClearPINState(c, nullptr, 1); }, F::kAuth},
        {"GetPINVerifyState", [](_COSAPIContext* c) { return COSAPI_GetPINVerifyState(c, nullptr, 1, &state); },
         F::kAuth},
        {"EnrollFP", [](_COSAPIContext* c) { return COSAPI_EnrollFP(c, nullptr, &enrollMsg); }, F::kFP},
        {"GetEnrollFPStateEx", [](_COSAPIContext* c) { return COSAPI_GetEnrollFPStateEx(c, nullptr, nullptr, &rec); },
         F::kFP},
        {"GetEnrollFPState", [](_COSAPIContext* c) { return COSAPI_GetEnrollFPState(c, nullptr, &rec); }, F::kFP},
        {"VerifyFP", [](_COSAPIContext* c) { return COSAPI_VerifyFP(c, nullptr, &verifyMsg); }, F::kFP},
        {"GetVerifyFPStateEx",
         [](_COSAPIContext* c) { return COSAPI_GetVerifyFPStateEx(c, nullptr, nullptr, results, &len); }, F::kFP},
        {"GetVerifyFPState", [](_COSAPIContext* c) { return COSAPI_GetVerifyFPState(c, nullptr, results, &len); },
         F::kFP},
        {"AbortFP", [](_COSAPIContext* c) { return COSAPI_AbortFP(c, nullptr); }, F::kFP},
        {"CalibrateFP", [](_COSAPIContext* c) { return COSAPI_CalibrateFP(c, nullptr); }, F::kFP},
        {"GetFPList", [](_COSAPIContext* c) { return COSAPI_GetFPList(c, nullptr, &rec, &len); }, F::kFP},
        {"GetFPList_BIOS", [](_COSAPIContext* c) { return COSAPI_GetFPList_BIOS(c, nullptr, &rec, &len); }, F::kFP},
        {"DeleteFP", [](_COSAPIContext* c) { return COSAPI_DeleteFP(c, nullptr, &rec, 1); }, F::kFP},
        {"GetEnrollFPData", [](_COSAPIContext* c) { return COSAPI_GetEnrollFPData(c, nullptr, buf, &len); }, F::kFP},
        {"GetEnrollFPModule", [](_COSAPIContext* c) { return COSAPI_GetEnrollFPModule(c, nullptr, buf, &len); },
         F::kFP},
        {"ImportFPData", [](_COSAPIContext* c) { return COSAPI_ImportFPData(c, nullptr, buf, 4); }, F::kFP},
        {"ImportFPModule", [](_COSAPIContext* c) { return COSAPI_ImportFPModule(c, nullptr, buf, 4); }, F::kFP},
        {"EnrollImage", [](_COSAPIContext* c) { return COSAPI_EnrollImage(c, nullptr); }, F::kFP},
        {"GetSensorImage", [](_COSAPIContext* c) { return COSAPI_GetSensorImage(c, nullptr, 0, buf, &len); },
         F::kFP},
        {"WriteFPName", [](_COSAPIContext* c) { return COSAPI_WriteFPName(c, nullptr, &rec, "thumb"); }, F::kFP},
        {"ReadFPName", [](_COSAPIContext* c) {
             // Has its own length because the name buffer holds 16 bytes, while the shared len
             // states the 64 of buf.
             uint64_t n = sizeof name;
             return COSAPI_ReadFPName(c, nullptr, &rec, name, &n);
         }, F::kFP},
        {"IsFPRecordsEqual", [](_COSAPIContext* c) { return COSAPI_IsFPRecordsEqual(c, nullptr, &rec, &rec2); },
         F::kFP},
        {"GetFPVerifyState", [](_COSAPIContext* c) { return COSAPI_GetFPVerifyState(c, nullptr, &rec, &state); },
         F::kFP},
        {"SetFPSensorParam", [](_COSAPIContext* c) { return COSAPI_SetFPSensorParam(c, nullptr, &sensor); }, F::kFP},
        {"GetFPSensorParam", [](_COSAPIContext* c) { return COSAPI_GetFPSensorParam(c, nullptr, &sensor); }, F::kFP},
    };
}

TEST_F(FunctionInterface, ANullContextIsAnArgumentError) {
    // The other arguments are filled in, so the error must come from the missing context. It is
    // the same code for each family.
    for (const Forwarded& f : everyForwardedCall()) EXPECT_EQ(COSRET_ARGUMENTBAD, f.call(nullptr)) << f.name;
}

TEST_F(FunctionInterface, AContextWithoutInstanceHasNoFamily) {
    // What is left of a context whose instance is gone.
    _COSAPIContext closed{};
    // The COS type is a valid one with a registered builder; it must not be enough to make the
    // calls work or to build an instance on the way.
    closed.cosType = 56;
    for (const Forwarded& f : everyForwardedCall()) EXPECT_EQ(COSRET_NOT_SUPPORTED, f.call(&closed)) << f.name;
    EXPECT_EQ(0, module->connects);
}

TEST_F(FunctionInterface, AFamilyTheDeviceLacksIsNotSupported) {
    // The loader has device management only: neither PIN nor fingerprint objects.
    _COSAPIContext* context = connect(55, kModulePath);
    ASSERT_NE(nullptr, context);
    // Taken after the connect, because connecting may itself send operations to the module.
    const size_t opsBefore = module->ops.size();
    for (const Forwarded& f : everyForwardedCall()) {
        // The loader does have device management, so these calls could be carried out and do not
        // belong to this check.
        if (f.family == Forwarded::kDev) continue;
        EXPECT_EQ(COSRET_NOT_SUPPORTED, f.call(context)) << f.name;
    }
    // The refusals were decided without sending a byte: the module received no operation during
    // the loop.
    EXPECT_EQ(opsBefore, module->ops.size());
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

}  // namespace
