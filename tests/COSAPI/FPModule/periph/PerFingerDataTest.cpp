// Per-finger module data over HID and vendor-class USB against the simulated module
// with its per-finger data: the payloads on the wire, the module's state after each
// set, the output rules of the reads, and what is refused before anything is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DKUWAPI_FPModule.h"
#include "FpModuleFamilies.h"
#include "ModuleRigs.h"

namespace {

using rigs::HidRig;
using rigs::indexRecord;
using rigs::UsbRig;
using tvsim::Bytes;

// Ties each rig to the API class that drives its module. A rig without a specialisation here does
// not compile in the typed suite.
template <class R> struct PerFingerOf;
template <> struct PerFingerOf<UsbRig> { using Api = DKUWAPI_WBFMOH160FPModule; };
template <> struct PerFingerOf<HidRig> { using Api = DKUWAPI_HIDMOCFPModule; };

// Each typed test runs once per rig in Rigs. The fixture puts the per-finger data family behind
// the simulator, so a test can compare three views of one call: the result, the command on the
// wire and the state the module kept.
template <class R>
class PerFingerData : public ::testing::Test {
protected:
    using Api = typename PerFingerOf<R>::Api;
    void SetUp() override {
        // Set before the rig starts, so that connecting already runs on the scaled clock.
        CommUtil_SetTimeScale(R::kTimeScale);
        rig.start(tvsim::FpModuleConfig());
        data = std::make_shared<tvsim::PerFingerDataFamily>();
        // The handler answers the per-finger commands; the fixture keeps `data` to inspect and
        // alter the module's state behind the API's back.
        rig.sim().setCommandHandler(data->handler());
        api = std::make_unique<Api>(&rig.binding());
    }
    void TearDown() override {
        // The object works on the rig's binding, so it goes before the rig does. The time scale is
        // set back to 1 so that later suites in the same process do not inherit it.
        api.reset();
        CommUtil_SetTimeScale(1);
    }
    // Taken before and after a call, the same count shows that the call was refused without
    // sending anything.
    size_t sent() { return rig.sim().commandLog().size(); }
    // Needs at least one logged command, as back() on an empty log is undefined.
    tvsim::FpModuleSim::CommandSeen last() { return rig.sim().commandLog().back(); }

    R rig;
    std::shared_ptr<tvsim::PerFingerDataFamily> data;
    std::unique_ptr<Api> api;
};

using Rigs = ::testing::Types<UsbRig, HidRig>;
TYPED_TEST_SUITE(PerFingerData, Rigs);

TYPED_TEST(PerFingerData, FingerNamesFillTheirFieldOrAreRefused) {
    auto& r = this->rig;
    const _COSAPI_FPRecord finger = indexRecord(7);
    const struct {
        size_t length;
        COSRet expected;
    } cases[] = {{95, COSRET_OK}, {0, COSRET_OK}, {96, COSRET_DATA_LEN_ERROR}, {200, COSRET_DATA_LEN_ERROR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'n');
        const size_t before = this->sent();
        EXPECT_EQ(c.expected, this->api->setFingerName(r.dev(), r.ctx(), &finger, name.c_str()));
        if (c.expected != COSRET_OK) {
            EXPECT_EQ(before, this->sent());
            continue;
        }
        auto seen = this->last();
        EXPECT_EQ(0x55, seen.code);
        // One byte of finger index plus the full 96-byte field, whatever the length of the name.
        ASSERT_EQ(97u, seen.data.size());
        EXPECT_EQ(7, seen.data[0]);
        Bytes field(name.begin(), name.end());
        // The expected field is the name padded with zeros to 96 bytes, so leftovers behind a
        // short name would show as a difference.
        field.resize(96, 0);
        EXPECT_EQ(field, *this->data->nameFieldOf(7));
    }
}

TYPED_TEST(PerFingerData, FingerNameReadsUpToTheModulesZero) {
    auto& r = this->rig;
    const _COSAPI_FPRecord finger = indexRecord(3);
    ASSERT_EQ(COSRET_OK, this->api->setFingerName(r.dev(), r.ctx(), &finger, "thumb"));
    uint64_t len = 0;
    // A null buffer asks for the size: five letters of "thumb" and the closing zero make 6.
    ASSERT_EQ(COSRET_OK, this->api->getFingerName(r.dev(), r.ctx(), &finger, nullptr, &len));
    EXPECT_EQ(6u, len);
    char name[6];
    uint64_t room = 5;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, this->api->getFingerName(r.dev(), r.ctx(), &finger, name, &room));
    // On a buffer one byte short, the length stays at the caller's 5 and is not raised to the 6
    // needed; the size has to come from a call with a null buffer.
    EXPECT_EQ(5u, room);
    room = sizeof name;
    ASSERT_EQ(COSRET_OK, this->api->getFingerName(r.dev(), r.ctx(), &finger, name, &room));
    EXPECT_STREQ("thumb", name);

