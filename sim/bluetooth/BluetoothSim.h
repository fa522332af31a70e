// A Bluetooth keyboard or printer seen from the device's side: module frames in
// (EF 01 FF FF 00, flag, length, payload, CRC-16/KERMIT), module frames out with a
// status byte and data. It has no channel key: an enciphered frame is answered with
// status FB. It shares no code with the library.
//
// Commands: 01 identify (data: the device name), 50 take a configuration (the
// printer only; the keyboard answers FC like any other command it does not know).
// A frame whose CRC or length fails is answered with status FF.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceIo.h"

namespace btsim {

using Bytes = std::vector<uint8_t>;

class BluetoothDevice {
public:
    BluetoothDevice(std::string name, bool printer) : m_name(std::move(name)), m_printer(printer) {}

    // The bytes of one transport call in, the reply out.
    Bytes exchange(const Bytes& request);

    std::vector<Bytes> log;  // every request, in order
    std::string config;      // the last configuration taken
    // Faults of the next reply: its status replaced (-1: none), its CRC broken.
    int statusOverride = -1;
    bool corruptCrc = false;

private:
    Bytes reply(uint8_t status, const Bytes& data);
    std::string m_name;
    bool m_printer;
};

// The devices as user device types, one device per slot: slot 0 for device type 39
// (keyboard), slot 1 for type 60 (printer), or any other use. Null detaches.
const _DEV_FUNCLIST* FuncList(int slot);
void Attach(int slot, BluetoothDevice* device, const std::string& path);

}  // namespace btsim
