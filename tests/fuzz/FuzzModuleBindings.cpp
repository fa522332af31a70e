// Replies of the module framings of the transport bindings: HID (the logical frame
// the report assembler rebuilt), serial line (the frame from its sync bytes on),
// module behind a USB disk (the read step's bytes) and vendor-class USB (the tagged
// frame, cascade replies included). Every reply kind of each, with and without the
// channel cipher. Whatever an unwrap accepts, a reply never holds more than the bytes
// received.
#include "CmdProtocal_HIDKey.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdProtocal_TQarnModule.h"
#include "CmdProtocal_WBFKey.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "FuzzTargets.h"

namespace {

// Reply objects live for the whole run: each receive buffer is 100 KiB.
template <class Reply>
Reply& replyOf() {
    static Reply r;
    return r;
}

template <class Reply>
void into(CmdProtocal& framing, const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* data, size_t size) {
    Reply& reply = replyOf<Reply>();
    TvFuzz_Check(reply.resetInData() == COSRET_OK);
    if (framing.unwrapCmd(crypt, param, data, size, &reply) == COSRET_OK) TvFuzz_Check(reply.getInDataLen() <= size);
}

const CmdCryptParam* channel() {
    static CmdCryptParam crypt;
    static const bool keyed =
        crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTvFuzzKey, 16, kTvFuzzIv, 16) == COSRET_OK;
    TvFuzz_Check(keyed);
    return &crypt;
}

}  // namespace

int TvFuzz_ModuleBindingReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    for (const CmdCryptParam* c : {static_cast<const CmdCryptParam*>(nullptr), channel()}) {
        CmdProtocal_HIDKey hid;
        ProtocalParam_HIDKey hidParam;
        into<CmdSet_UKey>(hid, c, &hidParam, data, size);
        into<CmdSet_UKeyEx>(hid, c, &hidParam, data, size);
        into<CmdSet_UKeyEx_LittleEndian>(hid, c, &hidParam, data, size);
        into<CmdSet_SModule>(hid, c, &hidParam, data, size);
        into<CmdSet_Reader>(hid, c, &hidParam, data, size);
        into<CmdSet_BinStream>(hid, c, &hidParam, data, size);
        into<CmdSet_SModuleBin>(hid, c, &hidParam, data, size);

        CmdProtocal_SerialFPModule serial;
        ProtocalParam_SerialFPModule serialParam;
        into<CmdSet_SModule>(serial, c, &serialParam, data, size);
        into<CmdSet_BinStream>(serial, c, &serialParam, data, size);
        into<CmdSet_SModuleBin>(serial, c, &serialParam, data, size);
        into<CmdSet_UKeyEx>(serial, c, &serialParam, data, size);
        into<CmdSet_UKeyBin>(serial, c, &serialParam, data, size);

        CmdProtocal_TQarnModule disk;
        ProtocalParam_TQarnModule diskParam;
        into<CmdSet_SModule>(disk, c, &diskParam, data, size);
        into<CmdSet_SModuleBin>(disk, c, &diskParam, data, size);

        CmdProtocal_WBFKey wbf;
        ProtocalParam_WBFKey wbfParam;
        into<CmdSet_UKeyEx>(wbf, c, &wbfParam, data, size);
        into<CmdSet_UKeyEx2>(wbf, c, &wbfParam, data, size);
        into<CmdSet_BinStream>(wbf, c, &wbfParam, data, size);
        into<CmdSet_SModuleBin>(wbf, c, &wbfParam, data, size);
        into<CmdSet_SModule>(wbf, c, &wbfParam, data, size);
        into<CmdSet_PureBinStream>(wbf, c, &wbfParam, data, size);
        into<CmdSet_UartUKeyEx>(wbf, c, &wbfParam, data, size);
    }
    return 0;
}