    // A field the module filled to the end has no name the host could hand on.
    this->data->putNameField(3, Bytes(96, 'x'));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, this->api->getFingerName(r.dev(), r.ctx(), &finger, nullptr, &len));
}

TYPED_TEST(PerFingerData, HashesAndSelfDataAreExactly32Bytes) {
    auto& r = this->rig;
    const _COSAPI_FPRecord finger = indexRecord(9);
    Bytes hash(32);
    // Bytes 0xA0 to 0xBF, all different, so a shifted or reordered copy cannot pass for the
    // original.
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);

    const size_t before = this->sent();
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, this->api->setHash(r.dev(), r.ctx(), &finger, hash.data(), 31));
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->setHash(r.dev(), r.ctx(), &finger, nullptr, 32));
    // Null pointer and wrong length together give the pointer's error, so the pointer is checked
    // ahead of the length.
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->setHash(r.dev(), r.ctx(), &finger, nullptr, 31));
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, this->api->setSelfData(r.dev(), r.ctx(), hash.data(), 33));
    EXPECT_EQ(before, this->sent());

    ASSERT_EQ(COSRET_OK, this->api->setHash(r.dev(), r.ctx(), &finger, hash.data(), 32));
    // One byte of finger index followed by the 32 bytes of the hash.
    EXPECT_EQ(33u, this->last().data.size());
    EXPECT_EQ(hash, *this->data->hashOf(9));
    Bytes back(32);
    uint64_t len = back.size();
    ASSERT_EQ(COSRET_OK, this->api->getHash(r.dev(), r.ctx(), &finger, back.data(), &len));
    EXPECT_EQ(hash, back);

    ASSERT_EQ(COSRET_OK, this->api->setSelfData(r.dev(), r.ctx(), hash.data(), 32));
    EXPECT_EQ(hash, this->data->selfData());
}

TYPED_TEST(PerFingerData, TemplatesAndFidoAnswersComeBackUnderTheOutputRules) {
    auto& r = this->rig;
    // 255 is the highest index the one-byte finger field can carry; 256 is among the refused
    // fingers further down.
    const _COSAPI_FPRecord finger = indexRecord(255);
    const Bytes tmpl = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(COSRET_OK, this->api->setTemplate(r.dev(), r.ctx(), &finger, tmpl.data(), tmpl.size()));
    EXPECT_EQ(tmpl, *this->data->templateOf(255));
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, this->api->getTemplate(r.dev(), r.ctx(), &finger, nullptr, &len));
    EXPECT_EQ(tmpl.size(), len);
    // Eight bytes for a nine-byte template: refused, with the length left at 8.
    Bytes out(len - 1);
    uint64_t room = out.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, this->api->getTemplate(r.dev(), r.ctx(), &finger, out.data(), &room));
    EXPECT_EQ(out.size(), room);
    // A finger the module holds nothing for: its verdict.
    const _COSAPI_FPRecord empty = indexRecord(4);
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, this->api->getTemplate(r.dev(), r.ctx(), &empty, nullptr, &len));

    const Bytes request = {0x01, 0x02, 0x03};
    uint64_t answerLen = 0;
    ASSERT_EQ(COSRET_OK, this->api->sendFidoCommand(r.dev(), r.ctx(), request.data(), request.size(), nullptr,
                                                    &answerLen));
    // The simulated answer is 0x90 followed by the request reversed, so three request bytes give
    // four.
    EXPECT_EQ(4u, answerLen);
    Bytes answer(answerLen);
    // answerLen still holds the 4 from the size query and now serves as the room in `answer`.
    ASSERT_EQ(COSRET_OK, this->api->sendFidoCommand(r.dev(), r.ctx(), request.data(), request.size(), answer.data(),
                                                    &answerLen));
    EXPECT_EQ((Bytes{0x90, 0x03, 0x02, 0x01}), answer);
    EXPECT_EQ(request, this->data->fidoCommands().back());
}

