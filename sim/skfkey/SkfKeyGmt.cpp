// The key's GM/T 0016 commands: device information and label, device
// authentication, challenges, PINs with secure messaging, applications, files,
// containers and certificates. The key checks cryptograms and MACs and unwraps new
// PINs and keys with its own OpenSSL code.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "SkfKeyFields.h"
#include "SkfKeySim.h"

namespace skfsim {

namespace {

using namespace fields;

// A name field: its bytes up to the first zero.
std::string nameOf(const uint8_t* p, size_t n) {
    // The bound is tested before the byte is read, so a field with no zero gives all n bytes.
    size_t len = 0;
    while (len < n && p[len]) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// SM4 with padding off; an empty result when the cipher refuses.
Bytes sm4(const char* mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    // The owning pointers free the cipher and the context on each of the early returns below.
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, mode, nullptr),
                                                                   EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Callers tell failure by the result's size, so a wrong key length and an empty input give the
    // same empty result as a cipher that can't be fetched.
    if (!cipher || !ctx || key.size() != 16 || in.empty()) return {};
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                           nullptr) != 1)
        return {};
    // Without padding a 16-byte block encrypts to 16 bytes, not 32. In exchange the input must be
    // whole blocks: a partial one makes the final step fail and the result empty.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // OpenSSL may write up to one block more than it is given, so the buffer has 16 spare bytes
    // until the resize below cuts it to what was written.
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) return {};
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The SM4 key of a PIN: SHA-1 of its 16 zero-padded bytes, cut to 16.
Bytes pinKey(const Bytes& pin16) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(pin16.data(), pin16.size(), digest, &n, EVP_sha1(), nullptr);
    // SHA-1 gives 20 bytes; the last four are dropped because SM4 takes a 16-byte key.
    return Bytes(digest, digest + 16);
}

// Unwraps a block the host made: length (low byte first), data, 80, zeros.
bool unwrap(const Bytes& plain, Bytes* data) {
    if (plain.size() < 3) return false;
    // The shift binds before the OR, so 10 00 reads as 16.
    const size_t len = static_cast<size_t>(plain[0] | plain[1] << 8);
    // The comparison is strict because the 80 marker needs a byte of its own. With length 16 in a
    // 32-byte block, the data fills bytes 2 to 17 and the marker is byte 18.
    if (2 + len >= plain.size() || plain[2 + len] != 0x80) return false;
    // Insisting on zeros to the end makes it unlikely that a block decrypted under the wrong key
    // passes as data.
    for (size_t i = 3 + len; i < plain.size(); ++i)
        if (plain[i]) return false;
    data->assign(plain.begin() + 2, plain.begin() + 2 + static_cast<std::ptrdiff_t>(len));
    return true;
}

