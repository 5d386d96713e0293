// Pictures nobody on the project drew, for the benchmarks and the A/B harness: ImageMagick's
// built-in pictures and pictures shipped in Debian packages, quantised by ImageMagick to 2, 8,
// 16 and 256 colours, with and without dither, and small ones cut out of them, one animation per
// call. ImageMagick writes each as a GIF, which giflib reads back: the indices and the palette
// order are the quantiser's, as a user's encoder would meet them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

// A set of animations of one kind, with the palettes their frames refer to.
struct PictureSet {
    std::string name;  // such as "wizard:/256/dither" or "small/16/256"
    std::vector<std::unique_ptr<std::vector<gif::Color>>> palettes;
    std::vector<gif::Animation> anims;

    std::size_t pixels() const;  // in all the animations
};

// The real pictures: one set per source, colour count and dither, each a single animation
// (one frame). Sources that are missing (no ImageMagick, a package not installed) are left out.
// Made once, under dir (created if missing), the first call; later calls return the same.
const std::vector<PictureSet>& realPictures(const std::string& dir);

// Small pictures, one per call: for each side (8, 16, 32, 64, 128, 201) and colour count (2,
// 16, 256), a set of `count` one-frame animations, windows of side x side cut from the real
// pictures of that colour count (dithered and not) at spread places.
const std::vector<PictureSet>& smallPictures(const std::string& dir, int count = 24);
