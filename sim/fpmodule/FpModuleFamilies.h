// Module families that add their own commands to the simulated match-on-chip
// module, seen from the module's side. Each keeps its state behind its own lock and
// is installed as the module's command handler:
//
//   auto table = std::make_shared<tvsim::RecordTableFamily>();
//   sim.setCommandHandler(table->handler());
//
// PerFingerDataFamily: the modules that keep data beside each finger (template, a
// 32-byte hash, a 96-byte name field; fingers 0 to 255), 32 bytes of the device's
// own, a FIDO handler and the multi-finger switch (0xA6 sets it, 0xA5 reads it).
//
// RecordTableFamily: the modules that keep a table of 64-byte slots (1024 of them) in
// their memory, read (0xA6) and written (0xA5) by byte offset and count; a module
// without the table answers both with "invalid command" (0xFC).
//
// The codes 0xA5 and 0xA6 mean different things to the two families, as they do on
// the real modules.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FpModuleSim.h"

namespace tvsim {

class PerFingerDataFamily : public std::enable_shared_from_this<PerFingerDataFamily> {
public:
    static constexpr size_t kNameField = 96;
    static constexpr uint8_t kMultiOn = 0x55, kMultiOff = 0xFF;

    FpModuleSim::CommandHandler handler();

    // Device-side state, for a test to look at or to set up.
    std::optional<Bytes> templateOf(uint8_t finger) const;
    std::optional<Bytes> hashOf(uint8_t finger) const;
    std::optional<Bytes> nameFieldOf(uint8_t finger) const;  // the whole 96-byte field
    void putNameField(uint8_t finger, const Bytes& field);   // as stored, whatever it holds
    Bytes selfData() const;
    uint8_t multiFingerByte() const;
    void setMultiFingerByte(uint8_t value);  // what 0xA5 reports, even a value 0xA6 never sets
    std::vector<Bytes> fidoCommands() const;

private:
    std::optional<std::pair<uint8_t, Bytes>> handle(uint8_t code, const Bytes& data);

    mutable std::mutex mu_;
    std::map<uint8_t, Bytes> templates_, hashes_, names_;
    Bytes selfData_;
    uint8_t multi_ = kMultiOff;
    std::vector<Bytes> fido_;
};

class RecordTableFamily : public std::enable_shared_from_this<RecordTableFamily> {
public:
    static constexpr size_t kSlot = 64, kSlots = 1024;

    FpModuleSim::CommandHandler handler();

    // A module of the line without the table.
    void setWithoutTable(bool without);
    // The slot as the module holds it, and a slot put there directly.
    Bytes slot(uint16_t index) const;
    void putSlot(uint16_t index, const Bytes& slot64);
    // Slot bytes for `index` holding `uuid`: reserved 0, index little-endian, length.
    static Bytes makeSlot(uint16_t index, const Bytes& uuid);

    struct Access {
        uint8_t code;
        uint16_t offset;
        uint16_t count;
        bool operator==(const Access& o) const { return code == o.code && offset == o.offset && count == o.count; }
    };
    std::vector<Access> accesses() const;  // table reads and writes, in order
    void clearAccesses();

private:
    std::optional<std::pair<uint8_t, Bytes>> handle(uint8_t code, const Bytes& data);

    mutable std::mutex mu_;
    Bytes table_ = Bytes(kSlot * kSlots, 0);
    bool without_ = false;
    std::vector<Access> accesses_;
};

}  // namespace tvsim