std::string namesList(const std::vector<std::string>& names) {
    // Each name ends in its own zero and no further zero closes the list, so no names give an
    // empty string.
    std::string out;
    for (const auto& n : names) {
        out += n;
        out.push_back('\0');
    }
    return out;
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

// The pointer leads into apps itself, so handlers change the stored application through it. Don't
// keep it across a create or delete, which may move or remove the entry.
SkfApp* GmtState::app(uint16_t id) {
    for (auto& a : apps)
        if (a.id == id) return &a;
    return nullptr;
}

SkfApp* GmtState::app(const std::string& name) {
    for (auto& a : apps)
        if (a.name == name) return &a;
    return nullptr;
}

void KeyEngine::registerGmt() {
    gmt.devAuthKey = Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

    // Takes the challenge: every command that uses one uses it up.
    auto takeChallenge = [this]() {
        // Copied before it is cleared. Handlers call this first, so a command refused for its
        // parameters has still spent the challenge and the host must ask for a new one.
        Bytes c = gmt.challenge;
        gmt.challenge.clear();
        return c;
    };
    // The MAC of a secure-messaging command as the key recomputes it: SM4-CBC under
    // `key` from the challenge, over the header as received (Lc counts the MAC), the
    // data without the MAC, 80 and zeros to a whole block.
    auto macChecks = [](const Command& c, const Bytes& key, const Bytes& challenge) {
        // A challenge that was never drawn or is already spent arrives empty and fails here. The
        // second test keeps the end() - 4 below inside the data.
        if (challenge.size() != 8 || c.data.size() < 4) return false;
        // Seven bytes cover CLA, INS, P1, P2 and a three-byte extended Lc.
        Bytes input(c.raw.begin(), c.raw.begin() + 7);
        input.insert(input.end(), c.data.begin(), c.data.end() - 4);
        // The 80 goes in even when the input already ends on a block. For 84 16 with 38 data
        // bytes: 7 + 34 = 41, the marker makes 42, zeros fill it to 48.
        input.push_back(0x80);
        while (input.size() % 16) input.push_back(0);
        // The 8 challenge bytes become the first half of the IV; the second half is zero.
        Bytes iv = challenge;
        iv.resize(16, 0);
        const Bytes out = sm4("SM4-CBC", key, iv, input, true);
        if (out.size() < 16) return false;
        // The MAC is the first four bytes of the last cipher block, which through CBC depends on
        // all the blocks before it.
        return std::equal(c.data.end() - 4, c.data.end(), out.end() - 16);
    };

    handle(0x80, 0x50, [this](const Command& c) {
        if (!c.hasLe || c.le == 0 || c.le > 1024) return sw(0x6C00);
        Bytes r = random(c.le);
        // The emptiness test sits in the loop condition, so the modulo is never taken by zero. A
        // shorter fixedRandom repeats until the reply is full.
        for (size_t i = 0; !fixedRandom.empty() && i < r.size(); ++i) r[i] = fixedRandom[i % fixedRandom.size()];
        // The host must work with the first 8 bytes of the reply. A request for 4 bytes leaves a
        // challenge of those 4 followed by four zeros. Each new request replaces the challenge
        // before it.
        gmt.challenge.assign(r.begin(), r.begin() + std::min<size_t>(8, r.size()));
        gmt.challenge.resize(8, 0);
        return sw(kOk, r);
    });

    handle(0x80, 0x02, [this](const Command& c) {
        if (c.data.size() > 32) return sw(0x6700);
        if (devInfo.size() >= 164) {
            // The 32-byte field is zeroed first, so a shorter label doesn't keep the tail of a
            // longer one.
            std::fill(devInfo.begin() + 132, devInfo.begin() + 164, 0);
            std::copy(c.data.begin(), c.data.end(), devInfo.begin() + 132);
        }
        return sw(kOk);
    });

    handle(0x80, 0x10, [this, takeChallenge](const Command& c) {
        const Bytes challenge = takeChallenge();
        if (c.p2 != 0) return sw(0x6A81);  // this key authenticates with SM4 only
        if (challenge.empty()) return sw(0x6985);
        // The host's cryptogram is the 8-byte challenge, zero-filled to one block, encrypted under
        // the device key.
        Bytes block = challenge;
        block.resize(16, 0);
        // Whole vectors are compared, so a cryptogram of the wrong length fails too. A failed
        // attempt also withdraws an earlier success.
        gmt.devAuthenticated = sm4("SM4-ECB", gmt.devAuthKey, {}, block, true) == c.data;
        return sw(gmt.devAuthenticated ? kOk : 0x6300);
    });

    handle(0x80, 0x12, [this](const Command& c) {
        // sm4 refuses a key of any other length, so one stored here would break device
        // authentication.
        if (c.data.size() != 16) return sw(0x6700);
        gmt.devAuthKey = c.data;
        return sw(kOk);
    });

    handle(0x84, 0x12, [this, takeChallenge, macChecks](const Command& c) {
        const Bytes challenge = takeChallenge();
        if (c.p2 != 0) return sw(0x6A81);
        if (challenge.empty()) return sw(0x6985);
        // The smallest command is one wrapped block and the MAC, 16 + 4 = 20 bytes. Whole blocks
        // are required because sm4 runs without padding.
        if (c.data.size() < 20 || (c.data.size() - 4) % 16) return sw(0x6700);
        // The MAC is checked under the old key before anything is decrypted, so a refused command
        // leaves the device key as it was.
        if (!macChecks(c, gmt.devAuthKey, challenge)) return sw(0x6988);
        const Bytes wrapped(c.data.begin(), c.data.end() - 4);
        const Bytes key = sm4("SM4-ECB", gmt.devAuthKey, {}, wrapped, false);
        // The length check above ensures at least one block here; bytes past the first 16 are
        // ignored.
        gmt.devAuthKey.assign(key.begin(), key.begin() + 16);
        return sw(kOk);
    });

    handle(0x80, 0x18, [this, takeChallenge](const Command& c) {
        const Bytes challenge = takeChallenge();
        // P2 indexes the two PINs, 0 for the administrator and 1 for the user, so it must be
        // bounded before use.
        if (c.p2 > 1) return sw(0x6A86);
        // Two bytes of application id and a 16-byte cryptogram.
        if (c.data.size() != 18) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        SkfPin& pin = app->pins[c.p2];
        // A locked PIN is reported before a missing challenge, and at zero tries even the right
        // PIN is no longer compared.
        if (pin.remaining == 0) return sw(0x6983);
        if (challenge.empty()) return sw(0x6985);
        // The braces make a list of two bytes, 08 00, and not eight zeros. It is the challenge's
        // length, low byte first, in the layout unwrap reads: 2 + 8 + the 80 marker, then five
        // zeros to 16.
        Bytes block{8, 0};
        block.insert(block.end(), challenge.begin(), challenge.end());
        block.push_back(0x80);
        block.resize(16, 0);
        const Bytes expected = sm4("SM4-ECB", pinKey(pin.pin), {}, block, true);
        // An empty result would compare equal over no bytes, so the size test is what turns a
        // cipher failure into a refusal.
        if (!std::equal(expected.begin(), expected.end(), c.data.begin() + 2) || expected.size() != 16) {
            pin.verified = false;
            // With 3 tries left a miss answers 63C2. The miss that uses the last try answers 6983
            // at once, not 63C0.
            --pin.remaining;
            if (pin.remaining == 0) return sw(0x6983);
            return sw(static_cast<uint16_t>(0x63C0 | pin.remaining));
        }
        // Success restores the full count, so only misses in a row lead to a lock.
        pin.remaining = pin.maxRetries;
        pin.verified = true;
        return sw(kOk);
    });

    // Change (84 16, the PIN of P2 protects) and unblock (84 1A, the administrator
    // PIN protects, the user PIN is set): appId, the wrapped new PIN, the MAC.
    auto setPin = [this, takeChallenge, macChecks](const Command& c, int protecting, int target) {
        const Bytes challenge = takeChallenge();
        // 2 bytes of application id, a 32-byte wrapped PIN and a 4-byte MAC.
        if (c.data.size() != 38) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        SkfPin& guard = app->pins[protecting];
        if (guard.remaining == 0) return sw(0x6983);
        if (challenge.empty()) return sw(0x6985);
        // One key from the protecting PIN serves both the MAC and the unwrapping. It is derived
        // before the PIN is stored because in a change guard and pin are the same object.
        const Bytes key = pinKey(guard.pin);
        if (!macChecks(c, key, challenge)) return sw(0x6988);
        const Bytes plain = sm4("SM4-ECB", key, {}, Bytes(c.data.begin() + 2, c.data.begin() + 34), false);
        Bytes newPin;
        // A good block reads 10 00, the 16 PIN bytes, 80 and 13 zeros, 32 in all. The PIN must
        // come already filled to 16 bytes, the form pinKey hashes.
        if (!unwrap(plain, &newPin) || newPin.size() != 16) return sw(0x6A80);
        SkfPin& pin = app->pins[target];
        pin.pin = newPin;
        // Refilling the count is what lifts the lock in an unblock. Clearing verified below makes
        // the host prove the new PIN with 80 18.
        pin.remaining = pin.maxRetries;
        pin.isDefault = false;
        pin.verified = false;
        return sw(kOk);
    };
    handle(0x84, 0x16, [setPin](const Command& c) {
        // Checked before setPin uses P2 as an index; the same value names the protecting and the
        // changed PIN.
        if (c.p2 > 1) return sw(0x6A86);
        return setPin(c, c.p2, c.p2);
    });
    // P2 isn't read here: the roles are fixed, 0 protecting and 1 being set.
    handle(0x84, 0x1A, [setPin](const Command& c) { return setPin(c, 0, 1); });

    handle(0x80, 0x14, [this](const Command& c) {
        if (c.p2 > 1) return sw(0x6A86);
        if (c.data.size() != 2) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        const SkfPin& pin = app->pins[c.p2];
        // Asking for the state costs no try and needs no challenge.
        return sw(kOk, {pin.maxRetries, pin.remaining, static_cast<uint8_t>(pin.isDefault ? 1 : 0)});
    });

    handle(0x80, 0x1C, [this](const Command& c) {
        if (c.data.size() != 2) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        // Both PINs lose their verified state together; the application's open flag is not
        // touched.
        app->pins[0].verified = app->pins[1].verified = false;
        return sw(kOk);
    });

    // ---- applications ----
    handle(0x80, 0x20, [this](const Command& c) {
        // Name 32, administrator PIN 16 and its tries 4, user PIN 16 and its tries 4, then rights
        // from byte 72. The last four bytes are not read.
        if (c.data.size() != 80) return sw(0x6700);
        const uint8_t* d = c.data.data();
        SkfApp app;
        app.name = nameOf(d, 32);
        if (app.name.empty()) return sw(0x6A80);
        if (gmt.app(app.name)) return sw(0x6A89);
        // The id is drawn after the name checks, so a refused create uses none up.
        app.id = gmt.nextAppId++;
        app.pins[0].pin = Bytes(d + 32, d + 48);
        // The count travels as four bytes but only the lowest is kept. The tries left start out
        // full.
        app.pins[0].maxRetries = app.pins[0].remaining = static_cast<uint8_t>(be32(c.data, 48));
        app.pins[1].pin = Bytes(d + 52, d + 68);
        app.pins[1].maxRetries = app.pins[1].remaining = static_cast<uint8_t>(be32(c.data, 68));
        app.createFileRights = be32(c.data, 72);
        gmt.apps.push_back(app);
        return sw(kOk);
    });
    handle(0x80, 0x22, [this](const Command&) {
        std::vector<std::string> names;
        for (const auto& a : gmt.apps) names.push_back(a.name);
        return sw(kOk, bytesOf(namesList(names)));
    });
    handle(0x80, 0x24, [this](const Command& c) {
        // The name is the whole data field, not cut at a zero as in create, so a host that sends
        // padding finds nothing.
        const std::string name(c.data.begin(), c.data.end());
        // Erasing needs an iterator, which the lookup by name doesn't give. The files and
        // containers held in the application go with it.
        auto it = std::find_if(gmt.apps.begin(), gmt.apps.end(), [&](const SkfApp& a) { return a.name == name; });
        if (it == gmt.apps.end()) return sw(0x6A8B);
        gmt.apps.erase(it);
        return sw(kOk);
    });
    handle(0x80, 0x26, [this](const Command& c) {
        SkfApp* app = gmt.app(std::string(c.data.begin(), c.data.end()));
        if (!app) return sw(0x6A8B);
        app->open = true;
        Bytes r;
        // The host needs this id for the later commands, which address the application by number.
        // The reply is 10 bytes: id 4, the two try limits, and four zeros.
        put32(&r, app->id);
        r.push_back(app->pins[0].maxRetries);
        r.push_back(app->pins[1].maxRetries);
        put32(&r, 0);
        return sw(kOk, r);
    });
    handle(0x80, 0x28, [this](const Command& c) {
        if (c.data.size() != 2) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        app->open = false;
        return sw(kOk);
    });

    // ---- files (the application in P1 P2, but for read and write) ----
    auto appOfP1P2 = [this](const Command& c) { return gmt.app(static_cast<uint16_t>(c.p1 << 8 | c.p2)); };
    handle(0x80, 0x30, [appOfP1P2](const Command& c) {
        // A 32-byte name field and three 4-byte numbers: size, read rights, write rights.
        if (c.data.size() != 44) return sw(0x6700);
        SkfApp* app = appOfP1P2(c);
        if (!app) return sw(0x6A8B);
        const std::string name = nameOf(c.data.data(), 32);
        if (name.empty()) return sw(0x6A80);
        if (app->files.count(name)) return sw(0x6A92);
        SkfFile file;
        // The size is fixed here, with zeros as content; the write command below refuses to go
        // past it.
        file.data.assign(be32(c.data, 32), 0);
        file.readRights = be32(c.data, 36);
        file.writeRights = be32(c.data, 40);
        app->files[name] = file;
        return sw(kOk);
    });
    handle(0x80, 0x32, [appOfP1P2](const Command& c) {
        SkfApp* app = appOfP1P2(c);
        if (!app) return sw(0x6A8B);
        // The erase count doubles as the existence test: zero means no file had that name.
        if (!app->files.erase(std::string(c.data.begin(), c.data.end()))) return sw(0x6A82);
        return sw(kOk);
    });
    handle(0x80, 0x34, [appOfP1P2](const Command& c) {
        SkfApp* app = appOfP1P2(c);
        if (!app) return sw(0x6A8B);
        std::vector<std::string> names;
        for (const auto& f : app->files) names.push_back(f.first);
        return sw(kOk, bytesOf(namesList(names)));
    });
    handle(0x80, 0x36, [appOfP1P2](const Command& c) {
        SkfApp* app = appOfP1P2(c);
        if (!app) return sw(0x6A8B);
        auto it = app->files.find(std::string(c.data.begin(), c.data.end()));
        if (it == app->files.end()) return sw(0x6A82);
        Bytes r;
        put32(&r, static_cast<uint32_t>(it->second.data.size()));
        put32(&r, it->second.readRights);
        put32(&r, it->second.writeRights);
        return sw(kOk, r);
    });
    handle(0x80, 0x38, [this](const Command& c) {
        // appId, offset, length, name length, name
        if (c.data.size() < 8 || c.data.size() != 8u + be16(c.data, 6)) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        auto it = app->files.find(std::string(c.data.begin() + 8, c.data.end()));
        if (it == app->files.end()) return sw(0x6A82);
        const size_t offset = be16(c.data, 2);
        const size_t length = be16(c.data, 4);
        const Bytes& file = it->second.data;
        // Both numbers come from 16-bit fields, so the sum can't wrap. In a 100-byte file offset
        // 90 takes length 10, while 11 is refused outright rather than cut short.
        if (offset + length > file.size()) return sw(0x6B00);
        return sw(kOk, Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                             file.begin() + static_cast<std::ptrdiff_t>(offset + length)));
    });
    handle(0x80, 0x3A, [this](const Command& c) {
        // appId, offset, name length, name, piece length, piece
        if (c.data.size() < 8) return sw(0x6700);
        const size_t nameLen = be16(c.data, 4);
        // Proves that the piece length behind the name can be read. With a 4-byte name it sits at
        // 10 and 11, the piece starts at 12, and a 16-byte piece makes 28 bytes in all.
        if (c.data.size() < 8 + nameLen) return sw(0x6700);
        const size_t pieceLen = be16(c.data, 6 + nameLen);
        if (c.data.size() != 8 + nameLen + pieceLen) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        auto it =
            app->files.find(std::string(c.data.begin() + 6, c.data.begin() + 6 + static_cast<std::ptrdiff_t>(nameLen)));
        if (it == app->files.end()) return sw(0x6A82);
        const size_t offset = be16(c.data, 2);
        Bytes& file = it->second.data;
        // Tested before the copy, so a piece that doesn't fit changes nothing and the file never
        // grows.
        if (offset + pieceLen > file.size()) return sw(0x6E01);
        std::copy(c.data.begin() + 8 + static_cast<std::ptrdiff_t>(nameLen), c.data.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(offset));
        return sw(kOk);
    });

    // ---- containers and certificates (appId first in the data) ----
    auto containerNamed = [this](const Command& c, SkfApp** app, std::string* name) {
        // Two bytes of id and at least one of name. False means a bad length only; an unknown
        // application returns true with a null pointer, so callers test both.
        if (c.data.size() < 3) return false;
        *app = gmt.app(be16(c.data, 0));
        name->assign(c.data.begin() + 2, c.data.end());
        return true;
    };
    handle(0x80, 0x40, [this, containerNamed](const Command& c) {
        SkfApp* app = nullptr;
        std::string name;
        if (!containerNamed(c, &app, &name)) return sw(0x6700);
        if (!app) return sw(0x6A8B);
        if (app->containers.count(name)) return sw(0x6E02);
        SkfContainer container;
        // One counter serves all applications, while names need to be unique only within their
        // own.
        container.id = gmt.nextContainerId++;
        app->containers[name] = container;
        Bytes r;
        put16(&r, container.id);
        return sw(kOk, r);
    });
    handle(0x80, 0x42, [containerNamed](const Command& c) {
        SkfApp* app = nullptr;
        std::string name;
        if (!containerNamed(c, &app, &name)) return sw(0x6700);
        if (!app) return sw(0x6A8B);
        auto it = app->containers.find(name);
        if (it == app->containers.end()) return sw(0x6A91);
        Bytes r;
        put16(&r, it->second.id);
        return sw(kOk, r);
    });
    auto containerById = [this](const Command& c, SkfContainer** out) -> uint16_t {
        if (c.data.size() < 4) return 0x6700;
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return 0x6A8B;
        // Only the named application is searched, so a container id from another one answers 6A91.
        // The out pointer is set only together with kOk.
        for (auto& entry : app->containers)
            if (entry.second.id == be16(c.data, 2)) {
                *out = &entry.second;
                return kOk;
            }
        return 0x6A91;
    };
    handle(0x80, 0x44, [containerById](const Command& c) {
        SkfContainer* container = nullptr;
        // Close changes no state: it only confirms that the container exists. The exact length is
        // tested here because containerById accepts longer data.
        if (c.data.size() != 4) return sw(0x6700);
        return sw(containerById(c, &container));
    });
    handle(0x80, 0x46, [this](const Command& c) {
        if (c.data.size() != 2) return sw(0x6700);
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return sw(0x6A8B);
        std::vector<std::string> names;
        for (const auto& entry : app->containers) names.push_back(entry.first);
        // With no containers the reply is a single zero byte, unlike the application and file
        // lists, which are then empty.
        const std::string list = names.empty() ? std::string(1, '\0') : namesList(names);
        return sw(kOk, bytesOf(list));
    });
    handle(0x80, 0x48, [containerNamed](const Command& c) {
        SkfApp* app = nullptr;
        std::string name;
        if (!containerNamed(c, &app, &name)) return sw(0x6700);
        if (!app) return sw(0x6A8B);
        if (!app->containers.erase(name)) return sw(0x6A91);
        return sw(kOk);
    });
    handle(0x80, 0x4A, [containerNamed](const Command& c) {
        SkfApp* app = nullptr;
        std::string name;
        if (!containerNamed(c, &app, &name)) return sw(0x6700);
        if (!app) return sw(0x6A8B);
        auto it = app->containers.find(name);
        if (it == app->containers.end()) return sw(0x6A91);
        // Nine zero bytes come first, so the signing certificate's flag is byte 9 and the
        // encryption certificate's is byte 10.
        Bytes r(9, 0);
        r.push_back(it->second.signCert.empty() ? 0 : 1);
        r.push_back(it->second.encCert.empty() ? 0 : 1);
        return sw(kOk, r);
    });
    handle(0x80, 0x4C, [containerById](const Command& c) {
        // appId, containerId, kind, length (4), certificate
        if (c.data.size() < 9 || c.data.size() != 9 + be32(c.data, 5)) return sw(0x6700);
        // containerById reads just the first four bytes, so it works on this longer command too.
        // Kind 1 stores the signing certificate, any other value the encryption one, replacing
        // what was there.
        SkfContainer* container = nullptr;
        const uint16_t found = containerById(c, &container);
        if (found != kOk) return sw(found);
        (c.data[4] == 1 ? container->signCert : container->encCert).assign(c.data.begin() + 9, c.data.end());
        return sw(kOk);
    });
    handle(0x80, 0x4E, [containerById](const Command& c) {
        if (c.data.size() != 4) return sw(0x6700);
        SkfContainer* container = nullptr;
        const uint16_t found = containerById(c, &container);
        if (found != kOk) return sw(found);
        // Here the kind comes in P1, not in the data as in the import.
        const Bytes& cert = c.p1 == 1 ? container->signCert : container->encCert;
        // Absence is known by emptiness alone, so a certificate imported with length 0 also
        // answers 6A96.
        if (cert.empty()) return sw(0x6A96);
        Bytes r;
        put32(&r, static_cast<uint32_t>(cert.size()));
        r.insert(r.end(), cert.begin(), cert.end());
        return sw(kOk, r);
    });
}

}  // namespace skfsim
