// An SKF key front behind an emulated serial port (sim/tty): the bytes the host
// writes to the line go to the front as they come, and whatever the key then has to
// say goes back on the line.
//
//   ttysim::TtyPort& port = bed.add({});
//   skfsim::SerialFront front(&engine);
//   port.serve(skfsim::TtyModel(&front));
//   ...
//   port.serve(nullptr);   // before the front goes away
#pragma once
#include "SkfKeySim.h"
#include "TtySim.h"

namespace skfsim {

ttysim::TtyPort::Device TtyModel(KeyFront* front);

}  // namespace skfsim
