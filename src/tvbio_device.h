// The connected device behind a framework record.
#pragma once
#include <libbiometric/biometric_common.h>

#include "FingerDevice.h"

// The framework's record keeps the connected device in its private-data field.
inline FingerDevice* tvbio_device(bio_dev* dev) { return dev ? static_cast<FingerDevice*>(dev->bio_priv) : nullptr; }
