/// \file
/// sinuette's GIF89a writer: animations of paletted frames, written as one GIF stream to a byte
/// sink, a frame at a time (sinuette/writer.h) or from a whole Animation in memory.
///
/// \code
/// #include <sinuette/gif.h>
/// namespace gif = sinuette::gif;
/// gif::Writer writer(gif::fdSink(STDOUT_FILENO), gif::Screen{.width = 64, .height = 48});
/// writer.add(gif::FrameView{.bounds = {0, 0, 64, 48}, .pixels = indices, .stride = 64,
///                           .palette = colours, .delay = 10});
/// gif::Status st = writer.finish();
/// if (!st.ok()) std::fprintf(stderr, "%s\n", gif::describe(st).c_str());
///
/// \endcode
/// Failures are values, never exceptions.
#pragma once

#include "sinuette/language.h"

#include "sinuette/animation.h"
#include "sinuette/frame.h"
#include "sinuette/sink.h"
#include "sinuette/status.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

/// Writes anim to out through a Writer: the header, the logical screen descriptor (the first
/// frame's maximum x and y give the screen's size; no global colour table), the looping
/// extension when there is more than one frame and loopCount is not negative, then for each
/// frame its graphic control extension (when its delay is above 0 or its palette has an entry
/// of alpha 0), image descriptor, local colour table and image data block, then the trailer.
/// Bytes go through a 4,096-byte buffer, flushed after every frame and after the trailer.
/// Returns success or the first failure:
///  - no frame, not one delay per frame, or a loop count above 65535: nothing is written;
///  - a frame that cannot be written (Writer::add's refusals, a frame beyond the first frame's
/// \code
///  maximum x or y among them): the stream stops before that frame, and nothing of the
///  frame (nor, for the first frame, of the stream) reaches out;
/// \endcode
///  - a failed write: nothing more is written; the failure carries the frame it hit, or -1 for
/// \code
///  the trailer.
/// \endcode
Status writeAnimation(const ByteSink& out, const Animation& anim);

/// How writeAnimation goes about its work.
struct WriteOptions {
    /// As WriterOptions::threads: with more than one, the bytes, the sink's calls and the
    /// failures are exactly those of one thread. The frames are the caller's throughout.
    int threads = 1;
    static constexpr int maxThreads = WriterOptions::maxThreads;  ///< the most that are used
};

/// writeAnimation(out, anim) with frames encoded on options.threads threads.
Status writeAnimation(const ByteSink& out, const Animation& anim, const WriteOptions& options);

}  // namespace sinuette::gif
