// The first pass over the pictures: each decoded, its size checked against the first's, its
// colours counted for the palette and for the check of whether the animation's colours fit
// in one palette as they are.
//
// Pictures are decoded and counted on up to maxFirstPassThreads threads at once (the calling
// one included), taken in order, at most a window of them ahead of the one the calling thread
// checks; each thread counts into a count of its own, which the palette merges (the same
// palette however the pictures were shared). What decides the run is checked on the calling
// thread in the pictures' order: so the problem told is the first one in that order, as if
// the pictures were read one by one. Held at a time: a picture for each thread (one or two
// pictures, the caller's, when there are no more), and the small result of each picture of
// the window (its size and, while they may fit in a palette, its distinct colours).
#pragma once

#include "maker/exact_colours.h"
#include "maker/options.h"
#include "maker/palette_step.h"
#include "maker/picture.h"
#include "maker/problem.h"
#include "maker/progress.h"

namespace sinuette::maker {

constexpr int maxFirstPassThreads = 8;

// first gets the first picture's size. With one or two pictures, pictures[0] and [1] are
// left holding them, for the second pass.
Outcome countColours(const Options& options, PaletteStep& step, ExactColours& exact,
                     Picture (&pictures)[2], Picture& first, Progress& progress);

}  // namespace sinuette::maker
