// Test builds only (target tv_deviceio_testhooks): put the device-type table and what
// the transports keep for the whole process into a known state. Not part of the driver.
#pragma once

// Frees every slot (id 0, no list): enumerations then see only the types a test adds.
void DeviceIo_Test_ClearTable();
// Puts back the table the library starts with: built-in types in slots 0..106,
// slots 107..127 free.
void DeviceIo_Test_RestoreTable();

// The bulk-only transport forgets the statuses owed that connections closed with: the
// next connection to any path starts at tag 1 owing nothing, as the first in a process
// does, also where an earlier test's device had the path.
void DeviceIo_Test_ForgetMassStorageOwed();
