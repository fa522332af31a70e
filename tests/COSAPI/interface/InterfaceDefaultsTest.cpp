// What the interface bases answer for an operation a family does not offer, and the
// start checks a family makes before anything else.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "COSAPI_Interfaces.h"
#include "COSAPI_ObjectCheck.h"
#include "DeviceIo.h"
#include <cstdlib>
#include "RecvParser.h"

namespace {

// The smallest device-management family: only what DevAPI leaves to every family.
class BareDevAPI : public DevAPI {
public:
    // Both overrides answer COSRET_OK without writing their output. The class is there for calling
    // what it inherits, not for reading device information.
    COSRet getSupportedDevInfo(uint32_t* mask) override { return COSRET_OK; }
    COSRet getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) override { return COSRET_OK; }
};

// Stubs the block, sector and lock operations and leaves getPartitionInfo, setPartitionInfo and
// getLockStatus to DiskAPI, whose answers are the ones tested.
class BareDiskAPI : public DiskAPI {
public:
    COSRet readBlockData(void*, void*, uint64_t, uint8_t*, uint64_t) override { return COSRET_OK; }
    COSRet writeBlockData(void*, void*, uint64_t, const uint8_t*, uint64_t) override { return COSRET_OK; }
    COSRet getSectorSize(void*, void*, uint64_t*) override { return COSRET_OK; }
    COSRet lockDisk(void*, void*, uint64_t) override { return COSRET_OK; }
    COSRet unlockDisk(void*, void*, uint64_t) override { return COSRET_OK; }
};

struct Call {
    const char* what;
    // Gives calls with quite different parameters one common type. The lambdas capture locals by
    // reference, so they must run while the calling test's objects still exist.
    std::function<COSRet()> call;
};

// Runs the calls at once, inside the caller's statement, so the captured references are valid.
// EXPECT is used so that one wrong answer does not hide the operations after it, and the name
// tells which one failed.
void expectNotSupported(const std::vector<Call>& calls) {
    for (const Call& c : calls) EXPECT_EQ(COSRET_NOT_SUPPORTED, c.call()) << c.what;
}

// Arguments that would be good for any operation; the bases must not look at them.
uint8_t buf[64];
// The length exists in two widths because the operations differ in the pointer they take: the key
// store calls below use len32, the others len. Both are shared by the tests and not reset between
// them.
uint64_t len = sizeof buf;
uint32_t len32 = sizeof buf;
// Neither dev nor ctx is a real handle or context; they are just non-null addresses inside buf. An
// operation that really uses its handle needs a proper one, as the uninitdevice test builds.
void* const dev = buf;
void* const ctx = buf + 8;

// Each entry calls an operation that BareDevAPI does not override, so the answer comes from
// DevAPI. initdevice is the exception and is checked apart, because its default is success and not
// a refusal.
TEST(InterfaceDefaults, DevAPIOperationsAFamilyLacks) {
    BareDevAPI d;
    expectNotSupported({
        {"formatDevice", [&] { return d.formatDevice(dev, ctx, 0, buf, 4); }},
        {"signWithSM2", [&] { return d.signWithSM2(dev, ctx, buf, 4, buf, &len); }},
        {"clearCOS", [&] { return d.clearCOS(dev, ctx); }},
        {"downloadCOS", [&] { return d.downloadCOS(dev, ctx, buf, 4, nullptr, nullptr); }},
        {"updateCOS", [&] { return d.updateCOS(dev, ctx, buf, 4, nullptr, nullptr, DEVAPI_FPMODULE_MARKER); }},
        {"toLoader", [&] { return d.toLoader(dev, ctx, 0, 0, DEVAPI_FPMODULE_MARKER); }},
        {"getChallenge", [&] { return d.getChallenge(dev, ctx, buf, &len); }},
        {"externalAuth", [&] { return d.externalAuth(dev, ctx, 1); }},
        {"writeISO", [&] { return d.writeISO(dev, ctx, 0, buf, 4); }},
        {"readISO", [&] { return d.readISO(dev, ctx, 0, buf, &len); }},
        {"writeSN", [&] { return d.writeSN(dev, ctx, buf, 32); }},
        {"switchSerialParameter", [&] { return d.switchSerialParameter(dev, ctx, 57600, 0, 3, 0, 0); }},
        {"setCommCryptKey", [&] { return d.setCommCryptKey(dev, ctx, buf, 16); }},
        {"importCommCryptKey", [&] { return d.importCommCryptKey(dev, ctx, buf, 16); }},
        {"sendCommand", [&] { return d.sendCommand(dev, ctx, buf, 4, buf, &len); }},
        {"sendCommandEx",
         [&] { return d.sendCommandEx(dev, ctx, COSAPI_CMDSET_BINSTREAM, buf, 4, buf, &len); }},
        {"shuffle", [&] { return d.shuffle(dev, ctx); }},
        {"setUSBSelectiveSuspend", [&] { return d.setUSBSelectiveSuspend(dev, ctx, 800); }},
    });
    // Initialisation has nothing to do in the base.
    EXPECT_EQ(COSRET_OK, d.initdevice(dev, ctx, buf, 512));
}

