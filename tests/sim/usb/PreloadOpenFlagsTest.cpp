// The emulation's preload library in front of umockdev's (sim/testbed/PreloadFiles.cpp)
// hands open's optional mode on only when the flags say the caller passed one.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <ostream>
#include <string>

#include "PreloadOpenFlags.h"

namespace {

struct OpenFlags {
    const char* what;
    int flags;
    bool mode;  // the caller passes a mode after the flags
};
void PrintTo(const OpenFlags& row, std::ostream* out) { *out << row.what; }

class PreloadOpenFlags : public ::testing::TestWithParam<OpenFlags> {};

TEST_P(PreloadOpenFlags, ModeReadOnlyWhereTheCallerPassedOne) {
    EXPECT_EQ(preloadfiles::needsMode(GetParam().flags), GetParam().mode);
}

// O_TMPFILE is its own bit together with O_DIRECTORY's: a folder opened (opendir's
// flags among them) passes no mode, nor do flags with O_TMPFILE's own bit alone, which
// open refuses.
INSTANTIATE_TEST_SUITE_P(
    Open, PreloadOpenFlags,
    ::testing::Values(OpenFlags{"ReadOnly", O_RDONLY, false},
                      OpenFlags{"ReadWrite", O_RDWR | O_CLOEXEC, false},
                      OpenFlags{"Directory", O_DIRECTORY, false},
                      OpenFlags{"DirectoryReadOnly", O_DIRECTORY | O_RDONLY | O_CLOEXEC, false},
                      OpenFlags{"OpendirFlags", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY, false},
                      OpenFlags{"DirectoryPath", O_PATH | O_DIRECTORY, false},
                      OpenFlags{"TmpfileBitWithoutDirectory", O_TMPFILE & ~O_DIRECTORY, false},
                      OpenFlags{"Create", O_CREAT, true},
                      OpenFlags{"CreateTruncate", O_CREAT | O_WRONLY | O_TRUNC, true},
                      OpenFlags{"CreateExclusive", O_CREAT | O_EXCL | O_RDWR, true},
                      OpenFlags{"CreateDirectory", O_CREAT | O_DIRECTORY, true},
                      OpenFlags{"Tmpfile", O_TMPFILE | O_RDWR, true},
                      OpenFlags{"TmpfileExclusive", O_TMPFILE | O_WRONLY | O_EXCL, true}),
    [](const ::testing::TestParamInfo<OpenFlags>& row) { return std::string(row.param.what); });

}  // namespace
