// What the transport tests share: exchange options and the input convention of the
// disk transports.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DevContext.h"

namespace transport_test {

// Options for one exchange in `mode`; a nonzero time-out is given, 0 gives none.
inline _deviceContext options(uint32_t mode, uint64_t timeoutMs = 0) {
    _deviceContext ctx{};
    ctx.mode = mode;
    ctx.timeoutGiven = timeoutMs ? 1 : 0;
    ctx.timeoutMs = timeoutMs;
    return ctx;
}

// The disk transports' input: length byte, command block, data.
inline std::vector<uint8_t> input(const std::vector<uint8_t>& commandBlock, const std::vector<uint8_t>& data = {}) {
    // Sized up front: gcc 12 at -O3 takes an insert after a one-element list for an overflow.
    std::vector<uint8_t> in(1 + commandBlock.size() + data.size());
    in[0] = static_cast<uint8_t>(commandBlock.size());
    std::copy(commandBlock.begin(), commandBlock.end(), in.begin() + 1);
    std::copy(data.begin(), data.end(), in.begin() + 1 + static_cast<std::ptrdiff_t>(commandBlock.size()));
    return in;
}

}  // namespace transport_test