namespace {
// A transport whose disconnect answers what the test set and records its arguments.
struct FakeDisconnect {
    // The function table holds plain function pointers with no object behind them, so both the
    // preset answer and the recorded arguments have to be static.
    static DeviceIoRet result;
    static int calls;
    static void* connection;
    static uint32_t timeoutMs;
    static DeviceIoRet disConnect(void* conn, _deviceContext* options) {
        ++calls;
        connection = conn;
        // Missing options are recorded as 0, so a caller that failed to pass them on would show up
        // against the expected 1234 instead of crashing here.
        timeoutMs = options ? static_cast<uint32_t>(options->timeoutMs) : 0;
        return result;
    }
};
DeviceIoRet FakeDisconnect::result = DEVIORET_OK;
int FakeDisconnect::calls = 0;
void* FakeDisconnect::connection = nullptr;
uint32_t FakeDisconnect::timeoutMs = 0;
// Only the third slot, the disconnect, is filled. The other entries are null, so closing must not
// go through any other transport function of this table.
const _DEV_FUNCLIST kFakeList = {nullptr, nullptr, FakeDisconnect::disConnect, nullptr, nullptr};
}  // namespace

// Closes the same handle once for each transport answer and checks the converted result, the
// single disconnect call and the arguments that reached it.
TEST(InterfaceDefaults, UninitdeviceClosesTheTransportAndConvertsItsFailure) {
    BareDevAPI d;
    // Timeout, short buffer and invalid function each keep a matching COSRet code, while
    // DEVIORET_DEV_COMMAND_FAIL is expected to come back as COSRET_UNKOWN.
    const struct {
        DeviceIoRet transport;
        COSRet result;
    } rows[] = {
        {DEVIORET_TIMEOUT, COSRET_DEV_TIMEOUT},
        {DEVIORET_BUFFER_TOO_SMALL, COSRET_BUFFER_TOO_SMALL},
        {DEVIORET_DEV_FUNC_INVALID, COSRET_DEV_FUNC_INVALID},
        {DEVIORET_DEV_COMMAND_FAIL, COSRET_UNKOWN},
        {DEVIORET_OK, COSRET_OK},  // last: a clean close frees the handle
    };
    // Only the address matters: the fake records the pointer and does not read through it.
    int connection = 0;
    // On the heap because a successful close releases the handle, which a local could not survive.
    // calloc also zeroes the fields not set below. The failed closes must leave it alive, as the
    // next row uses it again.
    auto* handle = static_cast<_DEV_HANDLE*>(std::calloc(1, sizeof(_DEV_HANDLE)));
    handle->devType = 99;
    handle->connection = &connection;
    handle->funcList = &kFakeList;
    _cosDeviceContext options{};
    options.timeoutGiven = 1;
    // A distinctive value, so that finding it in the fake shows that it was carried from the
    // caller's options into the transport's own options type.
    options.timeoutMs = 1234;
    for (const auto& row : rows) {
        // Reset for each row, so the expected count of 1 means one disconnect for this close, not
        // a running total.
        FakeDisconnect::calls = 0;
        FakeDisconnect::result = row.transport;
        EXPECT_EQ(row.result, d.uninitdevice(handle, &options)) << std::hex << row.transport;
        EXPECT_EQ(1, FakeDisconnect::calls);
        // The transport is given the connection stored in the handle, not the handle itself.
        EXPECT_EQ(&connection, FakeDisconnect::connection);
        EXPECT_EQ(1234u, FakeDisconnect::timeoutMs) << "the caller's options reach the transport";
    }
    FakeDisconnect::result = DEVIORET_OK;
}

