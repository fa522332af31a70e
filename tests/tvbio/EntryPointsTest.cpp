// Entry points whose work is only their log lines: the framework's text hooks, and
// ops_configure refused for a configuration it cannot load.
#include <gtest/gtest.h>
#include <libbiometric/biometric_common.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "COSRet.h"
#include "CommLog.h"
#include "ConfigManager.h"
#include "FingerDeviceLib.h"
#include "TestSupport.h"

extern "C" {
// Declared by hand with C linkage, so the linker goes by the name alone: a changed parameter list
// in the definition would not be noticed here.
int ops_configure(bio_dev* dev, GKeyFile* conf);
const char* ops_get_dev_status_mesg(bio_dev* dev);
const char* ops_get_ops_result_mesg(bio_dev* dev);
}

namespace {

// Collects log lines for as long as it lives. The constructor registers the object's own address
// as the sink's context and the destructor takes the sink out, so no line reaches a dead object.
class Lines {
public:
    Lines() { CommUtil_SetLogSink(&Lines::sink, this); }
    ~Lines() { CommUtil_SetLogSink(nullptr, nullptr); }
    // Looks for the text anywhere in a line, so whatever the log puts around it does not matter.
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    // Static because the log takes a plain function pointer; the object comes back through
    // context. The text is copied, so the line need not outlive the call.
    static void sink(const char*, int, const char* line, void* context) {
        auto* self = static_cast<Lines*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(EntryPoints, TextHooksWriteTheirEnterAndLeaveLines) {
    using Hook = const char* (*)(bio_dev*);
    const struct {
        Hook hook;
        const char* name;
    } hooks[] = {{ops_get_dev_status_mesg, "ops_get_dev_status_mesg"},
                 {ops_get_ops_result_mesg, "ops_get_ops_result_mesg"}};
    bio_dev* dev = static_cast<bio_dev*>(std::calloc(1, sizeof(bio_dev)));
    for (const auto& h : hooks) {
        // Each hook runs with a record and with null, and has to return null and write both lines
        // either way.
        for (bio_dev* record : {dev, static_cast<bio_dev*>(nullptr)}) {
            // New for every call, so lines from the call before cannot satisfy the checks.
            Lines lines;
            EXPECT_EQ(nullptr, h.hook(record)) << h.name;
            EXPECT_TRUE(lines.has(std::string("enter function ") + h.name)) << h.name;
            EXPECT_TRUE(lines.has(std::string("leave function ") + h.name + ", return code 0x0")) << h.name;
        }
    }
    std::free(dev);
}

TEST(EntryPoints, ConfigureThatCannotLoadLogsTheLoadsOwnCode) {
    // The driver's configuration is a file nobody wrote.
    TempDir dir;
    ConfigManager absent(dir.file("absent.json").c_str(), dir.file("bios_info").c_str());
    FingerDeviceEnv::setConfigForTest(&absent);
    DevConfigAll* config = nullptr;
    // Asked directly to learn the load's code, which the log line below has to carry.
    const COSRet missing = absent.getCurConfig(&config);
    ASSERT_EQ(COSRET_FILE_NOT_FOUND, missing);
    bio_dev* dev = static_cast<bio_dev*>(std::calloc(1, sizeof(bio_dev)));
    Lines lines;
    // The caller sees just -1; the reason is found in the log line alone.
    EXPECT_EQ(-1, ops_configure(dev, nullptr));
    char expected[80];
    // The text is at most 52 characters with eight hex digits, so 80 bytes are enough.
    std::snprintf(expected, sizeof(expected), "leave function ops_configure, return code 0x%x",
                  static_cast<unsigned>(missing));
    EXPECT_TRUE(lines.has(expected)) << expected;
    // calloc left the name null, so a configure that had got as far as filling in the record would
    // show here.
    EXPECT_EQ(nullptr, dev->device_name) << "the record is not touched";
    std::free(dev);
    // absent is a local variable and has to be out of FingerDeviceEnv before it is destroyed.
    FingerDeviceEnv::setConfigForTest(nullptr);
}

}  // namespace
