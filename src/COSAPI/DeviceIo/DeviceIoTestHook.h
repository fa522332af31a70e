// Test builds only (target tv_deviceio_testhooks): put the device-type table into a
// known state. Not part of the driver.
#pragma once

// Frees every slot (id 0, no list): enumerations then see only the types a test adds.
void DeviceIo_Test_ClearTable();
// Puts back the table the library starts with: built-in types in slots 0..106,
// slots 107..127 free.
void DeviceIo_Test_RestoreTable();
