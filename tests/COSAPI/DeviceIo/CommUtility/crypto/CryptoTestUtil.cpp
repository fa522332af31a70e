/*
 * Gives the crypto tests a scratch directory that removes itself, whole-file access, a way to run
 * the openssl command, and conversions between DER and raw SM2 ciphertexts and signatures.
 * Encoding builds on PutTlv, which appends tag, length and value to a buffer. Decoding builds on
 * Reader, which walks a buffer and remembers a mismatch in ok. Raw numbers are 32 bytes, most
 * significant first, and the decoders return an empty result for what they cannot convert.
 */
#include "CryptoTestUtil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
    const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0700);
    std::string tmpl = root + "/crypto-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable copy with its own NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The result of mkdir is not looked at, since the root may exist already; a root that is not
    // usable shows up here.
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    // A destructor must not throw, so a failed removal is just reported.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the command through the shell with stderr merged into stdout. Returns the exit status, or
// -1 if the pipe could not be opened or the command did not exit normally; output may be null.
int RunOpenssl(const std::string& args, std::string* output) {
    const std::string cmd = "openssl " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// If the program is missing, the shell exits with a non-zero status, so that case counts as absent
// too.
bool HaveOpensslCli() { return RunOpenssl("version") == 0; }

namespace {

// Below 128 the length is a single byte; above that, a first byte of 0x81 or 0x82 tells how many
// length bytes follow. 200 becomes 81 C8 and 300 becomes 82 01 2C. n must stay below 65536.
void PutLength(Bytes* out, size_t n) {
    if (n < 0x80) {
        out->push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out->push_back(0x81);
        out->push_back(static_cast<unsigned char>(n));
    } else {
        out->push_back(0x82);
        out->push_back(static_cast<unsigned char>(n >> 8));
        out->push_back(static_cast<unsigned char>(n));
    }
}

void PutTlv(Bytes* out, unsigned char tag, const Bytes& value) {
    out->push_back(tag);
    PutLength(out, value.size());
    out->insert(out->end(), value.begin(), value.end());
}

// A positive INTEGER: minimal bytes, a leading zero when the top bit is set.
Bytes IntegerValue(const unsigned char* p, size_t n) {
    // The loop stops before the last byte, so the number zero keeps one 00 byte.
    size_t i = 0;
    while (i + 1 < n && p[i] == 0) ++i;
    Bytes v;
    if (p[i] & 0x80) v.push_back(0);
    v.insert(v.end(), p + i, p + n);
    return v;
}

// Holds a reference, so the buffer must outlive the Reader; callers therefore keep the inner
// sequence in a named variable. ok stays false once a Take fails, which lets callers check it once
// after several reads.
struct Reader {
    const Bytes& d;
    size_t pos = 0;
    bool ok = true;
    // Reads one TLV of the given tag; returns its value.
    Bytes Take(unsigned char tag) {
        if (pos + 2 > d.size() || d[pos] != tag) {
            ok = false;
            return {};
        }
        ++pos;
        size_t len = d[pos++];
        // Long form: the low seven bits count the length bytes, so 82 01 2C gives 0x012C = 300.
        if (len & 0x80) {
            const size_t k = len & 0x7F;
            len = 0;
            for (size_t i = 0; i < k && pos < d.size(); ++i) len = (len << 8) | d[pos++];
        }
        if (pos + len > d.size()) {
            ok = false;
            return {};
        }
        Bytes v(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + len));
        pos += len;
        return v;
    }
};

// INTEGER value right-aligned into 32 bytes.
bool Fixed32(const Bytes& v, unsigned char* out) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0 && v.size() - i > 32) ++i;
    // DER's sign byte was skipped above, so 33 bytes starting with 00 still fit; a larger number
    // is refused.
    if (v.size() - i > 32) return false;
    std::memset(out, 0, 32);
    // Shorter values are padded on the left: 31 bytes start at out[1].
    std::memcpy(out + 32 - (v.size() - i), v.data() + i, v.size() - i);
    return true;
}

}  // namespace

// raw must hold at least 96 bytes: two 32-byte coordinates, a 32-byte string and then the
// remainder, whatever its length.
Bytes DerSm2Ciphertext(const Bytes& raw) {
    Bytes body;
    PutTlv(&body, 0x02, IntegerValue(raw.data(), 32));
    PutTlv(&body, 0x02, IntegerValue(raw.data() + 32, 32));
    PutTlv(&body, 0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
    PutTlv(&body, 0x04, Bytes(raw.begin() + 96, raw.end()));
    Bytes out;
    PutTlv(&out, 0x30, body);
    return out;
}

Bytes RawSm2Ciphertext(const Bytes& der) {
    Reader outer{der};
    const Bytes seq = outer.Take(0x30);
    Reader r{seq};
    const Bytes x = r.Take(0x02), y = r.Take(0x02), c3 = r.Take(0x04), c2 = r.Take(0x04);
    if (!outer.ok || !r.ok || c3.size() != 32) return {};
    Bytes out(64);
    if (!Fixed32(x, out.data()) || !Fixed32(y, out.data() + 32)) return {};
    out.insert(out.end(), c3.begin(), c3.end());
    out.insert(out.end(), c2.begin(), c2.end());
    return out;
}

Bytes DerSignature(const Bytes& rs) {
    Bytes body;
    PutTlv(&body, 0x02, IntegerValue(rs.data(), 32));
    PutTlv(&body, 0x02, IntegerValue(rs.data() + 32, 32));
    Bytes out;
    PutTlv(&out, 0x30, body);
    return out;
}

Bytes RawSignature(const Bytes& der) {
    Reader outer{der};
    const Bytes seq = outer.Take(0x30);
    Reader r{seq};
    const Bytes rv = r.Take(0x02), sv = r.Take(0x02);
    Bytes out(64);
    if (!outer.ok || !r.ok || !Fixed32(rv, out.data()) || !Fixed32(sv, out.data() + 32)) return {};
    return out;
}
