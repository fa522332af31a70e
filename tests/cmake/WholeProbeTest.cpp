// A program for the check of how a whole run is reported (whole-run-check.sh): its cases
// pass, unless TV_WHOLE_PROBE asks them for another outcome (any other value asks for none):
//   skip           one case skips;
//   fail-and-skip  one case fails and another skips;
//   exit77         a case ends the program with code 77 (a whole run's skip code), no
//                  case having failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string asked() {
    const char* mode = std::getenv("TV_WHOLE_PROBE");
    return mode ? mode : "";
}

TEST(WholeProbe, SkipsWhenAsked) {
    if (asked() == "skip" || asked() == "fail-and-skip")
        GTEST_SKIP() << "asked to skip";
}

TEST(WholeProbe, FailsWhenAsked) {
    EXPECT_NE(asked(), "fail-and-skip") << "asked to fail";
}

TEST(WholeProbe, ExitsWhenAsked) {
    if (asked() == "exit77") {
        std::fflush(stdout);
        std::_Exit(77);
    }
}

}  // namespace
