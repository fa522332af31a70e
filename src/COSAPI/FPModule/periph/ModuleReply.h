// One module command of the auxiliary interfaces (self tests, per-finger data): the
// command composed as a CmdSet_SModule, carried by the binding's ModuleLink under the
// binding's current channel parameters, and its status byte mapped. Plain helpers
// shared by the classes of this folder.
#pragma once
#include <cstdint>
#include <vector>

#include "COSRet.h"

class ModuleLink;
class RecvParser_SModule;

struct ModuleCommand {
    uint8_t code = 0;
    const uint8_t* data = nullptr;
    uint64_t len = 0;
    // Whether the reply gets a receive buffer. Without one the module is expected to
    // answer with its status alone.
    bool wantsData = false;
};

// Sends `cmd` and maps the reply's status. With `parser` the exchange is the
// binding's repeating one (the serial line's). On success `reply` (when given and the
// command wants data) receives the reply data.
COSRet ModuleReply_Exchange(ModuleLink* link, void* dev, void* ctx, const ModuleCommand& cmd,
                            RecvParser_SModule* parser, std::vector<uint8_t>* reply);
