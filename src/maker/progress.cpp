#include "maker/progress.h"

#include <unistd.h>

#include <cstdio>

namespace sinuette::maker {

namespace {

// Shown after this long, so that quick work prints nothing; redrawn at most this often.
constexpr std::chrono::milliseconds quiet{500};
constexpr std::chrono::milliseconds redraw{100};

void writeAll(const char* text, int length) {
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, static_cast<std::size_t>(length));
        if (n <= 0) return;  // a terminal that fails is not worth a message
        text += n;
        length -= static_cast<int>(n);
    }
}

}  // namespace

Progress::Progress(bool enabled, int frames)
    : enabled_(enabled), frames_(frames), start_(Clock::now()), lastShown_(start_) {}

void Progress::update(int pass, int frame) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < quiet || (shown_ && now - lastShown_ < redraw)) return;
    lastShown_ = now;
    shown_ = true;
    // Both passes read every frame; the second also encodes it and takes the longer.
    const int done = frame + 1;
    const int percent = pass == 1 ? done * 30 / frames_ : 30 + done * 70 / frames_;
    char line[128];
    const int length =
        std::snprintf(line, sizeof line, "\rsinuette-make: %s frame %d of %d, %d%%\x1b[K",
                      pass == 1 ? "reading" : "writing", done, frames_, percent);
    if (length > 0)
        writeAll(line, length < static_cast<int>(sizeof line) ? length : sizeof line - 1);
}

void Progress::clear() {
    if (!shown_) return;
    shown_ = false;
    writeAll("\r\x1b[K", 4);
}

}  // namespace sinuette::maker
