// sinuette: writes one animated GIF of a figure traced by two sine oscillators to standard
// output. It reads no arguments, environment or input.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sinuette.h"

namespace {

// A reader that goes away ends the run by SIGPIPE, silently, even if the parent left the
// signal ignored or blocked.
void restoreBrokenPipeSignal() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

int report(const RunStatus& run) {
    if (run.randomErrno != 0) {
        std::fprintf(stderr, "sinuette: cannot draw a random number: %s\n",
                     std::strerror(run.randomErrno));
    } else if (run.written.failure == gif::Failure::write) {
        std::fprintf(stderr, "sinuette: write error: %s\n", std::strerror(run.written.errnum));
    } else {
        std::fprintf(stderr, "sinuette: %s\n", gif::describe(run.written).c_str());
    }
    return 1;
}

}  // namespace

int main() {
    restoreBrokenPipeSignal();
    const RunStatus run = sinuette(gif::fdSink(STDOUT_FILENO));
    return run.ok() ? 0 : report(run);
}
