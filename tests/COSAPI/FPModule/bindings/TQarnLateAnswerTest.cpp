// The binding of the module behind a USB disk interface, over the unchanged SCSI
// transport, against the simulated module behind an emulated disk that is still at work
// on a frame when the host's read step comes.
#include <gtest/gtest.h>

#include <vector>

#include "BaseAPIEx_TQarnModule.h"
#include "CmdSet_Kinds.h"
#include "ModuleRigs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every command is answered with status 0 and its code three times over.
Bytes answerOf(uint8_t code) { return Bytes(3, code); }

COSRet exchange(rigs::DiskRig& rig, uint8_t code, Bytes* data) {
    CmdSet_SModule request, reply;
    EXPECT_EQ(COSRET_OK, request.compose(code, nullptr, 0));
    EXPECT_EQ(COSRET_OK, reply.resetInData());
    const COSRet rc = rig.binding().sendCommand(rig.dev(), rig.ctx(), nullptr, nullptr, nullptr, &request, &reply);
    data->assign(reply.getInData(), reply.getInData() + (rc == COSRET_OK ? reply.getInDataLen() : 0));
    return rc;
}

// The module answers frame N only after the host's read step for it found nothing.
// Frame N+1 gets its own answer, never N's, and N+2 costs its write and read alone.
TEST(DiskInterfaceModule, LateAnswerNeverBecomesTheNextFramesAnswer) {
    struct Case {
        const char* what;
        unsigned lateBy;  // the answer comes with the host's lateBy-th SCSI command after the frame
    };
    const Case cases[] = {
        {"the answer comes before the next frame", 2},
        {"the answer comes with the next frame's read step", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rigs::DiskRig rig;
        rig.start(tvsim::FpModuleConfig());
        rig.sim().setCommandHandler([](uint8_t code, const Bytes&) -> std::optional<std::pair<uint8_t, Bytes>> {
            return std::make_pair(uint8_t{0}, answerOf(code));
        });
        rig.disk().answerLate(c.lateBy);
        Bytes data;
        EXPECT_NE(COSRET_OK, exchange(rig, 0x61, &data)) << "the read step finds no answer";
        EXPECT_EQ(COSRET_OK, exchange(rig, 0x62, &data));
        EXPECT_EQ(answerOf(0x62), data);
        const unsigned commands = rig.disk().writes() + rig.disk().reads();
        EXPECT_EQ(COSRET_OK, exchange(rig, 0x63, &data));
        EXPECT_EQ(answerOf(0x63), data);
        EXPECT_EQ(commands + 2, rig.disk().writes() + rig.disk().reads());
    }
}

}  // namespace