// FPAPI can be created directly, so no stub class is needed here. The two verifyFP entries are
// separate overloads: a message pointer selects one and uint16_t{3} the other.
TEST(InterfaceDefaults, FPAPIOperationsAFamilyLacks) {
    FPAPI f;
    // These zeroed structures only supply non-null addresses of the right type; the refusal must
    // not depend on what they contain.
    _COSAPI_FPRecord rec{};
    _COSAPI_EnrollFPMessage enroll{};
    _COSAPI_VerifyFPMessage verify{};
    _COSAPI_VerifyFPResult result{};
    _COSAPI_FPSensorParam sensor{};
    char name[16] = {};
    uint8_t state = 0;
    expectNotSupported({
        {"enrollFP", [&] { return f.enrollFP(dev, ctx, &enroll); }},
        {"getEnrollFPState", [&] { return f.getEnrollFPState(dev, ctx, nullptr, &rec); }},
        {"verifyFP(message)", [&] { return f.verifyFP(dev, ctx, &verify); }},
        {"verifyFP(index)", [&] { return f.verifyFP(dev, ctx, uint16_t{3}); }},
        {"getVerifyFPState", [&] { return f.getVerifyFPState(dev, ctx, nullptr, &result, &len); }},
        {"abortFP", [&] { return f.abortFP(dev, ctx); }},
        {"calibrateFP", [&] { return f.calibrateFP(dev, ctx); }},
        {"getFPList", [&] { return f.getFPList(dev, ctx, &rec, &len); }},
        {"getFPListBios", [&] { return f.getFPListBios(dev, ctx, &rec, &len); }},
        {"deleteFP", [&] { return f.deleteFP(dev, ctx, &rec, 1); }},
        {"getEnrollFPData", [&] { return f.getEnrollFPData(dev, ctx, buf, &len); }},
        {"getEnrollFPModule", [&] { return f.getEnrollFPModule(dev, ctx, buf, &len); }},
        {"importFPData", [&] { return f.importFPData(dev, ctx, buf, 4); }},
        {"importFPModule", [&] { return f.importFPModule(dev, ctx, buf, 4); }},
        {"enrollImage", [&] { return f.enrollImage(dev, ctx); }},
        {"getSensorImage", [&] { return f.getSensorImage(dev, ctx, 0, buf, &len); }},
        {"writeFPName", [&] { return f.writeFPName(dev, ctx, &rec, "thumb"); }},
        {"readFPName", [&] { return f.readFPName(dev, ctx, &rec, name, &len); }},
        {"getFPVerifyState", [&] { return f.getFPVerifyState(dev, ctx, &rec, &state); }},
        {"setFPSensorParam", [&] { return f.setFPSensorParam(dev, ctx, &sensor); }},
        {"getFPSensorParam", [&] { return f.getFPSensorParam(dev, ctx, &sensor); }},
    });
}

