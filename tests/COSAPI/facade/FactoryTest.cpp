// How a device instance is put together from a builder and taken apart again: the
// builder contract, the order of the getters, what a failure at each step leaves
// behind, and the order in which an instance deletes what it owns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSBuilders.h"
#include "COSFactory.h"
#include "CommonCore.h"
#include "TrackedObjects.h"

namespace tracked {
// Names of the destroyed objects, in order of destruction. The tests compare the whole vector, so
// an entry left over from an earlier case would fail the next one.
std::vector<std::string> g_deleted;
// Count of tracked objects that exist right now. Zero after a release or a failed assembly shows
// that nothing leaked.
int g_alive = 0;
}  // namespace tracked

namespace {

using namespace tracked;

// A COS type the catalogue accepts, used for the builders registered here.
constexpr _COSAPI_COSTYPE kCOSType = 56;

// Steps of the assembly in the order the catalogue takes them: 0 the binding, then
// the fourteen getters.
enum Step {
    // The numeric values matter: the tests compare them (s < failAt means "reached before the
    // failure"), loop over them up to kStepCount and index kStepName with them. A new step has to
    // take the same position here and in the name table.
    kBinding, kEWallet, kFP, kAuth, kDev, kSKF, kDisk, kTest, kReader, kProdCtrl, kKWTN, kTax, kPrinter, kDKUW, kSPI,
    kStepCount
};
// Doubles as the expected text for g_deleted, so each entry that can be deleted must equal the
// name its tracked object reports. The SKFAPI entry serves as trace text alone.
const char* const kStepName[kStepCount] = {"binding",  "EWalletAPI",  "FPAPI",  "AuthAPI", "DevAPI",
                                           "SKFAPI",   "DiskAPI",     "TestAPI", "ReaderAPI", "ProdCtrlAPI",
                                           "KWTNAPI",  "TaxAPI",      "PrinterAPI", "DKUWAPI", "SPIAPI"};

// What the scripted builder does: which step fails with which code, and the steps
// it has been asked for.
struct Script {
    // -1 equals no step, so a fresh Script lets the whole assembly succeed.
    int failAt = -1;
    COSRet failCode = COSRET_DEV_BUSY;
    std::vector<int> asked;
    // Goes up when a binding is about to be made, not when a request for one is failed by the
    // script.
    int bindingsMade = 0;
    bool coreDeleted = false;
};
// Global because the factory creates and deletes the builder itself: a test has no pointer to it
// and could not read its members after the call.
Script g_script;

// Offers every family but SKFAPI (which no test object implements).
class ScriptedCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    // The flag sits in g_script rather than in the object, so it can still be read once the
    // builder is gone.
    ~ScriptedCore() override { g_script.coreDeleted = true; }

    // The step is noted before the failure check, so a failing step also shows up in asked. With
    // failAt = 0 the result is asked = {0} and bindingsMade = 0.
    COSRet getUserBaseAPI(BaseAPIEx** out) override {
        g_script.asked.push_back(kBinding);
        if (g_script.failAt == kBinding) return g_script.failCode;
        ++g_script.bindingsMade;
        return makeBinding<Binding>(out);
    }
    COSRet getEWalletAPI(EWalletAPI** out) override { return step<EWallet>(kEWallet, out); }
    COSRet getFPAPI(FPAPI** out) override { return step<FP>(kFP, out); }
    COSRet getAuthAPI(AuthAPI** out) override { return step<Auth>(kAuth, out); }
    COSRet getDevAPI(DevAPI** out) override { return step<Dev>(kDev, out); }
    // Can't use step(), because there is no tracked SKF class to create. It still notes the
    // request, which keeps the recorded order complete, and then lets the base class answer with
    // COSRET_OK and a null object.
    COSRet getSKFAPI(SKFAPI** out) override {
        g_script.asked.push_back(kSKF);
        if (g_script.failAt == kSKF) return g_script.failCode;
        return CommonCore::getSKFAPI(out);
    }
    COSRet getDiskAPI(DiskAPI** out) override { return step<Disk>(kDisk, out); }
    COSRet getTestAPI(TestAPI** out) override { return step<Test>(kTest, out); }
    COSRet getReaderAPI(ReaderAPI** out) override { return step<Reader>(kReader, out); }
    COSRet getProdCtrlAPI(ProdCtrlAPI** out) override { return step<ProdCtrl>(kProdCtrl, out); }
    COSRet getKWTNAPI(KWTNAPI** out) override { return step<KWTN>(kKWTN, out); }
    COSRet getTaxAPI(TaxAPI** out) override { return step<Tax>(kTax, out); }
    COSRet getPrinterAPI(PrinterAPI** out) override { return step<Printer>(kPrinter, out); }
    COSRet getDKUWAPI(DKUWAPI** out) override { return step<DKUW>(kDKUW, out); }
    COSRet getSPIAPI(SPIAPI** out) override { return step<SPI>(kSPI, out); }

private:
    // Made is the tracked class to create; Family is deduced from the output pointer. A scripted
    // failure returns before makeAPI runs, so that step neither creates an object nor touches
    // *out.
    template <class Made, class Family>
    COSRet step(int which, Family** out) {
        g_script.asked.push_back(which);
        if (g_script.failAt == which) return g_script.failCode;
        return makeAPI<Made, BaseAPIEx>(out);
    }
};

