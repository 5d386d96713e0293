// The three encoders under measurement, each writing a whole animation into memory, and the
// benchmark bodies they share: time the encoding, then check what each one wrote.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

enum class EncoderKind { sinuette, giflib, cgif };

inline constexpr EncoderKind encoderKinds[] = {EncoderKind::sinuette, EncoderKind::giflib,
                                               EncoderKind::cgif};

const char* nameOf(EncoderKind kind);

// Encodes anim into out (emptied first); false when the encoder failed. Ours may encode
// frames on several threads.
bool encode(EncoderKind kind, const gif::Animation& anim, std::vector<std::uint8_t>& out,
            int threads = 1);

// Makes room for `bytes` of output in out, empty, with its pages already touched: the first
// write to a page of fresh memory faults it in, some 5,000 faults for a 4000 x 4000 picture,
// and that is the sink's cost, not the encoder's.
void reserveTouched(std::vector<std::uint8_t>& out, std::size_t bytes);

// A digest of every frame's pixels, to see that an encoder left them as they were.
std::uint64_t digestOf(const gif::Animation& anim);

// Encodes anim with `kind` on every iteration, into memory. Afterwards the output must decode
// with giflib to exactly anim's frames, and the frames must be as they were: otherwise the
// benchmark reports an error instead of a time. Sets the counters `bytes`, `pixels` and, for
// ours, `heap`: the most memory it held from operator new at once beyond what was held before.
void encodeAndCheck(benchmark::State& state, EncoderKind kind, const gif::Animation& anim,
                    int threads = 1);

// The same over animations of equal size, one per iteration in turn; each must decode right.
void encodeAndCheck(benchmark::State& state, EncoderKind kind,
                    std::span<const gif::Animation> anims, int threads = 1);

// The three encoders side by side, timed in turns: every iteration encodes the next of anims
// with each of them, one after the other, the first of them changing from iteration to
// iteration. A shared machine slows whatever runs while it is busy, for seconds at a time; in
// turns milliseconds apart the three meet the same load, so the ratio of their times holds where
// the times themselves do not. Sets the counters `Sinuette`, `Giflib` and `Cgif` (ns per pixel
// over the repetition), `ratio` (our time over the faster peer's) and `pixels`. Every output is
// checked as encodeAndCheck checks it. With freshHeap, the heap is handed back to the kernel
// (malloc_trim) before every encoding, untimed.
void encodeSideBySide(benchmark::State& state, std::span<const gif::Animation> anims,
                      bool freshHeap = false);
