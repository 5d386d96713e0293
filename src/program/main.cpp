// sinuette: writes one animated GIF of a figure traced by two sine oscillators to standard
// output. It reads no arguments, environment or input.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "figure/sinuette.h"

namespace {

namespace gif = sinuette::gif;

// A reader that goes away ends the run by SIGPIPE, silently, even if the parent left the
// signal ignored or blocked.
void restoreBrokenPipeSignal() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

int report(const sinuette::RunStatus& run) {
    if (run.randomErrno != 0) {
        std::fprintf(stderr, "sinuette: cannot draw a random number: %s\n",
                     std::strerror(run.randomErrno));
    } else if (run.written.failure == gif::Failure::write) {
        std::fprintf(stderr, "sinuette: write error: %s\n", std::strerror(run.written.errnum));
    } else {
        // Memory exhausted, or a frame the writer refused (which the figure never makes): the
        // reason needs no memory of its own to be told.
        std::fprintf(stderr, "sinuette: %s\n", gif::reason(run.written.failure));
    }
    return 1;
}

}  // namespace

int main() {
    restoreBrokenPipeSignal();
    const sinuette::RunStatus run = sinuette::sinuette(gif::fdSink(STDOUT_FILENO));
    return run.ok() ? 0 : report(run);
}
