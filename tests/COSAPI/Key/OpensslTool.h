// The openssl command-line tool as the key tests' independent check of a cipher:
// `openssl enc -d` with the caller's cipher options, the cipher text handed over in a
// temporary file and the plain text read back from another.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../../TestBytes.h"

namespace tvtest {

// `options` names the cipher, key, IV and padding, e.g. "-sm4-cbc -K <hex> -iv <hex>".
inline Bytes opensslDecipher(const std::string& options, const Bytes& cipher) {
    char in[] = "/tmp/tv-openssl-XXXXXX";
    const int fd = mkstemp(in);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(cipher.size()), write(fd, cipher.data(), cipher.size()));
    close(fd);
    const std::string out = std::string(in) + ".out";
    const std::string cmd = "openssl enc -d " + options + " -in " + in + " -out " + out;
    EXPECT_EQ(0, std::system(cmd.c_str()));
    std::ifstream f(out, std::ios::binary);
    Bytes plain((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unlink(in);
    unlink(out.c_str());
    return plain;
}

}  // namespace tvtest
