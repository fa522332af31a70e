// What the preload library of PreloadFiles.cpp reads of an open's flags; apart so that
// the tests reach it.
#pragma once

#include <fcntl.h>

namespace preloadfiles {

// Whether an open passes a mode after its flags (open(2)): with O_CREAT, or with every
// bit of O_TMPFILE. O_TMPFILE carries O_DIRECTORY's bit, so a test of any of its bits
// would read a mode that an open of a folder never passed.
inline bool needsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace preloadfiles
