// What a transport remembers of a device path beyond one connection: above all that
// the device still owes an answer whose read gave up. The usual cure for a time-out is a
// new connection, and the late answer then reaches that one, so such notes are kept by
// path, not by connection. Thread-safe; a note that cannot be stored for want of memory
// is lost (the transport then keeps step as well as it can without it). Each transport
// keeps one instance until the process ends (allocated, never destroyed): it outlives
// every connection, and the collectors that close connections at unload.
#pragma once
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>

template <typename Note>
class PathNotes {
public:
    void put(const char* path, const Note& note) noexcept {
        if (!path) return;
        std::lock_guard<std::mutex> lock(m_lock);
        try {
            m_notes[path] = note;
        } catch (const std::bad_alloc&) {
        }
        m_count.store(m_notes.size());
    }

    // The note of `path`, left in place.
    std::optional<Note> find(const char* path) const noexcept {
        if (empty() || !path) return std::nullopt;
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = lookUp(path);
        if (it == m_notes.end()) return std::nullopt;
        return it->second;
    }

    // The note of `path`, taken away.
    std::optional<Note> take(const char* path) noexcept {
        return eraseIf(path, [](const Note&) { return true; });
    }

    // Replaces the note of `path` when there is one.
    void replace(const char* path, const Note& note) noexcept {
        if (empty() || !path) return;
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = lookUp(path);
        if (it != m_notes.end()) it->second = note;
    }

    // Takes the note of `path` away when `drop(note)` says so; returns it then.
    template <typename Drop>
    std::optional<Note> eraseIf(const char* path, Drop drop) noexcept {
        if (empty() || !path) return std::nullopt;
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = lookUp(path);
        if (it == m_notes.end() || !drop(it->second)) return std::nullopt;
        std::optional<Note> note = it->second;
        m_notes.erase(it);
        m_count.store(m_notes.size());
        return note;
    }

    // Changes the note of `path` in one step under the lock: `change(note)` gets it (a
    // default-made one when there is none) and says whether it is worth keeping; one
    // that is not is taken away. Returns the note as changed.
    template <typename Change>
    Note update(const char* path, Change change) noexcept {
        Note note{};
        if (!path) return note;
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = lookUp(path);
        if (it != m_notes.end()) note = it->second;
        const bool keep = change(note);
        if (it != m_notes.end()) {
            if (keep)
                it->second = note;
            else
                m_notes.erase(it);
        } else if (keep) {
            try {
                m_notes.emplace(path, note);
            } catch (const std::bad_alloc&) {
            }
        }
        m_count.store(m_notes.size());
        return note;
    }

    // Keeps only the notes for which `keep(path, note)` says so.
    template <typename Keep>
    void retain(Keep keep) noexcept {
        if (empty()) return;
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_notes.begin(); it != m_notes.end();) {
            if (keep(it->first, it->second))
                ++it;
            else
                it = m_notes.erase(it);
        }
        m_count.store(m_notes.size());
    }

    // One atomic load: a line in step asks this before anything else.
    bool empty() const noexcept { return m_count.load() == 0; }

private:
    // Compared as text, without building a key (which could fail for want of memory).
    struct Less {
        using is_transparent = void;
        bool operator()(const std::string& a, const std::string& b) const { return a < b; }
        bool operator()(const std::string& a, const char* b) const { return a.compare(b) < 0; }
        bool operator()(const char* a, const std::string& b) const { return b.compare(a) > 0; }
    };
    using Map = std::map<std::string, Note, Less>;

    typename Map::iterator lookUp(const char* path) { return m_notes.find(path); }
    typename Map::const_iterator lookUp(const char* path) const { return m_notes.find(path); }

    mutable std::mutex m_lock;
    Map m_notes;
    std::atomic<size_t> m_count{0};
};