// AuthAPI, TestAPI and TaxAPI are used as they are, DiskAPI through its stub class. The labels of
// the tax getChallenge and externalAuth carry a prefix because DevAPI has operations with the same
// names.
TEST(InterfaceDefaults, AuthDiskTestAndTaxOperationsAFamilyLacks) {
    AuthAPI a;
    BareDiskAPI k;
    TestAPI t;
    TaxAPI x;
    _COSAPI_LunInfo lun{};
    // state and word only receive output. Their values are not checked, since a refused operation
    // has no result to give.
    uint8_t state = 0;
    uint32_t word = 0;
    expectNotSupported({
        {"initPIN", [&] { return a.initPIN(dev, ctx, 1, buf, 6); }},
        {"verifyPIN", [&] { return a.verifyPIN(dev, ctx, 1, buf, 6); }},
        {"changePIN", [&] { return a.changePIN(dev, ctx, 1, buf, 6, buf, 6); }},
        {"reloadPIN", [&] { return a.reloadPIN(dev, ctx, 0, buf, 6, 1, buf, 6); }},
        {"getRetryCount", [&] { return a.getRetryCount(dev, ctx, 1, &len); }},
        {"getPINInitState", [&] { return a.getPINInitState(dev, ctx, 1, &state); }},
        {"clearPINState", [&] { return a.clearPINState(dev, ctx, 1); }},
        {"getPINVerifyState", [&] { return a.getPINVerifyState(dev, ctx, 1, &state); }},
        {"getPartitionInfo", [&] { return k.getPartitionInfo(dev, ctx, &lun, &len); }},
        {"setPartitionInfo", [&] { return k.setPartitionInfo(dev, ctx, &lun, 1); }},
        {"getLockStatus", [&] { return k.getLockStatus(dev, ctx, 0, &state); }},
        {"testSM4", [&] { return t.testSM4(dev, ctx, 0); }},
        {"testSM2", [&] { return t.testSM2(dev, ctx, buf, &len); }},
        {"checkDeviceValid", [&] { return t.checkDeviceValid(dev, ctx); }},
        {"writeIndexFile", [&] { return t.writeIndexFile(dev, ctx, 0, 1, buf); }},
        {"getQuantumKeyUsage", [&] { return t.getQuantumKeyUsage(dev, ctx, 0, &word); }},
        {"tax getChallenge", [&] { return x.getChallenge(dev, ctx, buf, 8); }},
        {"initKey", [&] { return x.initKey(dev, ctx, buf, 16); }},
        {"importManagePubKey", [&] { return x.importManagePubKey(dev, ctx, buf, 64); }},
        {"readProtectPubKey", [&] { return x.readProtectPubKey(dev, ctx, buf, &len); }},
        {"exportKeys", [&] { return x.exportKeys(dev, ctx, 0, buf, &len); }},
        {"internalAuth", [&] { return x.internalAuth(dev, ctx, buf, 8, buf, &len); }},
        {"openDiskOnline", [&] { return x.openDiskOnline(dev, ctx, buf, 8, buf, &len); }},
        {"openDiskOffline", [&] { return x.openDiskOffline(dev, ctx, buf, 8, buf, &len); }},
        {"tax externalAuth", [&] { return x.externalAuth(dev, ctx, 0, buf, 8, buf, 8); }},
        {"getAuthState", [&] { return x.getAuthState(dev, ctx, 0, &word); }},
        {"clearAuthState", [&] { return x.clearAuthState(dev, ctx); }},
        {"setWorkMode", [&] { return x.setWorkMode(dev, ctx, 1); }},
        {"getWorkMode", [&] { return x.getWorkMode(dev, ctx, &state); }},
    });
}

