// The three encoders under measurement, each writing a whole animation into memory, and the
// benchmark body they share: time the encoding, then check what the last one wrote.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

enum class EncoderKind { sinuette, giflib, cgif };

inline constexpr EncoderKind encoderKinds[] = {EncoderKind::sinuette, EncoderKind::giflib,
                                               EncoderKind::cgif};

const char* nameOf(EncoderKind kind);

// Encodes anim into out (emptied first); false when the encoder failed.
bool encode(EncoderKind kind, const gif::Animation& anim, std::vector<std::uint8_t>& out);

// A digest of every frame's pixels, to see that an encoder left them as they were.
std::uint64_t digestOf(const gif::Animation& anim);

// Encodes anim with `kind` on every iteration, into memory. Afterwards the output must decode
// with giflib to exactly anim's frames, and the frames must be as they were: otherwise the
// benchmark reports an error instead of a time. Sets the counters `bytes` and `pixels`.
void encodeAndCheck(benchmark::State& state, EncoderKind kind, const gif::Animation& anim);
