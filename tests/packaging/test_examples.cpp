// The examples as processes: draw_figure, which renders the figure plainly through the writer's
// public API, writes the very bytes the program writes for the same freq, with every sine
// kernel; and it refuses what is not a frequency ratio of the figure.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "figure/sine/sine_offsets.h"
#include "figure/sinuette.h"
#include "memory_sink.h"
#include "read_all.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int status = -1;  // as waitpid gives it
    Bytes out;
    std::string err;
};

// Runs path with args, standard error on a pipe and standard output on a pipe too, or on
// stdoutFd when one is given. The examples write to standard error only when they write
// nothing else, so reading one pipe to its end and then the other cannot block.
Outcome run(const char* path, const std::vector<std::string>& args, int stdoutFd = -1) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((stdoutFd < 0 && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(stdoutFd < 0 ? out[1] : stdoutFd, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(path)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path, argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    Outcome r;
    if (stdoutFd < 0) {
        ::close(out[1]);
        r.out = readAll(out[0]);
    }
    const Bytes e = readAll(err[0]);
    r.err.assign(e.begin(), e.end());
    while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

std::string shortest(double freq) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", freq);
    return text;
}

// The stream the program writes for freq: its own rendering, through the writer.
Bytes programStream(double freq) {
    Bytes bytes;
    const std::optional<gif::Animation> anim = sinuette::renderAnimation(freq);
    EXPECT_TRUE(anim);
    if (anim) {
        EXPECT_TRUE(gif::writeAnimation(memorySink(bytes), *anim).ok());
    }
    return bytes;
}

class EachKernel : public testing::TestWithParam<sinuette::SineKernel> {
  protected:
    void SetUp() override {
        before_ = sinuette::activeSineKernel();
        sinuette::useSineKernel(GetParam());
    }
    void TearDown() override { sinuette::useSineKernel(before_); }

    sinuette::SineKernel before_{};
};

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(sinuette::supportedSineKernels()),
                         [](const auto& info) -> std::string {
                             switch (info.param) {
                                 case sinuette::SineKernel::portable: return "portable";
                                 case sinuette::SineKernel::avx2: return "avx2";
                                 case sinuette::SineKernel::avx512: return "avx512";
                             }
                             return "unknown";
                         });

TEST_P(EachKernel, DrawFigureWritesTheProgramsBytes) {
    // The figure of docs/figure.gif, the ends of [0, 3), and a spread between.
    for (double freq : {1.1981655, 0.0, 1e-9, 0.05, 0.5, 1.0, 1.2345678901234567, 1.85, 2.25, 2.975,
                        std::nextafter(3.0, 0.0)}) {
        const Outcome r = run(DRAW_FIGURE_PATH, {shortest(freq)});
        ASSERT_TRUE(WIFEXITED(r.status)) << freq;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << freq;
        EXPECT_EQ(r.err, "") << freq;
        EXPECT_TRUE(r.out == programStream(freq)) << "freq " << shortest(freq);
    }
}

TEST(DrawFigure, RefusesWhatIsNotAFrequencyOfTheFigure) {
    const std::vector<std::vector<std::string>> cases = {
        {},      {""},   {"abc"},  {"1.5x"}, {" 1.5"}, {"0x1p0"}, {"3"},
        {"3.0"}, {"-1"}, {"-0.5"}, {"nan"},  {"inf"},  {"1e999"}, {"1", "2"}};
    for (const auto& args : cases) {
        const std::string shown = args.empty() ? "(none)" : args[0];
        const Outcome r = run(DRAW_FIGURE_PATH, args);
        ASSERT_TRUE(WIFEXITED(r.status)) << shown;
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_EQ(r.err, "usage: draw_figure FREQ > figure.gif, FREQ in [0, 3)\n") << shown;
    }
}

TEST(DrawFigure, WriteFailureExitsOneWithTheReason) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Outcome r = run(DRAW_FIGURE_PATH, {"1.5"}, full);
    ::close(full);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.err, "draw_figure: frame 0: write error: No space left on device\n");
}

}  // namespace
