// What the OpenSSL wrappers share inside the library: an owning pointer for any
// of OpenSSL's objects, freed with the object's own free function. (Their work
// buffers for plaintext and secrets are commutil::SecretBytes, CommSecret.h.)
#pragma once
#include <memory>

namespace commutil_ossl {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, F>>;

}  // namespace commutil_ossl
