// The fuzz target's check replayed on each input of its committed corpus, so that the suite
// holds the writer to what fuzzing found, without a fuzzing build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/write_animation_check.h"

namespace {

TEST(FuzzCorpus, EveryInputPassesTheFuzzTargetsCheck) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(SINUETTE_FUZZ_CORPUS))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GE(inputs.size(), 10u) << "no corpus in " << SINUETTE_FUZZ_CORPUS;
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(bytes.size(), std::filesystem::file_size(path)) << path;
        EXPECT_EQ(checkWriteAnimation(bytes), "") << path.filename();
    }
}

TEST(FuzzCorpus, EveryPrefixOfTheLongestInputPassesToo) {
    // Cut short, an input draws the same animation up to where it ends and zeros after it
    // (frames refused for an empty palette, delays of 0, ...): as many more animations again.
    EXPECT_EQ(checkWriteAnimation({}), "");
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(SINUETTE_FUZZ_CORPUS))
        inputs.push_back(entry.path());
    const auto longest = std::max_element(inputs.begin(), inputs.end(), [](auto& a, auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
    ASSERT_NE(longest, inputs.end());
    std::ifstream in(*longest, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    for (std::size_t n = 0; n <= bytes.size(); ++n)
        EXPECT_EQ(checkWriteAnimation(std::span(bytes).first(n)), "") << n;
}

}  // namespace
