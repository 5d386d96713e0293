// The kinds of picture the encoders are measured on, made reproducibly, and a check of an
// encoder's output: decoded by giflib, it must give back exactly the frames it was given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

enum class PictureKind { noise2, noise4, noise8, noise16, noise256, gradient256, photo256 };

inline constexpr PictureKind pictureKinds[] = {
    PictureKind::noise2,   PictureKind::noise4,      PictureKind::noise8,  PictureKind::noise16,
    PictureKind::noise256, PictureKind::gradient256, PictureKind::photo256};
inline constexpr int pictureSides[] = {201, 1000, 4000};

const char* nameOf(PictureKind kind);

// An animation with the palette its frames refer to.
struct Pictures {
    std::unique_ptr<std::vector<gif::Color>> palette;
    gif::Animation anim;
};

// How many frames a picture of this size has: enough for a million pixels or more, so that the
// same few thousand branches in a row are not met again on every iteration, which a branch
// predictor learns (a 201 x 201 frame of 2-colour noise encoded again and again takes a third
// of the time of fresh ones).
constexpr int framesOf(int side) { return std::max(1, (999'999 + side * side) / (side * side)); }

// Frames of side x side of the given kind, each different:
//  - noise2, noise4, noise8, noise16, noise256: every pixel an independent uniform draw of a fixed generator;
//  - gradient256: ramps of 256 greys from the top left corner to the bottom right, each frame
//    at another angle;
//  - photo256: ImageMagick's fractal plasma with a fixed seed per frame, reduced to 256
//    colours (made when the benchmarks are built); no frames when those files are missing.
// The first call for a kind and side makes it; later calls return the same pictures.
const Pictures& picture(PictureKind kind, int side);

// `count` frames of side x side, each a different window of the 4000 x 4000 photo.
Pictures photoWindows(int side, int count);

// "" when stream decodes with giflib to exactly anim's frames (bounds and indices), else what
// is wrong.
std::string checkDecodes(const gif::Animation& anim, std::span<const std::uint8_t> stream);