// Covers the last three bases, each created directly. The ProdCtrlAPI entries pass the 64-bit
// length and the KWTNAPI ones the 32-bit length, as their parameters require.
TEST(InterfaceDefaults, PrinterProductionAndKeyStoreOperationsAFamilyLacks) {
    PrinterAPI p;
    ProdCtrlAPI c;
    KWTNAPI w;
    char text[16] = {};
    uint8_t flag = 0;
    expectNotSupported({
        {"setPrinterConfig", [&] { return p.setPrinterConfig(dev, ctx, "dpi=203"); }},
        {"getPrinterConfig", [&] { return p.getPrinterConfig(dev, ctx, text, sizeof text); }},
        {"getUsageCount", [&] { return c.getUsageCount(dev, ctx, 0, &len); }},
        {"des3", [&] { return c.des3(dev, ctx, 1, 0, buf, 8, buf, &len); }},
        {"aes256", [&] { return c.aes256(dev, ctx, 1, 0, buf, 16, buf, &len); }},
        {"rsaGetPubKey", [&] { return c.rsaGetPubKey(dev, ctx, 0, buf, &len); }},
        {"rsaPrvSign", [&] { return c.rsaPrvSign(dev, ctx, 0, buf, 32, buf, &len); }},
        {"rsaPubVerify", [&] { return c.rsaPubVerify(dev, ctx, 0, buf, 32, buf, 32); }},
        {"secureDataConvert", [&] { return c.secureDataConvert(dev, ctx, buf, 8, buf, &len); }},
        {"secureGetPrvKey", [&] { return c.secureGetPrvKey(dev, ctx, buf, &len); }},
        {"getKeyID", [&] { return w.getKeyID(dev, ctx, 0, buf, &len32); }},
        {"keyLoaded", [&] { return w.keyLoaded(dev, ctx, 0, &flag); }},
        {"genKeyPair", [&] { return w.genKeyPair(dev, ctx, 0, 0, 0); }},
        {"exportPubKey", [&] { return w.exportPubKey(dev, ctx, 0, buf, &len32); }},
        {"importMainKey", [&] { return w.importMainKey(dev, ctx, buf, buf, 0, 0, 0); }},
        {"importWorkKey", [&] { return w.importWorkKey(dev, ctx, buf, buf, 0, 0, 0, 0, 0); }},
        {"encryptWithWorkKey", [&] { return w.encryptWithWorkKey(dev, ctx, buf, 16, buf, buf, &len32); }},
        {"decryptWithWorkKey", [&] { return w.decryptWithWorkKey(dev, ctx, buf, 16, buf, buf, &len32); }},
        {"destroySEKey", [&] { return w.destroySEKey(dev, ctx); }},
        {"whoAmI", [&] { return w.whoAmI(dev, ctx, buf, &len32); }},
        {"getFlashID", [&] { return w.getFlashID(dev, ctx, buf, &len32); }},
        {"writeCert", [&] { return w.writeCert(dev, ctx, 0, buf, 32); }},
        {"deleteCert", [&] { return w.deleteCert(dev, ctx, 0); }},
        {"readCert", [&] { return w.readCert(dev, ctx, 0, buf, &len32); }},
        {"getFreeSpaceSize", [&] { return w.getFreeSpaceSize(dev, ctx, &len32); }},
        {"deleteAllCerts", [&] { return w.deleteAllCerts(dev, ctx); }},
    });
}

// A family in the shape every device family has: a binding it does not own and an
// alive marker it made, checked before the arguments and before anything is sent.
struct Binding {
    // Stands for the exchange with a device: it goes up once for each operation that passes its
    // checks, so an unchanged count shows that a refusal came before anything was sent.
    int sent = 0;
};

// Overrides sendCommand alone with the full chain of checks and inherits the rest, so one object
// can show both a family's own answers and the base's refusals.
class FamilyDevAPI : public BareDevAPI {
public:
    // With withMarker false the marker stays null, which lets a test reach the marker check while
    // the binding is valid.
    FamilyDevAPI(Binding* binding, bool withMarker)
        : m_binding(binding), m_marker(withMarker ? new RecvParser_SModule : nullptr) {}
    // Deletes only the marker, and deleting a null one does nothing. The binding belongs to the
    // caller and can serve several family objects.
    ~FamilyDevAPI() override { delete m_marker; }

