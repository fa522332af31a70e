// The module's block loader: APDUs behind the "TVDR" tag (CLA INS P1 P2, then
// two-byte Lc and data, then a two-byte Le), answered with data and SW1 SW2.
//   00 30: serial number      00 31: device word
//   00 32 P1=0: start         00 32 P1=1: one 4096-byte block and its additive checksum
//   00 32 P1=2: end           00 33: restart into the firmware just written
//
// Over a frame carrier (HID) the loader takes a script instead: each APDU is
// CLA INS P1 P2, or CLA INS P1 P2 00 Lc-lo Lc-hi data; every well-formed one is
// logged and answered 90 00 (or the status word a test asked for).
#include <cctype>

#include "FpModuleSim.h"

namespace tvsim {

namespace {

constexpr size_t kBlock = 4096;

Bytes sw(uint16_t w, Bytes data = {}) {
    data.push_back(static_cast<uint8_t>(w >> 8));
    data.push_back(static_cast<uint8_t>(w & 0xFF));
    return data;
}

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwBadState = 0x6985;
constexpr uint16_t kSwBadData = 0x6A80;  // block checksum does not match
constexpr uint16_t kSwBadP1P2 = 0x6A86;
constexpr uint16_t kSwBadIns = 0x6D00;
constexpr uint16_t kSwBadCla = 0x6E00;

// The first version text in the image: 'V', three numbers split by '.', '.', '_'
// and a fourth, ended by '|'. Empty when the image holds none.
std::string findVersion(const Bytes& img) {
    for (size_t i = 0; i < img.size(); ++i) {
        if (img[i] != 'V') continue;
        size_t j = i + 1;
        const char seps[] = {'.', '.', '_', '|'};
        bool ok = true;
        for (char sep : seps) {
            size_t digits = 0;
            while (j < img.size() && std::isdigit(img[j]) && digits < 16) {
                ++j;
                ++digits;
            }
            if (digits == 0 || j >= img.size() || img[j] != static_cast<uint8_t>(sep)) {
                ok = false;
                break;
            }
            ++j;
        }
        if (ok) return std::string(img.begin() + static_cast<long>(i), img.begin() + static_cast<long>(j));
    }
    return {};
}

}  // namespace

FpModuleSim::Reply FpModuleSim::handleLoaderApdu(const Bytes& body) {
    Reply r;
    if (body.size() < 4) {
        r.body = sw(kSwWrongLength);
        return r;
    }
    uint8_t cla = body[0], ins = body[1], p1 = body[2], p2 = body[3];
    size_t rest = body.size() - 4;
    Bytes data;
    // 4 bytes: no lengths; 6: Le only; otherwise Lc, data and perhaps Le.
    if (rest != 0 && rest != 2) {
        size_t lc = getBe16(&body[4]);
        if (rest != 2 + lc && rest != 4 + lc) {
            log_.push_back({true, ins, p1, false, {}});
            r.body = sw(kSwWrongLength);
            return r;
        }
        data.assign(body.begin() + 6, body.begin() + 6 + static_cast<long>(lc));
    }
    log_.push_back({true, ins, p1, false, data});
    if (cla != 0x00) {
        r.body = sw(kSwBadCla);
        return r;
    }
    switch (ins) {
    case 0x30:
        r.body = sw(kSwOk, Bytes(serial_.begin(), serial_.begin() + 16));
        return r;
    case 0x31:
        r.body = sw(kSwOk, Bytes(cfg_.loaderDevWord.begin(), cfg_.loaderDevWord.end()));
        return r;
    case 0x32:
        if (p2 != 0) break;
        if (p1 == 0) {
            loader_ = LoaderState();
            loader_.started = true;
            r.body = sw(kSwOk);
            return r;
        }
        if (p1 == 1) {
            if (!loader_.started || loader_.failed || loader_.ended) {
                r.body = sw(kSwBadState);
                return r;
            }
            if (data.size() != kBlock + 2) {
                r.body = sw(kSwWrongLength);
                return r;
            }
            uint16_t sum = 0;
            for (size_t i = 0; i < kBlock; ++i) sum = static_cast<uint16_t>(sum + data[i]);
            if (sum != getBe16(&data[kBlock])) {
                // A damaged block spoils the whole image: the update must start again.
                loader_.failed = true;
                r.body = sw(kSwBadData);
                return r;
            }
            loader_.image.insert(loader_.image.end(), data.begin(), data.begin() + kBlock);
            ++loader_.blocks;
            r.body = sw(kSwOk);
            return r;
        }
        if (p1 == 2) {
            if (!loader_.started || loader_.failed) {
                r.body = sw(kSwBadState);
                return r;
            }
            loader_.ended = true;
            r.body = sw(kSwOk);
            return r;
        }
        r.body = sw(kSwBadP1P2);
        return r;
    case 0x33: {
        if (p1 != 0 || p2 != 0) break;
        if (!loader_.ended) {
            r.body = sw(kSwBadState);
            return r;
        }
        if (loader_.blocks > 0) {
            std::string v = cfg_.versionAfterUpdate ? *cfg_.versionAfterUpdate : findVersion(loader_.image);
            if (!v.empty()) version_ = v;
            firmwarePresent_ = true;
        }
        // Without firmware (cleared, nothing written) the module comes back as its loader.
        rebootInto(firmwarePresent_ ? FpMode::App : FpMode::Loader);
        r.body = sw(kSwOk);
        r.rebootAfter = true;
        return r;
    }
    default:
        r.body = sw(kSwBadIns);
        return r;
    }
    r.body = sw(kSwBadP1P2);
    return r;
}

FpModuleSim::Reply FpModuleSim::handleScriptApdu(const Bytes& body) {
    Reply r;
    Bytes data;
    bool wellFormed = body.size() == 4;
    if (body.size() >= 7 && body[4] == 0x00) {
        const size_t lc = body[5] | (size_t(body[6]) << 8);
        wellFormed = body.size() == 7 + lc;
        if (wellFormed) data.assign(body.begin() + 7, body.end());
    }
    if (!wellFormed) {
        r.body = sw(kSwWrongLength);
        return r;
    }
    log_.push_back({true, body[1], body[2], false, data});
    const size_t index = scriptApdus_++;
    auto refusal = scriptRefusals_.find(index);
    r.body = sw(refusal == scriptRefusals_.end() ? kSwOk : refusal->second);
    return r;
}

void FpModuleSim::refuseScriptApdu(size_t index, uint16_t w) {
    std::lock_guard<std::mutex> g(mu_);
    scriptRefusals_[index] = w;
}

}  // namespace tvsim
