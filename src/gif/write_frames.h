// writeAnimation's steps, shared by the one on the calling thread and the one with threads.
#pragma once

#include "gif/writer_state.h"
#include "sinuette/gif.h"

namespace sinuette::gif {

// Whether anything of anim can be written to out, and the screen its first frame gives.
Status checkAnimation(const ByteSink& out, const Animation& anim, Screen& screen);

// Adds anim's frames to the writer whose state is s, stopping at the first refusal, and
// finishes the stream.
Status writeFrames(Writer::State& s, const Animation& anim);

// Writes anim, checked by checkAnimation, to out on the calling thread alone.
Status writeOnOneThread(const ByteSink& out, const Animation& anim, const Screen& screen);

}  // namespace sinuette::gif
