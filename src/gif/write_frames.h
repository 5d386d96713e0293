// writeAnimation's steps, shared by the one on the calling thread and the one with threads.
#pragma once

#include "sinuette/gif.h"

namespace sinuette::gif {

// Whether anything of anim can be written to out, and the screen its first frame gives.
Status checkAnimation(const ByteSink& out, const Animation& anim, Screen& screen);

// Adds anim's frames to writer, stopping at the first refusal, and finishes the stream.
Status writeFrames(Writer& writer, const Animation& anim);

}  // namespace sinuette::gif
