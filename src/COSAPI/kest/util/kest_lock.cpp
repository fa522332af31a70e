#include "kest_lock.h"

std::recursive_mutex& KestLibraryMutex() {
    // Built on first use, so a call from a static initialiser elsewhere finds it ready.
    static std::recursive_mutex m;
    return m;
}
