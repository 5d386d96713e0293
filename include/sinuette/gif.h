// sinuette's GIF89a writer: animations of paletted frames, written as one GIF stream to a byte
// sink.
//
//   #include <sinuette/gif.h>
//   namespace gif = sinuette::gif;
//   gif::Status st = gif::writeAnimation(gif::fdSink(STDOUT_FILENO), anim);
//   if (!st.ok()) std::fprintf(stderr, "%s\n", gif::describe(st).c_str());
//
// Failures are values, never exceptions.
#pragma once

#include "sinuette/animation.h"
#include "sinuette/frame.h"
#include "sinuette/sink.h"
#include "sinuette/status.h"

namespace sinuette::gif {

// Writes anim to out: the header, the logical screen descriptor, the looping extension, then
// for each frame its graphic control extension, image descriptor, local colour table and image
// data block, then the trailer. Bytes go through a 4,096-byte buffer, flushed after every frame
// and after the trailer. Returns success or the first failure:
//  - no frame, not one delay per frame, or a loop count above 65535: nothing is written;
//  - a frame that cannot be encoded (including the encoder's memory not being available): the
//    stream stops before that frame, and nothing of the frame (nor, for the first frame, of
//    the stream) reaches out;
//  - a failed write: nothing more is written.
Status writeAnimation(const ByteSink& out, const Animation& anim);

// How writeAnimation goes about its work.
struct WriteOptions {
    // How many threads may encode frames at once: each frame's image data is an LZW stream of
    // its own, so several can be compressed side by side. 1 encodes on the calling thread
    // alone. With more, the bytes, the 4,096-byte buffer's flushes and the failures are exactly
    // those of one thread: frames are still written in order, by the calling thread, each whole
    // before the next; a frame's compressed bytes wait in memory until their turn, at most two
    // frames per thread at a time. When a thread cannot be started the writer goes on with
    // those it has, down to the calling thread alone. More than maxThreads count as
    // maxThreads, and no more threads are started than there are frames.
    int threads = 1;
    static constexpr int maxThreads = 64;
};

Status writeAnimation(const ByteSink& out, const Animation& anim, const WriteOptions& options);

}  // namespace sinuette::gif
