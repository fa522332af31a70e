// The one lock of the algorithm library. The library keeps process-wide state (the
// default parameter context, the dynamic threshold, the matcher switches, the redundancy
// counter), so every public entry point holds this lock for its whole call. It is
// recursive: an entry point may call another (kest_verify runs the extraction the image
// checks also use).
#ifndef KEST_LOCK_H
#define KEST_LOCK_H

#include <mutex>

std::recursive_mutex& KestLibraryMutex();

class KestLock {
public:
    KestLock() : guard_(KestLibraryMutex()) {}
    KestLock(const KestLock&) = delete;
    KestLock& operator=(const KestLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> guard_;
};

#endif
