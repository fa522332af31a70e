// What the two lock-module lines share: the guard their switch to the boot loader
// carries, and the module address of every serial package.
#pragma once
#include <cstdint>

// The loader-switch guard: the same four bytes as the HID report prefix ("TVDR"), a
// constant of the lock modules' protocol, not a secret.
constexpr uint8_t LOCKMODULE_LOADER_GUARD[4] = {'T', 'V', 'D', 'R'};

// The serial packages go to every module on the line.
constexpr uint8_t LOCKMODULE_ADDRESS[4] = {0xFF, 0xFF, 0xFF, 0xFF};
