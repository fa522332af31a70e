// What the OpenSSL wrappers share inside the library: an owning pointer for any
// of OpenSSL's objects (freed with the object's own free function) and a work
// buffer that is wiped when it goes, for plaintext and secrets on their way.
#pragma once
#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace commutil_ossl {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, F>>;

struct SecretBuffer {
    std::vector<unsigned char> bytes;
    explicit SecretBuffer(size_t n) : bytes(n) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
};

}  // namespace commutil_ossl
