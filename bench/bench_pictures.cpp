// Every kind of picture at every size, by each encoder: `Picture/<encoder>/<kind>/<side>`.
#include <benchmark/benchmark.h>

#include <string>

#include "encoders.h"
#include "pictures.h"

namespace {

[[maybe_unused]] const bool registered = [] {
    for (PictureKind kind : pictureKinds)
        for (int side : pictureSides)
            for (EncoderKind encoder : encoderKinds) {
                const std::string name = std::string("Picture/") + nameOf(encoder) + "/" +
                                         nameOf(kind) + "/" + std::to_string(side);
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                    encodeAndCheck(state, encoder, picture(kind, side).anim);
                })->Unit(benchmark::kMillisecond);
            }
    return true;
}();

}  // namespace
