#include "optimise/frame_meter.h"

#include <array>
#include <cstdint>

namespace sinuette::gif {

Status FrameMeter::start(const Screen& screen) {
    count_ = 0;
    writer_.emplace(
        [this](Bytes b) {
            count_ += b.size();
            return Status{};
        },
        screen);
    if (const Status st = writer_->status(); !st.ok()) return st;
    // The stream's first blocks go out with the first frame: one pixel of a table of its own.
    static constexpr std::array<Color, 2> black{};
    static constexpr std::uint8_t pixel = 0;
    FrameView first;
    first.bounds = {0, 0, 1, 1};
    first.pixels = std::span(&pixel, 1);
    first.stride = 1;
    first.palette = black;
    return writer_->add(first);
}

Status FrameMeter::measure(const FrameView& frame, std::size_t& bytes) {
    if (!writer_) return Status{Failure::memory};
    const std::size_t before = count_;
    const Status st = writer_->add(frame);
    bytes = count_ - before;
    return st;
}

}  // namespace sinuette::gif
