// Every kind of picture at every size, by the three encoders side by side:
// `Picture/<kind>/<side>`.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "encoders.h"
#include "pictures.h"

namespace {

[[maybe_unused]] const bool registered = [] {
    for (PictureKind kind : pictureKinds)
        for (int side : pictureSides) {
            const std::string name =
                std::string("Picture/") + nameOf(kind) + "/" + std::to_string(side);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                encodeSideBySide(state,
                                 std::span<const gif::Animation>(&picture(kind, side).anim, 1));
            })->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace
