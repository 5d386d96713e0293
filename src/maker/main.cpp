// sinuette-make: makes an animated GIF of PNG pictures, one frame per picture.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "maker/options.h"
#include "maker/output_file.h"
#include "maker/pipeline.h"
#include "maker/progress.h"

namespace {

using sinuette::maker::Problem;

int fail(const Problem& problem) {
    if (problem.subject.empty()) {
        std::fprintf(stderr, "sinuette-make: %s\n", problem.reason.c_str());
    } else {
        std::fprintf(stderr, "sinuette-make: %s: %s\n", problem.subject.c_str(),
                     problem.reason.c_str());
    }
    return 1;
}

// --help and --version: on standard output, which may fail as any output may.
int print(const char* text) {
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        return fail(Problem{"standard output", std::strerror(error)});
    }
    return 0;
}

// A reader of standard output that goes away ends the run by SIGPIPE, silently, as it ends
// any program of a pipeline, even if the parent left the signal ignored or blocked.
void restoreBrokenPipeSignal() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

int run(int argc, char** argv) {
    namespace maker = sinuette::maker;
    const maker::ParsedOptions parsed = maker::parseOptions(argc, argv);
    if (parsed.problem) return fail(*parsed.problem);
    const maker::Options& options = parsed.options;
    if (options.help) return print(maker::usageText());
    if (options.version) return print("sinuette-make (sinuette) " SINUETTE_VERSION "\n");
    if (options.inputs.empty()) return fail(Problem{"", "no pictures given (see --help)"});

    restoreBrokenPipeSignal();
    maker::OutputFile output;
    if (auto problem = output.open(options.output.empty() ? "-" : options.output))
        return fail(*problem);
    maker::Progress progress(!options.quiet && ::isatty(STDERR_FILENO) != 0,
                             static_cast<int>(options.inputs.size()));
    auto problem = maker::makeGif(options, output.sink(), output.name(), progress);
    if (!problem) problem = output.commit();
    progress.clear();
    if (problem) {
        output.abandon();
        return fail(*problem);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The work's own allocations report themselves; this is the rest (a file name, say).
        std::fputs("sinuette-make: memory exhausted\n", stderr);
        return 1;
    }
}
