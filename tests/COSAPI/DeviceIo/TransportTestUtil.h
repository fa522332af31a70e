// What the transport tests share: exchange options, the input convention of the disk
// transports, and a guard for calls that may never return.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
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

// Runs a call that may never return on a thread of its own and gives its result. A
// thread stuck for ever can be neither joined nor unwound: a call still running after
// 10 s ends the process, with `hang` as the failure.
template <typename Call>
auto returnsOrEnd(Call call, const char* hang) -> decltype(call()) {
    using Result = decltype(call());
    std::packaged_task<Result()> task(std::move(call));
    std::future<Result> result = task.get_future();
    std::thread caller(std::move(task));
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << hang;
        std::fflush(stdout);
        std::_Exit(1);
    }
    caller.join();
    return result.get();
}

}  // namespace transport_test
