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
#include "FuzzReplies.h"
#include "FuzzTargets.h"

int TvFuzz_ModuleBindingReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    for (const CmdCryptParam* c : {static_cast<const CmdCryptParam*>(nullptr), TvFuzz_ModuleChannel()}) {
        CmdProtocal_HIDKey hid;
        ProtocalParam_HIDKey hidParam;
        TvFuzz_UnwrapInto<CmdSet_UKey>(hid, c, &hidParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyEx>(hid, c, &hidParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyEx_LittleEndian>(hid, c, &hidParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_SModule>(hid, c, &hidParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_Reader>(hid, c, &hidParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_BinStream>(hid, c, &hidParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_SModuleBin>(hid, c, &hidParam, data, size);

        CmdProtocal_SerialFPModule serial;
        ProtocalParam_SerialFPModule serialParam;
        TvFuzz_UnwrapInto<CmdSet_SModule>(serial, c, &serialParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_BinStream>(serial, c, &serialParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_SModuleBin>(serial, c, &serialParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyEx>(serial, c, &serialParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyBin>(serial, c, &serialParam, data, size);

        CmdProtocal_TQarnModule disk;
        ProtocalParam_TQarnModule diskParam;
        TvFuzz_UnwrapInto<CmdSet_SModule>(disk, c, &diskParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_SModuleBin>(disk, c, &diskParam, data, size);

        CmdProtocal_WBFKey wbf;
        ProtocalParam_WBFKey wbfParam;
        TvFuzz_UnwrapInto<CmdSet_UKeyEx>(wbf, c, &wbfParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyEx2>(wbf, c, &wbfParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_BinStream>(wbf, c, &wbfParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_SModuleBin>(wbf, c, &wbfParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_SModule>(wbf, c, &wbfParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_PureBinStream>(wbf, c, &wbfParam, data, size);
        TvFuzz_UnwrapInto<CmdSet_UartUKeyEx>(wbf, c, &wbfParam, data, size);
    }
    return 0;
}
