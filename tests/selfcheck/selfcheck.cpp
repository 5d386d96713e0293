// Tests whose outcome the environment chooses, for checking how CTest judges a GoogleTest run:
// SINUETTE_SELFCHECK=setup makes the suite's SetUpTestSuite fail an assertion, =skip makes a
// test skip itself; otherwise every test passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string mode() {
    const char* m = std::getenv("SINUETTE_SELFCHECK");
    return m ? m : "";
}

class SelfCheck : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(mode(), "setup") << "the set-up fails on purpose";
        setUp_ = true;
    }
    static bool setUp_;
};
bool SelfCheck::setUp_ = false;

TEST_F(SelfCheck, RunsAfterItsSetUp) { EXPECT_TRUE(setUp_); }

TEST(SelfCheckSkip, SkipsWhenAsked) {
    if (mode() == "skip") GTEST_SKIP() << "skipped on purpose";
    EXPECT_NE(mode(), "skip");
}

}  // namespace
