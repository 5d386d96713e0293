// The frame pipeline: PNG files in, one GIF out, a frame at a time.
//
// The pictures are read twice, never held together: the first pass decodes each, checks that
// they all have one size and counts their colours, on up to eight threads, each picture alone
// (maker/first_pass.h); the palette for the whole animation is made
// from the counts; the second pass decodes each again (one picture or two are still there
// from the first), remaps it to the palette and hands it to the optimising writer, which
// writes what changed from one picture to the next. Frames are remapped in order on a thread
// of their own, up to three ahead of the one the writer encodes, and pictures decoded ahead of
// the remap; the palette is made on one thread, and a frame's remap takes a thread of those the
// options give for each 2^18 of its pixels (a single picture's, all of them), with the same
// result on any number (and on one thread, all of it is done in turn).
// No byte is written before every picture has decoded once. In the second pass, two pictures
// (a frame and the one before it), up to three more decoded ahead on a thread, and four
// frames of indices are held at a time, whatever the number of frames; in the first, a
// picture for each of its threads.
#pragma once

#include "maker/options.h"
#include "maker/problem.h"
#include "maker/progress.h"
#include "sinuette/sink.h"

namespace sinuette::maker {

// Writes the GIF of options.inputs to out; outName names out in a problem.
Outcome makeGif(const Options& options, const gif::ByteSink& out, const std::string& outName,
                Progress& progress);

}  // namespace sinuette::maker
