// Base of the per-exchange framing parameters (report prefixes, tags, command
// blocks...) that an interface object builds on its stack for each command.
#pragma once

class ProtocalParam {
public:
    ProtocalParam() = default;
    virtual ~ProtocalParam() = default;
};
