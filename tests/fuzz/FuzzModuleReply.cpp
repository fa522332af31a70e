// Module replies: the frame check and the decipherment of the payload, with the CRC
// at either place the framings put it.
#include <vector>

#include "FuzzTargets.h"
#include "ModuleFrame.h"
#include "alg_enc.h"

int TvFuzz_ModuleReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    const ModuleFrameCipher cipher = {kTvFuzzKey, kTvFuzzIv, CommUtil_sm4_cbc};
    // The length is compared with size before it is added to p, so a huge n cannot wrap the
    // pointer sum and pass.
    auto within = [&](const uint8_t* p, uint64_t n) { return p >= data && n <= size && p + n <= data + size; };
    for (ModuleFrameCrcAt at : {MODULEFRAME_CRC_AFTER_PAYLOAD, MODULEFRAME_CRC_AT_END}) {
        ModuleFrameView view{};
        // A refused frame is no failure: the same bytes may still parse with the CRC at the other
        // place.
        if (ModuleFrame_Parse(data, size, at, &view) != COSRET_OK) continue;
        TvFuzz_Check(within(view.payload, view.payloadLen));
        for (const ModuleFrameCipher* c : {static_cast<const ModuleFrameCipher*>(nullptr), &cipher}) {
            std::vector<uint8_t> store;
            const uint8_t* plain = nullptr;
            uint64_t plainLen = 0;
            if (ModuleFrame_Open(c, view, &store, &plain, &plainLen) != COSRET_OK) continue;
            // The plain bytes may lie in the input itself or start at store's first byte, so store
            // has to outlive every use of plain.
            TvFuzz_Check(within(plain, plainLen) || (plain == store.data() && plainLen <= store.size()));
            TvFuzz_Check(plainLen <= view.payloadLen);
        }
    }
    return 0;
}
