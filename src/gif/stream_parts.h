// The steps of writing an animation, shared by the writer on one thread and the one that
// encodes frames on several.
#pragma once

#include <cstddef>

#include "gif/buffered_writer.h"
#include "gif/lzw_encoder.h"
#include "sinuette/animation.h"
#include "sinuette/status.h"

namespace sinuette::gif {

// Whether anything of anim can be written: a frame, one delay per frame, a loop count that fits.
Status checkAnimation(const Animation& anim);

// The header, the logical screen descriptor and, for more than one frame, the looping
// extension.
void putStreamStart(BufferedWriter& w, const Animation& anim);

// Whether frame i can be written: its palette, bounds and delay.
Status checkFrame(const Animation& anim, std::size_t i);

// The blocks of a frame ahead of its image data: graphic control extension, image descriptor,
// local colour table.
void putFrameStart(BufferedWriter& w, const Frame& img, int delay);

// The frame's image data block; a failure other than a write carries the frame's number.
Status putImageData(BufferedWriter& w, const Frame& img, int frame, LzwTables& tables);

void putTrailer(BufferedWriter& w);

}  // namespace sinuette::gif