    COSRet sendCommand(void* d, void* c, const uint8_t* cmd, uint64_t n, uint8_t* out, uint64_t* outLen) override {
        // The binding is judged before the marker: a null binding gives COSRET_BASEAPI_INVALID,
        // and a null marker behind a good binding gives COSRET_RECVPARSER_INVALID. Only after this
        // may m_binding be dereferenced.
        COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_marker);
        if (ret != COSRET_OK) return ret;
        if (!cmd || !outLen) return COSRET_ARGUMENTBAD;
        // Counted after both the object and the argument checks. Moving it up would break the
        // tests that expect 0 after a refusal.
        ++m_binding->sent;
        return COSRET_OK;
    }

private:
    Binding* m_binding;
    RecvParser_SModule* m_marker;
};

// The same shape as FamilyDevAPI but with a plain byte as its marker, so the shared object check
// has to accept markers of different types.
class FamilyFPAPI : public FPAPI {
public:
    explicit FamilyFPAPI(Binding* binding) : m_binding(binding), m_marker(new uint8_t(0)) {}
    ~FamilyFPAPI() override { delete m_marker; }
    // There are no arguments of its own to check, so the operation goes from the object check
    // straight to the exchange.
    COSRet abortFP(void* d, void* c) override {
        COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_marker);
        if (ret != COSRET_OK) return ret;
        ++m_binding->sent;
        return COSRET_OK;
    }

private:
    Binding* m_binding;
    uint8_t* m_marker;
};

TEST(InterfaceFamilies, MissingBindingComesBeforeEverythingElse) {
    // The marker is present, so the missing binding is the only thing wrong with the object.
    FamilyDevAPI noBinding(nullptr, true);
    // Bad arguments too: the binding check answers first.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, noBinding.sendCommand(dev, ctx, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, noBinding.sendCommand(dev, ctx, buf, 4, buf, &len));
    // An operation the family lacks stays NOT_SUPPORTED, binding or not.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, noBinding.writeSN(dev, ctx, buf, 32));

    FamilyFPAPI fpNoBinding(nullptr);
    EXPECT_EQ(COSRET_BASEAPI_INVALID, fpNoBinding.abortFP(dev, ctx));
    // calibrateFP is not overridden, so the base answers without looking at the family's null
    // binding.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, fpNoBinding.calibrateFP(dev, ctx));
}

// Walks the chain one step at a time: no marker, then a bad argument, then success, reading the
// count after each step.
TEST(InterfaceFamilies, MissingMarkerThenArgumentsThenTheExchange) {
    Binding binding;
    FamilyDevAPI noMarker(&binding, false);
    // The arguments are bad as well, so this answer shows that the marker is checked before them.
    EXPECT_EQ(COSRET_RECVPARSER_INVALID, noMarker.sendCommand(dev, ctx, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0, binding.sent);

    FamilyDevAPI whole(&binding, true);
    // Only the command is null here; the output buffer and length are good, which ties the refusal
    // to the command.
    EXPECT_EQ(COSRET_ARGUMENTBAD, whole.sendCommand(dev, ctx, nullptr, 0, buf, &len));
    EXPECT_EQ(0, binding.sent);
    EXPECT_EQ(COSRET_OK, whole.sendCommand(dev, ctx, buf, 4, buf, &len));
    // Both objects share this binding, so a total of 1 also confirms that the earlier refusals
    // added nothing.
    EXPECT_EQ(1, binding.sent);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, whole.shuffle(dev, ctx));
}

TEST(InterfaceFamilies, ObjectsAreDeletedThroughTheirBase) {
    // The device instance deletes every interface object through its base pointer;
    // a family's own members must be released (the sanitizer build checks this).
    Binding binding;
    // The pointer's type is DevAPI, so the delete runs through the base and needs its virtual
    // destructor to reach ~FamilyDevAPI and free the marker. binding is declared first and so
    // outlives both objects.
    std::unique_ptr<DevAPI> d(new FamilyDevAPI(&binding, true));
    std::unique_ptr<FPAPI> f(new FamilyFPAPI(&binding));
    EXPECT_EQ(COSRET_OK, f->abortFP(dev, ctx));
    EXPECT_EQ(1, binding.sent);
}

}  // namespace