// The caller owns the returned builder and has to delete it, as RegistrationsFollowTheCatalogue
// does.
CommonCore* makeScripted(_COSAPI_COSTYPE cosType) { return new ScriptedCore(cosType); }
// Plays the part of a builder function whose allocation failed.
CommonCore* makeNothing(_COSAPI_COSTYPE) { return nullptr; }

// For tests that go through the factory. Each starts with a fresh script and counters and with
// makeScripted registered for kCOSType. TearDown removes the registration again, because it lives
// outside the fixture and would otherwise carry over into later tests.
class Assembly : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        g_script = Script();
        ASSERT_EQ(COSRET_OK, COSBuilders_Register(kCOSType, makeScripted));
    }
    void TearDown() override { COSBuilders_Register(kCOSType, nullptr); }
};

// The cast is valid only because the family objects made in these tests are Object<Family>
// instances. An absent object gives a null name, so EXPECT_STREQ reports a mismatch instead of the
// helper reading through a null pointer.
template <class Family>
const char* nameOf(Family* object) {
    return object ? static_cast<Object<Family>*>(object)->m_name : nullptr;
}
// Unlike nameOf, this needs an object that is present: it reads m_binding without a null check.
template <class Family>
BaseAPIEx* bindingOf(Family* object) {
    return static_cast<Object<Family>*>(object)->m_binding;
}

TEST_F(Assembly, EveryFamilyLandsInItsOwnSlotOnTheOneBinding) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSRET_OK, COSFactory::getCOSInstance(nullptr, kCOSType, &instance));
    ASSERT_NE(nullptr, instance);
    // The builder is already gone while the instance is still in use, so family objects must not
    // keep a pointer to it.
    EXPECT_TRUE(g_script.coreDeleted);
    EXPECT_EQ(1, g_script.bindingsMade);

    // Expects exactly 0 to 14, each once. The binding therefore appears a single time, ahead of
    // the getters, although every object made afterwards needs it too.
    std::vector<int> order;
    for (int s = 0; s < kStepCount; ++s) order.push_back(s);
    EXPECT_EQ(order, g_script.asked);

    EXPECT_STREQ("EWalletAPI", nameOf(instance->m_eWalletAPI));
    EXPECT_STREQ("FPAPI", nameOf(instance->m_fpAPI));
    EXPECT_STREQ("AuthAPI", nameOf(instance->m_authAPI));
    EXPECT_STREQ("DevAPI", nameOf(instance->m_devAPI));
    // The null from the SKF getter counts as "not offered", not as an error: the assembly carries
    // on with the Disk step.
    EXPECT_EQ(nullptr, instance->m_skfAPI);
    EXPECT_STREQ("DiskAPI", nameOf(instance->m_diskAPI));
    EXPECT_STREQ("TestAPI", nameOf(instance->m_testAPI));
    EXPECT_STREQ("ReaderAPI", nameOf(instance->m_readerAPI));
    EXPECT_STREQ("ProdCtrlAPI", nameOf(instance->m_prodCtrlAPI));
    EXPECT_STREQ("KWTNAPI", nameOf(instance->m_kwtnAPI));
    EXPECT_STREQ("TaxAPI", nameOf(instance->m_taxAPI));
    EXPECT_STREQ("PrinterAPI", nameOf(instance->m_printerAPI));
    EXPECT_STREQ("DKUWAPI", nameOf(instance->m_dkuwAPI));
    EXPECT_STREQ("SPIAPI", nameOf(instance->m_spiAPI));

    // Compares addresses, so a second binding with equal contents would not pass. Three families
    // from different places in the order stand for the rest.
    BaseAPIEx* binding = instance->m_baseAPI;
    ASSERT_NE(nullptr, binding);
    EXPECT_EQ(binding, bindingOf(instance->m_fpAPI));
    EXPECT_EQ(binding, bindingOf(instance->m_devAPI));
    EXPECT_EQ(binding, bindingOf(instance->m_spiAPI));
    EXPECT_EQ(14, g_alive);  // the binding and thirteen objects
    EXPECT_TRUE(g_deleted.empty());

    EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(instance));
    // The binding goes first; the objects follow in the constructor's order, which
    // puts the DevAPI ahead of the others.
    const std::vector<std::string> expected = {"binding", "DevAPI",  "EWalletAPI", "FPAPI",   "AuthAPI",
                                               "DiskAPI", "TestAPI", "ReaderAPI",  "ProdCtrlAPI", "KWTNAPI",
                                               "TaxAPI",  "PrinterAPI", "DKUWAPI", "SPIAPI"};
    EXPECT_EQ(expected, g_deleted);
    EXPECT_EQ(0, g_alive);
}

