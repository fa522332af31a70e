// Wiping for PINs, keys and plaintext on their way.
//
// SecretBytes: a vector whose storage is wiped whenever it is given back, at
// destruction and at every reallocation (growth, shrink_to_fit, a swap's later release),
// so no copy of what it held is left in freed memory. Bytes past size() up to capacity()
// are wiped with the rest.
//
// WipeOnExit: wipes a fixed buffer the caller owns (a key or block on the stack) when
// the scope ends, whichever way it ends.
#pragma once
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace commutil {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        if (p && n) OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept {
        return false;
    }
};

using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

struct WipeOnExit {
    void* bytes;
    std::size_t len;
    ~WipeOnExit() { OPENSSL_cleanse(bytes, len); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
};

}  // namespace commutil
