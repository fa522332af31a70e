// Helpers shared by the front-end tests: a private temporary folder and a capture of
// the log lines the code under test writes.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommLog.h"

// A fresh folder below TV_TEST_OUTPUT_DIR (or /tmp), removed with everything in it.
// std::filesystem::remove_all removes links as links, so a test's planted link never
// takes anything outside the folder along.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tvbio-XXXXXX";
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
        if (!mkdtemp(&pattern[0])) ADD_FAILURE() << "mkdtemp failed for " << pattern;
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects the log lines while alive (instead of sending them to syslog).
class LogCapture {
public:
    LogCapture() { CommUtil_SetLogSink(&LogCapture::sink, this); }
    ~LogCapture() { CommUtil_SetLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines (text after "file:line:function: ") that contain needle.
    size_t count(const std::string& needle) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& line : m_lines) n += line.find(needle) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> idents() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idents;
    }

private:
    static void sink(const char* ident, int, const char* line, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(line);
        self->m_idents.emplace_back(ident ? ident : "");
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_idents;
};
