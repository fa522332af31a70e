/*
 * Adds two sets of vendor commands to the simulated module. The callable from handler() forwards
 * to handle, which gives a status with data, or nullopt to leave the code to the module's own
 * dispatch. Host commands and the test accessors work on the same state under the family's own
 * mutex. The callable holds a weak reference, so the owner must keep the family alive for as long
 * as its commands are to be answered.
 */
#include "FpModuleFamilies.h"

#include <algorithm>

namespace tvsim {

namespace {
constexpr uint8_t kOk = fpstatus::kOk, kFail = fpstatus::kFail, kInvalid = fpstatus::kInvalid;
using Answer = std::optional<std::pair<uint8_t, Bytes>>;

}  // namespace

// ---- per-finger data

FpModuleSim::CommandHandler PerFingerDataFamily::handler() {
    // shared_from_this throws unless a shared_ptr already owns the object, so a family on the
    // stack cannot be installed. The weak reference keeps the callable from prolonging the
    // family's life.
    std::weak_ptr<PerFingerDataFamily> weak = shared_from_this();
    return [weak](uint8_t code, const Bytes& data) -> Answer {
        auto self = weak.lock();
        // Once the family is gone its codes are declined, and the module answers them as if no
        // handler were installed.
        return self ? self->handle(code, data) : std::nullopt;
    };
}

Answer PerFingerDataFamily::handle(uint8_t code, const Bytes& data) {
    std::lock_guard<std::mutex> g(mu_);
    // Shared by the three read commands. The request is one finger byte: a wrong length gives
    // kInvalid, a finger with nothing stored kFail, so the host can tell the two apart.
    auto stored = [&](const std::map<uint8_t, Bytes>& m) -> Answer {
        if (data.size() != 1) return std::make_pair(kInvalid, Bytes{});
        auto it = m.find(data[0]);
        if (it == m.end()) return std::make_pair(kFail, Bytes{});
        return std::make_pair(kOk, it->second);
    };
    switch (code) {
    case 0x50:
        // A wrong length leaves the data stored earlier untouched.
        if (data.size() != 32) return std::make_pair(kInvalid, Bytes{});
        selfData_ = data;
        return std::make_pair(kOk, Bytes{});
    case 0x51:
        // The finger byte must be followed by at least one template byte, so an empty template
        // cannot be stored. A second write for a finger replaces the first.
        if (data.size() < 2) return std::make_pair(kInvalid, Bytes{});
        templates_[data[0]] = Bytes(data.begin() + 1, data.end());
        return std::make_pair(kOk, Bytes{});
    case 0x52:
        return stored(templates_);
    case 0x53:
        // One finger byte and the 32-byte hash.
        if (data.size() != 33) return std::make_pair(kInvalid, Bytes{});
        hashes_[data[0]] = Bytes(data.begin() + 1, data.end());
        return std::make_pair(kOk, Bytes{});
    case 0x54:
        return stored(hashes_);
    case 0x55:
        // The host sends the whole field, 1 + 96 = 97 bytes. A shorter name is refused, not
        // padded.
        if (data.size() != 1 + kNameField) return std::make_pair(kInvalid, Bytes{});
        names_[data[0]] = Bytes(data.begin() + 1, data.end());
        return std::make_pair(kOk, Bytes{});
    case 0x56:
        return stored(names_);
    case 0x5F: {
        if (data.empty()) return std::make_pair(kInvalid, Bytes{});
        fido_.push_back(data);
        // The FIDO handler's answer: the request back to front, behind 0x90.
        Bytes answer{0x90};
        // A request of 01 02 03 is answered with 90 03 02 01.
        answer.insert(answer.end(), data.rbegin(), data.rend());
        return std::make_pair(kOk, answer);
    }
    case 0xA6:
        if (data.size() != 1 || (data[0] != kMultiOn && data[0] != kMultiOff)) return std::make_pair(kInvalid, Bytes{});
        multi_ = data[0];
        return std::make_pair(kOk, Bytes{});
    case 0xA5:
        if (!data.empty()) return std::make_pair(kInvalid, Bytes{});
        return std::make_pair(kOk, Bytes{multi_});
    default:
        return std::nullopt;
    }
}

std::optional<Bytes> PerFingerDataFamily::templateOf(uint8_t finger) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = templates_.find(finger);
    // A finger with nothing stored gives nullopt, not an empty vector.
    return it == templates_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}
std::optional<Bytes> PerFingerDataFamily::hashOf(uint8_t finger) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = hashes_.find(finger);
    return it == hashes_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}
std::optional<Bytes> PerFingerDataFamily::nameFieldOf(uint8_t finger) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = names_.find(finger);
    return it == names_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}