// Fails each of the fifteen steps in turn, with script and counters renewed per round. The
// device-busy code must come back unchanged from whichever step returned it.
TEST_F(Assembly, AFailureAtAnyStepLeavesNothingBehind) {
    // The order in which the catalogue deletes what it got before the failure.
    const int cleanupOrder[] = {kDev, kEWallet, kFP, kAuth, kSKF, kDisk, kTest, kReader,
                                kProdCtrl, kKWTN, kTax, kPrinter, kDKUW, kSPI, kBinding};
    for (int failAt = 0; failAt < kStepCount; ++failAt) {
        SCOPED_TRACE(kStepName[failAt]);
        reset();
        g_script = Script();
        g_script.failAt = failAt;
        g_script.failCode = COSRET_DEV_BUSY;

        // A non-null start value, never dereferenced. It makes the null check below prove that the
        // factory wrote the output on failure.
        COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
        EXPECT_EQ(COSRET_DEV_BUSY, COSFactory::getCOSInstance(nullptr, kCOSType, &instance));
        EXPECT_EQ(nullptr, instance);
        EXPECT_EQ(0, g_alive);
        EXPECT_TRUE(g_script.coreDeleted);

        // Nothing is asked after the failing step.
        std::vector<int> asked;
        // The failing step is included, since it was asked before it failed: failAt = 3 gives {0,
        // 1, 2, 3}.
        for (int s = 0; s <= failAt; ++s) asked.push_back(s);
        EXPECT_EQ(asked, g_script.asked);

        std::vector<std::string> expected;
        for (int s : cleanupOrder) {
            // Keeps the steps that succeeded before the failure, in cleanup order. With failAt =
            // kDisk (6), steps 0 to 5 were passed and SKF made nothing, so the list is DevAPI,
            // EWalletAPI, FPAPI, AuthAPI, binding. The binding comes last here, while releasing a
            // finished instance deletes it first. With failAt = 0 the list is empty.
            if (s < failAt && s != kSKF) expected.push_back(kStepName[s]);
        }
        EXPECT_EQ(expected, g_deleted);
    }
}

TEST_F(Assembly, ABuilderThatCannotBeMadeIsHostMemory) {
    // Replaces the registration made in SetUp; a second registration for the same type is accepted
    // and the later one counts.
    ASSERT_EQ(COSRET_OK, COSBuilders_Register(kCOSType, makeNothing));
    COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
    EXPECT_EQ(COSRET_HOST_MEMORY, COSFactory::getCOSInstance(nullptr, kCOSType, &instance));
    EXPECT_EQ(nullptr, instance);
}

TEST_F(Assembly, RefusedOrMissingBuilderCreatesNothing) {
    COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSFactory::getCOSInstance(nullptr, 3, &instance));
    EXPECT_EQ(nullptr, instance);
    // Both refused types give the same answer here, while COSBuilders_Register tells them apart: 3
    // is not supported and 205 is a bad argument.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSFactory::getCOSInstance(nullptr, 205, &instance));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSFactory::getCOSInstance(nullptr, kCOSType, nullptr));
    // None of the three calls got as far as the builder, including the one with a valid type but
    // no place for the result.
    EXPECT_TRUE(g_script.asked.empty());
    // Releasing null counts as success, so cleanup code needs no check of its own.
    EXPECT_EQ(COSRET_OK, COSFactory::releaseCOSInstance(nullptr));
}

TEST_F(Assembly, RegistrationsFollowTheCatalogue) {
    // A refused COS type cannot be given a builder.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSBuilders_Register(3, makeScripted));
    CommonCore* core = nullptr;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSFactory::getCommonCore(3, &core));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSBuilders_Register(205, makeScripted));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSBuilders_Register(-1, makeScripted));

    // A registration wins over what is built in, and goes again when removed.
    ASSERT_EQ(COSRET_OK, COSFactory::getCommonCore(kCOSType, &core));
    // The dynamic type shows which builder function was used, which the return code alone would
    // not.
    EXPECT_NE(nullptr, dynamic_cast<ScriptedCore*>(core));
    EXPECT_EQ(kCOSType, core->cosType());
    delete core;
    ASSERT_EQ(COSRET_OK, COSBuilders_Register(kCOSType, nullptr));
    core = nullptr;
    // Whether kCOSType has a built-in builder is left open. Without one the call may fail; with
    // one, the core must not be a ScriptedCore, which would mean the removal had no effect.
    if (COSFactory::getCommonCore(kCOSType, &core) == COSRET_OK) {
        EXPECT_EQ(nullptr, dynamic_cast<ScriptedCore*>(core));
        delete core;
    }
}

