// Writes an Animation as one GIF89a stream.
#pragma once

#include "animation.h"
#include "gif/sink.h"
#include "gif/status.h"

namespace gif {

// Writes anim to out: the header, the logical screen descriptor, the looping extension, then
// for each frame its graphic control extension, image descriptor, local colour table and image
// data block, then the trailer. Bytes go through a 4,096-byte buffer, flushed after every frame
// and after the trailer. Returns success or the first failure:
//  - no frame, not one delay per frame, or a loop count above 65535: nothing is written;
//  - a frame that cannot be encoded: the stream stops before that frame, and nothing of the
//    frame (nor, for the first frame, of the stream) reaches out;
//  - a failed write: nothing more is written.
Status writeAnimation(const ByteSink& out, const Animation& anim);

}  // namespace gif