void PerFingerDataFamily::putNameField(uint8_t finger, const Bytes& field) {
    std::lock_guard<std::mutex> g(mu_);
    // No length check here, unlike command 0x55, so a test can plant a field of any size.
    names_[finger] = field;
}
Bytes PerFingerDataFamily::selfData() const {
    std::lock_guard<std::mutex> g(mu_);
    return selfData_;
}
uint8_t PerFingerDataFamily::multiFingerByte() const {
    std::lock_guard<std::mutex> g(mu_);
    return multi_;
}
void PerFingerDataFamily::setMultiFingerByte(uint8_t value) {
    std::lock_guard<std::mutex> g(mu_);
    multi_ = value;
}
std::vector<Bytes> PerFingerDataFamily::fidoCommands() const {
    std::lock_guard<std::mutex> g(mu_);
    return fido_;
}

// ---- record table

FpModuleSim::CommandHandler RecordTableFamily::handler() {
    std::weak_ptr<RecordTableFamily> weak = shared_from_this();
    return [weak](uint8_t code, const Bytes& data) -> Answer {
        auto self = weak.lock();
        return self ? self->handle(code, data) : std::nullopt;
    };
}

Answer RecordTableFamily::handle(uint8_t code, const Bytes& data) {
    // Other codes are declined, so the module's own commands keep working beside the table.
    if (code != 0xA5 && code != 0xA6) return std::nullopt;
    std::lock_guard<std::mutex> g(mu_);
    // Refused before the log entry below, so such requests do not show up in accesses().
    if (without_ || data.size() < 4) return std::make_pair(kInvalid, Bytes{});
    // Both numbers are big-endian: 00 40 00 40 means 64 bytes from offset 64, which is slot 1.
    const uint16_t offset = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t count = static_cast<uint16_t>(data[2] << 8 | data[3]);
    // Logged before the range and length checks, so accesses() also shows attempts that are then
    // refused.
    accesses_.push_back({code, offset, count});
    // The table is 65536 bytes. Offset 65472 with count 64 ends exactly there and passes, count 65
    // is refused. The sum is formed in size_t, so it cannot wrap at 16 bits.
    if (size_t(offset) + count > table_.size()) return std::make_pair(kInvalid, Bytes{});
    if (code == 0xA6) {
        if (data.size() != 4) return std::make_pair(kInvalid, Bytes{});
        return std::make_pair(kOk, Bytes(table_.begin() + offset, table_.begin() + offset + count));
    }
    // A write brings its count bytes behind the four header bytes, 68 bytes for a whole slot. A
    // mismatch changes nothing.
    if (data.size() != 4u + count) return std::make_pair(kInvalid, Bytes{});
    std::copy(data.begin() + 4, data.end(), table_.begin() + offset);
    return std::make_pair(kOk, Bytes{});
}

void RecordTableFamily::setWithoutTable(bool without) {
    std::lock_guard<std::mutex> g(mu_);
    without_ = without;
}
Bytes RecordTableFamily::slot(uint16_t index) const {
    std::lock_guard<std::mutex> g(mu_);
    // An index past the last slot gives an empty result, where an unused slot gives 64 zero bytes.
    if (index >= kSlots) return {};
    return Bytes(table_.begin() + index * kSlot, table_.begin() + (index + 1) * kSlot);
}
void RecordTableFamily::putSlot(uint16_t index, const Bytes& slot64) {
    std::lock_guard<std::mutex> g(mu_);
    if (index >= kSlots) return;
    Bytes s = slot64;
    // Padded or cut to one slot, so the copy cannot run into the next one.
    s.resize(kSlot, 0);
    std::copy(s.begin(), s.end(), table_.begin() + index * kSlot);
}
Bytes RecordTableFamily::makeSlot(uint16_t index, const Bytes& uuid) {
    Bytes s(kSlot, 0);
    s[1] = static_cast<uint8_t>(index & 0xFF);
    s[2] = static_cast<uint8_t>(index >> 8);
    s[3] = static_cast<uint8_t>(uuid.size());
    // Four header bytes and at most 60 of uuid fill the 64-byte slot. What a shorter uuid leaves
    // over stays zero.
    std::copy(uuid.begin(), uuid.begin() + std::min<size_t>(uuid.size(), 60), s.begin() + 4);
    return s;
}
std::vector<RecordTableFamily::Access> RecordTableFamily::accesses() const {
    std::lock_guard<std::mutex> g(mu_);
    return accesses_;
}
void RecordTableFamily::clearAccesses() {
    std::lock_guard<std::mutex> g(mu_);
    accesses_.clear();
}

}  // namespace tvsim