// ---- the builder contract ----

class Builder : public ::testing::Test {
protected:
    // Registers nothing: these tests construct their builders on the stack and call the getters
    // directly, without the factory.
    void SetUp() override {
        reset();
        g_script = Script();
    }
};

TEST_F(Builder, TheBindingIsMadeOnceAndSharedByEveryObject) {
    ScriptedCore core(kCOSType);
    FPAPI* fp = nullptr;
    DevAPI* dev = nullptr;
    // The first family getter creates the binding as a side effect. getDevAPI and getBaseAPI then
    // return or use the same one, so bindingsMade stays at 1.
    ASSERT_EQ(COSRET_OK, core.getFPAPI(&fp));
    ASSERT_EQ(COSRET_OK, core.getDevAPI(&dev));
    BaseAPIEx* binding = nullptr;
    ASSERT_EQ(COSRET_OK, core.getBaseAPI(&binding));
    EXPECT_EQ(1, g_script.bindingsMade);
    EXPECT_EQ(binding, bindingOf(fp));
    EXPECT_EQ(binding, bindingOf(dev));
    // All three objects belong to the caller, even though the builder made them and still holds
    // the binding's address.
    delete fp;
    delete dev;
    delete binding;  // the builder never deletes it
    EXPECT_EQ(0, g_alive);
}

TEST_F(Builder, AFailedBindingIsNotCachedAndTakesTheOldObjectAlong) {
    ScriptedCore core(kCOSType);
    g_script.failAt = kBinding;
    g_script.failCode = COSRET_CONNECT_FAIL;

    // Puts a live object into the output before the call. On failure makeAPI deletes it and sets
    // the pointer to null, which brings g_alive back to 0. An output passed to these getters must
    // therefore be null or a heap object the caller is ready to give up.
    DevAPI* dev = new Dev(nullptr);
    EXPECT_EQ(COSRET_CONNECT_FAIL, core.getDevAPI(&dev));
    EXPECT_EQ(nullptr, dev);
    EXPECT_EQ(0, g_alive);

    // The next call tries again.
    g_script.failAt = -1;
    BaseAPIEx* binding = nullptr;
    // Had the failure been remembered, this would return COSRET_CONNECT_FAIL again.
    ASSERT_EQ(COSRET_OK, core.getBaseAPI(&binding));
    EXPECT_NE(nullptr, binding);
    delete binding;
}

TEST_F(Builder, NullOutputsAreRefusedBeforeAnythingIsMade) {
    ScriptedCore core(kCOSType);
    EXPECT_EQ(COSRET_ARGUMENTBAD, core.getBaseAPI(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, core.getNullAPI(nullptr));
    // Passes through step(), so the refusal comes from makeAPI. The zero in bindingsMade shows
    // that it checks the output before it asks for a binding.
    EXPECT_EQ(COSRET_ARGUMENTBAD, core.getFPAPI(nullptr));
    EXPECT_EQ(0, g_script.bindingsMade);
    EXPECT_EQ(0, g_alive);
}

// A builder with nothing but a binding: every family is absent.
class BareCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    COSRet getUserBaseAPI(BaseAPIEx** out) override { return makeBinding<Binding>(out); }
};

TEST_F(Builder, AbsentFamiliesAnswerNull) {
    BareCore core(kCOSType);
    // The fake addresses work because a base-class getter overwrites the output without deleting
    // what was there. With a getter built on makeAPI they would be deleted as objects.
    FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
    SKFAPI* skf = reinterpret_cast<SKFAPI*>(0x1);
    EWalletAPI* wallet = reinterpret_cast<EWalletAPI*>(0x1);
    EXPECT_EQ(COSRET_OK, core.getFPAPI(&fp));
    EXPECT_EQ(COSRET_OK, core.getSKFAPI(&skf));
    EXPECT_EQ(COSRET_OK, core.getEWalletAPI(&wallet));
    EXPECT_EQ(nullptr, fp);
    EXPECT_EQ(nullptr, skf);
    EXPECT_EQ(nullptr, wallet);
    EXPECT_EQ(COSRET_ARGUMENTBAD, core.getTaxAPI(nullptr));
    // Asking for absent families makes no binding.
    EXPECT_EQ(0, g_alive);
}

}  // namespace
