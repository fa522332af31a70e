// Helpers shared by the crypto tests: a temporary folder, files, running the openssl
// command line as an independent peer and the DER forms it speaks. Hex text and byte
// strings come from tests/TestBytes.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../../../../TestBytes.h"

using Bytes = tvtest::Bytes;
using tvtest::hexOf;
using tvtest::hexPairs;
using tvtest::text;

// A folder that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);

// Runs `openssl <args>` through the shell; returns the exit status and puts
// standard output and error into *output.
int RunOpenssl(const std::string& args, std::string* output = nullptr);
bool HaveOpensslCli();

// DER forms the openssl command line speaks, written here by hand so that the
// tests do not lean on the encoders under test.
Bytes DerSm2Ciphertext(const Bytes& raw);   // C1x || C1y || C3 || C2 -> SEQUENCE
Bytes RawSm2Ciphertext(const Bytes& der);   // the other way; empty on a parse error
Bytes DerSignature(const Bytes& rs);        // r || s -> SEQUENCE { INTEGER, INTEGER }
Bytes RawSignature(const Bytes& der);       // the other way, 32 bytes each