TYPED_TEST(PerFingerData, MultiFingerSwitch) {
    auto& r = this->rig;
    const struct {
        uint8_t flag;
        uint8_t wire;
        uint8_t readBack;
    } cases[] = {{2, 0x55, 1}, {0, 0xFF, 0}, {1, 0x55, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flag));
        ASSERT_EQ(COSRET_OK, this->api->setMultiFingerFlag(r.dev(), r.ctx(), c.flag));
        EXPECT_EQ((Bytes{c.wire}), this->last().data);
        EXPECT_EQ(0xA6, this->last().code);
        // Starts at 9, a value the read does not produce, so a call that left the output alone
        // could not pass.
        uint8_t flag = 9;
        ASSERT_EQ(COSRET_OK, this->api->getMultiFingerFlag(r.dev(), r.ctx(), &flag));
        EXPECT_EQ(c.readBack, flag);
    }
    // Only 0x55 means on.
    this->data->setMultiFingerByte(0x01);
    uint8_t flag = 9;
    ASSERT_EQ(COSRET_OK, this->api->getMultiFingerFlag(r.dev(), r.ctx(), &flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->getMultiFingerFlag(r.dev(), r.ctx(), nullptr));
    // A success without the flag byte names no state.
    r.sim().overrideStatus(0xA5, 0x00, 1);
    flag = 9;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, this->api->getMultiFingerFlag(r.dev(), r.ctx(), &flag));
    // The failed read leaves the caller's variable as it was.
    EXPECT_EQ(9, flag);
}

TYPED_TEST(PerFingerData, FingersTheModuleCannotBeToldOfAreRefused) {
    auto& r = this->rig;
    _COSAPI_FPRecord dataForm{};
    // A data form whose first two bytes spell index 7, a finger these modules could hold. It is
    // refused for its form and not for its number.
    uint8_t block[3] = {0, 7, 1};
    dataForm.dataType = COSAPI_FPDATA_DATA;
    dataForm.data.fingerData = block;
    dataForm.dataLen = sizeof block;
    const _COSAPI_FPRecord beyond = indexRecord(256);
    const Bytes tmpl = {1, 2};
    Bytes hash(32);
    // Non-null and non-zero, so the reads below are proper size queries and the refusal can come
    // from the finger alone.
    uint64_t len = 64;
    // An index that does not fit one byte, a record in data form, and no record.
    const _COSAPI_FPRecord* refused[] = {&beyond, &dataForm, nullptr};
    for (const _COSAPI_FPRecord* finger : refused) {
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->setTemplate(r.dev(), r.ctx(), finger, tmpl.data(), tmpl.size()));
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->getTemplate(r.dev(), r.ctx(), finger, nullptr, &len));
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->setHash(r.dev(), r.ctx(), finger, hash.data(), 32));
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->getHash(r.dev(), r.ctx(), finger, nullptr, &len));
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->setFingerName(r.dev(), r.ctx(), finger, "x"));
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->getFingerName(r.dev(), r.ctx(), finger, nullptr, &len));
    }
    const _COSAPI_FPRecord finger = indexRecord(1);
    // With a valid finger, the remaining arguments are refused in turn: an empty template, a
    // missing length pointer and an empty FIDO command.
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->setTemplate(r.dev(), r.ctx(), &finger, tmpl.data(), 0));
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->getTemplate(r.dev(), r.ctx(), &finger, nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->sendFidoCommand(r.dev(), r.ctx(), tmpl.data(), 0, nullptr, &len));
    // The log covers the whole test, so none of the calls above reached the module.
    EXPECT_TRUE(r.sim().commandLog().empty());
}

TEST(PerFingerDataObjects, WithoutABindingNothingIsSent) {
    DKUWAPI_HIDMOCFPModule hid(nullptr);
    DKUWAPI_WBFMOH160FPModule wbf(nullptr);
    // Both objects go through their common base, which checks the overrides each class supplies.
    for (DKUWAPI* api : std::initializer_list<DKUWAPI*>{&hid, &wbf}) {
        EXPECT_EQ(COSRET_BASEAPI_INVALID, api->setMultiFingerFlag(nullptr, nullptr, 1));
        // The flag pointer is null as well, yet the result names the binding: that check comes
        // before the argument check.
        EXPECT_EQ(COSRET_BASEAPI_INVALID, api->getMultiFingerFlag(nullptr, nullptr, nullptr));
    }
}

}  // namespace
