// writeAnimation with frames encoded on several threads: the streaming writer with threads.
#include <algorithm>

#include "gif/write_frames.h"
#include "gif/writer_state.h"

namespace sinuette::gif {

Status writeAnimation(const ByteSink& out, const Animation& anim, const WriteOptions& options) {
    Screen screen;
    if (Status st = checkAnimation(out, anim, screen); !st.ok()) return st;
    // No more threads than frames.
    const int threads = static_cast<int>(std::min<std::size_t>(
        anim.frames.size(),
        static_cast<std::size_t>(std::clamp(options.threads, 1, WriteOptions::maxThreads))));
    if (threads == 1) return writeOnOneThread(out, anim, screen);
    Writer writer([&out](Bytes b) { return out(b); }, screen, WriterOptions{threads});
    if (!writer.state_) return Status{Failure::memory, 0};
    writer.state_->stopAtLateRefusal = true;
    return writeFrames(*writer.state_, anim);
}

}  // namespace sinuette::gif
